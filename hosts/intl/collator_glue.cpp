// The runtime's registration of Collator: object creation and release, a constructor that opens
// an ICU collator for a locale, collator_create, and the method and function tables that reach
// the sorting handlers.
#include "collator_glue.h"

#include <unicode/ucol.h>

#include "collator_handlers.h"
#include "collator_object.h"
#include "intl_handler.h"
#include "intl_module.h"

// Ties the lifetime of an ICU collator to a script object and offers it both as a class and as
// plain functions. The constructor and collator_create share collator_ctor, which parses the
// locale, opens the collator and records a failure; they differ in how they report it, the one by
// an exception, the other by returning null. The other entries of the two tables lead to common
// handlers, which take the collator from the called object or from the first argument.
// Registration sets up the class entry and the handlers before it adds the constants and the
// global functions.
zend_class_entry *Collator_ce_ptr = nullptr;

namespace
{

zend_object_handlers Collator_handlers;

// The object exists before a collator is opened for it, so ucoll stays null until collator_ctor
// succeeds. The property slots follow zo, which therefore has to end the structure.
zend_object *collator_create_object(zend_class_entry *ce)
{
    auto *intern =
        static_cast<Collator_object *>(ecalloc(1, sizeof(Collator_object) + zend_object_properties_size(ce)));
    intl_error_init(&intern->err);
    intern->ucoll = nullptr;
    zend_object_std_init(&intern->zo, ce);
    object_properties_init(&intern->zo, ce);
    intern->zo.handlers = &Collator_handlers;
    return &intern->zo;
}

// A collator that was never opened, or whose opening failed, leaves ucoll null and there is
// nothing to close.
void collator_free_object(zend_object *object)
{
    Collator_object *co = collator_fetch_object(object);
    zend_object_std_dtor(&co->zo);
    if (co->ucoll) {
        ucol_close(co->ucoll);
        co->ucoll = nullptr;
    }
    intl_error_reset(&co->err);
}

// Reads the arguments of the running call, while the object to fill is passed in: the called
// object for the constructor, the fresh return value for collator_create. On FAILURE the object
// stays valid but may have no collator.
int collator_ctor(zend_execute_data *execute_data, zval *object, bool is_constructor)
{
    char *locale = nullptr;
    size_t locale_len = 0;
    intl_error_reset(nullptr);
    // Only the constructor asks for a thrown error on bad arguments; the function form goes on to
    // return null.
    if (zend_parse_parameters_ex(is_constructor ? ZEND_PARSE_PARAMS_THROW : 0, ZEND_NUM_ARGS(), "s", &locale,
                                 &locale_len) == FAILURE) {
        intl_args_failed("collator_create: unable to parse input params");
        return FAILURE;
    }
    if (intl_check_locale_len(locale_len) != 0) {
        return FAILURE;
    }
    Collator_object *co = Z_INTL_COLLATOR_P(object);
    // ICU calls do nothing when the status they are given already holds a failure, so the record
    // has to be reset before its code is passed to ucol_open.
    intl_error_reset(&co->err);
    // A script can call __construct again on the same object; the earlier collator is closed so
    // that it does not leak. The pointer is overwritten at once by the next call's result.
    if (co->ucoll) {
        ucol_close(co->ucoll);
    }
    // An empty locale selects the default locale.
    co->ucoll = ucol_open(locale_len ? locale : intl_locale_get_default(), &co->err.code);
    if (intl_status_failed(&co->err, "collator_create: unable to open ICU collator")) {
        if (co->ucoll) {
            ucol_close(co->ucoll);
            co->ucoll = nullptr;
        }
        return FAILURE;
    }
    return SUCCESS;
}

PHP_FUNCTION(collator_create)
{
    object_init_ex(return_value, Collator_ce_ptr);
    if (collator_ctor(execute_data, return_value, false) == FAILURE) {
        // Destroying the return value frees the half-built object through collator_free_object,
        // before null takes its place.
        zval_ptr_dtor(return_value);
        RETURN_NULL();
    }
}

PHP_METHOD(Collator, __construct)
{
    zend_error_handling error_handling;
    // While this is in force, warnings raised during construction become IntlException. The
    // previous handling has to be restored on leaving, so there is no early return in between.
    zend_replace_error_handling(EH_THROW, IntlException_ce_ptr, &error_handling);
    // The general exception is thrown only when none is pending, which keeps a more specific one
    // from being covered.
    if (collator_ctor(execute_data, getThis(), true) == FAILURE && !EG(exception)) {
        zend_throw_exception(IntlException_ce_ptr, "Constructor failed", 0);
    }
    zend_restore_error_handling(&error_handling);
}

// The error accessors, as every intl class has them: the object's record, also when the
// collator was never constructed.
PHP_FUNCTION(collator_get_error_code)
{
    zval *object = nullptr;
    intl_error_reset(nullptr);
    // With a called object, "O" is filled from it; otherwise it takes the first argument. This
    // lets one handler serve both getErrorCode() and collator_get_error_code($coll).
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O", &object, Collator_ce_ptr) == FAILURE) {
        intl_args_failed("collator_get_error_code: unable to parse input params");
        RETURN_FALSE;
    }
    RETURN_LONG(intl_error_get_code(&Z_INTL_COLLATOR_P(object)->err));
}

