// The handler protocol that every intl function and method follows: global reset, argument
// failures, unconstructed objects, ICU failures copied to the global record, locale limits.
#pragma once

#include <unicode/utypes.h>

#include <utility>

#include "intl_engine.h"
#include "intl_error.h"
#include "intl_export.h"

// ICU's full locale name capacity less its terminator.
#define INTL_MAX_LOCALE_LEN 156

INTL_BEGIN_DECLS

// The locale used where the script gives none.
INTL_API const char *intl_locale_get_default(void);

// Refuses a locale name over the limit in the global record: 0, or -1 after recording.
INTL_API int intl_check_locale_len(size_t locale_len);

INTL_END_DECLS

// Records an argument failure in the global record; msg is a literal.
inline void intl_args_failed(const char *msg)
{
    intl_error_set(nullptr, U_ILLEGAL_ARGUMENT_ERROR, msg, 0);
}

// Copies the object's ICU status to the global record; on failure sets msg (a literal) in both
// records and answers true.
inline bool intl_status_failed(intl_error *err, const char *msg)
{
    intl_error_set_code(nullptr, err->code);
    if (U_FAILURE(err->code)) {
        intl_errors_set_custom_msg(err, msg, 0);
        return true;
    }
    return false;
}

// Whether a script's integer keeps its value as T.
template <typename T> constexpr bool intl_fits(zend_long value)
{
    return std::in_range<T>(value);
}

// Narrows a script's integer to the 32-bit (or other) integer that ICU or C takes. A value the
// type cannot hold is refused as ICU refuses an illegal argument (the status, if still a
// success, becomes U_ILLEGAL_ARGUMENT_ERROR) instead of passing on its low bits.
template <typename T> inline bool intl_narrow(zend_long value, T &out, UErrorCode *status)
{
    if (!intl_fits<T>(value)) {
        if (U_SUCCESS(*status)) {
            *status = U_ILLEGAL_ARGUMENT_ERROR;
        }
        return false;
    }
    out = static_cast<T>(value);
    return true;
}
