// The break iterator classes driven as scripts drive them, with ICU's own iterators over the same
// UTF-8 text as the oracle: class choice, moves, text, comparison, clone, debug view and rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/rbbi.h>
#include <unicode/utext.h>

#include <memory>
#include <string>
#include <vector>

#include "breakiterator_class.h"
#include "codepoint_iterator.h"
#include "intl_test.h"

using namespace script;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace
{

class BreakIteratorTest : public IntlTest
{
};

// ICU's boundaries of text (UTF-8 byte offsets) for a fresh iterator of the given kind.
std::vector<zend_long> icu_boundaries(icu::BreakIterator *(*factory)(const icu::Locale &, UErrorCode &),
                                      const char *locale, const std::string &text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(factory(icu::Locale(locale), status));
    UText *ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    bi->setText(ut, status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::vector<zend_long> out{bi->first()};
    for (int32_t p = bi->next(); p != icu::BreakIterator::DONE; p = bi->next()) {
        out.push_back(p);
    }
    bi.reset();
    utext_close(ut);
    return out;
}

std::vector<zend_long> script_boundaries(Value &bi)
{
    std::vector<zend_long> out{method(bi, "first").lval()};
    for (zend_long p = method(bi, "next").lval(); p != -1; p = method(bi, "next").lval()) {
        out.push_back(p);
    }
    return out;
}

TEST_F(BreakIteratorTest, FactoriesChooseTheClassByTheNativeIterator)
{
    struct {
        const char *factory;
        std::vector<Value> args;
        const char *cls;
    } cases[] = {
        {"createCharacterInstance", {"en"}, "IntlRuleBasedBreakIterator"},
        {"createWordInstance", {}, "IntlRuleBasedBreakIterator"},
        {"createLineInstance", {null()}, "IntlRuleBasedBreakIterator"},
        {"createTitleInstance", {"en"}, "IntlRuleBasedBreakIterator"},
        // ICU wraps a sentence iterator with suppressions in a class of its own.
        {"createSentenceInstance", {"en@ss=standard"}, "IntlBreakIterator"},
        {"createCodePointInstance", {}, "IntlCodePointBreakIterator"},
    };
    for (auto &c : cases) {
        Value bi = static_method("IntlBreakIterator", c.factory, c.args);
        EXPECT_EQ(bi.class_name(), c.cls) << c.factory;
    }
}

TEST_F(BreakIteratorTest, BoundariesAreIcusOverTheUtf8Bytes)
{
    const std::string text = "Hello, w\xC3\xB6rld! \xE4\xB8\xAD\xE6\x96\x87 12.5 ok? Yes.";
    struct {
        const char *factory;
        icu::BreakIterator *(*icu_factory)(const icu::Locale &, UErrorCode &);
    } cases[] = {
        {"createWordInstance", icu::BreakIterator::createWordInstance},
        {"createLineInstance", icu::BreakIterator::createLineInstance},
        {"createCharacterInstance", icu::BreakIterator::createCharacterInstance},
        {"createSentenceInstance", icu::BreakIterator::createSentenceInstance},
    };
    for (const auto &c : cases) {
        Value bi = static_method("IntlBreakIterator", c.factory, {"en_US"});
        EXPECT_TRUE(method(bi, "setText", {text}).is_true());
        EXPECT_EQ(script_boundaries(bi), icu_boundaries(c.icu_factory, "en_US", text)) << c.factory;
    }
}

TEST_F(BreakIteratorTest, MovesAndTestsOffsets)
{
    Value bi = static_method("IntlBreakIterator", "createWordInstance", {"en"});
    method(bi, "setText", {"foo 12 bar"});
    EXPECT_EQ(method(bi, "following", {1}).lval(), 3);
    EXPECT_EQ(method(bi, "current").lval(), 3);
    EXPECT_EQ(method(bi, "preceding", {5}).lval(), 4);
    EXPECT_TRUE(method(bi, "isBoundary", {6}).is_true());
    EXPECT_TRUE(method(bi, "isBoundary", {5}).is_false());
    EXPECT_EQ(method(bi, "last").lval(), 10);
    EXPECT_EQ(method(bi, "previous").lval(), 7);
    method(bi, "first");
    EXPECT_EQ(method(bi, "next", {2}).lval(), 4);
    EXPECT_EQ(method(bi, "next", {null()}).lval(), 6);

    // Offsets beyond 32 bits (only a wider zend_long holds them) are refused, not cut down to
    // another offset.
    if constexpr (sizeof(zend_long) > 4) {
        const zend_long beyond = wide_long(two_to_32 + 1);
        for (const char *name : {"following", "preceding", "isBoundary", "next"}) {
            EXPECT_TRUE(method(bi, name, {beyond}).is_false()) << name;
            EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR) << name;
        }
    }
}

TEST_F(BreakIteratorTest, CodePointsPrecedingAnOffsetInsideAFourByteSequence)
{
    // "a" U+1F600 U+1F601 "b": from inside the second emoji the step back ends at the first,
    // never at a byte inside it.
    Value bi = static_method("IntlBreakIterator", "createCodePointInstance");
    method(bi, "setText",
           {"a\xF0\x9F\x98\x80\xF0\x9F\x98\x81"
            "b"});
    for (int offset : {6, 7, 8}) {
        EXPECT_EQ(method(bi, "preceding", {offset}).lval(), 1) << offset;
        EXPECT_EQ(method(bi, "getLastCodePoint").lval(), 0x1F600) << offset;
        EXPECT_EQ(method(bi, "next").lval(), 5) << offset;
    }
}

TEST_F(BreakIteratorTest, RuleStatusAndLocaleAreIcus)
{
    Value bi = static_method("IntlBreakIterator", "createWordInstance", {"en_US"});
    method(bi, "setText", {"foo 12 bar"});
    method(bi, "next");
    EXPECT_EQ(method(bi, "getRuleStatus").lval(), UBRK_WORD_LETTER);
    EXPECT_EQ(method(bi, "getRuleStatusVec").harness::Value::operator[](harness::Value(0)).as_long(),
              UBRK_WORD_LETTER);
    method(bi, "next");
    method(bi, "next");
    EXPECT_EQ(method(bi, "getRuleStatus").lval(), UBRK_WORD_NUMBER);

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> oracle(
        icu::BreakIterator::createWordInstance(icu::Locale("en_US"), status));
    EXPECT_EQ(method(bi, "getLocale", {ULOC_ACTUAL_LOCALE}).str(),
              oracle->getLocale(ULOC_ACTUAL_LOCALE, status).getName());
    EXPECT_EQ(method(bi, "getLocale", {ULOC_VALID_LOCALE}).str(),
              oracle->getLocale(ULOC_VALID_LOCALE, status).getName());
    EXPECT_TRUE(method(bi, "getLocale", {7}).is_false());
}

TEST_F(BreakIteratorTest, KeepsTheTextItWalks)
{
    Value bi = static_method("IntlBreakIterator", "createCharacterInstance");
    EXPECT_TRUE(method(bi, "getText").is_null());
    Value text(std::string("ab") + "c");
    method(bi, "setText", {text});
    EXPECT_EQ(text.refcount(), 2u) << "the object holds the string itself";
    text = Value();
    EXPECT_EQ(method(bi, "getText").str(), "abc");
    EXPECT_EQ(method(bi, "last").lval(), 3);
}

TEST_F(BreakIteratorTest, ComparesByIcusEquality)
{
    // ICU's equality asks for the very same text (the same string) at the same position.
    Value text("one two");
    auto word = [&text]() {
        Value bi = static_method("IntlBreakIterator", "createWordInstance", {"en"});
        method(bi, "setText", {text});
        return bi;
    };
    Value a = word(), b = word();
    Value other = static_method("IntlBreakIterator", "createWordInstance", {"en"});
    method(other, "setText", {"one two"});
    Value chars = static_method("IntlBreakIterator", "createCharacterInstance", {"en"});
    method(chars, "setText", {text});
    Value bare1 = bare("IntlRuleBasedBreakIterator"), bare2 = bare("IntlRuleBasedBreakIterator");

    EXPECT_TRUE(engine().equals(a, b));
    EXPECT_FALSE(engine().equals(a, other));
    EXPECT_FALSE(engine().equals(a, chars));
    EXPECT_TRUE(engine().equals(bare1, bare2));
    EXPECT_FALSE(engine().equals(bare1, a));
    method(b, "next");
    EXPECT_FALSE(engine().equals(a, b));
}

TEST_F(BreakIteratorTest, ClonesMoveOnTheirOwnOverTheSameText)
{
    Value bi = static_method("IntlBreakIterator", "createWordInstance", {"en"});
    method(bi, "setText", {"one two"});
    method(bi, "next");
    Value copy = engine().clone(bi);
    EXPECT_EQ(copy.class_name(), "IntlRuleBasedBreakIterator");
    EXPECT_EQ(method(copy, "current").lval(), 3);
    EXPECT_EQ(method(copy, "next").lval(), 4);
    EXPECT_EQ(method(bi, "current").lval(), 3);
    bi = Value();
    EXPECT_EQ(method(copy, "getText").str(), "one two");
    EXPECT_EQ(method(copy, "next").lval(), 7);
}

TEST_F(BreakIteratorTest, UnconstructedObjectsRefuseCloningAndTheirMethods)
{
    Value bi = bare("IntlCodePointBreakIterator");
    Value copy = engine().clone(bi);
    auto thrown = take_exception();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->cls, "Exception");
    EXPECT_EQ(thrown->message, "Cannot clone unconstructed BreakIterator");
    EXPECT_EQ(thrown->code, 0);

    for (const char *cls :
         {"IntlCodePointBreakIterator", "IntlRuleBasedBreakIterator", "IntlBreakIterator"}) {
        Value none = bare(cls);
        EXPECT_TRUE(method(none, "first").is_false()) << cls;
        EXPECT_EQ(global_message(), std::string("Found unconstructed ") + cls + ": U_ILLEGAL_ARGUMENT_ERROR");
        EXPECT_EQ(method(none, "getErrorCode").lval(), U_ILLEGAL_ARGUMENT_ERROR);
        EXPECT_THAT(method(none, "getErrorMessage").str(),
                    StartsWith(std::string("Found unconstructed ") + cls));
    }

    engine().foreach (bi, [](const harness::Value &, harness::Value &) { return true; });
    thrown = take_exception();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->message, "The BreakIterator is not properly constructed");
}

