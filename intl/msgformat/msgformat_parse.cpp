// Parsing of a message back into script values, with a MessageFormatter object or one-shot from
// a locale and a pattern.
#include <unicode/umsg.h>

#include "intl_convert.h"
#include "intl_module.h"
#include "msgformat_glue.h"
#include "msgformat_handlers.h"

void msgfmt_do_parse(MessageFormatter_object *mfo, char *source, size_t src_len, zval *return_value)
{
    msgformat_data *data = &mfo->mf_data;
    UChar *usource = nullptr;
    int32_t usource_len = 0;
    intl_convert_utf8_to_utf16(&usource, &usource_len, source, src_len, &data->err.code);
    if (intl_status_failed(&data->err, "Converting parse string failed")) {
        if (usource) {
            efree(usource);
        }
        RETURN_FALSE;
    }

    int count = 0;
    zval *fargs = nullptr;
    umsg_parse_helper(data->formatter, &count, &fargs, usource, usource_len, &data->err.code);
    efree(usource);
    if (intl_status_failed(&data->err, "Parsing failed")) {
        RETURN_FALSE;
    }

    array_init(return_value);
    for (int i = 0; i < count; i++) {
        add_next_index_zval(return_value, &fargs[i]);
    }
    if (fargs) {
        efree(fargs);
    }
}

PHP_FUNCTION(msgfmt_parse)
{
    zval *object = nullptr;
    char *source = nullptr;
    size_t source_len = 0;

    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "Os", &object, MessageFormatter_ce_ptr,
                                     &source, &source_len) == FAILURE) {
        intl_args_failed("msgfmt_parse: unable to parse input params");
        RETURN_FALSE;
    }
    MessageFormatter_object *mfo = msgfmt_fetch_constructed(object);
    if (!mfo) {
        RETURN_FALSE;
    }
    msgfmt_do_parse(mfo, source, source_len, return_value);
}

// Leaves the global record as it is at entry: only the codes copied below overwrite it.
PHP_FUNCTION(msgfmt_parse_message)
{
    char *locale = nullptr;
    size_t locale_len = 0;
    char *pattern = nullptr;
    size_t pattern_len = 0;
    char *source = nullptr;
    size_t source_len = 0;

    if (zend_parse_parameters(ZEND_NUM_ARGS(), "sss", &locale, &locale_len, &pattern, &pattern_len, &source,
                              &source_len) == FAILURE) {
        intl_args_failed("msgfmt_parse_message: unable to parse input params");
        RETURN_FALSE;
    }
    if (intl_check_locale_len(locale_len) != 0) {
        RETURN_NULL();
    }

    MessageFormatter_object mf;
    if (!msgfmt_open_one_shot(&mf, locale, locale_len, pattern, pattern_len,
                              "msgfmt_parse_message: error converting pattern to UTF-16")) {
        RETURN_FALSE;
    }
    msgfmt_do_parse(&mf, source, source_len, return_value);
    msgformat_data_free(&mf.mf_data);
}
