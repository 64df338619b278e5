// The two engine iterators over a break iterator object: the boundary iterator behind foreach and
// the parts iterator behind IntlPartsIterator. Both move the object's own native iterator.
#pragma once

#include "breakiterator_class.h"
#include "intl_engine.h"
#include "intl_export.h"
#include "intl_iterator.h"

typedef enum {
    PARTS_ITERATOR_KEY_SEQUENTIAL,
    PARTS_ITERATOR_KEY_LEFT,
    PARTS_ITERATOR_KEY_RIGHT,
} parts_iter_key_type;

typedef struct {
    zoi_with_current zoi_cur;
    parts_iter_key_type key_type;
    BreakIterator_object *biter_record; // the record of the object held in data
    // The boundary that keys the current part under KEY_LEFT and KEY_RIGHT. foreach sets the
    // counter to 0 after its rewind, which would give the first part the wrong key.
    zend_long boundary_key;
} zoi_parts_iter;

INTL_BEGIN_DECLS

extern INTL_API zend_class_entry *IntlPartsIterator_ce_ptr;

INTL_API zend_object_iterator *_breakiterator_get_iterator(zend_class_entry *ce, zval *object, int by_ref);
INTL_API void breakiterator_register_IntlPartsIterator_class(void);

INTL_END_DECLS

// Makes object a new IntlPartsIterator over the break iterator object break_iter_zv (one more
// reference held) with keys of the given kind.
INTL_API void IntlIterator_from_BreakIterator_parts(zval *break_iter_zv, zval *object,
                                                    parts_iter_key_type key_type);
