// Formatting of an array of script values into a message, with a MessageFormatter object or
// one-shot from a locale and a pattern.
#include <unicode/umsg.h>

#include "intl_convert.h"
#include "intl_module.h"
#include "msgformat_glue.h"
#include "msgformat_handlers.h"

namespace
{

constexpr size_t kOneShotLocaleMax = 80;

} // namespace

void msgfmt_do_format(MessageFormatter_object *mfo, zval *args, zval *return_value)
{
    // The routines work on a copy, so the script's array and its values stay as they were.
    HashTable *args_copy;
    args_copy = static_cast<HashTable *>(emalloc(sizeof(HashTable)));
    zend_hash_init(args_copy, zend_hash_num_elements(Z_ARRVAL_P(args)), nullptr, ZVAL_PTR_DTOR, 0);
    zend_hash_copy(args_copy, Z_ARRVAL_P(args), zval_add_ref);

    UChar *formatted = nullptr;
    int32_t formatted_len = 0;
    umsg_format_helper(mfo, args_copy, &formatted, &formatted_len);

    zend_hash_destroy(args_copy);
    efree(args_copy);

    msgformat_data *data = &mfo->mf_data;
    if (U_FAILURE(data->err.code)) {
        if (formatted) {
            efree(formatted);
        }
        RETURN_FALSE;
    }

    zend_string *text = intl_convert_utf16_to_utf8(formatted, formatted_len, &data->err.code);
    if (formatted) {
        efree(formatted);
    }
    if (intl_status_failed(&data->err, "Error converting value to UTF-8")) {
        if (text) {
            zend_string_release(text);
        }
        RETURN_FALSE;
    }
    RETURN_NEW_STR(text);
}

PHP_FUNCTION(msgfmt_format)
{
    zval *object = nullptr;
    zval *args = nullptr;

    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "Oa", &object, MessageFormatter_ce_ptr,
                                     &args) == FAILURE) {
        intl_args_failed("msgfmt_format: unable to parse input params");
        RETURN_FALSE;
    }
    MessageFormatter_object *mfo = msgfmt_fetch_constructed(object);
    if (!mfo) {
        RETURN_FALSE;
    }
    msgfmt_do_format(mfo, args, return_value);
}

// Leaves the global record as it is at entry: only the codes copied below overwrite it.
PHP_FUNCTION(msgfmt_format_message)
{
    char *locale = nullptr;
    size_t locale_len = 0;
    char *pattern = nullptr;
    size_t pattern_len = 0;
    zval *args = nullptr;

    if (zend_parse_parameters(ZEND_NUM_ARGS(), "ssa", &locale, &locale_len, &pattern, &pattern_len, &args) ==
        FAILURE) {
        intl_args_failed("msgfmt_format_message: unable to parse input params");
        RETURN_FALSE;
    }
    if (locale_len > kOneShotLocaleMax) {
        intl_error_set(nullptr, U_ILLEGAL_ARGUMENT_ERROR,
                       "Locale string too long, should be no longer than 80 characters", 0);
        RETURN_NULL();
    }

    MessageFormatter_object mf;
    if (!msgfmt_open_one_shot(&mf, locale, locale_len, pattern, pattern_len,
                              "msgfmt_format_message: error converting pattern to UTF-16")) {
        RETURN_FALSE;
    }
    msgfmt_do_format(&mf, args, return_value);
    msgformat_data_free(&mf.mf_data);
}
