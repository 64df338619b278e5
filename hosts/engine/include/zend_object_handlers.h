/* The table of operations an object carries. Classes copy the standard table and
 * override the slots they need; the engine calls through the table and nothing else. */
#ifndef ZEND_OBJECT_HANDLERS_H
#define ZEND_OBJECT_HANDLERS_H

#include "zend_types.h"

/* Fetch kinds of property and dimension reads */
#define BP_VAR_R 0
#define BP_VAR_W 1
#define BP_VAR_RW 2
#define BP_VAR_IS 3
/* Used for isset-style reads, where a missing member is an ordinary answer and raises no notice. */
#define BP_VAR_FUNC_ARG 4
#define BP_VAR_UNSET 5

typedef zval *(*zend_object_read_property_t)(zval *object, zval *member, int type, void **cache_slot,
                                             zval *rv);
typedef zval *(*zend_object_read_dimension_t)(zval *object, zval *offset, int type, zval *rv);
typedef void (*zend_object_write_property_t)(zval *object, zval *member, zval *value, void **cache_slot);
typedef void (*zend_object_write_dimension_t)(zval *object, zval *offset, zval *value);
typedef zval *(*zend_object_get_property_ptr_ptr_t)(zval *object, zval *member, int type, void **cache_slot);
typedef void (*zend_object_set_t)(zval *object, zval *value);
typedef zval *(*zend_object_get_t)(zval *object, zval *rv);
typedef int (*zend_object_has_property_t)(zval *object, zval *member, int has_set_exists, void **cache_slot);
typedef int (*zend_object_has_dimension_t)(zval *object, zval *member, int check_empty);
typedef void (*zend_object_unset_property_t)(zval *object, zval *member, void **cache_slot);
typedef void (*zend_object_unset_dimension_t)(zval *object, zval *offset);
typedef HashTable *(*zend_object_get_properties_t)(zval *object);
typedef HashTable *(*zend_object_get_debug_info_t)(zval *object, int *is_temp);
typedef int (*zend_object_call_method_t)(zend_string *method, zend_object *object,
                                         zend_execute_data *execute_data, zval *return_value);
typedef zend_function *(*zend_object_get_method_t)(zend_object **object, zend_string *method,
                                                   const zval *key);
typedef zend_function *(*zend_object_get_constructor_t)(zend_object *object);
typedef void (*zend_object_dtor_obj_t)(zend_object *object);
typedef void (*zend_object_free_obj_t)(zend_object *object);
typedef zend_object *(*zend_object_clone_obj_t)(zval *object);
typedef zend_string *(*zend_object_get_class_name_t)(const zend_object *object);
typedef int (*zend_object_compare_t)(zval *object1, zval *object2);
typedef int (*zend_object_compare_zvals_t)(zval *result, zval *op1, zval *op2);
typedef int (*zend_object_cast_t)(zval *readobj, zval *retval, int type);
typedef int (*zend_object_count_elements_t)(zval *object, zend_long *count);
typedef int (*zend_object_get_closure_t)(zval *obj, zend_class_entry **ce_ptr, zend_function **fptr_ptr,
                                         zend_object **obj_ptr);
typedef HashTable *(*zend_object_get_gc_t)(zval *object, zval **table, int *n);
typedef int (*zend_object_do_operation_t)(zend_uchar opcode, zval *result, zval *op1, zval *op2);

struct _zend_object_handlers {
    int offset;
    zend_object_free_obj_t free_obj;
    zend_object_dtor_obj_t dtor_obj;
    zend_object_clone_obj_t clone_obj;
    zend_object_read_property_t read_property;
    zend_object_write_property_t write_property;
    zend_object_read_dimension_t read_dimension;
    zend_object_write_dimension_t write_dimension;
    zend_object_get_property_ptr_ptr_t get_property_ptr_ptr;
    zend_object_get_t get;
    zend_object_set_t set;
    zend_object_has_property_t has_property;
    zend_object_unset_property_t unset_property;
    zend_object_has_dimension_t has_dimension;
    zend_object_unset_dimension_t unset_dimension;
    zend_object_get_properties_t get_properties;
    zend_object_get_method_t get_method;
    zend_object_call_method_t call_method;
    zend_object_get_constructor_t get_constructor;
    zend_object_get_class_name_t get_class_name;
    zend_object_compare_t compare_objects;
    zend_object_cast_t cast_object;
    zend_object_count_elements_t count_elements;
    zend_object_get_debug_info_t get_debug_info;
    zend_object_get_closure_t get_closure;
    zend_object_get_gc_t get_gc;
    zend_object_do_operation_t do_operation;
    zend_object_compare_zvals_t compare;
};

BEGIN_EXTERN_C()
ZEND_API extern const zend_object_handlers std_object_handlers;
/* This declaration must stay above the macro of the same name at the end of the header, which
   would otherwise expand inside it. Later calls become &std_object_handlers with no function call. */
ZEND_API const zend_object_handlers *zend_get_std_object_handlers(void);

ZEND_API zval *zend_std_read_property(zval *object, zval *member, int type, void **cache_slot, zval *rv);
ZEND_API void zend_std_write_property(zval *object, zval *member, zval *value, void **cache_slot);
ZEND_API zval *zend_std_get_property_ptr_ptr(zval *object, zval *member, int type, void **cache_slot);
int zend_std_has_property(zval *object, zval *member, int has_set_exists, void **cache_slot);
ZEND_API void zend_std_unset_property(zval *object, zval *member, void **cache_slot);
zval *zend_std_read_dimension(zval *object, zval *offset, int type, zval *rv);
void zend_std_write_dimension(zval *object, zval *offset, zval *value);
int zend_std_has_dimension(zval *object, zval *offset, int check_empty);
void zend_std_unset_dimension(zval *object, zval *offset);
HashTable *zend_std_get_properties(zval *object);
HashTable *zend_std_get_debug_info(zval *object, int *is_temp);
ZEND_API zend_function *zend_std_get_method(zend_object **obj_ptr, zend_string *method_name, const zval *key);
ZEND_API zend_function *zend_std_get_static_method(zend_class_entry *ce, zend_string *function_name,
                                                   const zval *key);
zend_function *zend_std_get_constructor(zend_object *object);
zend_string *zend_std_get_class_name(const zend_object *zobj);
int zend_std_compare_objects(zval *o1, zval *o2);
int zend_std_cast_object_tostring(zval *readobj, zval *writeobj, int type);
void rebuild_object_properties(zend_object *zobj);
int zend_check_protected(zend_class_entry *ce, zend_class_entry *scope);
END_EXTERN_C()

#define zend_get_std_object_handlers() (&std_object_handlers)

#endif
