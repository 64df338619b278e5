// The code-point break iterator: moves over the native indexes of its UText one code point at a
// time (byte offsets over the UTF-8 texts that the extension sets).
#include "codepoint_iterator.h"

#include <unicode/uchriter.h>

#include <cstdint>
#include <new>
#include <typeinfo>

namespace PHP
{

namespace
{

char class_identity;

} // namespace

UClassID CodePointBreakIterator::getStaticClassID()
{
    return &class_identity;
}

UClassID CodePointBreakIterator::getDynamicClassID() const
{
    return getStaticClassID();
}

CodePointBreakIterator::CodePointBreakIterator()
    : BreakIterator(), fInput(nullptr), lastCodePoint(U_SENTINEL), fCharSource(nullptr)
{
    UErrorCode status = U_ZERO_ERROR;
    fInput = utext_openUChars(nullptr, nullptr, 0, &status);
    if (!fInput) {
        emptyText(nullptr);
    }
}

CodePointBreakIterator::CodePointBreakIterator(const CodePointBreakIterator &other)
    : BreakIterator(other), fInput(nullptr), lastCodePoint(U_SENTINEL), fCharSource(nullptr)
{
    copyText(other);
}

CodePointBreakIterator::CodePointBreakIterator(const CodePointBreakIterator &other, bool &copied)
    : BreakIterator(other), fInput(nullptr), lastCodePoint(U_SENTINEL), fCharSource(nullptr)
{
    copied = copyText(other);
}

CodePointBreakIterator &CodePointBreakIterator::operator=(const CodePointBreakIterator &that)
{
    if (this != &that) {
        copyText(that);
    }
    return *this;
}

bool CodePointBreakIterator::copyText(const CodePointBreakIterator &that)
{
    UErrorCode status = U_ZERO_ERROR;
    UText *cloned = utext_clone(fInput, that.fInput, false, true, &status);
    bool copied = cloned && U_SUCCESS(status);
    if (copied) {
        fInput = cloned;
    } else {
        // A null text would crash the next move; an empty one is what a new iterator has.
        emptyText(cloned ? cloned : fInput);
    }
    clearCurrentCharIter();
    if (copied) {
        lastCodePoint = that.lastCodePoint;
    }
    return copied;
}

void CodePointBreakIterator::emptyText(UText *fillIn)
{
    // Over an existing UText, or the spare one inside the object, ICU allocates nothing.
    UErrorCode status = U_ZERO_ERROR;
    fInput = utext_openUChars(fillIn ? fillIn : &fSpareText, nullptr, 0, &status);
}

CodePointBreakIterator::~CodePointBreakIterator()
{
    if (fInput) {
        utext_close(fInput);
    }
    clearCurrentCharIter();
}

void CodePointBreakIterator::clearCurrentCharIter()
{
    delete fCharSource;
    fCharSource = nullptr;
    lastCodePoint = U_SENTINEL;
}

bool CodePointBreakIterator::operator==(const icu::BreakIterator &that) const
{
    if (typeid(*this) != typeid(that)) {
        return false;
    }
    const auto &that2 = static_cast<const CodePointBreakIterator &>(that);
    return utext_equals(fInput, that2.fInput);
}

CodePointBreakIterator *CodePointBreakIterator::clone() const
{
    bool copied = false;
    CodePointBreakIterator *copy = new CodePointBreakIterator(*this, copied);
    if (copy && !copied) {
        delete copy;
        return nullptr;
    }
    return copy;
}

icu::CharacterIterator &CodePointBreakIterator::getText() const
{
    // The text cannot be handed back as characters; callers get an iterator over nothing that
    // stays the same until the text changes.
    if (!fCharSource) {
        fCharSource = new icu::UCharCharacterIterator(nullptr, 0);
    }
    return *fCharSource;
}

UText *CodePointBreakIterator::getUText(UText *fillIn, UErrorCode &status) const
{
    return utext_clone(fillIn, fInput, false, true, &status);
}

void CodePointBreakIterator::setText(const icu::UnicodeString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    fInput = utext_openConstUnicodeString(fInput, &text, &status);
    clearCurrentCharIter();
}

void CodePointBreakIterator::setText(UText *text, UErrorCode &status)
{
    if (U_FAILURE(status)) {
        return;
    }
    fInput = utext_clone(fInput, text, false, true, &status);
    clearCurrentCharIter();
}

void CodePointBreakIterator::adoptText(icu::CharacterIterator *it)
{
    UErrorCode status = U_ZERO_ERROR;
    clearCurrentCharIter();
    fCharSource = it;
    fInput = utext_openCharacterIterator(fInput, it, &status);
}

int32_t CodePointBreakIterator::first()
{
    UTEXT_SETNATIVEINDEX(fInput, 0);
    lastCodePoint = U_SENTINEL;
    return 0;
}

int32_t CodePointBreakIterator::last()
{
    int32_t pos = static_cast<int32_t>(utext_nativeLength(fInput));
    UTEXT_SETNATIVEINDEX(fInput, pos);
    lastCodePoint = U_SENTINEL;
    return pos;
}

int32_t CodePointBreakIterator::previous()
{
    lastCodePoint = UTEXT_PREVIOUS32(fInput);
    if (lastCodePoint == U_SENTINEL) {
        return DONE;
    }
    return static_cast<int32_t>(UTEXT_GETNATIVEINDEX(fInput));
}

int32_t CodePointBreakIterator::next()
{
    lastCodePoint = UTEXT_NEXT32(fInput);
    if (lastCodePoint == U_SENTINEL) {
        return DONE;
    }
    return static_cast<int32_t>(UTEXT_GETNATIVEINDEX(fInput));
}

int32_t CodePointBreakIterator::current() const
{
    return static_cast<int32_t>(UTEXT_GETNATIVEINDEX(fInput));
}

int32_t CodePointBreakIterator::following(int32_t offset)
{
    lastCodePoint = utext_next32From(fInput, offset);
    if (lastCodePoint == U_SENTINEL) {
        return DONE;
    }
    return static_cast<int32_t>(UTEXT_GETNATIVEINDEX(fInput));
}

int32_t CodePointBreakIterator::preceding(int32_t offset)
{
    // An offset inside a code point first snaps to its start, as ICU's own character iterator
    // does, so the answer is the boundary before that start. ICU's UTF-8 walk back from inside
    // a four-byte sequence that follows another lands inside that other one (U+0000 at its last
    // byte, or nothing), so the snap is made before stepping back.
    utext_setNativeIndex(fInput, offset);
    lastCodePoint = utext_previous32From(fInput, UTEXT_GETNATIVEINDEX(fInput));
    int64_t pos = UTEXT_GETNATIVEINDEX(fInput);
    // From inside the first code point of a UTF-8 text ICU answers U+0000 at index -1; that is
    // the start of the text, and a later next() would otherwise read a code point that is not there.
    if (lastCodePoint == U_SENTINEL || pos < 0) {
        lastCodePoint = U_SENTINEL;
        UTEXT_SETNATIVEINDEX(fInput, 0);
        return DONE;
    }
    return static_cast<int32_t>(pos);
}

UBool CodePointBreakIterator::isBoundary(int32_t offset)
{
    utext_setNativeIndex(fInput, offset);
    return utext_getNativeIndex(fInput) == offset;
}

int32_t CodePointBreakIterator::next(int32_t n)
{
    UBool res = utext_moveIndex32(fInput, n);
    if (res) {
        lastCodePoint = UTEXT_CURRENT32(fInput);
        return static_cast<int32_t>(UTEXT_GETNATIVEINDEX(fInput));
    }
    lastCodePoint = U_SENTINEL;
    return DONE;
}

CodePointBreakIterator *CodePointBreakIterator::createBufferClone(void *stackBuffer, int32_t &bufferSize,
                                                                  UErrorCode &status)
{
    constexpr int32_t object_size = static_cast<int32_t>(sizeof(CodePointBreakIterator));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    if (bufferSize <= 0) {
        bufferSize = object_size + 8;
        return nullptr;
    }

    char *buf = static_cast<char *>(stackBuffer);
    int32_t available = bufferSize;
    if (buf) {
        uint32_t misalign = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buf) & 7u);
        if (misalign != 0) {
            buf += 8 - misalign;
            available -= static_cast<int32_t>(8 - misalign);
        }
        if (available >= object_size) {
            bool copied = false;
            auto *clone = new (buf) CodePointBreakIterator(*this, copied);
            if (!copied) {
                clone->~CodePointBreakIterator();
                status = U_MEMORY_ALLOCATION_ERROR;
                return nullptr;
            }
            return clone;
        }
    }

    CodePointBreakIterator *clone = this->clone();
    if (!clone) {
        status = U_MEMORY_ALLOCATION_ERROR;
        return nullptr;
    }
    status = U_SAFECLONE_ALLOCATED_WARNING;
    return clone;
}

CodePointBreakIterator &CodePointBreakIterator::refreshInputText(UText *input, UErrorCode &status)
{
    if (U_FAILURE(status)) {
        return *this;
    }
    if (!input) {
        status = U_ILLEGAL_ARGUMENT_ERROR;
        return *this;
    }
    int64_t pos = utext_getNativeIndex(fInput);
    fInput = utext_clone(fInput, input, false, true, &status);
    if (U_FAILURE(status)) {
        return *this;
    }
    utext_setNativeIndex(fInput, pos);
    if (utext_getNativeIndex(fInput) != pos) {
        status = U_ILLEGAL_ARGUMENT_ERROR;
    }
    return *this;
}

} // namespace PHP
