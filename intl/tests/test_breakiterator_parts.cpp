// foreach over break iterators and IntlPartsIterator: boundary offsets, byte pieces of the UTF-8
// text, the three key kinds, the shared native position and the rule status passed through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <unicode/utypes.h>

#include "intl_test.h"

using namespace script;
using ::testing::StartsWith;

namespace
{

using Parts = std::vector<std::pair<zend_long, std::string>>;

// The helpers collect what the engine's foreach yields, as offsets or as key and bytes. Their
// loops move the native position of the object passed in. A callback returning true goes on; false
// stops the loop where it is.
class BreakIteratorPartsTest : public IntlTest
{
  protected:
    static Value characters(const char *text)
    {
        Value bi = static_method("IntlBreakIterator", "createCharacterInstance", {"en"});
        method(bi, "setText", {text});
        return bi;
    }

    static std::vector<zend_long> boundaries(Value &bi)
    {
        std::vector<zend_long> out;
        engine().foreach (bi, [&](const harness::Value &, harness::Value &v) {
            out.push_back(v.as_long());
            return true;
        });
        return out;
    }

    static Parts parts(Value &it)
    {
        Parts out;
        engine().foreach (it, [&](const harness::Value &k, harness::Value &v) {
            out.emplace_back(k.as_long(), v.as_string());
            return true;
        });
        return out;
    }
};

TEST_F(BreakIteratorPartsTest, ForeachYieldsTheBoundaryOffsets)
{
    Value ab = characters("ab");
    EXPECT_EQ(boundaries(ab), (std::vector<zend_long>{0, 1, 2}));
    Value empty = characters("");
    EXPECT_EQ(boundaries(empty), (std::vector<zend_long>{0}));
    // Offsets count bytes: U+00E9 fills bytes 1 and 2, so the boundary after it is 3. The empty
    // text above still has the boundary 0.
    Value accented = characters("a\xC3\xA9");
    EXPECT_EQ(boundaries(accented), (std::vector<zend_long>{0, 1, 3}));
}

TEST_F(BreakIteratorPartsTest, PartsAreTheBytesBetweenBoundariesUnderEachKeyKind)
{
    // Parts lie between neighbouring boundaries, so the lone boundary of the empty text gives
    // none. For a, U+00E9, z the boundaries are 0, 1, 3, 4: kind 1 keys a part by the boundary on
    // its left (0, 1, 3), kind 2 by the one on its right (1, 3, 4).
    struct {
        const char *text;
        zend_long key_type;
        Parts expected;
    } cases[] = {
        {"ab", 0, {{0, "a"}, {1, "b"}}},
        {"ab", 1, {{0, "a"}, {1, "b"}}},
        {"ab", 2, {{1, "a"}, {2, "b"}}},
        {"a\xC3\xA9z", 1, {{0, "a"}, {1, "\xC3\xA9"}, {3, "z"}}},
        {"a\xC3\xA9z", 2, {{1, "a"}, {3, "\xC3\xA9"}, {4, "z"}}},
        {"", 0, {}},
    };
    for (const auto &c : cases) {
        Value bi = characters(c.text);
        Value it = method(bi, "getPartsIterator", {c.key_type});
        EXPECT_EQ(it.class_name(), "IntlPartsIterator");
        EXPECT_EQ(parts(it), c.expected) << c.text << " key type " << c.key_type;
    }
}

TEST_F(BreakIteratorPartsTest, MethodKeysFollowTheBoundariesAfterRewindAndNext)
{
    struct {
        zend_long key_type;
        std::vector<zend_long> keys;
    } cases[] = {
        {0, {0, 1, 2}},
        {1, {0, 1, 2}},
        {2, {1, 2, 3}},
    };
    for (const auto &c : cases) {
        Value bi = characters("abc");
        Value it = method(bi, "getPartsIterator", {c.key_type});
        std::vector<zend_long> keys;
        // After rewind, valid and key describe the first part, so kind 2 starts at 1, the end of
        // "a".
        for (method(it, "rewind"); method(it, "valid").is_true(); method(it, "next")) {
            keys.push_back(method(it, "key").lval());
        }
        EXPECT_EQ(keys, c.keys) << "key type " << c.key_type;
    }
}

TEST_F(BreakIteratorPartsTest, IteratingMovesTheObjectsOwnPosition)
{
    Value bi = characters("abcd");
    // The callback accepts 0 and 1 and stops on 2. No further step is taken, so the native
    // position stays at 2.
    engine().foreach (bi, [](const harness::Value &, harness::Value &v) { return v.as_long() < 2; });
    EXPECT_EQ(method(bi, "current").lval(), 2);

    Value it = method(bi, "getPartsIterator");
    // rewind selects the part from 0 to 1 and next the part from 1 to 2, so the shared position
    // ends on the right edge of the current part.
    method(it, "rewind");
    method(it, "next");
    EXPECT_EQ(method(bi, "current").lval(), 2);

    // Two loops over one object move one position.
    std::vector<zend_long> outer;
    engine().foreach (bi, [&](const harness::Value &, harness::Value &v) {
        outer.push_back(v.as_long());
        if (v.as_long() == 1) {
            // The inner loop starts again from 0 and stops at 3. The outer loop then steps on from
            // 3, not from its own 1, and yields 4 without seeing 2 or 3.
            engine().foreach (bi, [](const harness::Value &, harness::Value &w) { return w.as_long() < 3; });
        }
        return true;
    });
    EXPECT_EQ(outer, (std::vector<zend_long>{0, 1, 4}));
}

TEST_F(BreakIteratorPartsTest, PassesGetRuleStatusToARuleBasedIterator)
{
    Value bi = static_method("IntlBreakIterator", "createWordInstance", {"en"});
    method(bi, "setText", {"foo 12 bar"});
    Value it = method(bi, "getPartsIterator");
    method(it, "rewind");
    EXPECT_EQ(method(it, "current").str(), "foo");
    EXPECT_EQ(method(it, "GetRuleStatus").lval(), 200);
    // Two steps, because the space between "foo" and "12" is a part too. The status follows the
    // current part: 200 on the letters, 100 on the digits.
    method(it, "next");
    method(it, "next");
    EXPECT_EQ(method(it, "current").str(), "12");
    EXPECT_EQ(method(it, "getrulestatus").lval(), 100);

    Value cp = static_method("IntlBreakIterator", "createCodePointInstance");
    method(cp, "setText", {"xy"});
    Value cp_parts = method(cp, "getPartsIterator");
    // This iterator is not rule-based and has no status to pass on, so the call raises an Error.
    method(cp_parts, "getRuleStatus");
    auto thrown = take_exception();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->cls, "Error");
}

