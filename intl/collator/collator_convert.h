// Conversions of script values between UTF-8 and the UTF-16 form that strings take while a sort
// runs, and of UTF-16 strings to numbers. Every routine that takes a value and a result slot
// returns either the slot, holding a new value, or the argument itself with one more reference;
// the caller releases what it gets either way.
#pragma once

#include <unicode/utypes.h>

#include "intl_engine.h"
#include "intl_export.h"

// Units of a UTF-16 engine string.
#define COLLATOR_UNITS(zs) (static_cast<int32_t>(ZSTR_LEN(zs) / sizeof(UChar)))
#define COLLATOR_TEXT(zs) (reinterpret_cast<const UChar *>(ZSTR_VAL(zs)))

INTL_BEGIN_DECLS

INTL_API void collator_convert_hash_from_utf8_to_utf16(HashTable *hash, UErrorCode *status);
INTL_API void collator_convert_hash_from_utf16_to_utf8(HashTable *hash, UErrorCode *status);

INTL_API zval *collator_convert_zstr_utf8_to_utf16(zval *utf8_zval, zval *rv);
INTL_API zval *collator_convert_zstr_utf16_to_utf8(zval *utf16_zval, zval *rv);

INTL_API zval *collator_convert_object_to_string(zval *obj, zval *rv);
INTL_API zval *collator_make_printable_zval(zval *arg, zval *rv);
INTL_API zval *collator_normalize_sort_argument(zval *arg, zval *rv);

INTL_API zval *collator_convert_string_to_number_if_possible(zval *str, zval *rv);
INTL_API zval *collator_convert_string_to_number(zval *str, zval *rv);
INTL_API zval *collator_convert_string_to_double(zval *str, zval *rv);

// Kinds of number the numeric test finds (0: not numeric).
#define COLLATOR_IS_INTEGER 1
#define COLLATOR_IS_DOUBLE 2

// 0 not numeric, 1 an integer in *lval, 2 a double in *dval. allow_errors 0: the whole text
// must be a number; 1: a numeric prefix is enough; -1: as 1 with a notice when a prefix decides.
INTL_API zend_uchar collator_is_numeric(const UChar *str, int32_t length, zend_long *lval, double *dval,
                                        int allow_errors);
INTL_API double collator_u_strtod(const UChar *nptr, const UChar **endptr);

// A new engine string holding the UTF-16 text, with a zero unit after it that the length does
// not count (the numeric test stops on it).
zend_string *collator_utf16_string(const UChar *text, int32_t units);

// The UTF-8 text as such a UTF-16 string, or nullptr with *status set.
zend_string *collator_utf8_to_utf16(zend_string *text, UErrorCode *status);

INTL_END_DECLS
