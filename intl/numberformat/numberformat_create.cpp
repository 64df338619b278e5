// Construction of NumberFormatter, shared by numfmt_create and the class constructor, and the
// formatter's error accessors.
#include <unicode/unum.h>

#include "intl_convert.h"
#include "intl_handler.h"
#include "intl_module.h"
#include "numberformat_glue.h"
#include "numberformat_object.h"

namespace
{

int numfmt_ctor(zend_execute_data *execute_data, zval *object, bool is_constructor)
{
    char *locale = nullptr;
    size_t locale_len = 0;
    zend_long style = 0;
    char *pattern = nullptr;
    size_t pattern_len = 0;

    intl_error_reset(nullptr);
    if (zend_parse_parameters_ex(is_constructor ? ZEND_PARSE_PARAMS_THROW : 0, ZEND_NUM_ARGS(), "sl|s",
                                 &locale, &locale_len, &style, &pattern, &pattern_len) == FAILURE) {
        intl_args_failed("numfmt_create: unable to parse input parameters");
        return FAILURE;
    }
    if (intl_check_locale_len(locale_len) != 0) {
        return FAILURE;
    }

    NumberFormatter_object *nfo = Z_INTL_NUMBERFORMATTER_P(object);
    intl_error_reset(&nfo->err);

    UChar *upattern = nullptr;
    int32_t upattern_len = 0;
    if (pattern && pattern_len) {
        intl_convert_utf8_to_utf16(&upattern, &upattern_len, pattern, pattern_len, &nfo->err.code);
        if (intl_status_failed(&nfo->err, "numfmt_create: error converting pattern to UTF-16")) {
            if (upattern) {
                efree(upattern);
            }
            return FAILURE;
        }
    }

    if (!locale_len) {
        locale = const_cast<char *>(intl_locale_get_default());
    }
    if (nfo->formatter) {
        unum_close(nfo->formatter);
        nfo->formatter = nullptr;
    }
    int32_t style32 = 0;
    if (intl_narrow(style, style32, &nfo->err.code)) {
        nfo->formatter = unum_open(static_cast<UNumberFormatStyle>(style32), upattern, upattern_len, locale,
                                   nullptr, &nfo->err.code);
    }
    if (upattern) {
        efree(upattern);
    }
    if (U_FAILURE(nfo->err.code) && nfo->formatter) {
        // A handle that comes with a failure is never used and must not leak.
        unum_close(nfo->formatter);
        nfo->formatter = nullptr;
    }
    if (intl_status_failed(&nfo->err, "numfmt_create: number formatter creation failed")) {
        return FAILURE;
    }
    return SUCCESS;
}

} // namespace

PHP_FUNCTION(numfmt_create)
{
    object_init_ex(return_value, NumberFormatter_ce_ptr);
    if (numfmt_ctor(execute_data, return_value, false) == FAILURE) {
        zval_ptr_dtor(return_value);
        RETURN_NULL();
    }
}

PHP_METHOD(NumberFormatter, __construct)
{
    zend_error_handling error_handling;
    zend_replace_error_handling(EH_THROW, IntlException_ce_ptr, &error_handling);
    if (numfmt_ctor(execute_data, getThis(), true) == FAILURE && !EG(exception)) {
        zend_throw_exception(IntlException_ce_ptr, "Constructor failed", 0);
    }
    zend_restore_error_handling(&error_handling);
}

PHP_FUNCTION(numfmt_get_error_code)
{
    zval *object = nullptr;
    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O", &object, NumberFormatter_ce_ptr) ==
        FAILURE) {
        intl_args_failed("numfmt_get_error_code: unable to parse input params");
        RETURN_FALSE;
    }
    RETURN_LONG(intl_error_get_code(&Z_INTL_NUMBERFORMATTER_P(object)->err));
}

PHP_FUNCTION(numfmt_get_error_message)
{
    zval *object = nullptr;
    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O", &object, NumberFormatter_ce_ptr) ==
        FAILURE) {
        intl_args_failed("numfmt_get_error_message: unable to parse input params");
        RETURN_FALSE;
    }
    RETURN_STR(intl_error_get_message(&Z_INTL_NUMBERFORMATTER_P(object)->err));
}
