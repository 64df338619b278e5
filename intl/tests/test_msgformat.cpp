// MessageFormatter: construction, formatting and parsing with an object and one-shot, and the
// error records each leaves; expected messages come from ICU's own MessageFormat.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/msgfmt.h>
#include <unicode/umsg.h>

#include <string>
#include <vector>

#include "icu_oracle.h"
#include "intl_module.h"
#include "intl_test.h"

using namespace script;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace
{

// Adds nothing to IntlTest; it groups the formatter tests.
class MessageFormatting : public IntlTest
{
};

// Formats with ICU directly to get the expected text. Names and arguments are matched by index and
// the count comes from args, so both vectors must have the same length. A failure is reported as a
// test failure, and whatever text was produced is still returned.
std::string icu_message(const char *locale, const std::string &pattern, std::vector<icu::UnicodeString> names,
                        std::vector<icu::Formattable> args)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::MessageFormat fmt(oracle::utf16(pattern), icu::Locale(locale), status);
    icu::UnicodeString out;
    fmt.format(names.data(), args.data(), static_cast<int32_t>(args.size()), out, status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return oracle::utf8(out);
}

TEST_F(MessageFormatting, FormatsAsIcuWithAnObjectAndOneShot)
{
    using F = icu::Formattable;
    // Each case holds the same arguments twice: as script values for the module and as
    // Formattables for ICU. For the date, the script passes 86400 * 365 = 31,536,000 seconds,
    // while ICU wants milliseconds and gets a thousand times that. The percent case passes the
    // string "0.25" to the module and the number 0.25 to ICU.
    struct {
        const char *locale;
        std::string pattern;
        Value args;
        std::vector<icu::UnicodeString> names;
        std::vector<F> icu_args;
    } cases[] = {
        {"en_US",
         "{0} has {1,number,integer} items",
         list({"Ann", 3}),
         {"0", "1"},
         {F("Ann"), F(int64_t(3))}},
        {"de_DE", "{0,number} / {1}", list({1234.5, "x"}), {"0", "1"}, {F(1234.5), F("x")}},
        {"en_US",
         "{who} paid {amount,number,currency}",
         assoc({{"who", "Bo"}, {"amount", 9.5}}),
         {"who", "amount"},
         {F("Bo"), F(9.5)}},
        {"en_US", "{n, plural, one{# item} other{# items}}", assoc({{"n", 1}}), {"n"}, {F(int64_t(1))}},
        {"fr_FR", "{n, plural, one{# article} other{# articles}}", assoc({{"n", 5}}), {"n"}, {F(int64_t(5))}},
        // Dates are seconds, numeric strings are numbers where the pattern wants one.
        {"en_US",
         "{0,date,long} {0,time,short}",
         list({86400 * 365}),
         {"0"},
         {F(86400.0 * 365 * 1000, F::kIsDate)}},
        {"en_US", "{0,number,percent}", list({"0.25"}), {"0"}, {F(0.25)}},
        {"en_US", "{1} then {0}", list({"a", "b"}), {"0", "1"}, {F("a"), F("b")}},
        {"en_US", "{0} {1}", list({"only"}), {"0"}, {F("only")}}, // a missing argument stays as written
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        // Computed once and compared with three routes: the function on an object, the method on
        // the same object, and the one-shot call that builds its own formatter. Using one object
        // for the first two also shows that formatting leaves it usable.
        std::string expected = icu_message(c.locale, c.pattern, c.names, c.icu_args);
        Value fmt = call("msgfmt_create", {c.locale, c.pattern});
        ASSERT_TRUE(fmt.is_object()) << global_message();
        EXPECT_EQ(call("msgfmt_format", {fmt, c.args}).str(), expected);
        EXPECT_EQ(method(fmt, "format", {c.args}).str(), expected);
        EXPECT_EQ(call("msgfmt_format_message", {c.locale, c.pattern, c.args}).str(), expected);
        EXPECT_LE(global_code(), U_ZERO_ERROR); // ICU's warnings count as success
    }
}

TEST_F(MessageFormatting, FormattingLeavesTheScriptsArrayAlone)
{
    Value fmt = call("msgfmt_create", {"en_US", "{0,number} {1}"});
    // Both elements call for a conversion while formatting: the string "7" goes where the pattern
    // wants a number, and the double, held by reference, goes where text is wanted. Converting
    // either one in place would alter the script's data.
    Value shared = Value("7");
    Value args = list({shared, Value(harness::Value::ref(Value(2.5)))});
    // Read after the list is built, so the list's own share is included. The same count afterwards
    // means the call neither kept a reference nor released one too many.
    uint32_t refs = Z_REFCOUNT_P(shared.z());
    EXPECT_EQ(call("msgfmt_format", {fmt, args}).str(), "7 2.5");
    // Same elements, same kinds, the reference still one, nothing converted in place.
    HashTable *ht = Z_ARRVAL_P(args.z());
    ASSERT_EQ(zend_hash_num_elements(ht), 2u);
    zval *first = zend_hash_index_find(ht, 0);
    zval *second = zend_hash_index_find(ht, 1);
    ASSERT_EQ(Z_TYPE_P(first), IS_STRING);
    // Compares the string pointers and not the contents, so an equal copy put in its place would
    // be noticed.
    EXPECT_EQ(Z_STR_P(first), Z_STR_P(shared.z()));
    ASSERT_TRUE(Z_ISREF_P(second));
    // Still a double behind the reference, although it was printed as text.
    EXPECT_EQ(Z_TYPE_P(Z_REFVAL_P(second)), IS_DOUBLE);
    EXPECT_EQ(Z_REFCOUNT_P(shared.z()), refs);
    EXPECT_EQ(Z_REFCOUNT_P(args.z()), 1u);
}

TEST_F(MessageFormatting, ParsesIntoAListFromKeyZero)
{
    // The literal parts of the pattern must match the input, and each placeholder takes what lies
    // between them. From "x 42 y tail" the typed placeholder gives the integer 42 and the plain
    // one the string "tail".
    Value fmt = call("msgfmt_create", {"en_US", "x {0,number} y {1}"});
    Value parsed = call("msgfmt_parse", {fmt, "x 42 y tail"});
    ASSERT_TRUE(parsed.is_array()) << global_message();
    EXPECT_THAT(parsed.keys(), ElementsAre("0", "1"));
    EXPECT_EQ(parsed["0"].lval(), 42);
    EXPECT_EQ(parsed["1"].str(), "tail");

    // German notation uses the dot for grouping and the comma for decimals, so "1.234,5" is 1234.5
    // and comes back as a double.
    Value decimal = call("msgfmt_parse_message", {"de_DE", "{0,number}", "1.234,5"});
    EXPECT_EQ(decimal["0"].dval(), 1234.5);
    // Dates come back in seconds, as they go in: 365 days are 31,536,000. The pattern carries no
    // zone, so this number holds only where midnight is taken at UTC.
    Value dated = method(call("msgfmt_create", {"en_US", "{0,date,yyyy-MM-dd}"}), "parse", {"1971-01-01"});
    EXPECT_EQ(dated["0"].dval(), 86400.0 * 365);

    UErrorCode icu_status = U_ZERO_ERROR;
    int32_t icu_count = 0;
    icu::MessageFormat icu_fmt(oracle::utf16("x {0,number} y {1}"), icu::Locale("en_US"), icu_status);
    // The expected error code is taken from ICU itself. parse returns an array the caller owns, or
    // null on failure, and delete[] accepts both.
    delete[] icu_fmt.parse(oracle::utf16("nothing like it"), icu_count, icu_status);
    ASSERT_TRUE(U_FAILURE(icu_status));
    EXPECT_TRUE(call("msgfmt_parse", {fmt, "nothing like it"}).is_false());
    EXPECT_EQ(global_code(), icu_status);
    EXPECT_THAT(global_message(), StartsWith("Parsing failed"));
    // The object's record holds the same code as the global one, so a script can ask either.
    EXPECT_EQ(call("msgfmt_get_error_code", {fmt}).lval(), icu_status);

    // This input fails while being converted to UTF-16, before any matching, and so has a message
    // of its own.
    EXPECT_TRUE(call("msgfmt_parse", {fmt, "x \xff"}).is_false());
    EXPECT_EQ(global_code(), U_INVALID_CHAR_FOUND);
    EXPECT_THAT(global_message(), StartsWith("Converting parse string failed"));
    EXPECT_THAT(method(fmt, "getErrorMessage").str(), StartsWith("Converting parse string failed"));
}

TEST_F(MessageFormatting, LocaleLimitsOfEachEntryPoint)
{
    // The prefix has 3 characters, so 78 and 153 more give 81 and 156, and one more gives 157.
    // These are the first length above the limit of 80, the last one allowed by the limit of 156,
    // and the first one above it.
    std::string l81 = "en_" + std::string(78, 'x');
    std::string l156 = "en_" + std::string(153, 'x');
    std::string l157 = l156 + "x";
    const char *too_long_80 = "Locale string too long, should be no longer than 80 characters";
    const char *too_long_156 = "Locale string too long, should be no longer than 156 characters";
    // The one-shot format call accepts at most 80 characters, while one-shot parsing and creation
    // accept 156. At 81 the same locale thus works for parsing but not for formatting. The locale
    // member is a reference, so the strings above must outlive the table.
    struct {
        const std::string &locale;
        bool format_ok, parse_ok, create_ok;
    } cases[] = {{l81, false, true, true}, {l156, false, true, true}, {l157, false, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale.size());
        Value formatted = call("msgfmt_format_message", {c.locale, "{0}", list({"v"})});
        EXPECT_EQ(formatted.is_string(), c.format_ok);
        if (!c.format_ok) {
            // A locale that is too long gives null, not the false that a bad pattern gives.
            EXPECT_TRUE(formatted.is_null());
            EXPECT_THAT(global_message(), StartsWith(too_long_80));
        }
        Value parsed = call("msgfmt_parse_message", {c.locale, "{0}", "v"});
        EXPECT_EQ(parsed.is_array(), c.parse_ok);
        if (!c.parse_ok) {
            EXPECT_TRUE(parsed.is_null());
            EXPECT_THAT(global_message(), StartsWith(too_long_156));
        }
        EXPECT_EQ(call("msgfmt_create", {c.locale, "{0}"}).is_object(), c.create_ok);
        if (!c.create_ok) {
            EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
        }
    }
}

TEST_F(MessageFormatting, PatternsIcuOrUtf8Refuses)
{
    // ICU's own verdicts, with which construction and the one-shot forms fail.
    for (std::string pattern : {"", "{0", "{0,number,#'", "{0,foo}"}) {
        SCOPED_TRACE(pattern);
        UErrorCode icu_status = U_ZERO_ERROR;
        icu::UnicodeString upattern = oracle::utf16(pattern);
        // Asks ICU for the code each pattern fails with, so none is written into the test. The
        // empty pattern is passed as null, which umsg_open refuses as an illegal argument. A
        // failed open returns null, which umsg_close accepts.
        umsg_close(umsg_open(pattern.empty() ? nullptr : upattern.getBuffer(), upattern.length(), "en_US",
                             nullptr, &icu_status));
        ASSERT_TRUE(U_FAILURE(icu_status));

        // The same bad pattern is reported in three ways: the create function returns null, the
        // constructor throws, and the one-shot forms return false. The code in the global record
        // is ICU's own for the create function and for both one-shot forms.
        EXPECT_TRUE(call("msgfmt_create", {"en_US", pattern}).is_null());
        EXPECT_EQ(global_code(), icu_status);
        EXPECT_THAT(global_message(), StartsWith("msgfmt_create: message formatter creation failed"));

        make("MessageFormatter", {"en_US", pattern});
        // Takes the pending exception, so the calls that follow start without one.
        auto thrown = take_exception();
        ASSERT_TRUE(thrown);
        EXPECT_EQ(thrown->message, "Constructor failed");

        EXPECT_TRUE(call("msgfmt_format_message", {"en_US", pattern, list({1})}).is_false());
        EXPECT_EQ(global_code(), icu_status);
        EXPECT_THAT(global_message(), StartsWith("Creating message formatter failed"));
        EXPECT_TRUE(call("msgfmt_parse_message", {"en_US", pattern, "1"}).is_false());
        EXPECT_EQ(global_code(), icu_status);
    }

    // Malformed UTF-8 gets different codes by entry point: creation passes on U_INVALID_CHAR_FOUND
    // from the conversion, while the one-shot forms replace it with U_ILLEGAL_ARGUMENT_ERROR.
    // Changing either would change what scripts see.
    EXPECT_TRUE(call("msgfmt_create", {"en_US", "{0}\xff"}).is_null());
    EXPECT_EQ(global_code(), U_INVALID_CHAR_FOUND);
    EXPECT_THAT(global_message(), StartsWith("msgfmt_create: error converting pattern to UTF-16"));
    EXPECT_TRUE(call("msgfmt_format_message", {"en_US", "{0}\xff", list({1})}).is_false());
    EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(global_message(), StartsWith("msgfmt_format_message: error converting pattern to UTF-16"));
    EXPECT_TRUE(call("msgfmt_parse_message", {"en_US", "{0}\xff", "1"}).is_false());
    EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(global_message(), StartsWith("msgfmt_parse_message: error converting pattern to UTF-16"));
}

TEST_F(MessageFormatting, ConstructingAgainReplacesThePattern)
{
    Value fmt = make("MessageFormatter", {"en_US", "first {0}"});
    // Calls the constructor on an object that already has a formatter. The new pattern takes over,
    // as "second x" shows.
    method(fmt, "__construct", {"en_US", "second {0}"});
    ASSERT_FALSE(take_exception());
    EXPECT_EQ(method(fmt, "format", {list({"x"})}).str(), "second x");

    // A construction that fails leaves no formatter behind.
    method(fmt, "__construct", {"en_US", "{0"});
    ASSERT_TRUE(take_exception());
    // The earlier pattern does not come back: a format call now returns false and reports an
    // unconstructed object, and does not print "second x".
    EXPECT_TRUE(method(fmt, "format", {list({"x"})}).is_false());
    EXPECT_THAT(global_message(), StartsWith("Found unconstructed MessageFormatter"));
}

TEST_F(MessageFormatting, ErrorRecordsOfFailedFormatting)
{
    Value fmt = call("msgfmt_create", {"en_US", "{0}"});
    // An array nested inside the arguments has no text form, so formatting stops and the message
    // names the key of the offending element.
    EXPECT_TRUE(call("msgfmt_format", {fmt, list({list({})})}).is_false());
    EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
    // Copied before the accessors run, so that the comparison below can show they left the global
    // message as it was.
    std::string global_before = global_message();
    EXPECT_THAT(global_before,
                StartsWith("No strategy to convert the value given for the argument with key '0'"));
    // The accessors read the object's record and leave the global one alone.
    EXPECT_EQ(call("msgfmt_get_error_code", {fmt}).lval(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(method(fmt, "getErrorMessage").str(), StartsWith("No strategy to convert"));
    EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_EQ(global_message(), global_before);

    // The arguments are converted to UTF-16 too, so a bad byte in a value fails the call even
    // though the pattern is valid.
    EXPECT_TRUE(call("msgfmt_format", {fmt, list({"\xff"})}).is_false());
    EXPECT_EQ(global_code(), U_INVALID_CHAR_FOUND);

    // The one-shot forms do not reset the global record: a success overwrites only the code.
    EXPECT_TRUE(call("msgfmt_format_message", {"en_US", "{0", list({1})}).is_false());
    EXPECT_EQ(call("msgfmt_format_message", {"en_US", "{0}", list({1})}).str(), "1");
    EXPECT_EQ(global_code(), U_ZERO_ERROR);

    // Gives an object whose constructor never ran. It has no formatter but does have an error
    // record, so the two accessors still work on it and return what the failed calls left there.
    Value unconstructed = bare("MessageFormatter");
    EXPECT_TRUE(call("msgfmt_format", {unconstructed, list({1})}).is_false());
    EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(global_message(), StartsWith("Found unconstructed MessageFormatter"));
    EXPECT_TRUE(call("msgfmt_parse", {unconstructed, "1"}).is_false());
    EXPECT_EQ(call("msgfmt_get_error_code", {unconstructed}).lval(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(call("msgfmt_get_error_message", {unconstructed}).str(),
                StartsWith("Found unconstructed MessageFormatter"));

    // Each entry breaks the parameters in one way: a wrong type, as the string in place of the
    // argument array, or a missing argument, as the lone locale. The message begins with the name
    // of the function called, also where two functions share the same mistake.
    struct {
        const char *fn;
        std::vector<Value> args;
        const char *msg;
    } bad_args[] = {
        {"msgfmt_format", {fmt, "x"}, "msgfmt_format: unable to parse input params"},
        {"msgfmt_format_message", {"en_US"}, "msgfmt_format_message: unable to parse input params"},
        {"msgfmt_parse", {fmt}, "msgfmt_parse: unable to parse input params"},
        {"msgfmt_parse_message", {"en_US", "x"}, "msgfmt_parse_message: unable to parse input params"},
        {"msgfmt_get_error_code", {"x"}, "msgfmt_get_error_code: unable to parse input params"},
        {"msgfmt_get_error_message", {"x"}, "msgfmt_get_error_message: unable to parse input params"},
        {"msgfmt_create", {list({})}, "msgfmt_create: unable to parse input parameters"},
    };
    for (auto &b : bad_args) {
        SCOPED_TRACE(b.fn);
        Value result = call(b.fn, b.args);
        // Creation signals failure with null even for bad parameters, while the other six return
        // false.
        EXPECT_TRUE(std::string(b.fn) == "msgfmt_create" ? result.is_null() : result.is_false());
        EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
        EXPECT_THAT(global_message(), StartsWith(b.msg));
    }
    // Takes what the refused calls raised in one go after the loop, since the checks above concern
    // only the result and the global record.
    take_diagnostics();
}

} // namespace
