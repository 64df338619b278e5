// Error records: the code and message of the last failure, per object and globally, as the
// error accessors report them to scripts.
#include "intl_error.h"

#include <unicode/utypes.h>

#include "intl_module.h"

namespace
{

intl_error *resolve(intl_error *err)
{
    return err ? err : &INTL_G(g_error);
}

// Frees the text only when the record owns it. Clearing both fields afterwards makes a second call
// harmless.
void release_message(intl_error *err)
{
    if (err->owns_message && err->message) {
        efree(err->message);
    }
    err->message = nullptr;
    err->owns_message = 0;
}

} // namespace

// Meant for memory that holds no record yet: an old message is overwritten, not freed, so a record
// in use goes through intl_error_reset instead.
void intl_error_init(intl_error *err)
{
    err = resolve(err);
    err->code = U_ZERO_ERROR;
    err->message = nullptr;
    err->owns_message = 0;
}

void intl_error_reset(intl_error *err)
{
    err = resolve(err);
    err->code = U_ZERO_ERROR;
    release_message(err);
}

// Leaves the message alone, so text set earlier is reported with the new code until it is replaced
// or reset.
void intl_error_set_code(intl_error *err, UErrorCode err_code)
{
    resolve(err)->code = err_code;
}

void intl_error_set_custom_msg(intl_error *err, const char *msg, int copyMsg)
{
    if (!msg) {
        return;
    }
    err = resolve(err);
    // Setting the text the record already holds stops here, since releasing it first could free
    // msg before estrdup reads it.
    if (msg == err->message) {
        return;
    }
    release_message(err);
    // A copy belongs to the record; a literal is only pointed at.
    err->owns_message = copyMsg;
    err->message = copyMsg ? estrdup(msg) : const_cast<char *>(msg);
}

void intl_error_set(intl_error *err, UErrorCode code, const char *msg, int copyMsg)
{
    intl_error_set_code(err, code);
    intl_error_set_custom_msg(err, msg, copyMsg);
}

UErrorCode intl_error_get_code(intl_error *err)
{
    return resolve(err)->code;
}

// Builds a new string on each call: an illegal-argument code with message "m" gives "m:
// U_ILLEGAL_ARGUMENT_ERROR", a freshly reset record just "U_ZERO_ERROR".
zend_string *intl_error_get_message(intl_error *err)
{
    err = resolve(err);
    const char *name = u_errorName(err->code);
    if (err->message) {
        return strpprintf(0, "%s: %s", err->message, name);
    }
    return zend_string_init(name, strlen(name), 0);
}

void intl_errors_reset(intl_error *err)
{
    if (err) {
        intl_error_reset(err);
    }
    intl_error_reset(nullptr);
}

// With copyMsg each record duplicates the text for itself, so the two can be released in either
// order.
void intl_errors_set(intl_error *err, UErrorCode code, const char *msg, int copyMsg)
{
    if (err) {
        intl_error_set(err, code, msg, copyMsg);
    }
    intl_error_set(nullptr, code, msg, copyMsg);
}

void intl_errors_set_code(intl_error *err, UErrorCode err_code)
{
    if (err) {
        intl_error_set_code(err, err_code);
    }
    intl_error_set_code(nullptr, err_code);
}

void intl_errors_set_custom_msg(intl_error *err, const char *msg, int copyMsg)
{
    if (err) {
        intl_error_set_custom_msg(err, msg, copyMsg);
    }
    intl_error_set_custom_msg(nullptr, msg, copyMsg);
}
