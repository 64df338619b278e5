// The grapheme helpers as the grapheme functions call them: ASCII fast paths by the language's
// substring and search rules, and counting, splitting and searching by ICU's grapheme clusters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/brkiter.h>

#include <climits>
#include <string>
#include <vector>

#include "grapheme_util.h"
#include "icu_oracle.h"
#include "intl_module.h"
#include "intl_test.h"

using namespace script;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

namespace
{

// Adds nothing of its own to IntlTest; it groups the helper tests, and the search tests among them
// read the global error record through what it inherits.
class GraphemeHelpers : public IntlTest
{
};

TEST_F(GraphemeHelpers, AsciiCheck)
{
    // The check returns the byte length when every byte can stand as its own grapheme, and -1
    // otherwise. CR followed by LF is one grapheme in two bytes, so "a\r\nb" gives -1, while a
    // lone CR or LF still counts as one. Empty text gives 0, which is a success: a caller has to
    // test for a negative result, not for zero.
    struct {
        std::string text;
        int32_t expected;
    } cases[] = {{"abc", 3}, {"a\rb", 3}, {"a\nb\r", 4}, {"a\r\nb", -1}, {"\r\n", -1}, {"é", -1}, {"", 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(grapheme_ascii_check(reinterpret_cast<const unsigned char *>(c.text.data()), c.text.size()),
                  c.expected)
            << c.text;
    }
}

TEST_F(GraphemeHelpers, AsciiSubstringRules)
{
    // With argc 2 the count is not looked at: start 1 and count 0 give "bc", while argc 3 with 0
    // and 0 gives an empty string. A negative start counts from the end, and a negative count
    // drops that many bytes from the end. Start 2 with count -1 leaves 3 - 2 - 1 = 0 bytes and
    // succeeds, but start 1 with count -3 leaves -1 and fails. A start equal to the length fails
    // too, and a count past the end is cut to what is there.
    struct {
        int32_t start, count;
        int argc;
        const char *expected; // none: fails
    } cases[] = {
        {0, 0, 2, "abc"},         {1, 0, 2, "bc"},          {3, 0, 2, nullptr},  {-3, 2, 3, "ab"},
        {1, -3, 3, nullptr},      {-5, 1, 3, nullptr},      {-1, 5, 3, "c"},     {0, -1, 3, "ab"},
        {-2, -1, 3, "b"},         {1, 10, 3, "bc"},         {0, -4, 3, nullptr}, {0, INT_MIN, 3, nullptr},
        {INT_MIN, 1, 3, nullptr}, {INT_MAX, 1, 3, nullptr}, {2, -1, 3, ""},      {0, 0, 3, ""},
    };
    char text[] = "abc";
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ", " << c.count << " (" << c.argc << " args)");
        // Both outputs begin with values that a failure can be told from. A failed call must null
        // the pointer and leave the length at -7, so callers have to look at the pointer and never
        // at the length alone.
        char *sub = text;
        int32_t sub_len = -7;
        grapheme_substr_ascii(text, 3, c.start, c.count, c.argc, &sub, &sub_len);
        if (!c.expected) {
            EXPECT_EQ(sub, nullptr);
            EXPECT_EQ(sub_len, -7);
        } else {
            ASSERT_NE(sub, nullptr);
            // The result is read by its length, because a slice such as "ab" that points into the
            // text has no terminator of its own.
            EXPECT_EQ(std::string(sub, static_cast<size_t>(sub_len)), c.expected);
        }
    }
}

TEST_F(GraphemeHelpers, AsciiLastPosition)
{
    // A non-negative offset is the lowest position at which a match may start; a negative one,
    // counted from the end, is the highest. For "bc" in "abcabc", -2 allows starts up to 6 - 2 = 4
    // and finds 4, while -3 allows only up to 3 and finds 1. An offset past the end, or a needle
    // longer than the haystack, gives -1.
    struct {
        const char *haystack, *needle;
        int32_t offset, expected;
    } cases[] = {
        {"abcabc", "bc", 0, 4},   {"abcabc", "bc", 5, -1}, {"abcabc", "bc", -2, 4}, {"abcabc", "bc", -3, 1},
        {"abcabc", "c", -1, 5},   {"abcabc", "a", 1, 3},   {"abcabc", "a", 4, -1},  {"abcabc", "x", 0, -1},
        {"abcabc", "bc", 10, -1}, {"ab", "abc", 0, -1},    {"ab", "abc", -1, -1},   {"abcabc", "abc", -6, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.haystack << " " << c.needle << " " << c.offset);
        // Local copies supply writable pointers from data() and sizes without the terminator.
        std::string haystack = c.haystack, needle = c.needle;
        EXPECT_EQ(
            grapheme_strrpos_ascii(haystack.data(), haystack.size(), needle.data(), needle.size(), c.offset),
            c.expected);
    }
}