// A native iterator of a class the extension does not know, whose clone always fails.
class ForeignIterator : public PHP::CodePointBreakIterator
{
  public:
    UClassID getDynamicClassID() const override { return &id; }
    PHP::CodePointBreakIterator *clone() const override { return nullptr; }
    static inline char id;
};

TEST_F(BreakIteratorTest, AForeignIteratorIsAPlainBreakIteratorAndAFailedCloneThrows)
{
    Value bi;
    breakiterator_object_create(bi.z(), new ForeignIterator, 1);
    EXPECT_EQ(bi.class_name(), "IntlBreakIterator");

    Value copy = engine().clone(bi);
    auto thrown = take_exception();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->cls, "Exception");
    EXPECT_THAT(thrown->message, StartsWith("Could not clone BreakIterator"));
    EXPECT_EQ(global_code(), U_MEMORY_ALLOCATION_ERROR);
    EXPECT_EQ(method(bi, "getErrorCode").lval(), U_MEMORY_ALLOCATION_ERROR);
}

TEST_F(BreakIteratorTest, DebugViewShowsValidityTextAndNativeType)
{
    Value none = bare("IntlBreakIterator");
    EXPECT_THAT(engine().dump(none), HasSubstr("[\"valid\"]=>\n  bool(false)"));
    EXPECT_THAT(engine().dump(none), ::testing::Not(HasSubstr("text")));

    Value bi = static_method("IntlBreakIterator", "createCharacterInstance");
    std::string view = engine().dump(bi);
    EXPECT_THAT(view, HasSubstr("bool(true)"));
    EXPECT_THAT(view, HasSubstr("[\"text\"]=>\n  NULL"));
    EXPECT_THAT(view, HasSubstr("RuleBasedBreakIterator"));

    Value cp = static_method("IntlBreakIterator", "createCodePointInstance");
    method(cp, "setText", {"xy"});
    EXPECT_THAT(engine().dump(cp), HasSubstr("CodePointBreakIterator"));
    EXPECT_THAT(engine().dump(cp), HasSubstr("string(2) \"xy\""));
}

