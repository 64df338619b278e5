// The runtime's registration of IntlDateFormatter (methods, constants, object creation and
// release), its error accessors, and the calendar argument that construction and
// datefmt_set_calendar accept.
#include "dateformat_glue.h"

#include <unicode/gregocal.h>
#include <unicode/udat.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "calendar_glue.h"
#include "dateformat_handlers.h"
#include "dateformat_object.h"
#include "intl_module.h"

// Makes IntlDateFormatter available to scripts: one start-up call registers the class with its
// methods and constants and fills the handler table. Objects start without an ICU formatter, and
// apart from __construct the method table maps each name to a procedural datefmt_ function, of
// which the two error accessors are defined here. The calendar routine turns a script's argument
// into an ICU calendar and reports who owns it. Registration has to come before the first object,
// because each object keeps the address of the handler table.
zend_class_entry *IntlDateFormatter_ce_ptr = nullptr;

namespace
{

// Shared by all objects of the class, which read it through zo.handlers for their whole life,
// hence the static storage.
zend_object_handlers IntlDateFormatter_handlers;

// The engine calls this before any constructor, so the record must already be fit for release in
// case construction fails or never happens.
zend_object *dateformat_create_object(zend_class_entry *ce)
{
    // Slots for declared properties follow the record in the same block, so their size is added
    // and zo has to be the last member of IntlDateFormatter_object.
    auto *intern = static_cast<IntlDateFormatter_object *>(
        ecalloc(1, sizeof(IntlDateFormatter_object) + zend_object_properties_size(ce)));
    intl_error_init(&intern->err);
    intern->formatter = nullptr;
    intern->date_type = 0;
    intern->time_type = 0;
    // Set explicitly because the zero left by ecalloc would mean INTL_CALENDAR_TRADITIONAL.
    intern->calendar_type = INTL_CALENDAR_GREGORIAN;
    intern->requested_locale = nullptr;
    zend_object_std_init(&intern->zo, ce);
    object_properties_init(&intern->zo, ce);
    intern->zo.handlers = &IntlDateFormatter_handlers;
    return &intern->zo;
}

// Releases what the record owns but not the block itself, which the engine frees afterwards. The
// formatter and the locale may still be null, as in an object that was created but never
// constructed.
void dateformat_free_object(zend_object *object)
{
    IntlDateFormatter_object *dfo = dateformat_fetch_object(object);
    zend_object_std_dtor(&dfo->zo);
    if (dfo->formatter) {
        udat_close(dfo->formatter);
        dfo->formatter = nullptr;
    }
    if (dfo->requested_locale) {
        efree(dfo->requested_locale);
        dfo->requested_locale = nullptr;
    }
    intl_error_reset(&dfo->err);
}

// The last number of each opening line is the count of required arguments: construct needs 3 of
// its 6. A leading 1 in ZEND_ARG_INFO means by reference, so position can carry a value back to
// the script.
ZEND_BEGIN_ARG_INFO_EX(arginfo_none, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_construct, 0, 0, 3)
ZEND_ARG_INFO(0, locale)
ZEND_ARG_INFO(0, date_type)
ZEND_ARG_INFO(0, time_type)
ZEND_ARG_INFO(0, timezone_str)
ZEND_ARG_INFO(0, calendar)
ZEND_ARG_INFO(0, pattern)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_one, 0, 0, 1)
ZEND_ARG_INFO(0, value)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_get_locale, 0, 0, 0)
ZEND_ARG_INFO(0, which)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_parse, 0, 0, 1)
ZEND_ARG_INFO(0, string)
ZEND_ARG_INFO(1, position)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_format_object, 0, 0, 1)
ZEND_ARG_INFO(0, object)
ZEND_ARG_INFO(0, format)
ZEND_ARG_INFO(0, locale)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry IntlDateFormatter_methods[] = {
    PHP_ME(IntlDateFormatter, __construct, arginfo_construct, ZEND_ACC_PUBLIC | ZEND_ACC_CTOR)
    ZEND_FENTRY(create, ZEND_FN(datefmt_create), arginfo_construct, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    PHP_NAMED_FE(getDateType, ZEND_FN(datefmt_get_datetype), arginfo_none)
    PHP_NAMED_FE(getTimeType, ZEND_FN(datefmt_get_timetype), arginfo_none)
    PHP_NAMED_FE(getCalendar, ZEND_FN(datefmt_get_calendar), arginfo_none)
    PHP_NAMED_FE(getCalendarObject, ZEND_FN(datefmt_get_calendar_object), arginfo_none)
    PHP_NAMED_FE(setCalendar, ZEND_FN(datefmt_set_calendar), arginfo_one)
    PHP_NAMED_FE(getTimeZoneId, ZEND_FN(datefmt_get_timezone_id), arginfo_none)
    PHP_NAMED_FE(setTimeZoneId, ZEND_FN(datefmt_set_timezone_id), arginfo_one)
    PHP_NAMED_FE(getTimeZone, ZEND_FN(datefmt_get_timezone), arginfo_none)
    PHP_NAMED_FE(setTimeZone, ZEND_FN(datefmt_set_timezone), arginfo_one)
    PHP_NAMED_FE(setPattern, ZEND_FN(datefmt_set_pattern), arginfo_one)
    PHP_NAMED_FE(getPattern, ZEND_FN(datefmt_get_pattern), arginfo_none)
    PHP_NAMED_FE(getLocale, ZEND_FN(datefmt_get_locale), arginfo_get_locale)
    PHP_NAMED_FE(setLenient, ZEND_FN(datefmt_set_lenient), arginfo_one)
    PHP_NAMED_FE(isLenient, ZEND_FN(datefmt_is_lenient), arginfo_none)
    PHP_NAMED_FE(format, ZEND_FN(datefmt_format), arginfo_one)
    ZEND_FENTRY(formatObject, ZEND_FN(datefmt_format_object), arginfo_format_object, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    PHP_NAMED_FE(parse, ZEND_FN(datefmt_parse), arginfo_parse)
    PHP_NAMED_FE(localtime, ZEND_FN(datefmt_localtime), arginfo_parse)
    PHP_NAMED_FE(getErrorCode, ZEND_FN(datefmt_get_error_code), arginfo_none)
    PHP_NAMED_FE(getErrorMessage, ZEND_FN(datefmt_get_error_message), arginfo_none)
    PHP_FE_END
};
// clang-format on

void record_failure(intl_error *err, UErrorCode code, const char *format, ...)
{
    // Text longer than 255 bytes is cut to fit, and vsnprintf still terminates it.
    va_list args;
    va_start(args, format);
    char text[256];
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    intl_errors_set(err, code, text, 1);
}

} // namespace

void intl_register_dateformat_class(void)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "IntlDateFormatter", IntlDateFormatter_methods);
    // Must be set before registration, because the engine copies ce into an entry of its own and
    // this local is then discarded.
    ce.create_object = dateformat_create_object;
    IntlDateFormatter_ce_ptr = zend_register_internal_class(&ce);

    // Starting from the standard handlers keeps ordinary property access working. The overrides
    // must follow the copy, which would otherwise overwrite them.
    memcpy(&IntlDateFormatter_handlers, zend_get_std_object_handlers(), sizeof IntlDateFormatter_handlers);
    // The engine subtracts this from the object pointer to find the start of the block it frees.
    IntlDateFormatter_handlers.offset = XtOffsetOf(IntlDateFormatter_object, zo);
    IntlDateFormatter_handlers.free_obj = dateformat_free_object;
    // A copy of the record would share its ICU handle.
    IntlDateFormatter_handlers.clone_obj = nullptr;

    // The styles are ICU's own numbers, where a relative style is the plain one plus 128: SHORT is
    // 3 and RELATIVE_SHORT is 131.
    static constexpr struct {
        const char *name;
        zend_long value;
    } constants[] = {
        {"FULL", UDAT_FULL},
        {"LONG", UDAT_LONG},
        {"MEDIUM", UDAT_MEDIUM},
        {"SHORT", UDAT_SHORT},
        {"NONE", UDAT_NONE},
        {"PATTERN", UDAT_PATTERN},
        {"RELATIVE_FULL", UDAT_FULL_RELATIVE},
        {"RELATIVE_LONG", UDAT_LONG_RELATIVE},
        {"RELATIVE_MEDIUM", UDAT_MEDIUM_RELATIVE},
        {"RELATIVE_SHORT", UDAT_SHORT_RELATIVE},
        {"GREGORIAN", INTL_CALENDAR_GREGORIAN},
        {"TRADITIONAL", INTL_CALENDAR_TRADITIONAL},
    };
    for (const auto &c : constants) {
        zend_declare_class_constant_long(IntlDateFormatter_ce_ptr, c.name, strlen(c.name), c.value);
    }
}