// ICU's own grapheme boundaries of the text (after the start).
std::vector<int> icu_boundaries(const icu::UnicodeString &text)
{
    // Walks next() from the start, so position 0 is left out and the last entry is the text's
    // length. "a\r\nb" gives 1, 3, 4. The number of entries is therefore the number of graphemes,
    // and empty text gives an empty vector because next() returns DONE at once.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // The iterator refers to the caller's string and does not own it, so the text has to outlive
    // the walk.
    bi->setText(text);
    std::vector<int> out;
    for (int32_t p = bi->next(); p != icu::BreakIterator::DONE; p = bi->next()) {
        out.push_back(p);
    }
    return out;
}

TEST_F(GraphemeHelpers, CountsAndSplitsAsIcusClusters)
{
    const char *texts[] = {"abc",
                           "e\xcc\x81x",
                           "a\r\nb",
                           "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa",
                           "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",
                           "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab",
                           ""};
    for (const char *utf8 : texts) {
        SCOPED_TRACE(utf8);
        icu::UnicodeString text = oracle::utf16(utf8);
        std::vector<int> expected = icu_boundaries(text);
        UErrorCode status = U_ZERO_ERROR;
        unsigned char buffer[U_BRK_SAFECLONE_BUFFERSIZE];
        // The iterator belongs to the caller and is closed below once the count is taken.
        // grapheme_split_string takes no iterator and obtains its own.
        UBreakIterator *bi = grapheme_get_break_iterator(buffer, &status);
        ASSERT_TRUE(U_SUCCESS(status));
        EXPECT_EQ(
            grapheme_count_graphemes(bi, const_cast<UChar *>(text.getTerminatedBuffer()), text.length()),
            static_cast<int32_t>(expected.size()));
        ubrk_close(bi);

        // Sixteen slots exceed the boundary count of the texts above. The -1 filler can't be
        // mistaken for a boundary, so an entry that was not written fails the comparison.
        std::vector<int> boundaries(16, -1);
        EXPECT_EQ(grapheme_split_string(text.getBuffer(), text.length(), boundaries.data(), 16),
                  static_cast<int32_t>(expected.size()));
        // Cuts off the unused -1 tail so that only the reported entries are compared.
        boundaries.resize(expected.size());
        EXPECT_THAT(boundaries, ElementsAreArray(expected));
    }
    // A smaller array keeps the first boundaries; the count stays whole.
    icu::UnicodeString text = oracle::utf16("ab\xcc\x81"
                                            "cd");
    // The third slot is a guard: the call is told of two, so -1 must survive there. The text is a,
    // b with its accent, c and d, with boundaries 1, 3, 4 and 5, so the array holds 1 and 3 while
    // the count is 4. Its literal is written in two pieces because the hex escape would otherwise
    // take in the letters c and d as digits.
    int two[3] = {-1, -1, -1};
    EXPECT_EQ(grapheme_split_string(text.getBuffer(), text.length(), two, 2), 4);
    EXPECT_THAT(two, ::testing::ElementsAre(1, 3, -1));
    // A null array with no room is the way to ask for the count alone.
    EXPECT_EQ(grapheme_split_string(text.getBuffer(), text.length(), nullptr, 0), 4);
}

TEST_F(GraphemeHelpers, HaystackOffsets)
{
    icu::UnicodeString text = oracle::utf16("ae\xcc\x81z"); // a, e+acute, z: boundaries 1, 3, 4
    UErrorCode status = U_ZERO_ERROR;
    unsigned char buffer[U_BRK_SAFECLONE_BUFFERSIZE];
    UBreakIterator *bi = grapheme_get_break_iterator(buffer, &status);
    // Maps a grapheme offset to a UTF-16 position. Offset 2 skips a and the accented e and lands
    // on 3; offset 3 is the end, 4, and is still valid. Negative offsets step back from the end,
    // so -3 reaches 0 and -4 gives -1. INT_MIN has no positive counterpart in int32_t and must
    // also come back as -1.
    struct {
        int32_t offset, expected;
    } cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, -1}, {-1, 3}, {-2, 1}, {-3, 0}, {-4, -1}, {INT_MIN, -1}};
    for (const auto &c : cases) {
        // Setting the text again puts the iterator back at the start, so no case depends on where
        // the one before it stopped.
        ubrk_setText(bi, text.getBuffer(), text.length(), &status);
        EXPECT_EQ(grapheme_get_haystack_offset(bi, c.offset), c.expected) << c.offset;
    }
    ubrk_close(bi);
}

