// The native break iterator behind IntlCodePointBreakIterator: a boundary between every two code
// points of a text, with the code point that the last move passed over.
#pragma once

#include <unicode/brkiter.h>
#include <unicode/chariter.h>
#include <unicode/utext.h>

#include "intl_export.h"

namespace PHP
{

class INTL_API CodePointBreakIterator : public icu::BreakIterator
{
  public:
    static UClassID getStaticClassID();

    CodePointBreakIterator();
    CodePointBreakIterator(const CodePointBreakIterator &other);
    CodePointBreakIterator &operator=(const CodePointBreakIterator &that);
    ~CodePointBreakIterator() override;

    UClassID getDynamicClassID() const override;
    bool operator==(const icu::BreakIterator &that) const override;
    CodePointBreakIterator *clone() const override;

    icu::CharacterIterator &getText() const override;
    UText *getUText(UText *fillIn, UErrorCode &status) const override;
    void setText(const icu::UnicodeString &text) override;
    void setText(UText *text, UErrorCode &status) override;
    void adoptText(icu::CharacterIterator *it) override;

    int32_t first() override;
    int32_t last() override;
    int32_t previous() override;
    int32_t next() override;
    int32_t current() const override;
    int32_t following(int32_t offset) override;
    int32_t preceding(int32_t offset) override;
    UBool isBoundary(int32_t offset) override;
    int32_t next(int32_t n) override;

    // ICU's contract says a clone is always deleted; one built inside the caller's buffer is not
    // on the heap, so its owner runs the destructor in place instead.
    CodePointBreakIterator *createBufferClone(void *stackBuffer, int32_t &BufferSize,
                                              UErrorCode &status) override;
    CodePointBreakIterator &refreshInputText(UText *input, UErrorCode &status) override;

    UChar32 getLastCodePoint() const { return lastCodePoint; }

  private:
    UText *fInput;
    UChar32 lastCodePoint;
    mutable icu::CharacterIterator *fCharSource;
    // Holds the empty text when ICU could not allocate one, so that fInput is never none.
    UText fSpareText = UTEXT_INITIALIZER;

    // A copy that tells whether the text could be cloned (else it holds an empty text).
    // These helpers are the class's own: no host calls them, so they stay out of the module's
    // exports.
    __attribute__((visibility("hidden")))
    CodePointBreakIterator(const CodePointBreakIterator &other, bool &copied);
    __attribute__((visibility("hidden"))) bool copyText(const CodePointBreakIterator &that);
    __attribute__((visibility("hidden"))) void emptyText(UText *fillIn);
    void clearCurrentCharIter();
};

} // namespace PHP
