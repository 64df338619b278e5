// Helpers of the grapheme string functions; see grapheme_util.h. Positions are bytes in the
// ASCII helpers, UTF-16 units and grapheme clusters in the others.
#include "grapheme_util.h"

#include <unicode/ucol.h>
#include <unicode/usearch.h>

#include <cstdint>
#include <cstring>

#include "intl_convert.h"
#include "intl_error.h"
#include "intl_module.h"

UBreakIterator *grapheme_get_break_iterator(void *stack_buffer, UErrorCode *status)
{
    if (!INTL_G(grapheme_iterator)) {
        INTL_G(grapheme_iterator) = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, status);
    }
    // A buffer size of 1 is always too small, so ICU makes the clone itself.
    int32_t buffer_size = 1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return ubrk_safeClone(INTL_G(grapheme_iterator), stack_buffer, &buffer_size, status);
#pragma GCC diagnostic pop
}

void grapheme_close_global_iterator(void)
{
    if (INTL_G(grapheme_iterator)) {
        ubrk_close(INTL_G(grapheme_iterator));
        // Cleared here so that no later use (a second start in one process) finds a closed one.
        INTL_G(grapheme_iterator) = nullptr;
    }
}

int32_t grapheme_ascii_check(const unsigned char *text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        if (text[i] >= 0x80 || (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n')) {
            return -1;
        }
    }
    return static_cast<int32_t>(length);
}

void grapheme_substr_ascii(char *str, size_t str_len, int32_t start, int32_t count, int argc, char **sub_str,
                           int32_t *sub_str_len)
{
    // In 64 bits, so that negating the smallest count or start cannot overflow.
    const int64_t length = static_cast<int64_t>(str_len);
    int64_t f = start;
    int64_t l = count;
    *sub_str = nullptr;

    if (argc < 3) {
        l = length;
    } else {
        if (l < 0 && -l > length) {
            return;
        }
        if (l > length) {
            l = length;
        }
    }
    if (f > length || (f < 0 && -f > length)) {
        return;
    }
    if (l < 0 && length - f + l < 0) {
        return;
    }
    if (f < 0) {
        f = length + f;
        if (f < 0) {
            f = 0;
        }
    }
    if (l < 0) {
        l = length - f + l;
        if (l < 0) {
            l = 0;
        }
    }
    if (f >= length) {
        return;
    }
    if (f + l > length) {
        l = length - f;
    }
    *sub_str = str + f;
    *sub_str_len = static_cast<int32_t>(l);
}

int32_t grapheme_strrpos_ascii(char *haystack, size_t haystack_len, char *needle, size_t needle_len,
                               int32_t offset)
{
    // Candidate starts as indices from first up to last, walked backwards; no pointer is formed
    // outside the haystack.
    const int64_t length = static_cast<int64_t>(haystack_len);
    const int64_t nlen = static_cast<int64_t>(needle_len);
    int64_t first;
    int64_t last;
    if (offset >= 0) {
        first = offset;
        last = length - nlen;
    } else {
        first = 0;
        last = nlen > -static_cast<int64_t>(offset) ? length - nlen : length + offset;
    }
    if (last > length - nlen) {
        last = length - nlen;
    }
    for (int64_t e = last; e >= first && e >= 0; e--) {
        const char *candidate = haystack + e;
        bool match = nlen == 1 ? *candidate == *needle : memcmp(candidate, needle, needle_len) == 0;
        if (match) {
            return static_cast<int32_t>(e);
        }
    }
    return -1;
}

int32_t grapheme_count_graphemes(UBreakIterator *bi, UChar *string, int32_t string_len)
{
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(bi, string, string_len, &status);
    int32_t count = 0;
    while (ubrk_next(bi) != UBRK_DONE) {
        count++;
    }
    return count;
}

int32_t grapheme_get_haystack_offset(UBreakIterator *bi, int32_t offset)
{
    if (offset == 0) {
        return 0;
    }
    int64_t steps = offset;
    int32_t (*step)(UBreakIterator *) = ubrk_next;
    if (steps < 0) {
        step = ubrk_previous;
        ubrk_last(bi);
        steps = -steps;
    }
    int32_t pos = 0;
    while (steps > 0) {
        pos = step(bi);
        if (pos == UBRK_DONE) {
            return -1;
        }
        steps--;
    }
    return pos;
}