TEST_F(GraphemeHelpers, SearchesByGraphemes)
{
    // The return value counts graphemes and unit_pos counts UTF-16 units; they part once a cluster
    // takes more than one unit, as in the case with 2 and 3. In the accented haystack the needle
    // sits at graphemes 1 and 3, so offset 2 skips the first.
    struct {
        std::string haystack, needle;
        int32_t offset;
        int ignore_case, last;
        int32_t expected, unit_pos;
    } cases[] = {
        {"xabc", "ABC", 0, 1, 0, 1, 1},
        {"xabc", "ABC", 0, 0, 0, -1, -1},
        {"x\xc3\xa9y\xc3\xa9", "\xc3\xa9", 0, 0, 0, 1, 1},
        {"x\xc3\xa9y\xc3\xa9", "\xc3\xa9", 0, 0, 1, 3, 3},
        {"x\xc3\xa9y\xc3\xa9", "\xc3\xa9", 2, 0, 0, 3, 3},
        {"x\xc3\xa9y\xc3\xa9", "\xc3\xa9", -1, 0, 0, 3, 3},
        {"x\xc3\xa9y\xc3\xa9", "\xc3\xa9", 4, 0, 1, -1, -1}, // last occurrence before the offset
        {"\xf0\x9f\x98\x80"
         "ab",
         "b", 0, 0, 0, 2, 3},                 // an astral letter: 2 units, 1 grapheme
        {"xe\xcc\x81", "e", 0, 0, 0, -1, -1}, // inside a cluster: no match
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.haystack << " / " << c.needle << " @" << c.offset << (c.last ? " last" : ""));
        std::string h = c.haystack, n = c.needle;
        // Neither a position nor -1, so a search without a match is seen to write unit_pos as
        // well.
        int32_t unit_pos = 99;
        EXPECT_EQ(grapheme_strpos_utf16(h.data(), h.size(), n.data(), n.size(), c.offset, &unit_pos,
                                        c.ignore_case, c.last),
                  c.expected);
        EXPECT_EQ(unit_pos, c.unit_pos);
        // Finding nothing is an ordinary result and must leave no error behind.
        EXPECT_EQ(global_code(), U_ZERO_ERROR);
    }
}

TEST_F(GraphemeHelpers, SearchFailuresGoToTheGlobalRecord)
{
    std::string h = "abc", n = "b";
    int32_t unit_pos = 99;
    // Three graphemes allow offsets from -3 to 3. Offset 4 is an error, not just a search without
    // a match: both return -1, and only the global record tells them apart.
    EXPECT_EQ(grapheme_strpos_utf16(h.data(), h.size(), n.data(), n.size(), 4, &unit_pos, 0, 0), -1);
    EXPECT_EQ(unit_pos, -1);
    EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(global_message(), StartsWith("Invalid search offset"));

    // Clears the global record, so the message checked next must come from the second call. That
    // call also passes null for the unit position, which is optional.
    intl_error_reset(nullptr);
    EXPECT_EQ(grapheme_strpos_utf16(h.data(), h.size(), n.data(), n.size(), -4, nullptr, 0, 1), -1);
    EXPECT_THAT(global_message(), StartsWith("Invalid search offset"));

    std::string bad = "a\xff";
    // The byte 0xFF never occurs in UTF-8, so the conversion stops the call before any search. The
    // haystack is tried first and then the needle.
    EXPECT_EQ(grapheme_strpos_utf16(bad.data(), bad.size(), n.data(), n.size(), 0, &unit_pos, 0, 0), -1);
    EXPECT_EQ(global_code(), U_INVALID_CHAR_FOUND);
    EXPECT_THAT(global_message(), StartsWith("Error converting input string to UTF-16"));
    EXPECT_EQ(grapheme_strpos_utf16(h.data(), h.size(), bad.data(), bad.size(), 0, &unit_pos, 0, 0), -1);
    EXPECT_EQ(global_code(), U_INVALID_CHAR_FOUND);
}

TEST_F(GraphemeHelpers, OneCachedIteratorClonedForEveryUse)
{
    UErrorCode status = U_ZERO_ERROR;
    unsigned char buffer[U_BRK_SAFECLONE_BUFFERSIZE];
    UBreakIterator *first = grapheme_get_break_iterator(buffer, &status);
    UBreakIterator *cached = INTL_G(grapheme_iterator);
    ASSERT_NE(cached, nullptr);
    // Reuses the same buffer while the first clone is still open. That works because the clones do
    // not live in the buffer, as the pointer comparison below shows.
    UBreakIterator *second = grapheme_get_break_iterator(buffer, &status);
    EXPECT_EQ(INTL_G(grapheme_iterator), cached);
    EXPECT_NE(first, cached);
    EXPECT_NE(second, first);
    EXPECT_NE(static_cast<void *>(first), static_cast<void *>(buffer));
    // Each clone is closed by its user, while the cached iterator stays with the module until
    // grapheme_close_global_iterator.
    ubrk_close(first);
    ubrk_close(second);

    grapheme_close_global_iterator();
    EXPECT_EQ(INTL_G(grapheme_iterator), nullptr);
    grapheme_close_global_iterator(); // nothing left to close
    // And it comes back on the next use.
    icu::UnicodeString text = oracle::utf16("ab");
    EXPECT_EQ(grapheme_split_string(text.getBuffer(), text.length(), nullptr, 0), 2);
    EXPECT_NE(INTL_G(grapheme_iterator), nullptr);
}

} // namespace
