// The object record of IntlDateFormatter, shared by its construction, attribute, formatting and
// parsing handlers and by the class registration that creates and frees it.
#pragma once

#include <unicode/udat.h>

#include "intl_engine.h"
#include "intl_error.h"

typedef struct {
    intl_error err;
    UDateFormat *formatter; // none until a construction succeeds
    int32_t date_type;
    int32_t time_type;
    int32_t calendar_type;  // -1: no type constant describes the calendar
    char *requested_locale; // request allocator
    zend_object zo;
} IntlDateFormatter_object;

inline IntlDateFormatter_object *dateformat_fetch_object(zend_object *obj)
{
    return reinterpret_cast<IntlDateFormatter_object *>(reinterpret_cast<char *>(obj) -
                                                        XtOffsetOf(IntlDateFormatter_object, zo));
}

#define Z_INTL_DATEFORMATTER_P(zv) dateformat_fetch_object(Z_OBJ_P(zv))
