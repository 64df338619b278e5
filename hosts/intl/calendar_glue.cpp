// IntlCalendar over an ICU calendar: creation in a zone and locale, its instant, kind, zone and
// first weekday, as far as the date formatter's callers use them.
#include "calendar_glue.h"

#include <unicode/locid.h>

#include "intl_handler.h"
#include "intl_module.h"
#include "timezone_glue.h"

// Wraps a heap-allocated ICU calendar in a script object, with an error record and the calendar
// pointer placed in front of the zend_object. Registration fills in the class entry and the
// handler table, and has to run before an object can be made. createInstance builds the ICU
// calendar first and only then hands it to calendar_object_create, so a failed creation leaves no
// object behind. The instance methods step back from the called object to its wrapper and refuse
// one that has no calendar; getTime and setTime also put ICU's failures into that object's error
// record.
zend_class_entry *Calendar_ce_ptr = nullptr;

namespace
{

zend_object_handlers Calendar_handlers;

// The allocation leaves room behind zo for the declared property slots, which is why zo has to
// stay the last field of Calendar_object. The object starts without a calendar, a state the
// methods test for.
zend_object *calendar_create_object(zend_class_entry *ce)
{
    auto *intern =
        static_cast<Calendar_object *>(ecalloc(1, sizeof(Calendar_object) + zend_object_properties_size(ce)));
    intl_error_init(&intern->err);
    intern->calendar = nullptr;
    zend_object_std_init(&intern->zo, ce);
    object_properties_init(&intern->zo, ce);
    intern->zo.handlers = &Calendar_handlers;
    return &intern->zo;
}

// The object owns its calendar, so the calendar goes with it; deleting the null of an
// unconstructed object does nothing. The wrapper's own memory is left to the engine.
void calendar_free_object(zend_object *object)
{
    Calendar_object *co = calendar_fetch_object(object);
    zend_object_std_dtor(&co->zo);
    delete co->calendar;
    co->calendar = nullptr;
    intl_error_reset(&co->err);
}

// The calendar of the called object, or none with "Found unconstructed IntlCalendar" recorded.
Calendar_object *constructed_this(zend_execute_data *execute_data)
{
    intl_error_reset(nullptr);
    if (zend_parse_parameters_none() == FAILURE) {
        return nullptr;
    }
    Calendar_object *co = calendar_fetch_object(Z_OBJ_P(getThis()));
    intl_error_reset(&co->err);
    if (!co->calendar) {
        intl_errors_set(&co->err, U_ILLEGAL_ARGUMENT_ERROR, "Found unconstructed IntlCalendar", 0);
        return nullptr;
    }
    return co;
}

PHP_METHOD(IntlCalendar, createInstance)
{
    zval *zv_timezone = nullptr;
    char *locale_str = nullptr;
    size_t locale_len = 0;
    intl_error_reset(nullptr);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "|zs!", &zv_timezone, &locale_str, &locale_len) == FAILURE) {
        intl_error_set(nullptr, U_ILLEGAL_ARGUMENT_ERROR, "IntlCalendar::createInstance: bad arguments", 0);
        RETURN_NULL();
    }
    icu::TimeZone *zone =
        timezone_process_timezone_argument(zv_timezone, nullptr, "IntlCalendar::createInstance");
    if (!zone) {
        RETURN_NULL();
    }
    // An omitted, null or empty locale falls back to the default locale.
    const char *locale_name = locale_str && locale_len ? locale_str : intl_locale_get_default();
    UErrorCode status = U_ZERO_ERROR;
    // ICU adopts the zone, also when the creation fails, so the zone must not be deleted here.
    icu::Calendar *cal =
        icu::Calendar::createInstance(zone, icu::Locale::createFromName(locale_name), status);
    // A null calendar under a successful status is reported as an allocation failure.
    if (U_FAILURE(status) || !cal) {
        delete cal;
        intl_error_set(nullptr, U_FAILURE(status) ? status : U_MEMORY_ALLOCATION_ERROR,
                       "IntlCalendar::createInstance: could not create the calendar", 0);
        RETURN_NULL();
    }
    calendar_object_create(return_value, cal);
}

PHP_METHOD(IntlCalendar, getTime)
{
    Calendar_object *co = constructed_this(execute_data);
    if (!co) {
        RETURN_FALSE;
    }
    UErrorCode status = U_ZERO_ERROR;
    // ICU counts milliseconds since the epoch in a double: one and a half seconds after it reads
    // 1500.0.
    UDate millis = co->calendar->getTime(status);
    if (U_FAILURE(status)) {
        intl_errors_set(&co->err, status, "IntlCalendar::getTime: the calendar could not give its time", 0);
        RETURN_FALSE;
    }
    RETURN_DOUBLE(millis);
}

