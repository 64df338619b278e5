/* Functions, classes and call frames: what a registered function, method and class
 * looks like to the engine, and the frame a handler receives. */
#ifndef ZEND_COMPILE_H
#define ZEND_COMPILE_H

#include "zend_hash.h"
#include "zend_iterators.h"

/* The values of the type byte in functions and of type in class entries, kept apart so that code
   can tell internal ones from those written in script. */
#define ZEND_INTERNAL_FUNCTION 1
#define ZEND_USER_FUNCTION 2
#define ZEND_INTERNAL_CLASS 1
#define ZEND_USER_CLASS 2

/* One bit per property, so a declaration combines them with |. The same set serves methods,
   properties and classes, though not every bit makes sense for each. */
#define ZEND_ACC_STATIC 0x01
#define ZEND_ACC_ABSTRACT 0x02
#define ZEND_ACC_FINAL 0x04
#define ZEND_ACC_IMPLEMENTED_ABSTRACT 0x08
/* The implicit bit marks a class that is abstract because it has an abstract method, the explicit
   one a class declared so. */
#define ZEND_ACC_IMPLICIT_ABSTRACT_CLASS 0x10
#define ZEND_ACC_EXPLICIT_ABSTRACT_CLASS 0x20
#define ZEND_ACC_INTERFACE 0x40
#define ZEND_ACC_TRAIT 0x80
#define ZEND_ACC_PUBLIC 0x100
#define ZEND_ACC_PROTECTED 0x200
#define ZEND_ACC_PRIVATE 0x400
/* Isolates the visibility bits, 0x700, before a comparison: a private static member has 0x401, and
   0x401 & 0x700 leaves 0x400, ZEND_ACC_PRIVATE. */
#define ZEND_ACC_PPP_MASK (ZEND_ACC_PUBLIC | ZEND_ACC_PROTECTED | ZEND_ACC_PRIVATE)
#define ZEND_ACC_CHANGED 0x800
#define ZEND_ACC_IMPLICIT_PUBLIC 0x1000
#define ZEND_ACC_CTOR 0x2000
#define ZEND_ACC_DTOR 0x4000
#define ZEND_ACC_CLONE 0x8000
#define ZEND_ACC_USE_GUARDS 0x800000
#define ZEND_ACC_CONSTANTS_UPDATED 0x100000
#define ZEND_ACC_ALLOW_STATIC 0x10000
#define ZEND_ACC_DEPRECATED 0x40000
#define ZEND_ACC_HAS_RETURN_TYPE 0x40000000
#define ZEND_ACC_RETURN_REFERENCE 0x4000000
#define ZEND_ACC_VARIADIC 0x1000000

#define ZEND_RETURN_VALUE 0
#define ZEND_RETURN_REFERENCE 1
#define ZEND_SEND_BY_VAL 0
#define ZEND_SEND_BY_REF 1
/* Takes a reference when the argument is something that can be referenced and falls back to a
   value otherwise, where ZEND_SEND_BY_REF would reject it. */
#define ZEND_SEND_PREFER_REF 2

typedef struct _zend_internal_arg_info {
    const char *name;
    const char *class_name;
    zend_uchar type_hint;
    zend_uchar pass_by_reference;
    zend_bool allow_null;
    zend_bool is_variadic;
} zend_internal_arg_info;

/* The first row of an argument table: the number of required arguments in `name`. */
typedef struct _zend_internal_function_info {
    zend_uintptr_t required_num_args;
    const char *class_name;
    zend_uchar type_hint;
    zend_bool return_reference;
    zend_bool allow_null;
    zend_bool _is_variadic;
} zend_internal_function_info;

typedef struct _zend_arg_info zend_arg_info;

/* The two names are part of the contract: EX, ZEND_NUM_ARGS and getThis refer to execute_data, and
   the RETVAL_* and RETURN_* macros to return_value. A handler that renames them cannot use those
   macros. */
#define INTERNAL_FUNCTION_PARAMETERS zend_execute_data *execute_data, zval *return_value
#define INTERNAL_FUNCTION_PARAM_PASSTHRU execute_data, return_value

typedef void (*zif_handler)(INTERNAL_FUNCTION_PARAMETERS);

typedef struct _zend_internal_function {
    zend_uchar type;
    zend_uchar arg_flags[3];
    uint32_t fn_flags;
    zend_string *function_name;
    zend_class_entry *scope;
    zend_function *prototype;
    uint32_t num_args;
    uint32_t required_num_args;
    zend_internal_arg_info *arg_info;
    zif_handler handler;
    struct _zend_module_entry *module;
    void *reserved[6];
} zend_internal_function;