int32_t grapheme_split_string(const UChar *text, int32_t text_length, int boundary_array[],
                              int boundary_array_len)
{
    UErrorCode status = U_ZERO_ERROR;
    unsigned char stack_buffer[U_BRK_SAFECLONE_BUFFERSIZE];
    UBreakIterator *bi = grapheme_get_break_iterator(stack_buffer, &status);
    if (U_FAILURE(status)) {
        return -1;
    }
    ubrk_setText(bi, text, text_length, &status);
    int32_t count = 0;
    for (int32_t pos = ubrk_next(bi); pos != UBRK_DONE; pos = ubrk_next(bi)) {
        if (boundary_array && count < boundary_array_len) {
            boundary_array[count] = pos;
        }
        count++;
    }
    ubrk_close(bi);
    return count;
}

namespace
{

// What one search opened, released on every way out.
struct search_parts {
    UChar *haystack = nullptr;
    UChar *needle = nullptr;
    UBreakIterator *bi = nullptr;
    UStringSearch *search = nullptr;

    ~search_parts()
    {
        if (search) {
            usearch_close(search);
        }
        if (bi) {
            ubrk_close(bi);
        }
        if (haystack) {
            efree(haystack);
        }
        if (needle) {
            efree(needle);
        }
    }
};

int32_t search_failed(UErrorCode status, const char *msg)
{
    intl_error_set_code(nullptr, status);
    intl_error_set_custom_msg(nullptr, msg, 0);
    return -1;
}

} // namespace

int32_t grapheme_strpos_utf16(char *haystack, size_t haystack_len, char *needle, size_t needle_len,
                              int32_t offset, int32_t *puchar_pos, int f_ignore_case, int last)
{
    if (puchar_pos) {
        *puchar_pos = -1;
    }
    search_parts parts;
    UErrorCode status = U_ZERO_ERROR;
    int32_t uhaystack_len = 0;
    int32_t uneedle_len = 0;
    intl_convert_utf8_to_utf16(&parts.haystack, &uhaystack_len, haystack, haystack_len, &status);
    if (U_FAILURE(status)) {
        return search_failed(status, "Error converting input string to UTF-16");
    }
    intl_convert_utf8_to_utf16(&parts.needle, &uneedle_len, needle, needle_len, &status);
    if (U_FAILURE(status)) {
        return search_failed(status, "Error converting input string to UTF-16");
    }

    unsigned char stack_buffer[U_BRK_SAFECLONE_BUFFERSIZE];
    parts.bi = grapheme_get_break_iterator(stack_buffer, &status);
    if (U_FAILURE(status)) {
        return search_failed(status, "Failed to get iterator");
    }
    ubrk_setText(parts.bi, parts.haystack, uhaystack_len, &status);
    if (U_FAILURE(status)) {
        return search_failed(status, "Failed to set up iterator");
    }

    parts.search =
        usearch_open(parts.needle, uneedle_len, parts.haystack, uhaystack_len, "", parts.bi, &status);
    if (U_FAILURE(status)) {
        return search_failed(status, "Error creating search object");
    }
    if (f_ignore_case) {
        UCollator *coll = usearch_getCollator(parts.search);
        ucol_setAttribute(coll, UCOL_STRENGTH, UCOL_SECONDARY, &status);
        if (U_FAILURE(status)) {
            return search_failed(status, "Error setting collation strength");
        }
        usearch_reset(parts.search);
    }

    int32_t offset_pos = 0;
    if (offset != 0) {
        offset_pos = grapheme_get_haystack_offset(parts.bi, offset);
        if (offset_pos == -1) {
            return search_failed(U_ILLEGAL_ARGUMENT_ERROR, "Invalid search offset");
        }
        usearch_setOffset(parts.search, offset_pos, &status);
        if (U_FAILURE(status)) {
            return search_failed(status, "Invalid search offset");
        }
    }

    int32_t char_pos;
    if (last) {
        char_pos = usearch_last(parts.search, &status);
        if (char_pos < offset_pos) {
            char_pos = USEARCH_DONE;
        }
    } else {
        char_pos = usearch_next(parts.search, &status);
    }
    if (U_FAILURE(status)) {
        return search_failed(status, "Error looking up string");
    }

    if (char_pos == USEARCH_DONE || !ubrk_isBoundary(parts.bi, char_pos)) {
        return -1;
    }
    int32_t result = grapheme_count_graphemes(parts.bi, parts.haystack, char_pos);
    if (puchar_pos) {
        *puchar_pos = char_pos;
    }
    return result;
}
