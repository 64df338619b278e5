/* Releasing and copying values: dropping the last reference to a counted value frees
 * it (strings, arrays and their elements, objects through the store, references). */
#ifndef ZEND_VARIABLES_H
#define ZEND_VARIABLES_H

#include "zend_types.h"

BEGIN_EXTERN_C()
ZEND_API void rc_dtor_func(zend_refcounted *p);
ZEND_API void zval_ptr_dtor(zval *zval_ptr);
ZEND_API void _zval_ptr_dtor(zval *zval_ptr);
ZEND_API void _zval_dtor_func(zend_refcounted *p);
ZEND_API void zval_internal_ptr_dtor(zval *zval_ptr);
ZEND_API void zval_add_ref(zval *p);
ZEND_API void _zval_copy_ctor_func(zval *zvalue);
ZEND_API void zval_ptr_dtor_str(zval *zval_ptr);
END_EXTERN_C()

static zend_always_inline void zval_dtor(zval *zvalue)
{
	if (Z_REFCOUNTED_P(zvalue) && GC_DELREF(Z_COUNTED_P(zvalue)) == 0) {
		rc_dtor_func(Z_COUNTED_P(zvalue));
	}
}
#define zval_ptr_dtor_nogc zval_ptr_dtor
#define i_zval_ptr_dtor(zv) zval_ptr_dtor(zv)

static zend_always_inline void zval_copy_ctor(zval *zvalue)
{
	if (Z_TYPE_P(zvalue) == IS_ARRAY) {
		_zval_copy_ctor_func(zvalue);
	} else if (Z_REFCOUNTED_P(zvalue)) {
		Z_ADDREF_P(zvalue);
	}
}
#define zval_copy_ctor_func _zval_copy_ctor_func
#define ZVAL_PTR_DTOR zval_ptr_dtor
#define ZVAL_INTERNAL_PTR_DTOR zval_internal_ptr_dtor
#define ZVAL_COPY_CTOR zval_copy_ctor_func

#endif
