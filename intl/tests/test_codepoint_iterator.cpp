// The code-point break iterator on its own, against ICU's UText and an independent UTF-8 decoder.
#include <gtest/gtest.h>

#include <unicode/rbbi.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codepoint_iterator.h"

// While this global holds a failure code, ICU's text allocations fail with it; U_ZERO_ERROR turns
// that off. It is shared by the whole process, so set it only through utext_alloc_failure below,
// which resets it.
extern UErrorCode utext_alloc_fault; // icu_fault_utext.cpp

using PHP::CodePointBreakIterator;

namespace
{

// A UText over UTF-8 bytes that the iterator clones (shallowly, so the bytes must outlive it).
struct Utf8Text {
    explicit Utf8Text(const std::string &bytes) : bytes(bytes)
    {
        UErrorCode status = U_ZERO_ERROR;
        // Opens the member, not the parameter of the same name. The argument is often a temporary,
        // as in text("ab"), and the UText keeps pointing at the bytes it was given.
        ut = utext_openUTF8(nullptr, this->bytes.data(), static_cast<int64_t>(this->bytes.size()), &status);
        EXPECT_TRUE(U_SUCCESS(status));
    }
    ~Utf8Text() { utext_close(ut); }
    std::string bytes;
    UText *ut = nullptr;
};

// Gives an iterator standing at 0, so a test may call next() at once. The text must be declared
// before the iterator, so that it is destroyed after it.
std::unique_ptr<CodePointBreakIterator> over(const Utf8Text &text)
{
    auto it = std::make_unique<CodePointBreakIterator>();
    UErrorCode status = U_ZERO_ERROR;
    it->setText(text.ut, status);
    EXPECT_TRUE(U_SUCCESS(status));
    return it;
}

const std::string a_e_acute = "a\xC3\xA9"; // a, U+00E9 (two bytes)

TEST(CodePointBreakIterator, MovesOneCodePointAtATimeAndRemembersIt)
{
    Utf8Text text(a_e_acute);
    auto it = over(text);
    // The steps form one walk: each starts where the one before it stopped, so their order
    // matters. The last code point is the one just crossed, in either direction: next() from 1 to
    // 3 and previous() from 3 to 1 both give U+00E9. first(), last() and a move that ends in DONE
    // cross nothing and give -1.
    struct step {
        int32_t (*move)(CodePointBreakIterator &);
        int32_t position;
        UChar32 last;
    } steps[] = {
        {[](CodePointBreakIterator &i) { return i.first(); }, 0, -1},
        {[](CodePointBreakIterator &i) { return i.next(); }, 1, 0x61},
        {[](CodePointBreakIterator &i) { return i.next(); }, 3, 0xE9},
        {[](CodePointBreakIterator &i) { return i.next(); }, icu::BreakIterator::DONE, -1},
        {[](CodePointBreakIterator &i) { return i.last(); }, 3, -1},
        {[](CodePointBreakIterator &i) { return i.previous(); }, 1, 0xE9},
        {[](CodePointBreakIterator &i) { return i.previous(); }, 0, 0x61},
        {[](CodePointBreakIterator &i) { return i.previous(); }, icu::BreakIterator::DONE, -1},
        {[](CodePointBreakIterator &i) { return i.following(0); }, 1, 0x61},
        {[](CodePointBreakIterator &i) { return i.following(1); }, 3, 0xE9},
        {[](CodePointBreakIterator &i) { return i.following(3); }, icu::BreakIterator::DONE, -1},
        {[](CodePointBreakIterator &i) { return i.preceding(3); }, 1, 0xE9},
        {[](CodePointBreakIterator &i) { return i.preceding(1); }, 0, 0x61},
        {[](CodePointBreakIterator &i) { return i.preceding(0); }, icu::BreakIterator::DONE, -1},
    };
    int n = 0;
    for (const auto &s : steps) {
        EXPECT_EQ(s.move(*it), s.position) << "step " << n;
        EXPECT_EQ(it->getLastCodePoint(), s.last) << "step " << n;
        n++;
    }
}

TEST(CodePointBreakIterator, PrecedingAgreesWithIcusCharacterIterator)
{
    // Texts whose code points are each a character of their own, in UTF-8 of one to four bytes.
    // An offset inside a code point snaps to its start first: before byte 2 of "a\u00E9" comes 0.
    const std::string texts[] = {a_e_acute,
                                 "\xC3\xA9"
                                 "a",
                                 "x\xE2\x82\xAC"
                                 "y\xF0\x9F\x98\x80",
                                 "\xE4\xB8\xAD\xF0\x90\x8D\x88z"};
    // Character boundaries match code point boundaries only while no text joins code points into
    // one character. A combining mark such as U+0301 must therefore stay out of the list above.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> chars(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    for (const auto &bytes : texts) {
        Utf8Text text(bytes);
        auto it = over(text);
        chars->setText(text.ut, status);
        ASSERT_TRUE(U_SUCCESS(status));
        for (int32_t offset = 0; offset <= static_cast<int32_t>(bytes.size()); offset++) {
            int32_t expected = chars->preceding(offset);
            EXPECT_EQ(it->preceding(offset), expected) << bytes << " at " << offset;
            // With nothing before the offset the call returns DONE, yet the iterator is left at 0,
            // not at its earlier position.
            EXPECT_EQ(it->current(), expected == icu::BreakIterator::DONE ? 0 : expected)
                << bytes << " at " << offset;
            // A move back to expected crosses the code point that starts there, so reading the
            // text at that offset gives the value to compare with.
            UChar32 passed =
                expected == icu::BreakIterator::DONE ? U_SENTINEL : utext_char32At(text.ut, expected);
            EXPECT_EQ(it->getLastCodePoint(), passed) << bytes << " at " << offset;
        }
    }
    Utf8Text text(a_e_acute);
    auto it = over(text);
    EXPECT_EQ(it->preceding(2), 0);
    EXPECT_EQ(it->getLastCodePoint(), 0x61);

