// What the IntlDateFormatter handlers share: the object fetch of the handler protocol and the
// ICU class behind the C handle.
#pragma once

#include <unicode/datefmt.h>

#include "dateformat_object.h"
#include "dateformat_glue.h"
#include "intl_handler.h"

// Resets the object's error and refuses a formatter that was never constructed (none, with the
// failure in both records).
inline IntlDateFormatter_object *datefmt_fetch_constructed(zval *object)
{
    IntlDateFormatter_object *dfo = Z_INTL_DATEFORMATTER_P(object);
    intl_error_reset(&dfo->err);
    if (!dfo->formatter) {
        intl_errors_set(&dfo->err, U_ILLEGAL_ARGUMENT_ERROR, "Found unconstructed IntlDateFormatter", 0);
        return nullptr;
    }
    return dfo;
}

// Handler entry for the handlers that take the formatter and one value of any type: the
// constructed formatter with *value set, or none with the failure recorded.
inline IntlDateFormatter_object *datefmt_enter_with_value(zend_execute_data *execute_data, zval **value,
                                                          const char *args_msg)
{
    zval *object = nullptr;
    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "Oz", &object, IntlDateFormatter_ce_ptr,
                                     value) == FAILURE) {
        intl_args_failed(args_msg);
        return nullptr;
    }
    return datefmt_fetch_constructed(object);
}

// The C handle is ICU's DateFormat; the zone and calendar handlers need its C++ operations.
inline icu::DateFormat *datefmt_native(IntlDateFormatter_object *dfo)
{
    return reinterpret_cast<icu::DateFormat *>(dfo->formatter);
}
