// Spoofchecker's checks and settings against ICU's own spoof checker, with ICU's failures (real
// ones where input reaches them, injected where it cannot).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/uspoof.h>

#include <string>

#include "icu_text_fault.h"
#include "intl_test.h"

using namespace script;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace
{

// Runs Spoofchecker next to a checker opened directly on ICU and expects the same answers, the
// same result bits and, on failure, a fixed pattern. That pattern is a true answer from the
// checking methods, an out argument left alone, one warning per call, and the error code on the
// object but not in the global record. An object that was never constructed behaves differently:
// it answers false and does write the global record. The tests drain diagnostics after each group
// of calls, so every count covers only the calls since the last drain.
class SpoofChecking : public IntlTest
{
};

// The oracle: an ICU checker with ICU's default settings, which matches a Spoofchecker whose
// setters have not been called. It owns its handle and closes it on destruction, so keep it as a
// local and do not copy it.
struct icu_checker {
    USpoofChecker *sc;
    icu_checker()
    {
        UErrorCode status = U_ZERO_ERROR;
        sc = uspoof_open(&status);
    }
    ~icu_checker() { uspoof_close(sc); }
    // Returns the bits of the checks that text fails, 0 when it passes. The status is dropped, so
    // callers see only the bits. The null argument is ICU's optional position output.
    int32_t suspicious(const std::string &text) const
    {
        UErrorCode status = U_ZERO_ERROR;
        return uspoof_checkUTF8(sc, text.data(), static_cast<int32_t>(text.size()), nullptr, &status);
    }
    int32_t confusable(const std::string &a, const std::string &b) const
    {
        UErrorCode status = U_ZERO_ERROR;
        return uspoof_areConfusableUTF8(sc, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                        static_cast<int32_t>(b.size()), &status);
    }
};

TEST_F(SpoofChecking, ChecksAgreeWithIcu)
{
    icu_checker icu;
    Value checker = make("Spoofchecker");
    ASSERT_FALSE(take_exception());
    // The literal with the lone two-byte letter is split before "bc" because b and c are hex
    // digits and would otherwise be read as part of the escape. The empty string covers a
    // zero-length input.
    for (std::string text : {"hello", "pa\xd1\x80\xd0\xb0l",
                             "\xd0\xb0"
                             "bc",
                             "paypal1", ""}) {
        SCOPED_TRACE(text);
        int32_t expected = icu.suspicious(text);
        // Starts at -1 because 0 is a real result: for "hello" the method must write 0, and a
        // skipped write would leave -1 and fail the comparison.
        Value result = Value(-1);
        harness::Value ref = harness::Value::ref(result);
        EXPECT_EQ(method(checker, "isSuspicious", {text, Value(ref)}).is_true(), expected != 0);
        EXPECT_EQ(ref.deref().as_long(), expected);
        // The out argument is optional, and leaving it out must not change the answer.
        EXPECT_EQ(method(checker, "isSuspicious", {text}).is_true(), expected != 0);
    }
    // Keeps the loop meaningful: if ICU passed every sample, a checker that never flags anything
    // would agree with it too.
    EXPECT_NE(icu.suspicious("pa\xd1\x80\xd0\xb0l"), 0);

    // Covers pairs that look alike across scripts, a digit against a letter within ASCII, and one
    // unrelated pair. The expected bits come from ICU, so they are not spelled out here.
    struct {
        std::string a, b;
    } pairs[] = {{"hello", "h\xd0\xb5llo"},
                 {"1l", "ll"},
                 {"abc", "xyz"},
                 {"scope", "\xd1\x95\xd1\x81\xd0\xbe\xd1\x80\xd0\xb5"}};
    for (const auto &p : pairs) {
        SCOPED_TRACE(p.a + " / " + p.b);
        int32_t expected = icu.confusable(p.a, p.b);
        Value result = Value(-1);
        harness::Value ref = harness::Value::ref(result);
        EXPECT_EQ(method(checker, "areConfusable", {p.a, p.b, Value(ref)}).is_true(), expected != 0);
        EXPECT_EQ(ref.deref().as_long(), expected);
    }
    // At least one pair must be a true negative, or a method that always answers true could pass
    // the boolean checks.
    EXPECT_EQ(icu.confusable("abc", "xyz"), 0);
    EXPECT_TRUE(take_diagnostics().empty());
}

TEST_F(SpoofChecking, IcuFailuresWarnAndCountAsSuspicious)
{
    Value checker = make("Spoofchecker");
    // A character-limit check without allowed characters leaves ICU in an invalid state for
    // confusability.
    EXPECT_TRUE(method(checker, "setChecks", {USPOOF_CHAR_LIMIT}).is_null());
    // A string, because ICU's result is an integer: any write to the argument, even of 0, would
    // show.
    Value result = Value("untouched");
    harness::Value ref = harness::Value::ref(result);
    // A check that could not run answers true, so a caller that looks only at the return value
    // errs on the side of suspicion.
    EXPECT_TRUE(method(checker, "areConfusable", {"a", "b", Value(ref)}).is_true());
    EXPECT_EQ(ref.deref().as_string(), "untouched");
    auto diagnostics = take_diagnostics();
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].type, E_WARNING);
    EXPECT_THAT(diagnostics[0].message, ::testing::EndsWith("(27) U_INVALID_STATE_ERROR"));
    EXPECT_EQ(global_code(), U_ZERO_ERROR); // the object's record only

    {
        // The fault applies only inside this block. The same reference is passed again, so it must
        // survive both failures unwritten.
        icu_text_fault_scope fault({.uspoof_checkUTF8 = U_INVALID_CHAR_FOUND});
        EXPECT_TRUE(method(checker, "isSuspicious", {"hello", Value(ref)}).is_true());
        EXPECT_EQ(ref.deref().as_string(), "untouched");
    }
    diagnostics = take_diagnostics();
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_THAT(diagnostics[0].message, ::testing::EndsWith("(10) U_INVALID_CHAR_FOUND"));
    EXPECT_EQ(global_code(), U_ZERO_ERROR);
}

