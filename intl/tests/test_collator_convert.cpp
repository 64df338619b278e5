// The collator's numeric-string test and decimal parse over UTF-16 text, and the value
// conversions the sorting uses, called as the sorting calls them.
#include <gtest/gtest.h>

#include <unicode/unistr.h>

#include <cmath>
#include <string>

#include "collator_convert.h"
#include "intl_test.h"

using namespace script;

namespace
{

class CollatorConversions : public IntlTest
{
};

struct numeric_result {
    int kind;
    double value;
};

numeric_result is_numeric(const std::u16string &text, int mode)
{
    // The test reads up to the zero unit after the text, as the sort's UTF-16 strings carry it.
    icu::UnicodeString terminated(text.data(), static_cast<int32_t>(text.size()));
    zend_long lval = -1;
    double dval = -1;
    int kind = collator_is_numeric(terminated.getTerminatedBuffer(), terminated.length(), &lval, &dval, mode);
    return {kind, kind == COLLATOR_IS_INTEGER  ? static_cast<double>(lval)
                  : kind == COLLATOR_IS_DOUBLE ? dval
                                               : 0};
}

TEST_F(CollatorConversions, NumericTestAcrossModes)
{
    constexpr int N = 0, I = COLLATOR_IS_INTEGER, D = COLLATOR_IS_DOUBLE;
    struct {
        std::u16string text;
        numeric_result whole;  // mode 0
        numeric_result prefix; // mode 1 (and -1)
        bool notice;           // mode -1 reaches the prefix rules
    } cases[] = {
        {u"12", {I, 12}, {I, 12}, false},
        {u"12abc", {N, 0}, {I, 12}, true},
        {u"1.5abc", {N, 0}, {D, 1.5}, true},
        {u" 12", {I, 12}, {I, 12}, false},
        {u"\u200312", {I, 12}, {I, 12}, false}, // ICU's white space, not the engine's
        {u"12 ", {N, 0}, {I, 12}, true},
        {u"0x1A", {I, 26}, {I, 26}, false},
        {u"0X1a", {I, 26}, {I, 26}, false},
        {u"0x1G", {N, 0}, {N, 0}, false},
        {u" 0x1A", {N, 0}, {I, 0}, true},
        {u"0x80000000", {N, 0}, {N, 0}, false},
        {u"2147483647", {I, 2147483647}, {I, 2147483647}, false},
        {u"2147483648", {D, 2147483648.0}, {D, 2147483648.0}, false},
        {u"-2147483648", {I, -2147483648.0}, {I, -2147483648.0}, false},
        {u"-2147483649", {D, -2147483649.0}, {D, -2147483649.0}, false},
        {u"99999999999999999999x", {N, 0}, {D, 1e20}, true},
        {u"-.5", {D, -0.5}, {D, -0.5}, false},
        {u"+.5", {N, 0}, {N, 0}, false},
        {u"5.", {D, 5}, {D, 5}, false},
        {u"-abc", {N, 0}, {I, 0}, true},
        {u"-", {N, 0}, {I, 0}, true},
        {u".", {N, 0}, {I, 0}, true},
        {u"abc", {N, 0}, {N, 0}, false},
        {u"1e5", {D, 100000}, {D, 100000}, false},
        {u"1E-2", {D, 0.01}, {D, 0.01}, false},
        {u"1e", {N, 0}, {I, 1}, true},
        {u"1e+", {N, 0}, {I, 1}, true},
        {u"1e999", {N, 0}, {N, 0}, false},
        {u"", {N, 0}, {N, 0}, false},
    };
    for (const auto &c : cases) {
        std::string shown;
        SCOPED_TRACE(
            icu::UnicodeString(c.text.data(), static_cast<int32_t>(c.text.size())).toUTF8String(shown));
        numeric_result whole = is_numeric(c.text, 0);
        EXPECT_EQ(whole.kind, c.whole.kind);
        EXPECT_EQ(whole.value, c.whole.value);
        for (int mode : {1, -1}) {
            numeric_result prefix = is_numeric(c.text, mode);
            EXPECT_EQ(prefix.kind, c.prefix.kind) << "mode " << mode;
            EXPECT_EQ(prefix.value, c.prefix.value) << "mode " << mode;
        }
        auto diagnostics = take_diagnostics();
        if (c.notice) {
            ASSERT_EQ(diagnostics.size(), 1u);
            EXPECT_EQ(diagnostics[0],
                      (harness::Diagnostic{E_NOTICE, "A non well formed numeric value encountered"}));
        } else {
            EXPECT_TRUE(diagnostics.empty());
        }
    }
}

TEST_F(CollatorConversions, DecimalParseReadsLongNumbersWhole)
{
    // Lengths around the fixed buffer and far beyond it; the value must match the C library's.
    for (size_t digits : {62u, 63u, 64u, 400u, 40000u}) {
        std::string text = "1." + std::string(digits, '3') + "e-1 tail";
        icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(text);
        const UChar *end = nullptr;
        const UChar *start = utf16.getTerminatedBuffer();
        double value = collator_u_strtod(start, &end);
        EXPECT_EQ(value, std::strtod(text.c_str(), nullptr)) << digits;
        EXPECT_EQ(end - start, static_cast<ptrdiff_t>(text.size() - 5)) << digits;
    }
    icu::UnicodeString none = icu::UnicodeString::fromUTF8("  -x");
    const UChar *end = nullptr;
    EXPECT_EQ(collator_u_strtod(none.getTerminatedBuffer(), &end), 0.0);
    EXPECT_EQ(end, none.getTerminatedBuffer()); // the very start, before the white space
}

TEST_F(CollatorConversions, HashConversionStopsAtTheFirstBadStringAndRoundTrips)
{
    Value arr = assoc({{"a", "é"}, {"b", 7}, {"c", "\xff"}, {"d", "x"}});
    UErrorCode status = U_ZERO_ERROR;
    collator_convert_hash_from_utf8_to_utf16(Z_ARRVAL_P(arr.z()), &status);
    EXPECT_EQ(status, U_INVALID_CHAR_FOUND);
    EXPECT_EQ(arr["a"].str(), std::string("\xe9\x00", 2)); // UTF-16 in the machine's order
    EXPECT_EQ(arr["b"].lval(), 7);
    EXPECT_EQ(arr["c"].str(), "\xff");
    EXPECT_EQ(arr["d"].str(), "x");
    EXPECT_EQ(Z_STRVAL_P(arr["a"].z())[3], 0) << "the zero unit after the text";

    Value good = list({"añb", "", 3.5});
    status = U_ZERO_ERROR;
    collator_convert_hash_from_utf8_to_utf16(Z_ARRVAL_P(good.z()), &status);
    collator_convert_hash_from_utf16_to_utf8(Z_ARRVAL_P(good.z()), &status);
    EXPECT_EQ(status, U_ZERO_ERROR);
    EXPECT_EQ(good.harness::Value::operator[](harness::Value(0)).as_string(), "añb");
    EXPECT_EQ(good.harness::Value::operator[](harness::Value(1)).as_string(), "");
}

TEST_F(CollatorConversions, AnUnpairedSurrogateWarnsAndGivesTheEmptyString)
{
    const UChar lone[] = {0xD800, 0};
    zval utf16, rv;
    ZVAL_STR(&utf16, zend_string_init(reinterpret_cast<const char *>(lone), sizeof(UChar), 0));
    zval *out = collator_convert_zstr_utf16_to_utf8(&utf16, &rv);
    EXPECT_EQ(Z_STRLEN_P(out), 0u);
    zval_ptr_dtor(out);
    zval_ptr_dtor(&utf16);
    auto diagnostics = take_diagnostics();
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0],
              (harness::Diagnostic{
                  E_WARNING, "Error converting utf16 to utf8 in collator_convert_zval_utf16_to_utf8()"}));
}

