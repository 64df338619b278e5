// The MessageFormatter handlers that the class and the module's function table name, and what
// the formatting and parsing handlers share.
#pragma once

#include "intl_engine.h"
#include "intl_export.h"
#include "intl_handler.h"
#include "msgformat_data.h"

INTL_BEGIN_DECLS
INTL_API PHP_FUNCTION(msgfmt_create);
INTL_API PHP_METHOD(MessageFormatter, __construct);
INTL_API PHP_FUNCTION(msgfmt_format);
INTL_API PHP_FUNCTION(msgfmt_format_message);
INTL_API PHP_FUNCTION(msgfmt_parse);
INTL_API PHP_FUNCTION(msgfmt_parse_message);
INTL_API PHP_FUNCTION(msgfmt_get_error_code);
INTL_API PHP_FUNCTION(msgfmt_get_error_message);
INTL_END_DECLS

// Resets the object's error and refuses a formatter that was never constructed.
inline MessageFormatter_object *msgfmt_fetch_constructed(zval *object)
{
    MessageFormatter_object *mfo = Z_INTL_MESSAGEFORMATTER_P(object);
    intl_error_reset(&mfo->mf_data.err);
    if (!mfo->mf_data.formatter) {
        intl_errors_set(&mfo->mf_data.err, U_ILLEGAL_ARGUMENT_ERROR, "Found unconstructed MessageFormatter",
                        0);
        return nullptr;
    }
    return mfo;
}

// Opens ICU's formatter for the pattern into data->formatter with data's code as status.
inline void msgfmt_open(msgformat_data *data, const UChar *pattern, int32_t pattern_len, const char *locale)
{
    data->formatter = umsg_open(pattern, pattern_len, locale, nullptr, &data->err.code);
    if (U_FAILURE(data->err.code) && data->formatter) {
        // ICU hands back a live formatter with some pattern errors; it is never used and must
        // not leak.
        umsg_close(data->formatter);
        data->formatter = nullptr;
    }
}

// Opens into mf, on the stack, a formatter for one call of the one-shot functions; the caller
// frees it with msgformat_data_free. False when the pattern does not convert (reported with
// convert_failed_msg) or compile, with mf already freed.
bool msgfmt_open_one_shot(MessageFormatter_object *mf, char *locale, size_t locale_len, char *pattern,
                          size_t pattern_len, const char *convert_failed_msg);

void msgfmt_do_format(MessageFormatter_object *mfo, zval *args, zval *return_value);
void msgfmt_do_parse(MessageFormatter_object *mfo, char *source, size_t src_len, zval *return_value);
