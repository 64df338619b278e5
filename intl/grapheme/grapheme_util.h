// Helpers of the grapheme string functions: byte-wise fast paths for plain ASCII text, and
// grapheme-aware counting, splitting and searching over UTF-16 through clones of one cached
// character break iterator. Failures of the UTF-16 helpers go to the global error record.
#pragma once

#include <unicode/ubrk.h>
#include <unicode/utypes.h>

#include <cstddef>

#include "intl_export.h"

INTL_BEGIN_DECLS

// A new clone of the cached character break iterator (made on first use); the caller closes
// it with ubrk_close and tests the status.
INTL_API UBreakIterator *grapheme_get_break_iterator(void *stack_buffer, UErrorCode *status);
// Closes the cached iterator, if any, and empties the cache.
INTL_API void grapheme_close_global_iterator(void);

// The length when every byte is one grapheme (ASCII, and no CR LF pair); else -1.
INTL_API int32_t grapheme_ascii_check(const unsigned char *text, size_t length);
// The bytes from start, count long, by the language's substring rules (negative start and count
// count from the end); *sub_str is none on failure, *sub_str_len is written on success only.
INTL_API void grapheme_substr_ascii(char *str, size_t str_len, int32_t start, int32_t count, int argc,
                                    char **sub_str, int32_t *sub_str_len);
// Byte position of the last occurrence of the needle, or -1.
INTL_API int32_t grapheme_strrpos_ascii(char *haystack, size_t haystack_len, char *needle, size_t needle_len,
                                        int32_t offset);

// Grapheme clusters in the UTF-16 text (the iterator is given the text).
INTL_API int32_t grapheme_count_graphemes(UBreakIterator *bi, UChar *string, int32_t string_len);
// UTF-16 position of a grapheme offset (negative: from the end) in the iterator's text, or -1.
INTL_API int32_t grapheme_get_haystack_offset(UBreakIterator *bi, int32_t offset);
// Number of grapheme boundaries after the start, storing up to capacity of them; -1 on failure.
INTL_API int32_t grapheme_split_string(const UChar *text, int32_t text_length, int boundary_array[],
                                       int boundary_array_len);
// Grapheme index of the first (or last) occurrence of the needle at or after the grapheme
// offset; -1 when not found or on failure (the global record tells which). *puchar_pos, when
// given, is -1 or the match's UTF-16 position.
INTL_API int32_t grapheme_strpos_utf16(char *haystack, size_t haystack_len, char *needle, size_t needle_len,
                                       int32_t offset, int32_t *puchar_pos, int f_ignore_case, int last);

INTL_END_DECLS