PHP_FUNCTION(collator_get_error_message)
{
    zval *object = nullptr;
    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O", &object, Collator_ce_ptr) == FAILURE) {
        intl_args_failed("collator_get_error_message: unable to parse input params");
        RETURN_FALSE;
    }
    // RETURN_STR passes on the string reference it receives without adding one.
    RETURN_STR(intl_error_get_message(&Z_INTL_COLLATOR_P(object)->err));
}

// The last number is the count of required arguments. The function forms take the collator first
// and so need one more than the methods: sort requires 1, collator_sort 2. A leading 1 in an
// argument entry means by reference, which the array needs to be sorted in place.
ZEND_BEGIN_ARG_INFO_EX(arginfo_none, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_fn_collator, 0, 0, 1)
ZEND_ARG_INFO(0, coll)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_locale, 0, 0, 1)
ZEND_ARG_INFO(0, locale)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_sort, 0, 0, 1)
ZEND_ARG_INFO(1, arr)
ZEND_ARG_INFO(0, sort_flags)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_string, 0, 0, 1)
ZEND_ARG_INFO(0, string)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_fn_sort, 0, 0, 2)
ZEND_ARG_INFO(0, coll)
ZEND_ARG_INFO(1, arr)
ZEND_ARG_INFO(0, sort_flags)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_fn_string, 0, 0, 2)
ZEND_ARG_INFO(0, coll)
ZEND_ARG_INFO(0, string)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry Collator_methods[] = {
    PHP_ME(Collator, __construct, arginfo_locale, ZEND_ACC_PUBLIC | ZEND_ACC_CTOR)
    ZEND_FENTRY(create, ZEND_FN(collator_create), arginfo_locale, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    PHP_NAMED_FE(sort, ZEND_FN(collator_sort), arginfo_sort)
    PHP_NAMED_FE(asort, ZEND_FN(collator_asort), arginfo_sort)
    PHP_NAMED_FE(sortWithSortKeys, ZEND_FN(collator_sort_with_sort_keys), arginfo_sort)
    PHP_NAMED_FE(getSortKey, ZEND_FN(collator_get_sort_key), arginfo_string)
    PHP_NAMED_FE(getErrorCode, ZEND_FN(collator_get_error_code), arginfo_none)
    PHP_NAMED_FE(getErrorMessage, ZEND_FN(collator_get_error_message), arginfo_none)
    PHP_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry collator_functions[] = {
    PHP_FE(collator_create, arginfo_locale)
    PHP_FE(collator_sort, arginfo_fn_sort)
    PHP_FE(collator_asort, arginfo_fn_sort)
    PHP_FE(collator_sort_with_sort_keys, arginfo_fn_sort)
    PHP_FE(collator_get_sort_key, arginfo_fn_string)
    PHP_FE(collator_get_error_code, arginfo_fn_collator)
    PHP_FE(collator_get_error_message, arginfo_fn_collator)
    PHP_FE_END
};
// clang-format on

} // namespace

void intl_register_collator_class(void)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "Collator", Collator_methods);
    ce.create_object = collator_create_object;
    Collator_ce_ptr = zend_register_internal_class(&ce);

    // The copy comes before the overrides, which it would otherwise wipe out. Cloning is switched
    // off, so two objects cannot end up closing the same collator.
    memcpy(&Collator_handlers, zend_get_std_object_handlers(), sizeof Collator_handlers);
    Collator_handlers.offset = XtOffsetOf(Collator_object, zo);
    Collator_handlers.free_obj = collator_free_object;
    Collator_handlers.clone_obj = nullptr;

    // The number after each name is its length without the terminating null, 12 for
    // "SORT_REGULAR", and has to change with the name; the last number is the constant's value.
    zend_declare_class_constant_long(Collator_ce_ptr, "SORT_REGULAR", 12, 0);
    zend_declare_class_constant_long(Collator_ce_ptr, "SORT_STRING", 11, 1);
    zend_declare_class_constant_long(Collator_ce_ptr, "SORT_NUMERIC", 12, 2);
    zend_register_functions(nullptr, collator_functions, nullptr, MODULE_PERSISTENT);
}
