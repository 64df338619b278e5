// Construction of MessageFormatter, shared by msgfmt_create and the class constructor, the
// formatter that one-shot formatting and parsing open for one call, and the error accessors.
#include <unicode/umsg.h>

#include <cstring>

#include "intl_convert.h"
#include "intl_module.h"
#include "msgformat_glue.h"
#include "msgformat_handlers.h"

namespace
{

// Bad arguments and an overlong locale name are recorded globally only and stop before the
// object's record is touched; later failures go to both records.
int msgfmt_ctor(zend_execute_data *execute_data, zval *object, bool is_constructor)
{
    char *locale = nullptr;
    size_t locale_len = 0;
    char *pattern = nullptr;
    size_t pattern_len = 0;

    intl_error_reset(nullptr);
    if (zend_parse_parameters_ex(is_constructor ? ZEND_PARSE_PARAMS_THROW : 0, ZEND_NUM_ARGS(), "ss", &locale,
                                 &locale_len, &pattern, &pattern_len) == FAILURE) {
        intl_args_failed("msgfmt_create: unable to parse input parameters");
        return FAILURE;
    }
    if (intl_check_locale_len(locale_len) != 0) {
        return FAILURE;
    }

    MessageFormatter_object *mfo = Z_INTL_MESSAGEFORMATTER_P(object);
    msgformat_data *data = &mfo->mf_data;
    intl_error_reset(&data->err);

    UChar *upattern = nullptr;
    int32_t upattern_len = 0;
    // An empty pattern skips the conversion and reaches msgfmt_open as a null pointer with length
    // 0.
    if (pattern_len) {
        intl_convert_utf8_to_utf16(&upattern, &upattern_len, pattern, pattern_len, &data->err.code);
        if (intl_status_failed(&data->err, "msgfmt_create: error converting pattern to UTF-16")) {
            if (upattern) {
                efree(upattern);
            }
            return FAILURE;
        }
    }

    if (!locale_len) {
        locale = const_cast<char *>(intl_locale_get_default());
    }
    // Calling the constructor again on a built object arrives here with a pattern set. The old
    // data goes only after the new pattern has converted, so a failed conversion leaves it in
    // place.
    if (data->pattern) {
        msgformat_data_free(data);
    }
    // Keeps the script's own UTF-8 bytes, copied because the argument is only borrowed for the
    // call.
    data->pattern = estrndup(pattern, pattern_len);
    data->pattern_len = pattern_len;

    msgfmt_open(data, upattern, upattern_len, locale);
    // Freed before the status is tested, so success and failure both release it.
    if (upattern) {
        efree(upattern);
    }
    if (intl_status_failed(&data->err, "msgfmt_create: message formatter creation failed")) {
        return FAILURE;
    }
    return SUCCESS;
}

} // namespace

// Fills a record supplied by the caller, with no script object involved. After true the caller
// must free mf_data; after false it has already been freed.
bool msgfmt_open_one_shot(MessageFormatter_object *mf, char *locale, size_t locale_len, char *pattern,
                          size_t pattern_len, const char *convert_failed_msg)
{
    memset(mf, 0, sizeof *mf);
    msgformat_data *data = &mf->mf_data;
    msgformat_data_init(data);

    UChar *upattern = nullptr;
    int32_t upattern_len = 0;
    if (pattern_len) {
        intl_convert_utf8_to_utf16(&upattern, &upattern_len, pattern, pattern_len, &data->err.code);
        if (U_FAILURE(data->err.code)) {
            // Here the global record gets U_ILLEGAL_ARGUMENT_ERROR whatever code the conversion
            // gave, while a failed open below passes on the code it left.
            intl_error_set(nullptr, U_ILLEGAL_ARGUMENT_ERROR, convert_failed_msg, 0);
            if (upattern) {
                efree(upattern);
            }
            msgformat_data_free(data);
            return false;
        }
    }
    if (!locale_len) {
        locale = const_cast<char *>(intl_locale_get_default());
    }

    msgfmt_open(data, upattern, upattern_len, locale);
    if (upattern) {
        efree(upattern);
    }
    if (intl_status_failed(&data->err, "Creating message formatter failed")) {
        msgformat_data_free(data);
        return false;
    }
    return true;
}

PHP_FUNCTION(msgfmt_create)
{
    object_init_ex(return_value, MessageFormatter_ce_ptr);
    if (msgfmt_ctor(execute_data, return_value, false) == FAILURE) {
        // The object's own record goes with it, so the script can learn the reason only from the
        // global record.
        zval_ptr_dtor(return_value);
        RETURN_NULL();
    }
}

PHP_METHOD(MessageFormatter, __construct)
{
    zend_error_handling error_handling;
    zend_replace_error_handling(EH_THROW, IntlException_ce_ptr, &error_handling);
    // An exception already pending, for instance from argument parsing, is kept because it says
    // more. A locale name of 157 bytes only records an error, so it ends in "Constructor failed".
    if (msgfmt_ctor(execute_data, getThis(), true) == FAILURE && !EG(exception)) {
        zend_throw_exception(IntlException_ce_ptr, "Constructor failed", 0);
    }
    // Reached on success and failure alike; otherwise later errors in the script would still be
    // thrown as exceptions.
    zend_restore_error_handling(&error_handling);
}

// Unlike the number formatter's accessors, these leave the global record as it is.
PHP_FUNCTION(msgfmt_get_error_code)
{
    zval *object = nullptr;
    // Takes the object from the method call or, in the function form, from the first argument.
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O", &object, MessageFormatter_ce_ptr) ==
        FAILURE) {
        intl_args_failed("msgfmt_get_error_code: unable to parse input params");
        RETURN_FALSE;
    }
    RETURN_LONG(intl_error_get_code(&Z_INTL_MESSAGEFORMATTER_P(object)->mf_data.err));
}

PHP_FUNCTION(msgfmt_get_error_message)
{
    zval *object = nullptr;
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O", &object, MessageFormatter_ce_ptr) ==
        FAILURE) {
        intl_args_failed("msgfmt_get_error_message: unable to parse input params");
        RETURN_FALSE;
    }
    // The message is a new string, so RETURN_STR hands it over without adding a reference.
    RETURN_STR(intl_error_get_message(&Z_INTL_MESSAGEFORMATTER_P(object)->mf_data.err));
}
