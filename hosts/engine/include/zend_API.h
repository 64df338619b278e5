/* The interface extensions program against: argument parsing, registration of
 * functions, classes, properties and constants, arrays, return values and calls. */
#ifndef ZEND_API_H
#define ZEND_API_H

#include "zend.h"
#include "zend_variables.h"
#include "zend_operators.h"
#include "zend_objects.h"
#include "zend_exceptions.h"
#include "zend_interfaces.h"
#include "zend_smart_str.h"
#include "zend_strtod.h"

/* Separate bits (2 and 4) for the flags of zend_parse_parameters_ex, so they can be or-ed
   together. zend_parse_parameters_none_throw passes the second to have a wrong count raised as an
   exception. */
#define ZEND_PARSE_PARAMS_QUIET (1 << 1)
#define ZEND_PARSE_PARAMS_THROW (1 << 2)

/* Bits for the flags argument of the constant registration call, which REGISTER_LONG_CONSTANT
   passes on unchanged. CONST_CS makes the name case-sensitive and CONST_PERSISTENT lets the
   constant outlive the request, so a constant registered at module start-up normally carries both,
   giving 3. */
#define CONST_CS (1 << 0)
#define CONST_PERSISTENT (1 << 1)
#define CONST_CT_SUBST (1 << 2)

typedef struct _zend_constant {
    zval value;
    zend_string *name;
    int flags;
    int module_number;
} zend_constant;

/* C linkage rules out overloading, so variants differ by suffix: _ex is the fullest form, _str or
   _string takes text, and _stringl takes text with its length. */
BEGIN_EXTERN_C()
ZEND_API int zend_parse_parameters(uint32_t num_args, const char *type_spec, ...);
/* The variable arguments are addresses of C variables that type_spec describes letter by letter.
   The compiler checks neither their number nor their types here, so an int passed where "l"
   expects a zend_long corrupts memory. On FAILURE the outputs must not be relied on; a handler
   should return at once, since the diagnostic or exception has already been raised. */
ZEND_API int zend_parse_parameters_ex(int flags, uint32_t num_args, const char *type_spec, ...);
/* In the method form (this_ptr an object) a leading "O" takes this_ptr, checked against
 * the class given, and the rest of the format the arguments. */
ZEND_API int zend_parse_method_parameters(uint32_t num_args, zval *this_ptr, const char *type_spec, ...);
ZEND_API const char *zend_zval_type_name(const zval *arg);
/* Takes an IS_* number and not a zval, so a message can name the type that was expected as well as
   the one received. */
const char *zend_get_type_by_const(int type);
const char *get_active_function_name(void);
/* space receives the text to print between class and function, "::" inside a method and empty
   otherwise. A caller can then print class, separator and function in one format, with no branch
   for plain functions. */
const char *get_active_class_name(const char **space);
/* The class whose code is running, against which private and protected access is judged; NULL
   outside any class. */
ZEND_API zend_class_entry *zend_get_executed_scope(void);

ZEND_API int zend_register_functions(zend_class_entry *scope, const zend_function_entry *functions,
                                     HashTable *function_table, int type);
ZEND_API zend_class_entry *zend_register_internal_class(zend_class_entry *class_entry);
ZEND_API zend_class_entry *zend_register_internal_class_ex(zend_class_entry *class_entry,
                                                           zend_class_entry *parent_ce);
ZEND_API zend_class_entry *zend_register_internal_interface(zend_class_entry *orig_class_entry);
ZEND_API void zend_class_implements(zend_class_entry *class_entry, int num_interfaces, ...);
void zend_do_implement_interface(zend_class_entry *ce, zend_class_entry *iface);
zend_class_entry *zend_lookup_class(zend_string *name);
ZEND_API zend_class_entry *zend_lookup_class_str(const char *name, size_t len);
ZEND_API zend_function *zend_hash_find_function(const char *name, size_t len);

int zend_declare_property_ex(zend_class_entry *ce, zend_string *name, zval *property, int access_type,
                             zend_string *doc_comment);
int zend_declare_property(zend_class_entry *ce, const char *name, size_t name_length, zval *property,
                          int access_type);
ZEND_API int zend_declare_property_null(zend_class_entry *ce, const char *name, size_t name_length,
                                        int access_type);
ZEND_API int zend_declare_property_long(zend_class_entry *ce, const char *name, size_t name_length,
                                        zend_long value, int access_type);
ZEND_API int zend_declare_property_string(zend_class_entry *ce, const char *name, size_t name_length,
                                          const char *value, int access_type);
int zend_declare_property_stringl(zend_class_entry *ce, const char *name, size_t name_length,
                                  const char *value, size_t value_len, int access_type);

