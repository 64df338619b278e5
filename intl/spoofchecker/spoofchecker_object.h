// The object record of Spoofchecker, shared by its working methods and by the class
// registration that creates, constructs and frees it.
#pragma once

#include <unicode/uspoof.h>

#include "intl_engine.h"
#include "intl_error.h"
#include "intl_export.h"

typedef struct {
    intl_error err;
    USpoofChecker *uspoof; // none when the object was never constructed
    zend_object zo;
} Spoofchecker_object;

inline Spoofchecker_object *spoofchecker_fetch_object(zend_object *obj)
{
    return reinterpret_cast<Spoofchecker_object *>(reinterpret_cast<char *>(obj) -
                                                   XtOffsetOf(Spoofchecker_object, zo));
}

#define Z_INTL_SPOOFCHECKER_P(zv) spoofchecker_fetch_object(Z_OBJ_P(zv))

INTL_BEGIN_DECLS
INTL_API PHP_METHOD(Spoofchecker, isSuspicious);
INTL_API PHP_METHOD(Spoofchecker, areConfusable);
INTL_API PHP_METHOD(Spoofchecker, setAllowedLocales);
INTL_API PHP_METHOD(Spoofchecker, setChecks);
INTL_END_DECLS