union _zend_function {
    zend_uchar type;
    uint32_t quick_arg_flags;
    struct {
        zend_uchar type;
        zend_uchar arg_flags[3];
        uint32_t fn_flags;
        zend_string *function_name;
        zend_class_entry *scope;
        zend_function *prototype;
        uint32_t num_args;
        uint32_t required_num_args;
        zend_internal_arg_info *arg_info;
    } common;
    zend_internal_function internal_function;
};

typedef struct _zend_property_info {
    uint32_t offset;
    uint32_t flags;
    zend_string *name;
    zend_string *doc_comment;
    zend_class_entry *ce;
} zend_property_info;

typedef struct _zend_class_constant {
    zval value;
    zend_string *doc_comment;
    zend_class_entry *ce;
} zend_class_constant;

typedef struct _zend_function_entry {
    const char *fname;
    zif_handler handler;
    const struct _zend_internal_arg_info *arg_info;
    uint32_t num_args;
    uint32_t flags;
} zend_function_entry;

struct _zend_class_entry {
    char type;
    zend_string *name;
    struct _zend_class_entry *parent;
    int refcount;
    uint32_t ce_flags;
    int default_properties_count;
    int default_static_members_count;
    zval *default_properties_table;
    zval *default_static_members_table;
    zval *static_members_table;
    HashTable function_table;
    HashTable properties_info;
    HashTable constants_table;

    union _zend_function *constructor;
    union _zend_function *destructor;
    union _zend_function *clone;
    union _zend_function *__get;
    union _zend_function *__set;
    union _zend_function *__unset;
    union _zend_function *__isset;
    union _zend_function *__call;
    union _zend_function *__callstatic;
    union _zend_function *__tostring;
    union _zend_function *__debugInfo;
    union _zend_function *serialize_func;
    union _zend_function *unserialize_func;

    zend_class_iterator_funcs iterator_funcs;

    zend_object *(*create_object)(zend_class_entry *class_type);
    zend_object_iterator *(*get_iterator)(zend_class_entry *ce, zval *object, int by_ref);
    int (*interface_gets_implemented)(zend_class_entry *iface, zend_class_entry *class_type);
    union _zend_function *(*get_static_method)(zend_class_entry *ce, zend_string *method);

    int (*serialize)(zval *object, unsigned char **buffer, size_t *buf_len, void *data);
    int (*unserialize)(zval *object, zend_class_entry *ce, const unsigned char *buf, size_t buf_len,
                       void *data);

    uint32_t num_interfaces;
    uint32_t num_traits;
    zend_class_entry **interfaces;

    union {
        struct {
            const struct _zend_function_entry *builtin_functions;
            struct _zend_module_entry *module;
        } internal;
    } info;
};

/* A call frame: the called function, the object (or the class of a static call) and
 * the arguments, which follow in their own array. */
struct _zend_execute_data {
    const void *opline;
    zend_execute_data *call;
    zval *return_value;
    zend_function *func;
    zval This;
    zend_class_entry *called_scope;
    zend_execute_data *prev_execute_data;
    zend_array *symbol_table;
    zval *args;
};

#define EX(element) ((execute_data)->element)
#define EX_NUM_ARGS() (EX(This).u2.num_args)
#define ZEND_CALL_NUM_ARGS(call) ((call)->This.u2.num_args)
#define ZEND_CALL_ARG(call, n) (&(call)->args[(int)(n)-1])
#define EX_VAR_NUM(n) ZEND_CALL_ARG(execute_data, (n) + 1)
#define ZEND_NUM_ARGS() EX_NUM_ARGS()
#define getThis() ((Z_TYPE(EX(This)) == IS_OBJECT) ? &EX(This) : NULL)
#define ZEND_THIS (&EX(This))

#define ZEND_ARG_USES_STRICT_TYPES() 0
#define ZEND_RET_USES_STRICT_TYPES() 0

#define ZEND_FN(name) zif_##name
#define ZEND_MN(name) zim_##name
#define ZEND_NAMED_FUNCTION(name) void ZEND_FASTCALL name(INTERNAL_FUNCTION_PARAMETERS)
#define ZEND_FUNCTION(name) ZEND_NAMED_FUNCTION(ZEND_FN(name))
#define ZEND_METHOD(classname, name) ZEND_NAMED_FUNCTION(ZEND_MN(classname##_##name))

#define ZEND_FENTRY(zend_name, name, arg_info, flags)                                                        \
    {#zend_name, name, arg_info, (uint32_t)(sizeof(arg_info) / sizeof(struct _zend_internal_arg_info) - 1),  \
     flags},
#define ZEND_RAW_FENTRY(zend_name, name, arg_info, flags)                                                    \
    {zend_name, name, arg_info, (uint32_t)(sizeof(arg_info) / sizeof(struct _zend_internal_arg_info) - 1),   \
     flags},
