// The engine's built-in classes: stdClass, the iteration, array-access, countable and
// serializable interfaces with the iterator over Iterator and IteratorAggregate
// methods, and the exception hierarchy with the routines that throw.
#include "php.h"

extern "C" {
// Fills these class entries at startup and supplies the behaviour behind them.
// zend_register_builtin_classes has to run first, since the throwing and iterating code compares
// classes against these globals. A throw goes through zend_throw_exception, which builds the
// object, to zend_throw_exception_internal, which stores it in EG(exception) and chains what was
// pending there. Iteration starts in zend_user_it_get_new_iterator, which either hands over to the
// object that getIterator() returned or wraps the object in a user_iterator whose function table
// calls the class's own methods.
zend_class_entry *zend_standard_class_def;
zend_class_entry *zend_ce_throwable;
ZEND_API zend_class_entry *zend_ce_exception;
ZEND_API zend_class_entry *zend_ce_error_exception;
ZEND_API zend_class_entry *zend_ce_error;
zend_class_entry *zend_ce_type_error;
zend_class_entry *zend_ce_argument_count_error;
ZEND_API zend_class_entry *zend_ce_traversable;
zend_class_entry *zend_ce_aggregate;
ZEND_API zend_class_entry *zend_ce_iterator;
ZEND_API zend_class_entry *zend_ce_arrayaccess;
zend_class_entry *zend_ce_serializable;
ZEND_API zend_class_entry *zend_ce_countable;
}

