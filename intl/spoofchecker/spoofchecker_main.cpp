// The working methods of Spoofchecker: whether a text is suspicious, whether two texts are
// confusable, and the allowed locales and checks. ICU's failures become warnings and stay in
// the object's record; a check that fails answers "suspicious".
#include <unicode/uspoof.h>
#include <unicode/utf8.h>

#include <climits>

#include "intl_handler.h"
#include "spoofchecker_object.h"

namespace
{

// Resets the object's error and refuses a checker that was never constructed.
Spoofchecker_object *fetch_constructed(zval *object)
{
    Spoofchecker_object *co = Z_INTL_SPOOFCHECKER_P(object);
    intl_error_reset(&co->err);
    if (!co->uspoof) {
        intl_errors_set(&co->err, U_ILLEGAL_ARGUMENT_ERROR, "Found unconstructed Spoofchecker", 0);
        return nullptr;
    }
    return co;
}

// Warns of ICU's failure; true when there was one.
bool warn_on_failure(Spoofchecker_object *co)
{
    if (U_FAILURE(co->err.code)) {
        php_error_docref(nullptr, E_WARNING, "(%d) %s", co->err.code, u_errorName(co->err.code));
        return true;
    }
    return false;
}

// ICU replaces bad UTF-8 before checking, so such text would pass as harmless; it is refused
// as a check ICU failed on an invalid character.
bool valid_utf8(const char *text, size_t len)
{
    int32_t length = static_cast<int32_t>(len);
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(text, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

void store_result(zval *result_slot, int32_t result)
{
    if (result_slot) {
        ZVAL_DEREF(result_slot);
        zval_ptr_dtor(result_slot);
        ZVAL_LONG(result_slot, result);
    }
}

} // namespace

PHP_METHOD(Spoofchecker, isSuspicious)
{
    char *text = nullptr;
    size_t text_len = 0;
    zval *result_slot = nullptr;

    intl_error_reset(nullptr);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "s|z", &text, &text_len, &result_slot) == FAILURE) {
        return;
    }
    Spoofchecker_object *co = fetch_constructed(getThis());
    if (!co) {
        RETURN_FALSE;
    }
    if (text_len > INT32_MAX) {
        co->err.code = U_BUFFER_OVERFLOW_ERROR;
    } else if (!valid_utf8(text, text_len)) {
        co->err.code = U_INVALID_CHAR_FOUND;
    }
    int32_t result =
        U_FAILURE(co->err.code)
            ? 0
            : uspoof_checkUTF8(co->uspoof, text, static_cast<int32_t>(text_len), nullptr, &co->err.code);
    if (warn_on_failure(co)) {
        RETURN_TRUE;
    }
    store_result(result_slot, result);
    RETURN_BOOL(result != 0);
}

PHP_METHOD(Spoofchecker, areConfusable)
{
    char *first = nullptr;
    size_t first_len = 0;
    char *second = nullptr;
    size_t second_len = 0;
    zval *result_slot = nullptr;

    intl_error_reset(nullptr);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "ss|z", &first, &first_len, &second, &second_len,
                              &result_slot) == FAILURE) {
        return;
    }
    Spoofchecker_object *co = fetch_constructed(getThis());
    if (!co) {
        RETURN_FALSE;
    }
    int32_t result = 0;
    if (first_len > INT32_MAX || second_len > INT32_MAX) {
        co->err.code = U_BUFFER_OVERFLOW_ERROR;
    } else if (!valid_utf8(first, first_len) || !valid_utf8(second, second_len)) {
        co->err.code = U_INVALID_CHAR_FOUND;
    } else {
        result = uspoof_areConfusableUTF8(co->uspoof, first, static_cast<int32_t>(first_len), second,
                                          static_cast<int32_t>(second_len), &co->err.code);
    }
    if (warn_on_failure(co)) {
        RETURN_TRUE;
    }
    store_result(result_slot, result);
    RETURN_BOOL(result != 0);
}

PHP_METHOD(Spoofchecker, setAllowedLocales)
{
    char *locales = nullptr;
    size_t locales_len = 0;

    intl_error_reset(nullptr);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &locales, &locales_len) == FAILURE) {
        return;
    }
    Spoofchecker_object *co = fetch_constructed(getThis());
    if (!co) {
        RETURN_FALSE;
    }
    uspoof_setAllowedLocales(co->uspoof, locales, &co->err.code);
    warn_on_failure(co);
}

PHP_METHOD(Spoofchecker, setChecks)
{
    zend_long checks = 0;

    intl_error_reset(nullptr);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "l", &checks) == FAILURE) {
        return;
    }
    Spoofchecker_object *co = fetch_constructed(getThis());
    if (!co) {
        RETURN_FALSE;
    }
    int32_t checks32 = 0;
    if (intl_narrow(checks, checks32, &co->err.code)) {
        uspoof_setChecks(co->uspoof, checks32, &co->err.code);
    }
    warn_on_failure(co);
}