int zend_declare_class_constant_ex(zend_class_entry *ce, zend_string *name, zval *value, int access_type,
                                   zend_string *doc_comment);
int zend_declare_class_constant(zend_class_entry *ce, const char *name, size_t name_length, zval *value);
ZEND_API int zend_declare_class_constant_long(zend_class_entry *ce, const char *name, size_t name_length,
                                              zend_long value);
int zend_declare_class_constant_stringl(zend_class_entry *ce, const char *name, size_t name_length,
                                        const char *value, size_t value_length);
ZEND_API int zend_declare_class_constant_string(zend_class_entry *ce, const char *name, size_t name_length,
                                                const char *value);
ZEND_API zval *zend_get_class_constant(zend_class_entry *ce, const char *name, size_t name_length);

/* Property access with a substituted scope, as the class's own code would have it. */
void zend_update_property_ex(zend_class_entry *scope, zval *object, zend_string *name, zval *value);
ZEND_API void zend_update_property(zend_class_entry *scope, zval *object, const char *name,
                                   size_t name_length, zval *value);
ZEND_API void zend_update_property_long(zend_class_entry *scope, zval *object, const char *name,
                                        size_t name_length, zend_long value);
void zend_update_property_str(zend_class_entry *scope, zval *object, const char *name, size_t name_length,
                              zend_string *value);
ZEND_API void zend_update_property_string(zend_class_entry *scope, zval *object, const char *name,
                                          size_t name_length, const char *value);
ZEND_API void zend_unset_property(zend_class_entry *scope, zval *object, const char *name,
                                  size_t name_length);
zval *zend_read_property_ex(zend_class_entry *scope, zval *object, zend_string *name, zend_bool silent,
                            zval *rv);
ZEND_API zval *zend_read_property(zend_class_entry *scope, zval *object, const char *name, size_t name_length,
                                  zend_bool silent, zval *rv);

/* name_len leaves out the closing NUL, which is why REGISTER_LONG_CONSTANT passes sizeof(name) -
   1: "FOO" occupies 4 bytes and gives 3. That macro needs a string literal, and also a variable
   called module_number in scope, as module start-up functions have. */
ZEND_API int zend_register_long_constant(const char *name, size_t name_len, zend_long lval, int flags,
                                         int module_number);
ZEND_API zval *zend_get_constant_str(const char *name, size_t name_len);

ZEND_API int _object_init(zval *arg);
/* Check the result before using arg as an object: an interface or an abstract class cannot be
   instantiated. */
ZEND_API int _object_init_ex(zval *arg, zend_class_entry *ce);
ZEND_API int _object_and_properties_init(zval *arg, zend_class_entry *ce, HashTable *properties);

/* size only reserves room and is not a limit or an element count; array_init passes 0 and the
   array grows as elements are added. */
ZEND_API int _array_init(zval *arg, uint32_t size);
/* The add_assoc_* macros measure the key with strlen, so "id" gives 2. A key containing a NUL byte
   has to come through the _ex form with its real length. The macros also expand the key twice, so
   it must not be an expression with side effects. */
ZEND_API int add_assoc_long_ex(zval *arg, const char *key, size_t key_len, zend_long n);
ZEND_API int add_assoc_bool_ex(zval *arg, const char *key, size_t key_len, int b);
ZEND_API int add_assoc_double_ex(zval *arg, const char *key, size_t key_len, double d);
ZEND_API int add_assoc_string_ex(zval *arg, const char *key, size_t key_len, const char *str);
ZEND_API int add_assoc_stringl_ex(zval *arg, const char *key, size_t key_len, const char *str, size_t length);
/* The array takes over the caller's reference to value. A caller that goes on using a refcounted
   value must add a reference first, and one that hands it over must not release it afterwards. */
ZEND_API int add_assoc_zval_ex(zval *arg, const char *key, size_t key_len, zval *value);
/* The add_index_* calls write at the given index and replace what is there; the add_next_index_*
   calls append after the highest integer key used so far. */
ZEND_API int add_index_long(zval *arg, zend_ulong idx, zend_long n);
ZEND_API int add_index_zval(zval *arg, zend_ulong index, zval *value);
ZEND_API int add_next_index_long(zval *arg, zend_long n);
ZEND_API int add_next_index_double(zval *arg, double d);
/* Takes over the reference to str, unlike the string and stringl forms, which build a new string
   from the bytes given. */
ZEND_API int add_next_index_str(zval *arg, zend_string *str);
ZEND_API int add_next_index_string(zval *arg, const char *str);
ZEND_API int add_next_index_stringl(zval *arg, const char *str, size_t length);
ZEND_API int add_next_index_zval(zval *arg, zval *value);

