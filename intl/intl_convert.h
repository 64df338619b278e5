// Conversions between the script's UTF-8 strings and ICU's UTF-16 text (C buffers and ICU's
// UnicodeString).
#pragma once

#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include "intl_engine.h"
#include "intl_export.h"

INTL_BEGIN_DECLS

// UTF-16 text from the request allocator, ended by a zero unit that *target_len does not count.
// A buffer passed in *target with its capacity in *target_len is reused when it is large enough
// and freed and replaced otherwise. Bad UTF-8 sets a failure status and leaves both untouched.
INTL_API void intl_convert_utf8_to_utf16(UChar **target, int32_t *target_len, const char *src, size_t src_len,
                                         UErrorCode *status);

// A new engine string, or none with a failure status (an unpaired surrogate, for instance).
INTL_API zend_string *intl_convert_utf16_to_utf8(const UChar *src, int32_t src_len, UErrorCode *status);

INTL_END_DECLS

// The UTF-8 text of `from` as a new engine string in *res: 0, or -1 with *status set.
INTL_API int intl_charFromString(const icu::UnicodeString &from, zend_string **res, UErrorCode *status);