TEST_F(SpoofChecking, InvalidUtf8IsACheckThatFailed)
{
    icu_checker icu;
    Value checker = make("Spoofchecker");
    // Malformed in different ways: bytes that never occur in UTF-8, a bad byte after good text,
    // and a lead byte with nothing after it, besides the two labelled cases.
    const std::string bad[] = {"\xff\xfe", "hello\xff", "\xc3", "\xc0\xaf" /* overlong */,
                               "\xed\xa0\x80" /* a surrogate */};
    // ICU returns 0 here, so the warnings expected below cannot be had by merely passing on ICU's
    // answer.
    EXPECT_EQ(icu.suspicious("hello\xff"), 0) << "ICU alone passes it";
    for (const auto &text : bad) {
        SCOPED_TRACE(testing::PrintToString(text));
        Value result = Value("untouched");
        harness::Value ref = harness::Value::ref(result);
        EXPECT_TRUE(method(checker, "isSuspicious", {text, Value(ref)}).is_true());
        // The bad text is tried in both positions, so validating only one of the two arguments
        // would fail the test.
        EXPECT_TRUE(method(checker, "areConfusable", {"hello", text, Value(ref)}).is_true());
        EXPECT_TRUE(method(checker, "areConfusable", {text, "hello", Value(ref)}).is_true());
        EXPECT_EQ(ref.deref().as_string(), "untouched");
        auto diagnostics = take_diagnostics();
        ASSERT_EQ(diagnostics.size(), 3u);
        for (const auto &d : diagnostics) {
            EXPECT_EQ(d.type, E_WARNING);
            EXPECT_THAT(d.message, ::testing::EndsWith("(10) U_INVALID_CHAR_FOUND"));
        }
        // The object keeps the code of its latest call, which the accessors then report without
        // changing the global record.
        EXPECT_EQ(method(checker, "getErrorCode").lval(), U_INVALID_CHAR_FOUND);
        EXPECT_THAT(method(checker, "getErrorMessage").str(), ::testing::HasSubstr("U_INVALID_CHAR_FOUND"));
        EXPECT_EQ(global_code(), U_ZERO_ERROR);
    }
    // A failure does not stick: the next valid check answers normally and sets the object's code
    // back to zero.
    EXPECT_FALSE(method(checker, "isSuspicious", {"hello"}).is_true());
    EXPECT_EQ(method(checker, "getErrorCode").lval(), U_ZERO_ERROR);
}