TEST_F(BreakIteratorTest, ConstructorsArePrivateExceptTheRuleBasedOne)
{
    for (const char *cls : {"IntlBreakIterator", "IntlCodePointBreakIterator"}) {
        make(cls);
        auto thrown = take_exception();
        ASSERT_TRUE(thrown) << cls;
        EXPECT_EQ(thrown->cls, "Error");
    }
    Value rbbi = make("IntlRuleBasedBreakIterator", {"$x = [a-z]+; $x;"});
    ASSERT_TRUE(rbbi.is_object());
    method(rbbi, "setText", {"ab cd"});
    EXPECT_EQ(method(rbbi, "next").lval(), 2);
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    icu::RuleBasedBreakIterator oracle(icu::UnicodeString(u"$x = [a-z]+; $x;"), pe, status);
    std::string rules;
    oracle.getRules().toUTF8String(rules);
    EXPECT_EQ(method(rbbi, "getRules").str(), rules);
}

TEST_F(BreakIteratorTest, BadRulesThrowWithTheParseError)
{
    make("IntlRuleBasedBreakIterator", {"$x = [a-z"});
    auto thrown = take_exception();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->cls, "IntlException");
    EXPECT_THAT(
        global_message(),
        StartsWith("rbbi_create_instance: unable to create RuleBasedBreakIterator from rules (parse error"));
    EXPECT_GT(global_code(), U_ZERO_ERROR);
}