/* Calls a function (object NULL) or a method of object by name; SUCCESS when the call
 * was made, with its result (or UNDEF) in retval_ptr. */
ZEND_API int _call_user_function_ex(zval *object, zval *function_name, zval *retval_ptr, uint32_t param_count,
                                    zval params[], int no_separation);
/* Calls a resolved function with a frame of its own (the harness and the engine use it). */
ZEND_API void zend_call_internal(zend_function *fn, zend_object *object, zend_class_entry *called_scope,
                                 zval *retval, uint32_t param_count, zval *params);
END_EXTERN_C()

#define call_user_function(function_table, object, function_name, retval_ptr, param_count, params)           \
    _call_user_function_ex(object, function_name, retval_ptr, param_count, params, 1)
#define call_user_function_ex(function_table, object, function_name, retval_ptr, param_count, params,        \
                              no_separation, symbol_table)                                                   \
    _call_user_function_ex(object, function_name, retval_ptr, param_count, params, no_separation)

#define zend_parse_parameters_none()                                                                         \
    (EXPECTED(ZEND_NUM_ARGS() == 0) ? SUCCESS : zend_parse_parameters(ZEND_NUM_ARGS(), ""))
#define zend_parse_parameters_none_throw()                                                                   \
    (EXPECTED(ZEND_NUM_ARGS() == 0)                                                                          \
         ? SUCCESS                                                                                           \
         : zend_parse_parameters_ex(ZEND_PARSE_PARAMS_THROW, ZEND_NUM_ARGS(), ""))

#define REGISTER_LONG_CONSTANT(name, lval, flags)                                                            \
    zend_register_long_constant((name), sizeof(name) - 1, (lval), (flags), module_number)
#define REGISTER_NS_LONG_CONSTANT(ns, name, lval, flags) REGISTER_LONG_CONSTANT(ns "\\" name, lval, flags)

#define object_init(arg) _object_init(arg)
#define object_init_ex(arg, ce) _object_init_ex((arg), (ce))
#define object_and_properties_init(arg, ce, properties) _object_and_properties_init((arg), (ce), (properties))
#define array_init(arg) _array_init((arg), 0)
#define array_init_size(arg, size) _array_init((arg), (size))

#define add_assoc_long(__arg, __key, __n) add_assoc_long_ex(__arg, __key, strlen(__key), __n)
#define add_assoc_bool(__arg, __key, __b) add_assoc_bool_ex(__arg, __key, strlen(__key), __b)
#define add_assoc_double(__arg, __key, __d) add_assoc_double_ex(__arg, __key, strlen(__key), __d)
#define add_assoc_string(__arg, __key, __str) add_assoc_string_ex(__arg, __key, strlen(__key), __str)
#define add_assoc_stringl(__arg, __key, __str, __length)                                                     \
    add_assoc_stringl_ex(__arg, __key, strlen(__key), __str, __length)
#define add_assoc_zval(__arg, __key, __value) add_assoc_zval_ex(__arg, __key, strlen(__key), __value)

#define ZVAL_STRINGL(z, s, l)                                                                                \
    do {                                                                                                     \
        ZVAL_NEW_STR(z, zend_string_init(s, l, 0));                                                          \
    } while (0)
#define ZVAL_STRING(z, s)                                                                                    \
    do {                                                                                                     \
        const char *_s = (s);                                                                                \
        ZVAL_STRINGL(z, _s, strlen(_s));                                                                     \
    } while (0)
#define ZVAL_EMPTY_STRING(z)                                                                                 \
    do {                                                                                                     \
        ZVAL_INTERNED_STR(z, ZSTR_EMPTY_ALLOC());                                                            \
    } while (0)
#define ZVAL_PSTRINGL(z, s, l)                                                                               \
    do {                                                                                                     \
        ZVAL_NEW_STR(z, zend_string_init(s, l, 1));                                                          \
    } while (0)
#define ZVAL_EMPTY_ARRAY(z) array_init(z)
#define ZVAL_ZVAL(z, zv, copy, dtor)                                                                         \
    do {                                                                                                     \
        zval *__z = (z);                                                                                     \
        zval *__zv = (zv);                                                                                   \
        if (EXPECTED(!Z_ISREF_P(__zv))) {                                                                    \
            if ((copy) && !(dtor)) {                                                                         \
                ZVAL_COPY(__z, __zv);                                                                        \
            } else {                                                                                         \
                ZVAL_COPY_VALUE(__z, __zv);                                                                  \
            }                                                                                                \
        } else {                                                                                             \
            ZVAL_COPY(__z, Z_REFVAL_P(__zv));                                                                \
            if ((dtor) || !(copy)) {                                                                         \
                zval_ptr_dtor(__zv);                                                                         \
            }                                                                                                \
        }                                                                                                    \
    } while (0)

