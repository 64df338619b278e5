// The default locale and the limit on locale names that scripts pass.
#include "intl_handler.h"

#include <unicode/uloc.h>

#include "intl_module.h"

// An unset and an empty setting both fall back to ICU's default. The caller borrows the pointer
// and must not free it.
const char *intl_locale_get_default(void)
{
    const char *configured = INTL_G(default_locale);
    if (configured && *configured) {
        return configured;
    }
    return uloc_getDefault();
}

int intl_check_locale_len(size_t locale_len)
{
    if (locale_len <= INTL_MAX_LOCALE_LEN) {
        return 0;
    }
    char *msg = nullptr;
    spprintf(&msg, 0, "Locale string too long, should be no longer than %d characters", INTL_MAX_LOCALE_LEN);
    // The record takes a copy, because the formatted text is freed next.
    intl_error_set(nullptr, U_ILLEGAL_ARGUMENT_ERROR, msg, 1);
    efree(msg);
    return -1;
}