TEST_F(BreakIteratorPartsTest, GivesBackTheVeryBreakIteratorAndKeepsItAlive)
{
    Value bi = characters("xy");
    Value it = method(bi, "getPartsIterator");
    Value back = method(it, "getBreakIterator");
    EXPECT_EQ(Z_OBJ_P(back.z()), Z_OBJ_P(bi.z()));
    // back refers to the same object as bi, so both must be dropped before the walk below can show
    // that the parts iterator keeps it alive.
    back = Value();
    bi = Value();
    EXPECT_EQ(parts(it), (Parts{{0, "x"}, {1, "y"}}));

    method(it, "getBreakIterator", {1});
    take_diagnostics();
    EXPECT_THAT(global_message(), StartsWith("IntlPartsIterator::getBreakIterator: bad arguments"));

    Value none = make("IntlPartsIterator");
    EXPECT_TRUE(method(none, "getBreakIterator").is_false());
    EXPECT_THAT(global_message(), StartsWith("Found unconstructed IntlIterator"));
}

TEST_F(BreakIteratorPartsTest, RefusesIterationByReferenceAndBadKeyTypes)
{
    Value bi = characters("xy");
    engine().foreach (
        bi, [](const harness::Value &, harness::Value &) { return true; }, true);
    auto thrown = take_exception();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->message, "Iteration by reference is not supported");

    // 3 is the first value past the key kinds 0 to 2. It is refused with false and a global error
    // code.
    EXPECT_TRUE(method(bi, "getPartsIterator", {3}).is_false());
    EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
}

TEST_F(BreakIteratorPartsTest, DeclaresTheKeyKinds)
{
    EXPECT_EQ(engine().class_constant("IntlPartsIterator", "KEY_SEQUENTIAL").as_long(), 0);
    EXPECT_EQ(engine().class_constant("IntlPartsIterator", "KEY_LEFT").as_long(), 1);
    EXPECT_EQ(engine().class_constant("IntlPartsIterator", "KEY_RIGHT").as_long(), 2);
}

} // namespace
