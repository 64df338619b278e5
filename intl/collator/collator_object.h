// The object record of Collator, shared by the sorting handlers and by the class registration
// that creates, constructs and frees it.
#pragma once

#include <unicode/ucol.h>

#include "intl_engine.h"
#include "intl_error.h"

typedef struct _Collator_object {
    intl_error err;
    UCollator *ucoll; // none until a construction succeeds
    zend_object zo;
} Collator_object;

inline Collator_object *collator_fetch_object(zend_object *obj)
{
    return reinterpret_cast<Collator_object *>(reinterpret_cast<char *>(obj) -
                                               XtOffsetOf(Collator_object, zo));
}

#define Z_INTL_COLLATOR_P(zv) collator_fetch_object(Z_OBJ_P(zv))
