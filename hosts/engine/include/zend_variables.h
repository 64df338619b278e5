/* Releasing and copying values: dropping the last reference to a counted value frees
 * it (strings, arrays and their elements, objects through the store, references). */
#ifndef ZEND_VARIABLES_H
#define ZEND_VARIABLES_H

#include "zend_types.h"

BEGIN_EXTERN_C()
ZEND_API void rc_dtor_func(zend_refcounted *p);
ZEND_API void zval_ptr_dtor(zval *zval_ptr);
ZEND_API void zval_add_ref(zval *p);
END_EXTERN_C()

static zend_always_inline void zval_dtor(zval *zvalue)
{
    if (Z_REFCOUNTED_P(zvalue) && GC_DELREF(Z_COUNTED_P(zvalue)) == 0) {
        rc_dtor_func(Z_COUNTED_P(zvalue));
    }
}
#define zval_ptr_dtor_nogc zval_ptr_dtor
#define i_zval_ptr_dtor(zv) zval_ptr_dtor(zv)

#define ZVAL_PTR_DTOR zval_ptr_dtor

#endif
