// The error record that every intl object carries and the global one the error accessors read.
// A null record argument always means the global record.
#pragma once

#include <unicode/utypes.h>

#include "intl_export.h"

#include "intl_engine.h"

typedef struct _intl_error {
    UErrorCode code;
    char *message;
    int owns_message;
} intl_error;

INTL_BEGIN_DECLS

INTL_API void intl_error_init(intl_error *err);
INTL_API void intl_error_reset(intl_error *err);
INTL_API void intl_error_set_code(intl_error *err, UErrorCode err_code);
INTL_API void intl_error_set_custom_msg(intl_error *err, const char *msg, int copyMsg);
INTL_API void intl_error_set(intl_error *err, UErrorCode code, const char *msg, int copyMsg);
INTL_API UErrorCode intl_error_get_code(intl_error *err);
INTL_API zend_string *intl_error_get_message(intl_error *err);

// The same operations on the given record and on the global one.
INTL_API void intl_errors_reset(intl_error *err);
INTL_API void intl_errors_set(intl_error *err, UErrorCode code, const char *msg, int copyMsg);
INTL_API void intl_errors_set_code(intl_error *err, UErrorCode err_code);
INTL_API void intl_errors_set_custom_msg(intl_error *err, const char *msg, int copyMsg);

INTL_END_DECLS
