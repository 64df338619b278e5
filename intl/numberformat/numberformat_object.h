// The object record of NumberFormatter, shared by its construction and error accessors and by
// the class registration that creates and frees it.
#pragma once

#include <unicode/unum.h>

#include "intl_engine.h"
#include "intl_error.h"
#include "intl_export.h"

typedef struct {
    intl_error err;
    UNumberFormat *formatter; // none until a construction succeeds
    zend_object zo;
} NumberFormatter_object;

inline NumberFormatter_object *numberformat_fetch_object(zend_object *obj)
{
    return reinterpret_cast<NumberFormatter_object *>(reinterpret_cast<char *>(obj) -
                                                      XtOffsetOf(NumberFormatter_object, zo));
}

#define Z_INTL_NUMBERFORMATTER_P(zv) numberformat_fetch_object(Z_OBJ_P(zv))

INTL_BEGIN_DECLS
INTL_API PHP_FUNCTION(numfmt_create);
INTL_API PHP_METHOD(NumberFormatter, __construct);
INTL_API PHP_FUNCTION(numfmt_get_error_code);
INTL_API PHP_FUNCTION(numfmt_get_error_message);
INTL_END_DECLS
