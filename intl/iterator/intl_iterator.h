// IntlIterator and the engine iterator record with a current value (zoi_with_current) that it and
// the break iterators' iterators share, with the generic operations on that record.
#pragma once

#include <unicode/strenum.h>

#include "intl_engine.h"
#include "intl_error.h"
#include "intl_export.h"

typedef struct {
    intl_error err;
    zend_object_iterator *iterator; // none until a creator sets it
    zend_object zo;
} IntlIterator_object;

typedef struct {
    zend_object_iterator zoi;
    zval current;      // undefined when no value is held
    zval owner_object; // the owning script object, no reference held; or undefined
    void (*destroy_it)(zend_object_iterator *iter);
} zoi_with_current;

inline IntlIterator_object *php_intl_iterator_fetch_object(zend_object *obj)
{
    return reinterpret_cast<IntlIterator_object *>(reinterpret_cast<char *>(obj) -
                                                   XtOffsetOf(IntlIterator_object, zo));
}

#define Z_INTL_ITERATOR_P(zv) php_intl_iterator_fetch_object(Z_OBJ_P(zv))

INTL_BEGIN_DECLS

extern zend_class_entry *IntlIterator_ce_ptr;
extern INTL_API zend_object_handlers IntlIterator_handlers;

INTL_API void intl_register_IntlIterator_class(void);
INTL_API zend_object *IntlIterator_object_create(zend_class_entry *ce);

INTL_API void zoi_with_current_dtor(zend_object_iterator *iter);
INTL_API int zoi_with_current_valid(zend_object_iterator *iter);
INTL_API zval *zoi_with_current_get_current_data(zend_object_iterator *iter);
INTL_API void zoi_with_current_invalidate_current(zend_object_iterator *iter);

INTL_END_DECLS

// Makes object a new IntlIterator over the enumeration, which it then owns; nothing is fetched
// until the first rewind.
INTL_API void IntlIterator_from_StringEnumeration(icu::StringEnumeration *se, zval *object);
