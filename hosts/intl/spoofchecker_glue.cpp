// The runtime's registration of Spoofchecker: object creation and release, the constructor that
// opens ICU's spoof checker with ICU's default checks, the check constants and the method table.
#include "spoofchecker_glue.h"

#include <unicode/uspoof.h>

#include <cstring>

#include "intl_handler.h"
#include "intl_module.h"
#include "spoofchecker_object.h"

// Construction opens the checker and release closes it, with the object's error record taking
// ICU's status directly. Creation leaves the checker null, so an object whose constructor was
// never run, or failed, can still be asked for its error and released. The registration ties these
// hooks to the class and must run before a script creates an object. The method table also names
// the checking and setting methods, whose bodies are not among the ones defined here.
zend_class_entry *Spoofchecker_ce_ptr = nullptr;

namespace
{

zend_object_handlers Spoofchecker_handlers;

zend_object *spoofchecker_create_object(zend_class_entry *ce)
{
    // Zeroed, and sized for the class actually created, so declared properties of a subclass fit
    // behind the engine object.
    auto *intern = static_cast<Spoofchecker_object *>(
        ecalloc(1, sizeof(Spoofchecker_object) + zend_object_properties_size(ce)));
    intl_error_init(&intern->err);
    intern->uspoof = nullptr;
    zend_object_std_init(&intern->zo, ce);
    object_properties_init(&intern->zo, ce);
    intern->zo.handlers = &Spoofchecker_handlers;
    return &intern->zo;
}

void spoofchecker_free_object(zend_object *object)
{
    Spoofchecker_object *co = spoofchecker_fetch_object(object);
    zend_object_std_dtor(&co->zo);
    // A null checker is normal here, for an object that was never constructed or whose constructor
    // failed.
    if (co->uspoof) {
        uspoof_close(co->uspoof);
        co->uspoof = nullptr;
    }
    intl_error_reset(&co->err);
}

PHP_METHOD(Spoofchecker, __construct)
{
    zend_error_handling error_handling;
    // Until the restore at the end, warnings such as the one for surplus arguments are thrown as
    // IntlException. Every path has to reach that restore, which is why the failures below nest
    // instead of returning early.
    zend_replace_error_handling(EH_THROW, IntlException_ce_ptr, &error_handling);
    if (zend_parse_parameters_none() == SUCCESS) {
        Spoofchecker_object *co = Z_INTL_SPOOFCHECKER_P(getThis());
        // uspoof_open takes this record's code as its status, and ICU functions do nothing when
        // the status already holds a failure, so an old error has to be cleared first.
        intl_error_reset(&co->err);
        // A script can call the constructor again on a live object; the earlier checker is closed
        // before its pointer is overwritten.
        if (co->uspoof) {
            uspoof_close(co->uspoof);
        }
        co->uspoof = uspoof_open(&co->err.code);
        if (U_FAILURE(co->err.code)) {
            if (co->uspoof) {
                uspoof_close(co->uspoof);
                // Nulled so that the release function does not close it a second time.
                co->uspoof = nullptr;
            }
            intl_errors_set_code(&co->err, co->err.code);
            zend_throw_exception(IntlException_ce_ptr, "Constructor failed", 0);
        }
    }
    zend_restore_error_handling(&error_handling);
}

// The error accessors, as every intl class has them: the object's record, also when the
// checker was never constructed.
PHP_METHOD(Spoofchecker, getErrorCode)
{
    // Only the record addressed by null is reset. Resetting the object's own would erase the code
    // this method is about to return.
    intl_error_reset(nullptr);
    if (zend_parse_parameters_none() == FAILURE) {
        intl_args_failed("Spoofchecker::getErrorCode: unable to parse input params");
        RETURN_FALSE;
    }
    RETURN_LONG(intl_error_get_code(&Z_INTL_SPOOFCHECKER_P(getThis())->err));
}

PHP_METHOD(Spoofchecker, getErrorMessage)
{
    intl_error_reset(nullptr);
    if (zend_parse_parameters_none() == FAILURE) {
        intl_args_failed("Spoofchecker::getErrorMessage: unable to parse input params");
        RETURN_FALSE;
    }
    // RETURN_STR adds no reference, so the one that comes with the message passes to the script.
    RETURN_STR(intl_error_get_message(&Z_INTL_SPOOFCHECKER_P(getThis())->err));
}

// A leading 1 in an argument row means by reference: error is an optional output of both checks.
// The required counts leave it out, 1 for isSuspicious and 2 for areConfusable.
ZEND_BEGIN_ARG_INFO_EX(arginfo_none, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_is_suspicious, 0, 0, 1)
ZEND_ARG_INFO(0, text)
ZEND_ARG_INFO(1, error)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_are_confusable, 0, 0, 2)
ZEND_ARG_INFO(0, s1)
ZEND_ARG_INFO(0, s2)
ZEND_ARG_INFO(1, error)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_locales, 0, 0, 1)
ZEND_ARG_INFO(0, locale_list)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_checks, 0, 0, 1)
ZEND_ARG_INFO(0, checks)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry Spoofchecker_methods[] = {
    PHP_ME(Spoofchecker, __construct, arginfo_none, ZEND_ACC_PUBLIC | ZEND_ACC_CTOR)
    PHP_ME(Spoofchecker, isSuspicious, arginfo_is_suspicious, ZEND_ACC_PUBLIC)
    PHP_ME(Spoofchecker, areConfusable, arginfo_are_confusable, ZEND_ACC_PUBLIC)
    PHP_ME(Spoofchecker, setAllowedLocales, arginfo_locales, ZEND_ACC_PUBLIC)
    PHP_ME(Spoofchecker, setChecks, arginfo_checks, ZEND_ACC_PUBLIC)
    PHP_ME(Spoofchecker, getErrorCode, arginfo_none, ZEND_ACC_PUBLIC)
    PHP_ME(Spoofchecker, getErrorMessage, arginfo_none, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

} // namespace

void intl_register_spoofchecker_class(void)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "Spoofchecker", Spoofchecker_methods);
    ce.create_object = spoofchecker_create_object;
    Spoofchecker_ce_ptr = zend_register_internal_class(&ce);

    memcpy(&Spoofchecker_handlers, zend_get_std_object_handlers(), sizeof Spoofchecker_handlers);
    // Lets the engine get from the embedded zo back to the start of the block when it frees the
    // object.
    Spoofchecker_handlers.offset = XtOffsetOf(Spoofchecker_object, zo);
    Spoofchecker_handlers.free_obj = spoofchecker_free_object;
    // Makes clone fail; a plain copy would leave two objects closing one checker.
    Spoofchecker_handlers.clone_obj = nullptr;

    static constexpr struct {
        const char *name;
        zend_long value;
    } constants[] = {
        {"SINGLE_SCRIPT_CONFUSABLE", USPOOF_SINGLE_SCRIPT_CONFUSABLE},
        {"MIXED_SCRIPT_CONFUSABLE", USPOOF_MIXED_SCRIPT_CONFUSABLE},
        {"WHOLE_SCRIPT_CONFUSABLE", USPOOF_WHOLE_SCRIPT_CONFUSABLE},
        {"ANY_CASE", USPOOF_ANY_CASE},
        {"SINGLE_SCRIPT", USPOOF_SINGLE_SCRIPT},
        {"INVISIBLE", USPOOF_INVISIBLE},
        {"CHAR_LIMIT", USPOOF_CHAR_LIMIT},
        {"MIXED_NUMBERS", USPOOF_MIXED_NUMBERS},
    };
    // The values are single bits from ICU that scripts can combine: INVISIBLE | CHAR_LIMIT is 32 |
    // 64, or 96. strlen gives the name's length without its terminator, 9 for INVISIBLE.
    for (const auto &c : constants) {
        zend_declare_class_constant_long(Spoofchecker_ce_ptr, c.name, strlen(c.name), c.value);
    }
}