#define ZEND_RAW_NAMED_FE(zend_name, name, arg_info) ZEND_RAW_FENTRY(#zend_name, name, arg_info, 0)
#define ZEND_NAMED_FE(zend_name, name, arg_info) ZEND_FENTRY(zend_name, name, arg_info, 0)
#define ZEND_FE(name, arg_info) ZEND_FENTRY(name, ZEND_FN(name), arg_info, 0)
#define ZEND_DEP_FE(name, arg_info) ZEND_FENTRY(name, ZEND_FN(name), arg_info, ZEND_ACC_DEPRECATED)
#define ZEND_FALIAS(name, alias, arg_info) ZEND_FENTRY(name, ZEND_FN(alias), arg_info, 0)
#define ZEND_ME(classname, name, arg_info, flags)                                                            \
    ZEND_FENTRY(name, ZEND_MN(classname##_##name), arg_info, flags)
#define ZEND_ABSTRACT_ME(classname, name, arg_info)                                                          \
    ZEND_FENTRY(name, NULL, arg_info, ZEND_ACC_PUBLIC | ZEND_ACC_ABSTRACT)
#define ZEND_MALIAS(classname, name, alias, arg_info, flags)                                                 \
    ZEND_FENTRY(name, ZEND_MN(classname##_##alias), arg_info, flags)
#define ZEND_ME_MAPPING(name, func_name, arg_types, flags)                                                   \
    ZEND_NAMED_ME(name, ZEND_FN(func_name), arg_types, flags)
#define ZEND_NAMED_ME(zend_name, name, arg_info, flags) ZEND_FENTRY(zend_name, name, arg_info, flags)
#define ZEND_FE_END                                                                                          \
    {                                                                                                        \
        NULL, NULL, NULL, 0, 0                                                                               \
    }

#define ZEND_ARG_INFO(pass_by_ref, name) {#name, NULL, 0, pass_by_ref, 0, 0},
#define ZEND_ARG_PASS_INFO(pass_by_ref) {NULL, NULL, 0, pass_by_ref, 0, 0},
#define ZEND_ARG_OBJ_INFO(pass_by_ref, name, classname, allow_null)                                          \
    {#name, #classname, IS_OBJECT, pass_by_ref, allow_null, 0},
#define ZEND_ARG_ARRAY_INFO(pass_by_ref, name, allow_null)                                                   \
    {#name, NULL, IS_ARRAY, pass_by_ref, allow_null, 0},
#define ZEND_ARG_CALLABLE_INFO(pass_by_ref, name, allow_null)                                                \
    {#name, NULL, IS_CALLABLE, pass_by_ref, allow_null, 0},
#define ZEND_ARG_TYPE_INFO(pass_by_ref, name, type_hint, allow_null)                                         \
    {#name, NULL, type_hint, pass_by_ref, allow_null, 0},
#define ZEND_ARG_VARIADIC_INFO(pass_by_ref, name) {#name, NULL, 0, pass_by_ref, 0, 1},
#define ZEND_BEGIN_ARG_INFO_EX(name, _unused, return_reference, required_num_args)                           \
    static const zend_internal_arg_info name[] = {                                                           \
        {(const char *)(zend_uintptr_t)(required_num_args), NULL, 0, return_reference, 0, 0},
#define ZEND_BEGIN_ARG_INFO(name, _unused) ZEND_BEGIN_ARG_INFO_EX(name, 0, ZEND_RETURN_VALUE, -1)
#define ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(name, return_reference, required_num_args, type, allow_null) \
    static const zend_internal_arg_info name[] = {                                                           \
        {(const char *)(zend_uintptr_t)(required_num_args), NULL, type, return_reference, allow_null, 0},
#define ZEND_END_ARG_INFO()                                                                                  \
    }                                                                                                        \
    ;

#define INIT_CLASS_ENTRY(class_container, class_name, functions)                                             \
    INIT_CLASS_ENTRY_EX(class_container, class_name, sizeof(class_name) - 1, functions)
#define INIT_CLASS_ENTRY_EX(class_container, class_name, class_name_len, functions)                          \
    do {                                                                                                     \
        memset(&(class_container), 0, sizeof(zend_class_entry));                                             \
        (class_container).name = zend_string_init_interned((class_name), (class_name_len), 1);               \
        (class_container).info.internal.builtin_functions = (functions);                                     \
    } while (0)
#define INIT_NS_CLASS_ENTRY(class_container, ns, class_name, functions)                                      \
    INIT_CLASS_ENTRY(class_container, ns "\\" class_name, functions)

#endif
