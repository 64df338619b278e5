// The runtime's registration of NumberFormatter: object creation with an empty error record and
// no formatter, release of the ICU formatter, style constants, and the method and function
// tables that reach construction and the error accessors.
#include "numberformat_glue.h"

#include <unicode/unum.h>

#include <cstring>

#include "intl_error.h"
#include "numberformat_object.h"

// Two engine hooks carry an object's life: the class entry points at the creator, and one handler
// table, shared by the objects of this class, points at the release function. An object starts
// with a null formatter, so release has to cope with one that was never constructed. The
// registration installs both hooks and must run before a script can use the class. It also adds
// plain functions that run the same code as the static and accessor methods.
zend_class_entry *NumberFormatter_ce_ptr = nullptr;

namespace
{

zend_object_handlers NumberFormatter_handlers;

zend_object *numberformat_create_object(zend_class_entry *ce)
{
    // One zeroed block holds the record, the engine object and the declared properties, whose
    // number depends on ce, so a subclass gets a larger block.
    auto *intern = static_cast<NumberFormatter_object *>(
        ecalloc(1, sizeof(NumberFormatter_object) + zend_object_properties_size(ce)));
    intl_error_init(&intern->err);
    intern->formatter = nullptr;
    zend_object_std_init(&intern->zo, ce);
    object_properties_init(&intern->zo, ce);
    intern->zo.handlers = &NumberFormatter_handlers;
    return &intern->zo;
}

void numberformat_free_object(zend_object *object)
{
    NumberFormatter_object *nfo = numberformat_fetch_object(object);
    zend_object_std_dtor(&nfo->zo);
    // Null when construction never ran or did not produce a formatter.
    if (nfo->formatter) {
        unum_close(nfo->formatter);
        nfo->formatter = nullptr;
    }
    intl_error_reset(&nfo->err);
}

// The last number is the count of required arguments: creation needs locale and style, and pattern
// may be left out. The accessors have two descriptions for one body, because the method takes its
// object from the call and the function takes it as fmt.
ZEND_BEGIN_ARG_INFO_EX(arginfo_none, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_create, 0, 0, 2)
ZEND_ARG_INFO(0, locale)
ZEND_ARG_INFO(0, style)
ZEND_ARG_INFO(0, pattern)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_formatter, 0, 0, 1)
ZEND_ARG_INFO(0, fmt)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry NumberFormatter_methods[] = {
    PHP_ME(NumberFormatter, __construct, arginfo_create, ZEND_ACC_PUBLIC | ZEND_ACC_CTOR)
    ZEND_FENTRY(create, ZEND_FN(numfmt_create), arginfo_create, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    PHP_NAMED_FE(getErrorCode, ZEND_FN(numfmt_get_error_code), arginfo_none)
    PHP_NAMED_FE(getErrorMessage, ZEND_FN(numfmt_get_error_message), arginfo_none)
    PHP_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry numberformat_functions[] = {
    PHP_FE(numfmt_create, arginfo_create)
    PHP_FE(numfmt_get_error_code, arginfo_formatter)
    PHP_FE(numfmt_get_error_message, arginfo_formatter)
    PHP_FE_END
};
// clang-format on

} // namespace

void intl_register_numberformat_class(void)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "NumberFormatter", NumberFormatter_methods);
    ce.create_object = numberformat_create_object;
    NumberFormatter_ce_ptr = zend_register_internal_class(&ce);

    // The copy must come before the overrides, which it would otherwise wipe out.
    memcpy(&NumberFormatter_handlers, zend_get_std_object_handlers(), sizeof NumberFormatter_handlers);
    // The engine holds a pointer to zo, inside the block; the offset leads it back to the start of
    // the allocation when it frees the memory.
    NumberFormatter_handlers.offset = XtOffsetOf(NumberFormatter_object, zo);
    NumberFormatter_handlers.free_obj = numberformat_free_object;
    // Without a clone handler a script's clone fails, so two objects never hold, and later close,
    // the same formatter.
    NumberFormatter_handlers.clone_obj = nullptr;

    static constexpr struct {
        const char *name;
        zend_long value;
    } constants[] = {
        {"PATTERN_DECIMAL", UNUM_PATTERN_DECIMAL},
        {"DECIMAL", UNUM_DECIMAL},
        {"CURRENCY", UNUM_CURRENCY},
        {"PERCENT", UNUM_PERCENT},
        {"SCIENTIFIC", UNUM_SCIENTIFIC},
        {"SPELLOUT", UNUM_SPELLOUT},
        {"ORDINAL", UNUM_ORDINAL},
        {"DURATION", UNUM_DURATION},
        {"PATTERN_RULEBASED", UNUM_PATTERN_RULEBASED},
        {"IGNORE", UNUM_IGNORE},
        {"DEFAULT_STYLE", UNUM_DEFAULT},
    };
    for (const auto &c : constants) {
        zend_declare_class_constant_long(NumberFormatter_ce_ptr, c.name, strlen(c.name), c.value);
    }
    // No class scope and no explicit table: the rows become global functions.
    zend_register_functions(nullptr, numberformat_functions, nullptr, MODULE_PERSISTENT);
}
