/* Engine iterators: the record a class's iteration hook makes for each foreach, shared
 * by reference count, destroyed through its table's dtor when the last holder lets go. */
#ifndef ZEND_ITERATORS_H
#define ZEND_ITERATORS_H

#include "zend_types.h"

typedef struct _zend_object_iterator_funcs {
    void (*dtor)(zend_object_iterator *iter);
    int (*valid)(zend_object_iterator *iter);
    zval *(*get_current_data)(zend_object_iterator *iter);
    void (*get_current_key)(zend_object_iterator *iter, zval *key);
    void (*move_forward)(zend_object_iterator *iter);
    void (*rewind)(zend_object_iterator *iter);
    void (*invalidate_current)(zend_object_iterator *iter);
} zend_object_iterator_funcs;

struct _zend_object_iterator {
    zend_object std;
    zval data;
    const zend_object_iterator_funcs *funcs;
    zend_ulong index;
};

typedef struct _zend_class_iterator_funcs {
    zend_object_iterator_funcs *funcs;
    union _zend_function *zf_new_iterator;
    union _zend_function *zf_valid;
    union _zend_function *zf_current;
    union _zend_function *zf_key;
    union _zend_function *zf_next;
    union _zend_function *zf_rewind;
} zend_class_iterator_funcs;

BEGIN_EXTERN_C()
/* Sets the count to 1; the memory must come from emalloc: the engine frees it. */
ZEND_API void zend_iterator_init(zend_object_iterator *iter);
ZEND_API void zend_iterator_dtor(zend_object_iterator *iter);
END_EXTERN_C()

#endif
