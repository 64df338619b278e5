// The runtime's intl module entry: globals with the global error record and the default locale,
// IntlException, the procedural function table, the error accessors and the class start-up.
#include "intl_module.h"

#include <cstdlib>
#include <cstring>

#include "calendar_glue.h"
#include "collator_glue.h"
#include "msgformat_glue.h"
#include "normalizer_glue.h"
#include "numberformat_glue.h"
#include "spoofchecker_glue.h"
#include "dateformat_handlers.h"
#include "dateformat_object.h"
#include "dateformat_glue.h"
#include "grapheme_util.h"
#include "timezone_glue.h"
#include "text_classes.h"

// Ties the intl extension into the runtime's life cycle. Module start-up creates IntlException and
// calls the registration functions of the extension's classes. Each request initialises the global
// error record at its start and resets it at its end, while the default locale lasts until it is
// changed or the module shuts down; both live in intl_globals. The function table here carries the
// global error accessors and the datefmt_ functions, whereas the msgfmt_ and normalizer_ functions
// are added by their own registration calls.
zend_intl_globals intl_globals;
zend_class_entry *IntlException_ce_ptr = nullptr;

namespace
{

PHP_FUNCTION(intl_get_error_code)
{
    if (zend_parse_parameters_none() == FAILURE) {
        RETURN_FALSE;
    }
    // Null selects the global record instead of the one inside an object.
    RETURN_LONG(intl_error_get_code(nullptr));
}

PHP_FUNCTION(intl_get_error_message)
{
    if (zend_parse_parameters_none() == FAILURE) {
        RETURN_FALSE;
    }
    RETURN_STR(intl_error_get_message(nullptr));
}

// The procedural forms take the formatter first, so they require one argument more than the
// matching methods: datefmt_parse needs 2 where IntlDateFormatter::parse needs 1. Creation and
// datefmt_format_object take no formatter and need the same number in both forms.
ZEND_BEGIN_ARG_INFO_EX(arginfo_intl_none, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_datefmt_create, 0, 0, 3)
ZEND_ARG_INFO(0, locale)
ZEND_ARG_INFO(0, date_type)
ZEND_ARG_INFO(0, time_type)
ZEND_ARG_INFO(0, timezone_str)
ZEND_ARG_INFO(0, calendar)
ZEND_ARG_INFO(0, pattern)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_datefmt_only, 0, 0, 1)
ZEND_ARG_INFO(0, formatter)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_datefmt_one_arg, 0, 0, 2)
ZEND_ARG_INFO(0, formatter)
ZEND_ARG_INFO(0, value)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_datefmt_get_locale, 0, 0, 1)
ZEND_ARG_INFO(0, formatter)
ZEND_ARG_INFO(0, which)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_datefmt_parse, 0, 0, 2)
ZEND_ARG_INFO(0, formatter)
ZEND_ARG_INFO(0, string)
ZEND_ARG_INFO(1, position)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_datefmt_format_object, 0, 0, 1)
ZEND_ARG_INFO(0, object)
ZEND_ARG_INFO(0, format)
ZEND_ARG_INFO(0, locale)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry intl_functions[] = {
    PHP_FE(intl_get_error_code, arginfo_intl_none)
    PHP_FE(intl_get_error_message, arginfo_intl_none)
    PHP_FE(datefmt_create, arginfo_datefmt_create)
    PHP_FE(datefmt_get_datetype, arginfo_datefmt_only)
    PHP_FE(datefmt_get_timetype, arginfo_datefmt_only)
    PHP_FE(datefmt_get_calendar, arginfo_datefmt_only)
    PHP_FE(datefmt_get_calendar_object, arginfo_datefmt_only)
    PHP_FE(datefmt_set_calendar, arginfo_datefmt_one_arg)
    PHP_FE(datefmt_get_locale, arginfo_datefmt_get_locale)
    PHP_FE(datefmt_get_timezone_id, arginfo_datefmt_only)
    PHP_FE(datefmt_set_timezone_id, arginfo_datefmt_one_arg)
    PHP_FE(datefmt_get_timezone, arginfo_datefmt_only)
    PHP_FE(datefmt_set_timezone, arginfo_datefmt_one_arg)
    PHP_FE(datefmt_get_pattern, arginfo_datefmt_only)
    PHP_FE(datefmt_set_pattern, arginfo_datefmt_one_arg)
    PHP_FE(datefmt_is_lenient, arginfo_datefmt_only)
    PHP_FE(datefmt_set_lenient, arginfo_datefmt_one_arg)
    PHP_FE(datefmt_format, arginfo_datefmt_one_arg)
    PHP_FE(datefmt_format_object, arginfo_datefmt_format_object)
    PHP_FE(datefmt_parse, arginfo_datefmt_parse)
    PHP_FE(datefmt_localtime, arginfo_datefmt_parse)
    PHP_FE(datefmt_get_error_code, arginfo_datefmt_only)
    PHP_FE(datefmt_get_error_message, arginfo_datefmt_only)
    INTL_TEXT_CLASS_FUNCTIONS
    PHP_FE_END
};
// clang-format on

PHP_MINIT_FUNCTION(intl)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "IntlException", nullptr);
    // Derived from the engine's Exception, so a script that catches Exception catches this too.
    IntlException_ce_ptr = zend_register_internal_class_ex(&ce, zend_ce_exception);

    intl_register_collator_class();
    intl_register_normalizer_class();
    intl_register_numberformat_class();
    intl_register_msgformat_class();
    intl_register_spoofchecker_class();

    intl_register_timezone_class();
    intl_register_calendar_class();
    intl_register_dateformat_class();
    intl_register_text_classes();
    return SUCCESS;
}

PHP_MSHUTDOWN_FUNCTION(intl)
{
    grapheme_close_global_iterator();
    // Passing null frees the stored copy and leaves no dangling pointer behind.
    intl_set_default_locale(nullptr);
    return SUCCESS;
}

PHP_RINIT_FUNCTION(intl)
{
    // Gives each request a fresh global record, so that an error from an earlier request is not
    // reported in this one.
    intl_error_init(nullptr);
    return SUCCESS;
}

PHP_RSHUTDOWN_FUNCTION(intl)
{
    intl_error_reset(nullptr);
    return SUCCESS;
}

} // namespace

void intl_set_default_locale(const char *locale)
{
    // Uses free and strdup, not the request allocator, because the setting outlives a request. On
    // the first call the pointer is null, since intl_globals has static storage, and free ignores
    // it.
    free(INTL_G(default_locale));
    // Null and "" are both stored as null, so readers have one form of "not set" to test. Other
    // names are copied, and the caller keeps its own string.
    INTL_G(default_locale) = locale && *locale ? strdup(locale) : nullptr;
}

// The fields are positional: module start-up and shutdown, request start-up and shutdown, then the
// info function, which this module does without.
zend_module_entry intl_module_entry = {
    STANDARD_MODULE_HEADER,
    "intl",
    intl_functions,
    PHP_MINIT(intl),
    PHP_MSHUTDOWN(intl),
    PHP_RINIT(intl),
    PHP_RSHUTDOWN(intl),
    nullptr,
    "1.1.0",
    STANDARD_MODULE_PROPERTIES,
};