    // From inside the first code point: the start, and the walk goes on from there.
    Utf8Text first("\xC3\xA9"
                   "a");
    it = over(first);
    EXPECT_EQ(it->preceding(1), icu::BreakIterator::DONE);
    EXPECT_EQ(it->next(), 2);
    EXPECT_EQ(it->getLastCodePoint(), 0xE9);
}

TEST(CodePointBreakIterator, IsBoundarySnapsThePositionButNotTheLastCodePoint)
{
    Utf8Text text(a_e_acute);
    auto it = over(text);
    it->next();
    // Byte 2 is the second byte of U+00E9, so the position goes to that code point's start at 1.
    // The last code point is still the "a" that next() crossed.
    EXPECT_FALSE(it->isBoundary(2));
    EXPECT_EQ(it->current(), 1);
    EXPECT_EQ(it->getLastCodePoint(), 0x61);
    EXPECT_TRUE(it->isBoundary(1));
    EXPECT_TRUE(it->isBoundary(3));
}

TEST(CodePointBreakIterator, MovesByACountOnlyWhenTheWholeMoveFits)
{
    Utf8Text text("ab");
    auto it = over(text);
    // A move of two crosses more than one code point, so none is remembered. The move of -1 below
    // goes from 2 to 1 and crosses just "b".
    EXPECT_EQ(it->next(2), 2);
    EXPECT_EQ(it->getLastCodePoint(), -1);
    EXPECT_EQ(it->next(-1), 1);
    EXPECT_EQ(it->getLastCodePoint(), 'b');
    it->first();
    EXPECT_EQ(it->next(3), icu::BreakIterator::DONE);
    EXPECT_EQ(it->getLastCodePoint(), -1);
}