PHP_METHOD(IntlCalendar, setTime)
{
    double millis = 0;
    intl_error_reset(nullptr);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "d", &millis) == FAILURE) {
        RETURN_FALSE;
    }
    // constructed_this rejects arguments, so this method parses its own and then repeats the test
    // for a missing calendar.
    Calendar_object *co = calendar_fetch_object(Z_OBJ_P(getThis()));
    if (!co->calendar) {
        intl_errors_set(&co->err, U_ILLEGAL_ARGUMENT_ERROR, "Found unconstructed IntlCalendar", 0);
        RETURN_FALSE;
    }
    UErrorCode status = U_ZERO_ERROR;
    co->calendar->setTime(millis, status);
    if (U_FAILURE(status)) {
        intl_errors_set(&co->err, status, "IntlCalendar::setTime: the calendar refused the time", 0);
        RETURN_FALSE;
    }
    RETURN_TRUE;
}

PHP_METHOD(IntlCalendar, getType)
{
    Calendar_object *co = constructed_this(execute_data);
    if (!co) {
        RETURN_FALSE;
    }
    RETURN_STRING(co->calendar->getType());
}

PHP_METHOD(IntlCalendar, getFirstDayOfWeek)
{
    Calendar_object *co = constructed_this(execute_data);
    if (!co) {
        RETURN_FALSE;
    }
    UErrorCode status = U_ZERO_ERROR;
    UCalendarDaysOfWeek day = co->calendar->getFirstDayOfWeek(status);
    // ICU numbers the days from Sunday as 1, so a week that starts on Monday gives 2.
    RETURN_LONG(day);
}

PHP_METHOD(IntlCalendar, getTimeZone)
{
    Calendar_object *co = constructed_this(execute_data);
    if (!co) {
        RETURN_FALSE;
    }
    // getTimeZone returns a reference into the calendar; the clone keeps the script's zone object
    // independent of the calendar's lifetime.
    icu::TimeZone *zone = co->calendar->getTimeZone().clone();
    object_init_ex(return_value, TimeZone_ce_ptr);
    timezone_object_construct(zone, return_value, 1);
}

ZEND_BEGIN_ARG_INFO_EX(arginfo_none, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_create, 0, 0, 0)
ZEND_ARG_INFO(0, timeZone)
ZEND_ARG_INFO(0, locale)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_set_time, 0, 0, 1)
ZEND_ARG_INFO(0, date)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry Calendar_methods[] = {
    PHP_ME(IntlCalendar, createInstance, arginfo_create, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    PHP_ME(IntlCalendar, getTime, arginfo_none, ZEND_ACC_PUBLIC)
    PHP_ME(IntlCalendar, setTime, arginfo_set_time, ZEND_ACC_PUBLIC)
    PHP_ME(IntlCalendar, getType, arginfo_none, ZEND_ACC_PUBLIC)
    PHP_ME(IntlCalendar, getFirstDayOfWeek, arginfo_none, ZEND_ACC_PUBLIC)
    PHP_ME(IntlCalendar, getTimeZone, arginfo_none, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

} // namespace

void intl_register_calendar_class(void)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "IntlCalendar", Calendar_methods);
    // The create hook has to be set before registration, which copies ce into a lasting entry and
    // returns that entry.
    ce.create_object = calendar_create_object;
    Calendar_ce_ptr = zend_register_internal_class(&ce);

    // The standard table is copied first, then overridden. The offset lets the engine get from zo
    // back to the start of the allocation when it frees the memory. Without a clone handler,
    // cloning is an error; the standard one would allocate a bare zend_object without the fields
    // in front of it.
    memcpy(&Calendar_handlers, zend_get_std_object_handlers(), sizeof Calendar_handlers);
    Calendar_handlers.offset = XtOffsetOf(Calendar_object, zo);
    Calendar_handlers.free_obj = calendar_free_object;
    Calendar_handlers.clone_obj = nullptr;
}

// object_init_ex runs calendar_create_object, which leaves the pointer null, so storing the
// calendar overwrites nothing. From here on the caller must not delete it.
void calendar_object_create(zval *object, icu::Calendar *calendar)
{
    object_init_ex(object, Calendar_ce_ptr);
    calendar_fetch_object(Z_OBJ_P(object))->calendar = calendar;
}

// The pointer is borrowed and lives no longer than the object. The class is not checked, so the
// caller has to pass an IntlCalendar: the wrapper is found by pointer arithmetic alone.
icu::Calendar *calendar_fetch_native_calendar(zval *object)
{
    return calendar_fetch_object(Z_OBJ_P(object))->calendar;
}
