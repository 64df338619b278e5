// The handler protocol that every intl function and method follows: global reset, argument
// failures, unconstructed objects, ICU failures copied to the global record, locale limits.
#pragma once

#include <unicode/utypes.h>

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