namespace
{

zend_class_entry *base_of(zend_class_entry *ce)
{
    return instanceof_function(ce, zend_ce_exception) ? zend_ce_exception : zend_ce_error;
}

zval *exception_property(zval *object, const char *name, size_t len)
{
    zval rv{};
    return zend_read_property(base_of(Z_OBJCE_P(object)), object, name, len, 1, &rv);
}

ZEND_METHOD(Exception, __construct)
{
    zend_string *message = nullptr;
    zend_long code = 0;
    zval *previous = nullptr;
    if (zend_parse_parameters_ex(ZEND_PARSE_PARAMS_THROW, ZEND_NUM_ARGS(), "|SlO!", &message, &code,
                                 &previous, zend_ce_throwable) == FAILURE) {
        return;
    }
    zend_class_entry *base = base_of(Z_OBJCE(EX(This)));
    if (message) {
        zend_update_property_str(base, &EX(This), "message", 7, message);
    }
    if (code) {
        zend_update_property_long(base, &EX(This), "code", 4, code);
    }
    if (previous) {
        zend_update_property(base, &EX(This), "previous", 8, previous);
    }
}

ZEND_METHOD(Exception, getMessage)
{
    RETURN_ZVAL(exception_property(&EX(This), "message", 7), 1, 0);
}

ZEND_METHOD(Exception, getCode)
{
    RETURN_ZVAL(exception_property(&EX(This), "code", 4), 1, 0);
}

ZEND_METHOD(Exception, getPrevious)
{
    RETURN_ZVAL(exception_property(&EX(This), "previous", 8), 1, 0);
}

ZEND_BEGIN_ARG_INFO_EX(arginfo_exception___construct, 0, 0, 0)
ZEND_ARG_INFO(0, message)
ZEND_ARG_INFO(0, code)
ZEND_ARG_INFO(0, previous)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_none, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_offset, 0, 0, 1)
ZEND_ARG_INFO(0, offset)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_offset_value, 0, 0, 2)
ZEND_ARG_INFO(0, offset)
ZEND_ARG_INFO(0, value)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_serialized, 0, 0, 1)
ZEND_ARG_INFO(0, serialized)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry exception_functions[] = {
    ZEND_ME(Exception, __construct, arginfo_exception___construct, ZEND_ACC_PUBLIC)
    ZEND_ME(Exception, getMessage, arginfo_none, ZEND_ACC_PUBLIC | ZEND_ACC_FINAL)
    ZEND_ME(Exception, getCode, arginfo_none, ZEND_ACC_PUBLIC | ZEND_ACC_FINAL)
    ZEND_ME(Exception, getPrevious, arginfo_none, ZEND_ACC_PUBLIC | ZEND_ACC_FINAL)
    ZEND_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry iterator_functions[] = {
    ZEND_ABSTRACT_ME(iterator, current, arginfo_none)
    ZEND_ABSTRACT_ME(iterator, next, arginfo_none)
    ZEND_ABSTRACT_ME(iterator, key, arginfo_none)
    ZEND_ABSTRACT_ME(iterator, valid, arginfo_none)
    ZEND_ABSTRACT_ME(iterator, rewind, arginfo_none)
    ZEND_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry aggregate_functions[] = {
    ZEND_ABSTRACT_ME(iterator, getIterator, arginfo_none)
    ZEND_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry arrayaccess_functions[] = {
    ZEND_ABSTRACT_ME(arrayaccess, offsetExists, arginfo_offset)
    ZEND_ABSTRACT_ME(arrayaccess, offsetGet, arginfo_offset)
    ZEND_ABSTRACT_ME(arrayaccess, offsetSet, arginfo_offset_value)
    ZEND_ABSTRACT_ME(arrayaccess, offsetUnset, arginfo_offset)
    ZEND_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry countable_functions[] = {
    ZEND_ABSTRACT_ME(countable, count, arginfo_none)
    ZEND_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry serializable_functions[] = {
    ZEND_ABSTRACT_ME(serializable, serialize, arginfo_none)
    ZEND_ABSTRACT_ME(serializable, unserialize, arginfo_serialized)
    ZEND_FE_END
};
// clang-format on

// The iterator over a class's own Iterator methods.
struct user_iterator {
    zend_object_iterator it;
    zend_class_entry *ce;
    zval value;
};

zval *call_iterator_method(zend_object_iterator *iter, const char *name, size_t len, zval *rv)
{
    return zend_call_method(&iter->data, nullptr, nullptr, name, len, rv, 0, nullptr, nullptr);
}

void user_it_invalidate_current(zend_object_iterator *iter)
{
    auto *ui = reinterpret_cast<user_iterator *>(iter);
    zval_ptr_dtor(&ui->value);
    ZVAL_UNDEF(&ui->value);
}

void user_it_dtor(zend_object_iterator *iter)
{
    user_it_invalidate_current(iter);
    zval_ptr_dtor(&iter->data);
}

int user_it_valid(zend_object_iterator *iter)
{
    zval rv{};
    if (!call_iterator_method(iter, "valid", 5, &rv)) {
        return FAILURE;
    }
    int result = zend_is_true(&rv) ? SUCCESS : FAILURE;
    zval_ptr_dtor(&rv);
    return result;
}

zval *user_it_get_current_data(zend_object_iterator *iter)
{
    auto *ui = reinterpret_cast<user_iterator *>(iter);
    if (Z_ISUNDEF(ui->value)) {
        call_iterator_method(iter, "current", 7, &ui->value);
    }
    return &ui->value;
}

void user_it_get_current_key(zend_object_iterator *iter, zval *key)
{
    if (!call_iterator_method(iter, "key", 3, key)) {
        ZVAL_NULL(key);
    }
}

void user_it_move_forward(zend_object_iterator *iter)
{
    user_it_invalidate_current(iter);
    zval rv{};
    if (call_iterator_method(iter, "next", 4, &rv)) {
        zval_ptr_dtor(&rv);
    }
}

void user_it_rewind(zend_object_iterator *iter)
{
    user_it_invalidate_current(iter);
    zval rv{};
    if (call_iterator_method(iter, "rewind", 6, &rv)) {
        zval_ptr_dtor(&rv);
    }
}

// clang-format off
const zend_object_iterator_funcs user_it_funcs = {
    user_it_dtor, user_it_valid, user_it_get_current_data, user_it_get_current_key,
    user_it_move_forward, user_it_rewind, user_it_invalidate_current,
};
// clang-format on

int implement_iterator(zend_class_entry *, zend_class_entry *class_type)
{
    if (!class_type->get_iterator) {
        class_type->get_iterator = zend_user_it_get_new_iterator;
    }
    return SUCCESS;
}

zend_class_entry *register_interface(const char *name, const zend_function_entry *functions)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY_EX(ce, name, strlen(name), functions);
    return zend_register_internal_interface(&ce);
}

zend_class_entry *register_throwable(const char *name, zend_class_entry *parent)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY_EX(ce, name, strlen(name), parent ? nullptr : exception_functions);
    zend_class_entry *registered = zend_register_internal_class_ex(&ce, parent);
    if (!parent) {
        zend_declare_property_string(registered, "message", 7, "", ZEND_ACC_PROTECTED);
        zend_declare_property_long(registered, "code", 4, 0, ZEND_ACC_PROTECTED);
        zend_declare_property_string(registered, "file", 4, "", ZEND_ACC_PROTECTED);
        zend_declare_property_long(registered, "line", 4, 0, ZEND_ACC_PROTECTED);
        zend_declare_property_null(registered, "previous", 8, ZEND_ACC_PRIVATE);
        zend_class_implements(registered, 1, zend_ce_throwable);
    }
    return registered;
}

} // namespace

extern "C" {

zend_object_iterator *zend_user_it_get_new_iterator(zend_class_entry *ce, zval *object, int by_ref)
{
    if (instanceof_function(ce, zend_ce_aggregate)) {
        zval inner{};
        if (!zend_call_method(object, nullptr, nullptr, "getiterator", 11, &inner, 0, nullptr, nullptr) ||
            Z_TYPE(inner) != IS_OBJECT || !instanceof_function(Z_OBJCE(inner), zend_ce_traversable) ||
            !Z_OBJCE(inner)->get_iterator) {
            if (!EG(exception)) {
                zend_throw_exception_ex(nullptr, 0,
                                        "Objects returned by %s::getIterator() must be traversable or "
                                        "implement interface Iterator",
                                        ZSTR_VAL(ce->name));
            }
            zval_ptr_dtor(&inner);
            return nullptr;
        }
        zend_object_iterator *it = Z_OBJCE(inner)->get_iterator(Z_OBJCE(inner), &inner, by_ref);
        zval_ptr_dtor(&inner);
        return it;
    }
    if (by_ref) {
        zend_throw_error(nullptr, "An iterator cannot be used with foreach by reference");
        return nullptr;
    }
    auto *ui = static_cast<user_iterator *>(emalloc(sizeof(user_iterator)));
    zend_iterator_init(&ui->it);
    ZVAL_COPY(&ui->it.data, object);
    ui->it.funcs = &user_it_funcs;
    ui->it.index = 0;
    ui->ce = ce;
    ZVAL_UNDEF(&ui->value);
    return &ui->it;
}

void zend_register_builtin_classes(void)
{
    zend_class_entry std;
    INIT_CLASS_ENTRY(std, "stdClass", nullptr);
    zend_standard_class_def = zend_register_internal_class(&std);

    zend_ce_traversable = register_interface("Traversable", nullptr);
    zend_ce_iterator = register_interface("Iterator", iterator_functions);
    zend_class_implements(zend_ce_iterator, 1, zend_ce_traversable);
    zend_ce_iterator->interface_gets_implemented = implement_iterator;
    zend_ce_aggregate = register_interface("IteratorAggregate", aggregate_functions);
    zend_class_implements(zend_ce_aggregate, 1, zend_ce_traversable);
    zend_ce_aggregate->interface_gets_implemented = implement_iterator;
    zend_ce_arrayaccess = register_interface("ArrayAccess", arrayaccess_functions);
    zend_ce_countable = register_interface("Countable", countable_functions);
    zend_ce_serializable = register_interface("Serializable", serializable_functions);

    zend_ce_throwable = register_interface("Throwable", nullptr);
    zend_ce_exception = register_throwable("Exception", nullptr);
    zend_ce_error_exception = register_throwable("ErrorException", zend_ce_exception);
    zend_declare_property_long(zend_ce_error_exception, "severity", 8, E_ERROR, ZEND_ACC_PROTECTED);
    zend_ce_error = register_throwable("Error", nullptr);
    zend_ce_type_error = register_throwable("TypeError", zend_ce_error);
    zend_ce_argument_count_error = register_throwable("ArgumentCountError", zend_ce_type_error);
}

void zend_throw_exception_internal(zval *exception)
{
    zend_object *previous = EG(exception);
    if (previous && exception) {
        // The pending exception becomes the previous of the deepest one in the new chain.
        zval *deepest = exception;
        zval prev_value{};
        for (int guard = 0; guard < 64; guard++) {
            zval rv{};
            zval *p = zend_read_property(base_of(Z_OBJCE_P(deepest)), deepest, "previous", 8, 1, &rv);
            if (Z_TYPE_P(p) != IS_OBJECT) {
                break;
            }
            deepest = p;
        }
        ZVAL_OBJ(&prev_value, previous);
        zend_update_property(base_of(Z_OBJCE_P(deepest)), deepest, "previous", 8, &prev_value);
        OBJ_RELEASE(previous);
    }
    EG(exception) = exception ? Z_OBJ_P(exception) : nullptr;
}

ZEND_API zend_object *zend_throw_exception(zend_class_entry *exception_ce, const char *message,
                                           zend_long code)
{
    if (!exception_ce) {
        exception_ce = zend_ce_exception;
    }
    zval ex;
    object_init_ex(&ex, exception_ce);
    zend_class_entry *base = base_of(exception_ce);
    if (message) {
        zend_update_property_string(base, &ex, "message", 7, message);
    }
    if (code) {
        zend_update_property_long(base, &ex, "code", 4, code);
    }
    zend_throw_exception_internal(&ex);
    return Z_OBJ(ex);
}

ZEND_API zend_object *zend_throw_exception_ex(zend_class_entry *exception_ce, zend_long code,
                                              const char *format, ...)
{
    va_list args;
    va_start(args, format);
    zend_string *message = zend_vstrpprintf(0, format, args);
    va_end(args);
    zend_object *obj = zend_throw_exception(exception_ce, ZSTR_VAL(message), code);
    zend_string_release(message);
    return obj;
}

zend_object *zend_throw_error_exception(zend_class_entry *exception_ce, const char *message, zend_long code,
                                        int severity)
{
    zend_object *obj = zend_throw_exception(exception_ce, message, code);
    if (exception_ce && instanceof_function(exception_ce, zend_ce_error_exception)) {
        zval ex;
        ZVAL_OBJ(&ex, obj);
        zend_update_property_long(zend_ce_error_exception, &ex, "severity", 8, severity);
    }
    return obj;
}

ZEND_API void zend_throw_error(zend_class_entry *exception_ce, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    zend_string *message = zend_vstrpprintf(0, format, args);
    va_end(args);
    zend_throw_exception(exception_ce ? exception_ce : zend_ce_error, ZSTR_VAL(message), 0);
    zend_string_release(message);
}

ZEND_API void zend_clear_exception(void)
{
    if (EG(exception)) {
        zend_object *ex = EG(exception);
        EG(exception) = nullptr;
        OBJ_RELEASE(ex);
    }
}

} // extern "C"
