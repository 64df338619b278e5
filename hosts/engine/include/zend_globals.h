/* The executor's globals: the request's tables, the call in progress, the pending
 * exception, error handling mode, the object store and the request's resources. */
#ifndef ZEND_GLOBALS_H
#define ZEND_GLOBALS_H

#include <setjmp.h>
#include "zend_compile.h"

typedef enum { EH_NORMAL = 0, EH_THROW, EH_SUPPRESS } zend_error_handling_t;

typedef struct {
    zend_error_handling_t handling;
    zend_class_entry *exception;
    zval user_handler;
} zend_error_handling;

typedef struct _zend_objects_store {
    zend_object **object_buckets;
    uint32_t top;
    uint32_t size;
    int free_list_head;
} zend_objects_store;

typedef struct _zend_executor_globals {
    zval uninitialized_zval;
    zval error_zval;
    HashTable *function_table;
    HashTable *class_table;
    HashTable *zend_constants;
    zend_execute_data *current_execute_data;
    zend_class_entry *fake_scope;
    zend_object *exception;
    zend_object *prev_exception;
    zend_error_handling_t error_handling;
    zend_class_entry *exception_class;
    sigjmp_buf *bailout;
    int exit_status;
    zend_long precision;
    HashTable regular_list;
    HashTable persistent_list;
    zend_objects_store objects_store;
    zend_bool active;
    zend_bool in_request;
    const char *fatal_message;
} zend_executor_globals;

BEGIN_EXTERN_C()
ZEND_API extern zend_executor_globals executor_globals;
END_EXTERN_C()

#define EG(v) (executor_globals.v)

#endif