PHP_FUNCTION(datefmt_get_error_code)
{
    zval *object = nullptr;
    // Serves both call forms: the object comes from getThis() in a method call and from the first
    // argument in a procedural one.
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O", &object, IntlDateFormatter_ce_ptr) ==
        FAILURE) {
        // No formatter is at hand to hold this error, so it goes to the global record.
        intl_error_set(nullptr, U_ILLEGAL_ARGUMENT_ERROR,
                       "datefmt_get_error_code: unable to parse input params", 0);
        RETURN_FALSE;
    }
    RETURN_LONG(intl_error_get_code(&Z_INTL_DATEFORMATTER_P(object)->err));
}

PHP_FUNCTION(datefmt_get_error_message)
{
    zval *object = nullptr;
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O", &object, IntlDateFormatter_ce_ptr) ==
        FAILURE) {
        intl_error_set(nullptr, U_ILLEGAL_ARGUMENT_ERROR,
                       "datefmt_get_error_message: unable to parse input params", 0);
        RETURN_FALSE;
    }
    // RETURN_STR adds no reference, so the one that intl_error_get_message returns passes to the
    // script.
    RETURN_STR(intl_error_get_message(&Z_INTL_DATEFORMATTER_P(object)->err));
}

// Chooses by exact type, without conversion: integer 1 gives a Gregorian calendar and 0 the
// locale's, but the string "1" and the float 1.0 are refused. On failure cal is null and
// calendar_owned false, while cal_int_type may or may not have been written.
int datefmt_process_calendar_arg(zval *calendar_zv, const icu::Locale &locale, const char *func_name,
                                 intl_error *err, icu::Calendar *&cal, zend_long &cal_int_type,
                                 bool &calendar_owned)
{
    cal = nullptr;
    calendar_owned = false;
    UErrorCode status = U_ZERO_ERROR;

    if (!calendar_zv || Z_TYPE_P(calendar_zv) == IS_NULL ||
        (Z_TYPE_P(calendar_zv) == IS_LONG && Z_LVAL_P(calendar_zv) == INTL_CALENDAR_GREGORIAN)) {
        // Gregorian even when the locale names another calendar system.
        cal = new icu::GregorianCalendar(locale, status);
        cal_int_type = INTL_CALENDAR_GREGORIAN;
        calendar_owned = true;
    } else if (Z_TYPE_P(calendar_zv) == IS_LONG) {
        if (Z_LVAL_P(calendar_zv) != INTL_CALENDAR_TRADITIONAL) {
            record_failure(err, U_ILLEGAL_ARGUMENT_ERROR,
                           "%s: the calendar type must be IntlDateFormatter::TRADITIONAL or "
                           "IntlDateFormatter::GREGORIAN, or an IntlCalendar object",
                           func_name);
            return FAILURE;
        }
        // ICU picks the system from the locale, such as Buddhist for th_TH@calendar=buddhist. The
        // type below records what was asked for, not what ICU picked.
        cal = icu::Calendar::createInstance(locale, status);
        cal_int_type = INTL_CALENDAR_TRADITIONAL;
        calendar_owned = true;
    } else if (Z_TYPE_P(calendar_zv) == IS_OBJECT &&
               instanceof_function(Z_OBJCE_P(calendar_zv), Calendar_ce_ptr)) {
        cal = calendar_fetch_native_calendar(calendar_zv);
        if (!cal) {
            record_failure(err, U_ILLEGAL_ARGUMENT_ERROR, "%s: the IntlCalendar object was never constructed",
                           func_name);
            return FAILURE;
        }
        // This calendar is borrowed from the script's object, so calendar_owned stays false and
        // the caller must not delete it. The check further down concerns new calendars only.
        cal_int_type = -1;
        return SUCCESS;
    } else {
        record_failure(err, U_ILLEGAL_ARGUMENT_ERROR,
                       "%s: the calendar must be an integer, null or an IntlCalendar object", func_name);
        return FAILURE;
    }

    // An object can exist although its constructor reported a failure, so it is deleted here;
    // deleting null does nothing. Null with a good status means the allocation failed. ICU
    // warnings are not failures and pass.
    if (!cal || U_FAILURE(status)) {
        delete cal;
        cal = nullptr;
        calendar_owned = false;
        record_failure(err, U_FAILURE(status) ? status : U_MEMORY_ALLOCATION_ERROR,
                       "%s: could not create the calendar", func_name);
        return FAILURE;
    }
    return SUCCESS;
}