#define RETVAL_BOOL(b) ZVAL_BOOL(return_value, b)
#define RETVAL_NULL() ZVAL_NULL(return_value)
#define RETVAL_LONG(l) ZVAL_LONG(return_value, l)
#define RETVAL_DOUBLE(d) ZVAL_DOUBLE(return_value, d)
#define RETVAL_STR(s) ZVAL_STR(return_value, s)
#define RETVAL_INTERNED_STR(s) ZVAL_INTERNED_STR(return_value, s)
#define RETVAL_NEW_STR(s) ZVAL_NEW_STR(return_value, s)
#define RETVAL_STR_COPY(s) ZVAL_STR_COPY(return_value, s)
#define RETVAL_STRING(s) ZVAL_STRING(return_value, s)
#define RETVAL_STRINGL(s, l) ZVAL_STRINGL(return_value, s, l)
#define RETVAL_EMPTY_STRING() ZVAL_EMPTY_STRING(return_value)
#define RETVAL_RES(r) ZVAL_RES(return_value, r)
#define RETVAL_ARR(r) ZVAL_ARR(return_value, r)
#define RETVAL_OBJ(r) ZVAL_OBJ(return_value, r)
#define RETVAL_ZVAL(zv, copy, dtor) ZVAL_ZVAL(return_value, zv, copy, dtor)
#define RETVAL_FALSE ZVAL_FALSE(return_value)
#define RETVAL_TRUE ZVAL_TRUE(return_value)

#define RETURN_BOOL(b)                                                                                       \
    {                                                                                                        \
        RETVAL_BOOL(b);                                                                                      \
        return;                                                                                              \
    }
#define RETURN_NULL()                                                                                        \
    {                                                                                                        \
        RETVAL_NULL();                                                                                       \
        return;                                                                                              \
    }
#define RETURN_LONG(l)                                                                                       \
    {                                                                                                        \
        RETVAL_LONG(l);                                                                                      \
        return;                                                                                              \
    }
#define RETURN_DOUBLE(d)                                                                                     \
    {                                                                                                        \
        RETVAL_DOUBLE(d);                                                                                    \
        return;                                                                                              \
    }
#define RETURN_STR(s)                                                                                        \
    {                                                                                                        \
        RETVAL_STR(s);                                                                                       \
        return;                                                                                              \
    }
#define RETURN_INTERNED_STR(s)                                                                               \
    {                                                                                                        \
        RETVAL_INTERNED_STR(s);                                                                              \
        return;                                                                                              \
    }
#define RETURN_NEW_STR(s)                                                                                    \
    {                                                                                                        \
        RETVAL_NEW_STR(s);                                                                                   \
        return;                                                                                              \
    }
#define RETURN_STR_COPY(s)                                                                                   \
    {                                                                                                        \
        RETVAL_STR_COPY(s);                                                                                  \
        return;                                                                                              \
    }
#define RETURN_STRING(s)                                                                                     \
    {                                                                                                        \
        RETVAL_STRING(s);                                                                                    \
        return;                                                                                              \
    }
#define RETURN_STRINGL(s, l)                                                                                 \
    {                                                                                                        \
        RETVAL_STRINGL(s, l);                                                                                \
        return;                                                                                              \
    }
#define RETURN_EMPTY_STRING()                                                                                \
    {                                                                                                        \
        RETVAL_EMPTY_STRING();                                                                               \
        return;                                                                                              \
    }
#define RETURN_RES(r)                                                                                        \
    {                                                                                                        \
        RETVAL_RES(r);                                                                                       \
        return;                                                                                              \
    }
#define RETURN_ARR(r)                                                                                        \
    {                                                                                                        \
        RETVAL_ARR(r);                                                                                       \
        return;                                                                                              \
    }
#define RETURN_OBJ(r)                                                                                        \
    {                                                                                                        \
        RETVAL_OBJ(r);                                                                                       \
        return;                                                                                              \
    }
#define RETURN_ZVAL(zv, copy, dtor)                                                                          \
    {                                                                                                        \
        RETVAL_ZVAL(zv, copy, dtor);                                                                         \
        return;                                                                                              \
    }
#define RETURN_FALSE                                                                                         \
    {                                                                                                        \
        RETVAL_FALSE;                                                                                        \
        return;                                                                                              \
    }
#define RETURN_TRUE                                                                                          \
    {                                                                                                        \
        RETVAL_TRUE;                                                                                         \
        return;                                                                                              \
    }

#endif
