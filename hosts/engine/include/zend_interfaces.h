/* The engine's built-in interfaces and calling a method by name from C. */
#ifndef ZEND_INTERFACES_H
#define ZEND_INTERFACES_H

#include "zend.h"

BEGIN_EXTERN_C()
ZEND_API extern zend_class_entry *zend_ce_traversable;
extern zend_class_entry *zend_ce_aggregate;
ZEND_API extern zend_class_entry *zend_ce_iterator;
ZEND_API extern zend_class_entry *zend_ce_arrayaccess;
extern zend_class_entry *zend_ce_serializable;
ZEND_API extern zend_class_entry *zend_ce_countable;

/* Calls `function_name` on `object` (or statically on obj_ce) with up to two arguments;
 * the result is in retval_ptr, or NULL is returned when no value came back. */
ZEND_API zval *zend_call_method(zval *object, zend_class_entry *obj_ce, zend_function **fn_proxy,
                                const char *function_name, size_t function_name_len, zval *retval_ptr,
                                int param_count, zval *arg1, zval *arg2);
zend_object_iterator *zend_user_it_get_new_iterator(zend_class_entry *ce, zval *object, int by_ref);
END_EXTERN_C()

#define zend_call_method_with_0_params(obj, obj_ce, fn_proxy, function_name, retval)                         \
    zend_call_method(obj, obj_ce, fn_proxy, function_name, sizeof(function_name) - 1, retval, 0, NULL, NULL)
#define zend_call_method_with_1_params(obj, obj_ce, fn_proxy, function_name, retval, arg1)                   \
    zend_call_method(obj, obj_ce, fn_proxy, function_name, sizeof(function_name) - 1, retval, 1, arg1, NULL)
#define zend_call_method_with_2_params(obj, obj_ce, fn_proxy, function_name, retval, arg1, arg2)             \
    zend_call_method(obj, obj_ce, fn_proxy, function_name, sizeof(function_name) - 1, retval, 2, arg1, arg2)

#endif