// Code-point starts of valid UTF-8, found without ICU.
std::vector<int32_t> code_point_starts(const std::string &s)
{
    std::vector<int32_t> out;
    for (size_t i = 0; i < s.size(); i++) {
        // A UTF-8 continuation byte has the top bits 10. In U+00E9, 0xC3 masks to 0xC0 and counts
        // as a start, while 0xA9 masks to 0x80 and is skipped.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            out.push_back(static_cast<int32_t>(i));
        }
    }
    // The end of the text is a boundary as well. For an empty string it is the only entry, 0.
    out.push_back(static_cast<int32_t>(s.size()));
    return out;
}

std::string random_utf8(std::mt19937 &rng)
{
    // The pool holds code points of one, two, three and four UTF-8 bytes. It may hold a combining
    // mark, since the expected offsets come from code_point_starts and not from ICU's character
    // rules.
    static const char32_t pool[] = {U'a',      U'Z',      U' ',          U'\u00E9',    U'\u0301',
                                    U'\u20AC', U'\u4E2D', U'\U0001F600', U'\U00010348'};
    std::uniform_int_distribution<size_t> pick(0, std::size(pool) - 1), len(0, 12);
    std::u32string text;
    for (size_t n = len(rng); n > 0; n--) {
        text += pool[pick(rng)];
    }
    std::string out;
    icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32 *>(text.data()),
                                  static_cast<int32_t>(text.size()))
        .toUTF8String(out);
    return out;
}

TEST(CodePointBreakIterator, BoundariesAreTheCodePointStartsOfAnyText)
{
    // The seed is fixed so that a failing text comes up again on the next run with the same
    // standard library.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; round++) {
        Utf8Text text(random_utf8(rng));
        auto it = over(text);
        std::vector<int32_t> expected = code_point_starts(text.bytes);

        std::vector<int32_t> forward{it->first()};
        for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
            forward.push_back(p);
        }
        EXPECT_EQ(forward, expected) << text.bytes;

        std::vector<int32_t> backward{it->last()};
        for (int32_t p = it->previous(); p != icu::BreakIterator::DONE; p = it->previous()) {
            // Inserting at the front turns the descending walk into an ascending list that
            // compares with the same expected offsets.
            backward.insert(backward.begin(), p);
        }
        EXPECT_EQ(backward, expected) << text.bytes;

        for (int32_t i = 0; i <= static_cast<int32_t>(text.bytes.size()); i++) {
            bool starts = std::find(expected.begin(), expected.end(), i) != expected.end();
            // isBoundary can move the position, so these checks run after both walks.
            EXPECT_EQ(static_cast<bool>(it->isBoundary(i)), starts) << text.bytes << " at " << i;
        }
    }
}

TEST(CodePointBreakIterator, WalksUtf16TextInUnits)
{
    CodePointBreakIterator it;
    icu::UnicodeString text(u"a\U0001F600b");
    it.setText(text);
    std::vector<int32_t> got{it.first()};
    for (int32_t p = it.next(); p != icu::BreakIterator::DONE; p = it.next()) {
        got.push_back(p);
    }
    // For UTF-16 text the offsets count 16-bit units: U+1F600 is a surrogate pair in units 1 and
    // 2, so the walk goes from 1 to 3.
    EXPECT_EQ(got, (std::vector<int32_t>{0, 1, 3, 4}));
}

TEST(CodePointBreakIterator, GetTextGivesOneEmptyIteratorUntilTheTextChanges)
{
    CodePointBreakIterator it;
    icu::CharacterIterator &first = it.getText();
    EXPECT_EQ(first.getLength(), 0);
    EXPECT_EQ(&it.getText(), &first);

    auto *adopted = new icu::UCharCharacterIterator(u"xy", 2);
    // The iterator takes ownership here, so the test must not delete adopted.
    it.adoptText(adopted);
    EXPECT_EQ(&it.getText(), adopted);
    EXPECT_EQ(it.next(), 1);
    EXPECT_EQ(it.getLastCodePoint(), 'x');

    icu::UnicodeString other(u"z");
    it.setText(other);
    // Setting a string drops the adopted iterator from getText(). The length is 0 although the
    // text being walked is "z".
    EXPECT_EQ(it.getText().getLength(), 0);
}