TEST_F(CollatorConversions, NumbersFromStringsAndPrintableForms)
{
    auto utf16 = [](const char *text) {
        zval rv;
        zval src;
        ZVAL_STRING(&src, text);
        collator_convert_zstr_utf8_to_utf16(&src, &rv);
        zval_ptr_dtor(&src);
        return rv;
    };
    zval ten = utf16("10"), word = utf16("abc"), rv;

    zval *number = collator_convert_string_to_number_if_possible(&ten, &rv);
    ASSERT_NE(number, &ten);
    EXPECT_EQ(Z_TYPE_P(number), IS_LONG);
    EXPECT_EQ(Z_LVAL_P(number), 10);
    number = collator_convert_string_to_double(&ten, &rv);
    EXPECT_EQ(Z_TYPE_P(number), IS_DOUBLE);

    zval *same = collator_convert_string_to_number_if_possible(&word, &rv);
    EXPECT_EQ(same, &word);
    zval_ptr_dtor(same);
    number = collator_convert_string_to_number(&word, &rv);
    EXPECT_EQ(Z_TYPE_P(number), IS_LONG);
    EXPECT_EQ(Z_LVAL_P(number), 0);

    zval *normal = collator_normalize_sort_argument(&word, &rv);
    EXPECT_EQ(std::string(Z_STRVAL_P(normal), Z_STRLEN_P(normal)), "abc");
    zval_ptr_dtor(normal);

    zval integer;
    ZVAL_LONG(&integer, -42);
    zval *printable = collator_make_printable_zval(&integer, &rv);
    EXPECT_EQ(std::string(Z_STRVAL_P(printable), Z_STRLEN_P(printable)), std::string("-\0"
                                                                                     "4\0"
                                                                                     "2\0",
                                                                                     6));
    zval_ptr_dtor(printable);

    zval_ptr_dtor(&ten);
    zval_ptr_dtor(&word);
}

} // namespace