TEST_F(SpoofChecking, ChecksOutsideIcusRangeAreRefusedNotTruncated)
{
    icu_checker icu;
    const std::string mixed = "pa\xd1\x80\xd0\xb0l";
    // This text later shows that the checks survived a refused call, which works only if ICU flags
    // it to begin with.
    ASSERT_NE(icu.suspicious(mixed), 0);
    // Only a zend_long wider than ICU's checks can hold them; their low 32 bits would be no
    // checks at all, or all of them.
    std::vector<zend_long> out_of_range;
    // With a 32-bit zend_long the list stays empty and the loop below does not run. INT32_MIN is
    // widened before the subtraction, which would overflow in 32 bits.
    if constexpr (sizeof(zend_long) > 4) {
        out_of_range = {wide_long(two_to_32), wide_long(two_to_32 + USPOOF_ALL_CHECKS),
                        wide_long(int64_t{INT32_MIN} - 1), ZEND_LONG_MAX};
    }
    Value checker = make("Spoofchecker");
    for (zend_long checks : out_of_range) {
        SCOPED_TRACE(checks);
        EXPECT_TRUE(method(checker, "setChecks", {checks}).is_null());
        auto diagnostics = take_diagnostics();
        ASSERT_EQ(diagnostics.size(), 1u);
        EXPECT_THAT(diagnostics[0].message, ::testing::EndsWith("(1) U_ILLEGAL_ARGUMENT_ERROR"));
        EXPECT_EQ(method(checker, "getErrorCode").lval(), U_ILLEGAL_ARGUMENT_ERROR);
        // Catches truncation of the first value: the low 32 bits of 2^32 are 0, which would switch
        // every check off and let the mixed text pass. For values whose low bits keep checks on,
        // the warning and the error code are the evidence.
        EXPECT_TRUE(method(checker, "isSuspicious", {mixed}).is_true()) << "the checks stay as they were";
        EXPECT_TRUE(take_diagnostics().empty());
    }
}

TEST_F(SpoofChecking, SettersAnswerNullAndRejectOnlyByWarning)
{
    Value checker = make("Spoofchecker");
    EXPECT_TRUE(method(checker, "setChecks", {USPOOF_ALL_CHECKS & ~USPOOF_CHAR_LIMIT}).is_null());
    EXPECT_TRUE(method(checker, "setAllowedLocales", {"en_US, ru_RU"}).is_null());
    EXPECT_TRUE(take_diagnostics().empty());

    // This bit fits in 32 bits but lies outside ICU's set of checks, so the refusal does not
    // depend on the width of the integer.
    EXPECT_TRUE(method(checker, "setChecks", {0x10000}).is_null());
    auto diagnostics = take_diagnostics();
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_THAT(diagnostics[0].message, ::testing::EndsWith("(1) U_ILLEGAL_ARGUMENT_ERROR"));
    EXPECT_EQ(global_code(), U_ZERO_ERROR);

    {
        // Null is the answer for success and failure alike, so only the warning tells a script
        // that its locales were not applied.
        icu_text_fault_scope fault({.uspoof_setAllowedLocales = U_ILLEGAL_ARGUMENT_ERROR});
        EXPECT_TRUE(method(checker, "setAllowedLocales", {"en_US"}).is_null());
    }
    diagnostics = take_diagnostics();
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_THAT(diagnostics[0].message, ::testing::EndsWith("(1) U_ILLEGAL_ARGUMENT_ERROR"));

    // The next call starts from a clean object record.
    EXPECT_FALSE(method(checker, "isSuspicious", {"hello"}).is_true());
    EXPECT_TRUE(take_diagnostics().empty());
}

TEST_F(SpoofChecking, AnUnconstructedCheckerAnswersFalse)
{
    Value checker = bare("Spoofchecker");
    // Each call gets arguments that would parse, so the false answers come from the missing
    // construction and not from the arguments.
    struct {
        const char *name;
        std::vector<Value> args;
    } calls[] = {{"isSuspicious", {"a"}},
                 {"areConfusable", {"a", "b"}},
                 {"setAllowedLocales", {"en"}},
                 {"setChecks", {1}}};
    for (auto &c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(method(checker, c.name, c.args).is_false());
        // Unlike a failed check on a constructed object, this error also reaches the global
        // record.
        EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
        EXPECT_THAT(global_message(), StartsWith("Found unconstructed Spoofchecker"));
    }
    EXPECT_EQ(method(checker, "getErrorCode").lval(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(method(checker, "getErrorMessage").str(), StartsWith("Found unconstructed Spoofchecker"));
    // Arguments that do not parse: null, and the engine's own warning.
    Value constructed = make("Spoofchecker");
    // Null marks arguments of the wrong type, here an array for a string and a word for a number,
    // and so stays distinct from the false above.
    EXPECT_TRUE(method(constructed, "isSuspicious", {list({})}).is_null());
    EXPECT_TRUE(method(constructed, "setChecks", {"many"}).is_null());
    EXPECT_EQ(take_diagnostics().size(), 2u);
}

} // namespace