TEST(CodePointBreakIterator, EqualsItsCloneAtTheSamePositionOnly)
{
    Utf8Text text(a_e_acute);
    auto it = over(text);
    std::unique_ptr<CodePointBreakIterator> copy(it->clone());
    ASSERT_NE(copy, nullptr);
    // The clone takes over the position as well as the text, and equality compares both: one step
    // of the copy breaks it and the same step of the original restores it.
    EXPECT_TRUE(*it == *copy);
    copy->next();
    EXPECT_FALSE(*it == *copy);
    it->next();
    EXPECT_TRUE(*it == *copy);
    EXPECT_EQ(copy->getLastCodePoint(), 0x61);

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> chars(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    chars->setText(text.ut, status);
    EXPECT_FALSE(*it == *chars);
    EXPECT_EQ(it->getDynamicClassID(), CodePointBreakIterator::getStaticClassID());
    EXPECT_NE(chars->getDynamicClassID(), CodePointBreakIterator::getStaticClassID());
}

TEST(CodePointBreakIterator, BufferClonesAlignInPlaceOrFallBackToTheHeap)
{
    constexpr int32_t object_size = sizeof(CodePointBreakIterator);
    Utf8Text text(a_e_acute);
    auto it = over(text);
    it->next();
    alignas(8) static char buffer[sizeof(CodePointBreakIterator) + 16];

    UErrorCode status = U_ZERO_ERROR;
    int32_t size = 0;
    // A size of 0 is a query: nothing is built, and size receives the object size plus 8 bytes of
    // slack for aligning inside any buffer.
    EXPECT_EQ(it->createBufferClone(buffer, size, status), nullptr);
    EXPECT_EQ(size, object_size + 8);
    EXPECT_EQ(status, U_ZERO_ERROR);

    // An object must start on a multiple of 8. From misalignment 4 that skips 4 bytes, so
    // object_size alone is too small and object_size + 4 just fits; from misalignment 1 it skips
    // 7. The largest case ends at object_size + 8, within the buffer's 16 spare bytes.
    struct {
        size_t misalign;
        int32_t size;
        bool in_place;
    } cases[] = {
        {0, object_size, true},
        {4, object_size, false},
        {4, object_size + 4, true},
        {1, object_size + 7, true},
    };
    for (const auto &c : cases) {
        status = U_ZERO_ERROR;
        int32_t given = c.size;
        CodePointBreakIterator *clone = it->createBufferClone(buffer + c.misalign, given, status);
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(given, c.size) << "the size changes only on a query";
        EXPECT_TRUE(*clone == *it);
        if (c.in_place) {
            EXPECT_EQ(status, U_ZERO_ERROR);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(clone) % 8, 0u);
            EXPECT_GE(reinterpret_cast<char *>(clone), buffer + c.misalign);
            // The clone's storage is the static buffer, so only its destructor may run. The heap
            // clone in the other branch needs delete.
            clone->~CodePointBreakIterator();
        } else {
            EXPECT_EQ(status, U_SAFECLONE_ALLOCATED_WARNING);
            delete clone;
        }
    }

    status = U_ZERO_ERROR;
    size = object_size;
    std::unique_ptr<CodePointBreakIterator> heap(it->createBufferClone(nullptr, size, status));
    EXPECT_NE(heap, nullptr);
    EXPECT_EQ(status, U_SAFECLONE_ALLOCATED_WARNING);

    status = U_ILLEGAL_ARGUMENT_ERROR;
    size = 0;
    // A failure code passed in stops the call before anything else: even the size query goes
    // unanswered.
    EXPECT_EQ(it->createBufferClone(buffer, size, status), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(CodePointBreakIterator, RefreshKeepsThePositionOnlyWhereACodePointStillStarts)
{
    Utf8Text text(a_e_acute);
    auto it = over(text);
    it->last();
    it->previous(); // at 1

    Utf8Text same(a_e_acute);
    UErrorCode status = U_ZERO_ERROR;
    // Same bytes at another address: offset 1 still starts U+00E9, so the position survives.
    it->refreshInputText(same.ut, status);
    EXPECT_EQ(status, U_ZERO_ERROR);
    EXPECT_EQ(it->current(), 1);

    // Byte 1 of this text lies inside U+00E9.
    Utf8Text moved("\xC3\xA9"
                   "a");
    it->refreshInputText(moved.ut, status);
    EXPECT_EQ(status, U_ILLEGAL_ARGUMENT_ERROR);

    // Without this reset the failure left by the previous call would satisfy the next check by
    // itself.
    status = U_ZERO_ERROR;
    it->refreshInputText(nullptr, status);
    EXPECT_EQ(status, U_ILLEGAL_ARGUMENT_ERROR);
}

// ICU failing to allocate a text, for one scope.
struct utext_alloc_failure {
    utext_alloc_failure() { utext_alloc_fault = U_MEMORY_ALLOCATION_ERROR; }
    // Clearing the fault in the destructor keeps it from leaking into later tests, even when an
    // assertion leaves the scope early.
    ~utext_alloc_failure() { utext_alloc_fault = U_ZERO_ERROR; }
};

// An iterator whose text is empty answers as one: no move past position 0.
void expect_empty(CodePointBreakIterator &it)
{
    // In an empty text, position 0 is both start and end, so next() and previous() each have
    // nowhere to go.
    EXPECT_EQ(it.first(), 0);
    EXPECT_EQ(it.next(), icu::BreakIterator::DONE);
    EXPECT_EQ(it.last(), 0);
    EXPECT_EQ(it.previous(), icu::BreakIterator::DONE);
    EXPECT_EQ(it.getLastCodePoint(), U_SENTINEL);
}

TEST(CodePointBreakIterator, ATextIcuCannotAllocateLeavesAnEmptyOne)
{
    std::unique_ptr<CodePointBreakIterator> fresh;
    {
        utext_alloc_failure failing;
        fresh = std::make_unique<CodePointBreakIterator>();
    }
    expect_empty(*fresh);
    Utf8Text text(a_e_acute);
    UErrorCode status = U_ZERO_ERROR;
    fresh->setText(text.ut, status);
    EXPECT_EQ(fresh->next(), 1) << "the empty text is an ordinary one";

    auto source = over(text);
    source->next();
    // Built before the fault is set, so that only the assignment meets it. The target then ends up
    // empty and does not share the source's text.
    CodePointBreakIterator target;
    {
        utext_alloc_failure failing;
        target = *source;
    }
    expect_empty(target);
    {
        utext_alloc_failure failing;
        // A constructor has no result to report failure with, so the copy falls back to an empty
        // text. clone(), tested below, returns null instead.
        CodePointBreakIterator copy(*source);
        expect_empty(copy);
    }
}

TEST(CodePointBreakIterator, AFailedTextCloneIsAFailedClone)
{
    Utf8Text text(a_e_acute);
    auto it = over(text);
    it->next();
    alignas(8) static char buffer[sizeof(CodePointBreakIterator)];
    // Declared after the iterator is set up, so only the cloning fails. It holds until the end of
    // the test.
    utext_alloc_failure failing;

    EXPECT_EQ(it->clone(), nullptr);
    // Covers both routes, in place and on the heap. Each must return null with the allocation
    // error and not the mere warning that a heap clone gives when it succeeds.
    for (void *where : {static_cast<void *>(buffer), static_cast<void *>(nullptr)}) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t size = sizeof(CodePointBreakIterator);
        EXPECT_EQ(it->createBufferClone(where, size, status), nullptr);
        EXPECT_EQ(status, U_MEMORY_ALLOCATION_ERROR);
    }
    EXPECT_EQ(it->current(), 1) << "the original keeps its text";
}

} // namespace
