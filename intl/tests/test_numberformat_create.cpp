// Construction of NumberFormatter through numfmt_create and the constructor, and its error
// accessors; what a formatter does is read from its ICU handle beside a formatter that the test
// opens with ICU itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/unum.h>

#include <string>

#include "icu_oracle.h"
#include "intl_module.h"
#include "intl_test.h"
#include "numberformat_object.h"

using namespace script;
using ::testing::StartsWith;

namespace
{

class NumberFormatterCreation : public IntlTest
{
};

// Formats value through ICU's C interface. Both the handle under test and the test's own formatter
// go through here, so a difference in the text comes from the formatters themselves. The text has
// to fit 256 UTF-16 units; a longer one makes ICU report an overflow and fails the expectation.
std::string format_with(const UNumberFormat *fmt, double value)
{
    UChar buf[256];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = unum_formatDouble(fmt, value, buf, 256, nullptr, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return oracle::utf8(icu::UnicodeString(buf, n));
}

// Opens a formatter with ICU only to learn the status, and closes it at once. The status may be a
// warning as well as an error, and callers compare either with what the extension recorded.
UErrorCode icu_open_status(const char *locale, int style, const std::u16string &pattern = u"")
{
    UErrorCode status = U_ZERO_ERROR;
    // An empty pattern is passed as null with length 0, which is how styles that need no pattern
    // are opened. For a refused style unum_open gives null, which unum_close accepts.
    unum_close(unum_open(static_cast<UNumberFormatStyle>(style), pattern.empty() ? nullptr : pattern.data(),
                         static_cast<int32_t>(pattern.size()), locale, nullptr, &status));
    return status;
}

// The expected text for a locale, style and pattern, from a formatter that lives only for this
// call. It must be given arguments that ICU accepts.
std::string icu_format(const char *locale, int style, double value, const std::u16string &pattern = u"")
{
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat *fmt =
        unum_open(static_cast<UNumberFormatStyle>(style), pattern.empty() ? nullptr : pattern.data(),
                  static_cast<int32_t>(pattern.size()), locale, nullptr, &status);
    std::string out = format_with(fmt, value);
    unum_close(fmt);
    return out;
}

// Takes the ICU handle straight out of the script object, bypassing the extension's own format
// functions, so these tests depend on construction alone. The object must have been constructed
// successfully.
std::string formatted(Value &fmt, double value)
{
    return format_with(Z_INTL_NUMBERFORMATTER_P(fmt.z())->formatter, value);
}

TEST_F(NumberFormatterCreation, FormatsAsIcuDoesForEachStyle)
{
    for (const char *locale : {"en_US", "de_DE", "hi_IN"}) {
        // Styles 1 to 8 open without a pattern. Styles 0 and 9 are built from one and follow after
        // the loop.
        for (int style = 1; style <= 8; style++) {
            SCOPED_TRACE(testing::Message() << locale << " style " << style);
            Value fmt = call("numfmt_create", {locale, style});
            // Must stop the test here: formatted reads the object's handle, which a null result
            // does not have.
            ASSERT_TRUE(fmt.is_object()) << global_message();
            EXPECT_EQ(formatted(fmt, 1234567.891), icu_format(locale, style, 1234567.891));
            // ICU's warnings (a default or fallback locale) stay in the object's record.
            EXPECT_EQ(call("numfmt_get_error_code", {fmt}).lval(), icu_open_status(locale, style));
        }
    }
    Value patterned = make("NumberFormatter", {"en_US", 0, "#,##0.0#"});
    ASSERT_FALSE(take_exception());
    EXPECT_EQ(formatted(patterned, 1234.5), icu_format("en_US", 0, 1234.5, u"#,##0.0#"));
    // A fixed text beside the comparison with ICU: the pattern groups by thousands and shows one
    // or two decimals, so 1234.5 becomes "1,234.5".
    EXPECT_EQ(formatted(patterned, 1234.5), "1,234.5");
    // Style 9 reads the pattern as a rule set. Each rule holds from its number up to the next, so
    // 1 gives "one" and 2 or more gives "many".
    Value rules = call("numfmt_create", {"en_US", 9, "%main: 0: zero; 1: one; 2: many;"});
    ASSERT_TRUE(rules.is_object()) << global_message();
    EXPECT_EQ(formatted(rules, 1), "one");
}

TEST_F(NumberFormatterCreation, LocaleNamesUpTo156BytesAndTheDefault)
{
    // The prefix "de_DE_" has 6 bytes, and 150 more make exactly 156, the longest name accepted.
    // The next call adds one byte and is refused.
    std::string longest = "de_DE_" + std::string(150, 'x');
    EXPECT_TRUE(call("numfmt_create", {longest, 1}).is_object());
    EXPECT_TRUE(call("numfmt_create", {longest + "x", 1}).is_null());
    EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(global_message(),
                StartsWith("Locale string too long, should be no longer than 156 characters"));

    intl_set_default_locale("de_DE");
    Value fmt = call("numfmt_create", {"", 1});
    EXPECT_EQ(formatted(fmt, 1234.5), icu_format("de_DE", 1, 1234.5));
    // German swaps the two separators of the English "1,234.5", so a formatter opened for an
    // English locale could not pass.
    EXPECT_EQ(formatted(fmt, 1234.5), "1.234,5");
}

TEST_F(NumberFormatterCreation, StylesAndPatternsIcuRefuses)
{
    struct {
        std::vector<Value> args;
        UErrorCode code;
        const char *msg;
    } cases[] = {
        {{"en_US", 99}, U_UNSUPPORTED_ERROR, "numfmt_create: number formatter creation failed"},
        {{"en_US", -1}, U_UNSUPPORTED_ERROR, "numfmt_create: number formatter creation failed"},
        {{"en_US", 9}, U_MEMORY_ALLOCATION_ERROR, "numfmt_create: number formatter creation failed"},
        // An unterminated quote.
        {{"en_US", 0, "#,##0.0#'"},
         U_PATTERN_SYNTAX_ERROR,
         "numfmt_create: number formatter creation failed"},
        {{"en_US", 0, "a\xff"}, U_INVALID_CHAR_FOUND, "numfmt_create: error converting pattern to UTF-16"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.msg);
        // Rows without a pattern ask ICU about the same style, and the quote row asks about its
        // pattern. The row with the byte 0xFF has no such check, because its pattern fails in the
        // conversion to UTF-16 and there is nothing to open with.
        if (c.args.size() == 2) {
            EXPECT_EQ(icu_open_status("en_US", static_cast<int>(c.args[1].as_long())), c.code)
                << "ICU's own answer";
        } else if (c.code == U_PATTERN_SYNTAX_ERROR) {
            EXPECT_EQ(icu_open_status("en_US", 0, u"#,##0.0#'"), c.code) << "ICU's own answer";
        }
        Value fmt = call("numfmt_create", c.args);
        EXPECT_TRUE(fmt.is_null());
        EXPECT_EQ(global_code(), c.code);
        EXPECT_THAT(global_message(), StartsWith(c.msg));

        // The same arguments through the constructor: a constructor cannot return null, so the
        // failure shows as an exception with a general message.
        make("NumberFormatter", c.args);
        auto thrown = take_exception();
        ASSERT_TRUE(thrown);
        EXPECT_EQ(thrown->cls, "IntlException");
        EXPECT_EQ(thrown->message, "Constructor failed");
    }
    EXPECT_TRUE(call("numfmt_create", {"en_US", "style"}).is_null());
    EXPECT_THAT(global_message(), StartsWith("numfmt_create: unable to parse input parameters"));
    take_diagnostics();
}

TEST_F(NumberFormatterCreation, StylesOutsideIcusRangeAreRefused)
{
    // Only a wider zend_long holds them; their low 32 bits name real styles.
    if constexpr (sizeof(zend_long) > 4) {
        // Cut to 32 bits, 2^32 + 1 would become style 1 and 2^32 + 3 style 3, and both would open.
        // The last value is one below the smallest int32_t. The range therefore has to be checked
        // before the value is narrowed.
        const zend_long styles[] = {wide_long(two_to_32 + 1), wide_long(two_to_32 + 3),
                                    wide_long(int64_t{INT32_MIN} - 1)};
        for (zend_long style : styles) {
            SCOPED_TRACE(style);
            EXPECT_TRUE(call("numfmt_create", {"en_US", style}).is_null());
            EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
            EXPECT_THAT(global_message(), StartsWith("numfmt_create: number formatter creation failed"));
            make("NumberFormatter", {"en_US", style});
            auto thrown = take_exception();
            ASSERT_TRUE(thrown);
            EXPECT_EQ(thrown->message, "Constructor failed");
        }
    }
}

TEST_F(NumberFormatterCreation, ASecondConstructionReplacesTheFormatter)
{
    Value fmt = make("NumberFormatter", {"en_US", 1});
    EXPECT_EQ(formatted(fmt, 0.25), icu_format("en_US", 1, 0.25));
    // Runs the constructor again on a live object. Style 1 writes 0.25 as a decimal and style 3 as
    // "25%", so the text shows which formatter the object now holds.
    method(fmt, "__construct", {"en_US", 3});
    ASSERT_FALSE(take_exception());
    EXPECT_EQ(formatted(fmt, 0.25), icu_format("en_US", 3, 0.25));
    EXPECT_EQ(formatted(fmt, 0.25), "25%");
}

TEST_F(NumberFormatterCreation, ErrorAccessorsClearTheGlobalRecordAndNeedNoFormatter)
{
    Value fmt = call("numfmt_create", {"en_US", 1});
    // This failure belongs to another call, so it sets the global code and leaves fmt's own record
    // alone. The accessor then answers from fmt and resets the global code to zero.
    call("numfmt_create", {"en_US", 99});
    ASSERT_EQ(global_code(), U_UNSUPPORTED_ERROR);
    EXPECT_EQ(method(fmt, "getErrorCode").lval(), icu_open_status("en_US", 1));
    EXPECT_EQ(global_code(), U_ZERO_ERROR);

    Value bare_fmt = bare("NumberFormatter");
    EXPECT_EQ(call("numfmt_get_error_code", {bare_fmt}).lval(), 0);
    EXPECT_TRUE(call("numfmt_get_error_message", {bare_fmt}).is_string());

    // The object is kept although its constructor throws. Taking the exception lets the test go on
    // to read the record, which still holds the code and message of the failure.
    Value failed = bare("NumberFormatter");
    method(failed, "__construct", {"en_US", 99});
    take_exception();
    EXPECT_EQ(call("numfmt_get_error_code", {failed}).lval(), U_UNSUPPORTED_ERROR);
    EXPECT_THAT(call("numfmt_get_error_message", {failed}).str(),
                StartsWith("numfmt_create: number formatter creation failed"));

    EXPECT_TRUE(call("numfmt_get_error_code", {"x"}).is_false());
    EXPECT_THAT(global_message(), StartsWith("numfmt_get_error_code: unable to parse input params"));
    EXPECT_TRUE(call("numfmt_get_error_message", {"x"}).is_false());
    EXPECT_THAT(global_message(), StartsWith("numfmt_get_error_message: unable to parse input params"));
    take_diagnostics();
}

} // namespace
