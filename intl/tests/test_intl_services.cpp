// The services every intl class relies on: error records, UTF conversions and the locale limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/ustring.h>

#include "intl_convert.h"
#include "intl_error.h"
#include "intl_test.h"

using namespace script;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace
{

// The message arrives as a string the caller must release. It is copied by length first, so the
// text returned outlives it.
std::string message_of(intl_error *err)
{
    zend_string *msg = intl_error_get_message(err);
    std::string out(ZSTR_VAL(msg), ZSTR_LEN(msg));
    zend_string_release(msg);
    return out;
}

class ErrorRecords : public IntlTest
{
};

TEST_F(ErrorRecords, KeepsCopiesAndPointersAndReleasesCopiesOnReset)
{
    // The last argument decides who holds the text: 1 makes the record take a copy, so changing
    // the source afterwards does not show, and 0 keeps the pointer as given.
    intl_error err;
    intl_error_init(&err);
    std::string formatted = "built at run time";
    intl_error_set(&err, U_ILLEGAL_ARGUMENT_ERROR, formatted.c_str(), 1);
    formatted.assign("changed afterwards");
    EXPECT_EQ(intl_error_get_code(&err), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(message_of(&err), HasSubstr("built at run time"));
    // The message read back holds the name of the error code as well as the custom text.
    EXPECT_THAT(message_of(&err), HasSubstr(u_errorName(U_ILLEGAL_ARGUMENT_ERROR)));

    // Kept by pointer, so the text has to live as long as the record uses it; static storage
    // ensures that. The pointer comparison below shows that no copy was made. This setting also
    // replaces the copy held before.
    static const char literal[] = "a literal";
    intl_error_set_custom_msg(&err, literal, 0);
    EXPECT_EQ(err.message, literal);
    intl_error_reset(&err);
    EXPECT_EQ(intl_error_get_code(&err), U_ZERO_ERROR);
    EXPECT_EQ(err.message, nullptr);
    // The request's leak accounting shows a copy that reset failed to release.
}

TEST_F(ErrorRecords, PluralFormsActOnTheRecordAndTheGlobalOne)
{
    intl_error err;
    intl_error_init(&err);
    // The plural form writes both records in one call. The singular one used further down touches
    // only the record it is given, so the global code stays U_INVALID_FORMAT_ERROR while the
    // object's becomes U_PARSE_ERROR.
    intl_errors_set(&err, U_INVALID_FORMAT_ERROR, "both", 0);
    EXPECT_EQ(intl_error_get_code(&err), U_INVALID_FORMAT_ERROR);
    EXPECT_EQ(global_code(), U_INVALID_FORMAT_ERROR);
    EXPECT_THAT(global_message(), StartsWith("both"));

    intl_error_set(&err, U_PARSE_ERROR, "object only", 1);
    EXPECT_EQ(global_code(), U_INVALID_FORMAT_ERROR);

    intl_errors_reset(&err);
    EXPECT_EQ(intl_error_get_code(&err), U_ZERO_ERROR);
    EXPECT_EQ(global_code(), U_ZERO_ERROR);
    EXPECT_EQ(err.message, nullptr);
}

class Utf8ToUtf16 : public IntlTest
{
};

TEST_F(Utf8ToUtf16, ConvertsWithATerminatorThatIsNotCounted)
{
    struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    for (const auto &c : cases) {
        // A null buffer with size 0 makes the conversion allocate one. Even empty text yields a
        // buffer, holding just the terminator, and the caller frees it with efree.
        UChar *buf = nullptr;
        int32_t units = 0;
        UErrorCode status = U_ZERO_ERROR;
        intl_convert_utf8_to_utf16(&buf, &units, c.utf8.data(), c.utf8.size(), &status);
        ASSERT_TRUE(U_SUCCESS(status)) << c.utf8;
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(std::u16string(buf, units), c.utf16);
        EXPECT_EQ(buf[units], 0);
        efree(buf);
    }
}

TEST_F(Utf8ToUtf16, RefusesMalformedUtf8AndLeavesTheBufferAlone)
{
    // None of these contains a zero byte, so strlen gives their full length. The last begins with
    // good text: a failure that comes late must leave the pointer null too, so there is nothing to
    // free.
    for (const char *bad : {"\xC3\x28", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "ab\xE2\x82"}) {
        UChar *buf = nullptr;
        int32_t units = 0;
        UErrorCode status = U_ZERO_ERROR;
        intl_convert_utf8_to_utf16(&buf, &units, bad, strlen(bad), &status);
        EXPECT_TRUE(U_FAILURE(status)) << bad;
        EXPECT_EQ(buf, nullptr);
    }
}

TEST_F(Utf8ToUtf16, ReusesABufferLargeEnoughAndReplacesOneTooSmall)
{
    // On entry units is the room in the buffer, on return the length of the text. "abc" needs 3
    // units and a terminator, which fit in 8, so the pointer stays the same.
    UChar *buf = static_cast<UChar *>(safe_emalloc(8, sizeof(UChar), 0));
    UChar *given = buf;
    int32_t units = 8;
    UErrorCode status = U_ZERO_ERROR;
    intl_convert_utf8_to_utf16(&buf, &units, "abc", 3, &status);
    EXPECT_EQ(buf, given);
    EXPECT_EQ(std::u16string(buf, units), u"abc");

    units = 3; // room for "abc" but not for its terminator
    // Four units and a terminator do not fit in 3, so the buffer is replaced and buf points to the
    // new one. The pointer in given must not be used after this, and only buf is freed.
    intl_convert_utf8_to_utf16(&buf, &units, "abcd", 4, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(std::u16string(buf, units), u"abcd");
    EXPECT_EQ(buf[units], 0);
    efree(buf);
}

TEST_F(Utf8ToUtf16, RespectsAFailureAlreadyInTheStatus)
{
    UChar *buf = nullptr;
    int32_t units = 0;
    // A status that already holds a failure makes the conversion do nothing, as ICU's own
    // functions do, so a chain of calls can be checked once at its end.
    UErrorCode status = U_PARSE_ERROR;
    intl_convert_utf8_to_utf16(&buf, &units, "abc", 3, &status);
    EXPECT_EQ(status, U_PARSE_ERROR);
    EXPECT_EQ(buf, nullptr);
}

class Utf16ToUtf8 : public IntlTest
{
};

TEST_F(Utf16ToUtf8, ConvertsAndRefusesAnUnpairedSurrogate)
{
    UErrorCode status = U_ZERO_ERROR;
    // The two middle units form one surrogate pair and become four bytes, so the result is 6 bytes
    // long, with a terminator that is not counted.
    const UChar text[] = {u'a', 0xD83D, 0xDE00, u'z'};
    zend_string *out = intl_convert_utf16_to_utf8(text, 4, &status);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(ZSTR_VAL(out), ZSTR_LEN(out)), "a\xF0\x9F\x98\x80z");
    EXPECT_EQ(ZSTR_VAL(out)[ZSTR_LEN(out)], '\0');
    zend_string_release(out);

    // Null with length 0 is valid input and gives an empty string; a null result is kept for
    // failure.
    out = intl_convert_utf16_to_utf8(nullptr, 0, &status);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ZSTR_LEN(out), 0u);
    zend_string_release(out);

    // A surrogate without its partner has no UTF-8 form, so the whole conversion fails and no
    // partial text is returned.
    const UChar lone[] = {u'a', 0xD800};
    out = intl_convert_utf16_to_utf8(lone, 2, &status);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(U_FAILURE(status));

    // The failure above has to be cleared first, or it would carry over into the next call. This
    // form returns 0 or -1 and hands the string over through res, for the caller to release.
    status = U_ZERO_ERROR;
    zend_string *res = nullptr;
    EXPECT_EQ(intl_charFromString(icu::UnicodeString(u"\u00E9"), &res, &status), 0);
    EXPECT_EQ(std::string(ZSTR_VAL(res)), "\xC3\xA9");
    zend_string_release(res);
    EXPECT_EQ(intl_charFromString(icu::UnicodeString(lone, 2), &res, &status), -1);
    EXPECT_TRUE(U_FAILURE(status));
}

} // namespace