TEST_F(BreakIteratorTest, CompiledRulesOutliveTheScriptStringAndTheOriginal)
{
    Value source = static_method("IntlBreakIterator", "createWordInstance", {"en"});
    Value binary = method(source, "getBinaryRules");
    ASSERT_GT(binary.str().size(), 100u);
    Value compiled = make("IntlRuleBasedBreakIterator", {binary, true});
    ASSERT_TRUE(compiled.is_object());
    Value copy = engine().clone(compiled);
    // Neither the script's string nor the first object may be what ICU still reads.
    binary = Value();
    source = Value();
    compiled = Value();
    method(copy, "setText", {"foo 12 bar"});
    EXPECT_EQ(script_boundaries(copy), (std::vector<zend_long>{0, 3, 4, 6, 7, 10}));
}

TEST_F(BreakIteratorTest, CodePointIteratorReportsTheLastCodePoint)
{
    Value cp = static_method("IntlBreakIterator", "createCodePointInstance");
    method(cp, "setText", {"a\xC3\xA9"});
    EXPECT_EQ(method(cp, "next").lval(), 1);
    EXPECT_EQ(method(cp, "getLastCodePoint").lval(), 0x61);
    EXPECT_EQ(method(cp, "next").lval(), 3);
    EXPECT_EQ(method(cp, "getLastCodePoint").lval(), 0xE9);
    EXPECT_EQ(method(cp, "next").lval(), -1);
    EXPECT_EQ(method(cp, "getLastCodePoint").lval(), -1);
}

TEST_F(BreakIteratorTest, DeclaresTheBoundaryConstants)
{
    struct {
        const char *name;
        zend_long value;
    } cases[] = {
        {"DONE", -1},
        {"WORD_NONE", 0},
        {"WORD_NONE_LIMIT", 100},
        {"WORD_NUMBER", 100},
        {"WORD_NUMBER_LIMIT", 200},
        {"WORD_LETTER", 200},
        {"WORD_LETTER_LIMIT", 300},
        {"WORD_KANA", 300},
        {"WORD_KANA_LIMIT", 400},
        {"WORD_IDEO", 400},
        {"WORD_IDEO_LIMIT", 500},
        {"LINE_SOFT", 0},
        {"LINE_SOFT_LIMIT", 100},
        {"LINE_HARD", 100},
        {"LINE_HARD_LIMIT", 200},
        {"SENTENCE_TERM", 0},
        {"SENTENCE_TERM_LIMIT", 100},
        {"SENTENCE_SEP", 100},
        {"SENTENCE_SEP_LIMIT", 200},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(engine().class_constant("IntlBreakIterator", c.name).as_long(), c.value) << c.name;
        EXPECT_EQ(engine().class_constant("IntlRuleBasedBreakIterator", c.name).as_long(), c.value) << c.name;
    }
}

} // namespace
