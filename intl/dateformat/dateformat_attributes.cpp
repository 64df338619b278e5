// Attribute handlers of IntlDateFormatter: styles, pattern, locale, leniency, time zone and
// calendar, read and changed in place on the ICU formatter.
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/udat.h>
#include <unicode/unistr.h>

#include "calendar_glue.h"
#include "dateformat_handlers.h"
#include "dateformat_internal.h"
#include "intl_convert.h"
#include "timezone_glue.h"

namespace
{

// Handler entry for the handlers that take the formatter alone.
IntlDateFormatter_object *enter_without_args(zend_execute_data *execute_data, const char *args_msg)
{
    // getThis() lets one handler serve both call forms: as a method the object is the receiver, as
    // a function it is the first argument. A null result covers bad arguments as well as a
    // formatter that could not be fetched, and the callers turn both into false.
    zval *object = nullptr;
    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O", &object, IntlDateFormatter_ce_ptr) ==
        FAILURE) {
        intl_args_failed(args_msg);
        return nullptr;
    }
    return datefmt_fetch_constructed(object);
}

// Counted in UTF-16 units, not bytes. Patterns up to this length are read without a heap
// allocation.
constexpr int32_t PATTERN_STACK_UNITS = 64;

} // namespace

PHP_FUNCTION(datefmt_get_datetype)
{
    IntlDateFormatter_object *dfo =
        enter_without_args(execute_data, "datefmt_get_datetype: unable to parse input params");
    if (!dfo) {
        RETURN_FALSE;
    }
    // This is the style given at construction. datefmt_set_pattern leaves it alone, so it may no
    // longer describe what the formatter prints.
    RETURN_LONG(dfo->date_type);
}

PHP_FUNCTION(datefmt_get_timetype)
{
    IntlDateFormatter_object *dfo =
        enter_without_args(execute_data, "datefmt_get_timetype: unable to parse input params");
    if (!dfo) {
        RETURN_FALSE;
    }
    RETURN_LONG(dfo->time_type);
}

PHP_FUNCTION(datefmt_get_pattern)
{
    IntlDateFormatter_object *dfo =
        enter_without_args(execute_data, "datefmt_get_pattern: unable to parse input params");
    if (!dfo) {
        RETURN_FALSE;
    }

    UChar on_stack[PATTERN_STACK_UNITS];
    UChar *value = on_stack;
    // The first attempt uses the stack buffer. ICU returns the full length of the pattern even
    // when it does not fit, which sizes the second attempt.
    int32_t length = udat_toPattern(dfo->formatter, false, value, PATTERN_STACK_UNITS, &dfo->err.code);
    // A pattern of exactly 64 units fits without its terminator, which ICU reports as a warning
    // and not as an overflow. That is enough, because the length is passed on to the conversion.
    // The length test keeps a useless length from sizing the allocation.
    if (dfo->err.code == U_BUFFER_OVERFLOW_ERROR && length >= PATTERN_STACK_UNITS) {
        // ICU functions return at once when the status passed in is already a failure, so the
        // overflow must be cleared before the retry.
        dfo->err.code = U_ZERO_ERROR;
        // One more unit makes room for the terminator: a pattern of 80 units gets 81 units, or 162
        // bytes.
        value = static_cast<UChar *>(safe_emalloc(static_cast<size_t>(length) + 1, sizeof(UChar), 0));
        length = udat_toPattern(dfo->formatter, false, value, length + 1, &dfo->err.code);
        if (U_FAILURE(dfo->err.code)) {
            // The error return below does not free anything, so the buffer is released here and
            // value is pointed back at the stack.
            efree(value);
            value = on_stack;
        }
    }
    if (intl_status_failed(&dfo->err, "Error getting formatter pattern")) {
        RETURN_FALSE;
    }

    zend_string *u8 = intl_convert_utf16_to_utf8(value, length, &dfo->err.code);
    // Freed before the status is tested, so a failed conversion does not leak the heap buffer.
    if (value != on_stack) {
        efree(value);
    }
    if (intl_status_failed(&dfo->err, "Error converting value to UTF-8")) {
        RETURN_FALSE;
    }
    // The string's reference passes to the return value, so it is not released here.
    RETURN_STR(u8);
}

PHP_FUNCTION(datefmt_set_pattern)
{
    zval *object = nullptr;
    char *value = nullptr;
    size_t value_len = 0;
    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "Os", &object, IntlDateFormatter_ce_ptr,
                                     &value, &value_len) == FAILURE) {
        intl_args_failed("datefmt_set_pattern: unable to parse input params");
        RETURN_FALSE;
    }
    IntlDateFormatter_object *dfo = datefmt_fetch_constructed(object);
    if (!dfo) {
        RETURN_FALSE;
    }

    // The formatter is changed only after the conversion succeeded, so a pattern that is not valid
    // UTF-8 leaves the old one in force.
    UChar *svalue = nullptr;
    int32_t slength = 0;
    intl_convert_utf8_to_utf16(&svalue, &slength, value, value_len, &dfo->err.code);
    if (intl_status_failed(&dfo->err, "Error converting pattern to UTF-16")) {
        RETURN_FALSE;
    }
    // Construction applies a localized pattern; this setter applies a plain one.
    udat_applyPattern(dfo->formatter, false, svalue, slength);
    // ICU keeps its own copy of the pattern, so the converted buffer still belongs to this
    // function.
    efree(svalue);
    RETURN_TRUE;
}

PHP_FUNCTION(datefmt_get_locale)
{
    zval *object = nullptr;
    // Used when the script leaves out the second argument.
    zend_long loc_type = ULOC_ACTUAL_LOCALE;
    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O|l", &object, IntlDateFormatter_ce_ptr,
                                     &loc_type) == FAILURE) {
        intl_args_failed("datefmt_get_locale: unable to parse input params");
        RETURN_FALSE;
    }
    IntlDateFormatter_object *dfo = datefmt_fetch_constructed(object);
    if (!dfo) {
        RETURN_FALSE;
    }

    const char *name = nullptr;
    int32_t type32 = 0;
    // A script integer can be wider than the 32 bits the ICU enum is built from. ICU is asked only
    // if the value survives narrowing; otherwise name stays null.
    if (intl_narrow(loc_type, type32, &dfo->err.code)) {
        name = udat_getLocaleByType(dfo->formatter, static_cast<ULocDataLocaleType>(type32), &dfo->err.code);
    }
    if (intl_status_failed(&dfo->err, "Error getting locale")) {
        RETURN_FALSE;
    }
    // The name belongs to ICU, so the script receives a copy.
    RETURN_STRING(name ? name : "");
}

PHP_FUNCTION(datefmt_is_lenient)
{
    IntlDateFormatter_object *dfo =
        enter_without_args(execute_data, "datefmt_is_lenient: unable to parse input params");
    if (!dfo) {
        RETURN_FALSE;
    }
    RETURN_BOOL(udat_isLenient(dfo->formatter) != 0);
}

PHP_FUNCTION(datefmt_set_lenient)
{
    zval *object = nullptr;
    zend_bool lenient = 0;
    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "Ob", &object, IntlDateFormatter_ce_ptr,
                                     &lenient) == FAILURE) {
        intl_args_failed("datefmt_set_lenient: unable to parse input params");
        RETURN_FALSE;
    }
    IntlDateFormatter_object *dfo = datefmt_fetch_constructed(object);
    if (!dfo) {
        RETURN_FALSE;
    }
    // ICU keeps part of its leniency on the formatter's calendar, so datefmt_set_calendar can
    // change that part along with the calendar.
    udat_setLenient(dfo->formatter, static_cast<UBool>(lenient));
    RETURN_NULL();
}

PHP_FUNCTION(datefmt_get_timezone_id)
{
    IntlDateFormatter_object *dfo =
        enter_without_args(execute_data, "datefmt_get_timezone_id: unable to parse input params");
    if (!dfo) {
        RETURN_FALSE;
    }

    icu::UnicodeString id;
    // The zone is only borrowed from the formatter for this expression, and getID copies its
    // identifier into id.
    datefmt_native(dfo)->getTimeZone().getID(id);
    zend_string *u8 = nullptr;
    intl_charFromString(id, &u8, &dfo->err.code);
    if (intl_status_failed(&dfo->err, "Could not convert time zone id to UTF-8")) {
        RETURN_FALSE;
    }
    RETURN_STR(u8);
}

PHP_FUNCTION(datefmt_get_timezone)
{
    IntlDateFormatter_object *dfo =
        enter_without_args(execute_data, "datefmt_get_timezone: unable to parse input params");
    if (!dfo) {
        RETURN_FALSE;
    }

    // getTimeZone returns a reference to a zone the formatter owns. The script object needs one of
    // its own, which can outlive the formatter.
    icu::TimeZone *zone = datefmt_native(dfo)->getTimeZone().clone();
    if (!zone) {
        intl_errors_set(&dfo->err, U_MEMORY_ALLOCATION_ERROR,
                        "datefmt_get_timezone: Out of memory when cloning time zone", 0);
        RETURN_FALSE;
    }
    object_init_ex(return_value, TimeZone_ce_ptr);
    // The new script object takes over the clone, so it is not deleted here.
    timezone_object_construct(zone, return_value, 1);
}

PHP_FUNCTION(datefmt_set_timezone)
{
    zval *timezone_zv = nullptr;
    IntlDateFormatter_object *dfo = datefmt_enter_with_value(
        execute_data, &timezone_zv, "datefmt_set_timezone: unable to parse input params");
    if (!dfo) {
        RETURN_FALSE;
    }

    // The argument is resolved completely before the formatter is touched, so a bad zone leaves
    // the current one in place.
    icu::TimeZone *zone = timezone_process_timezone_argument(timezone_zv, &dfo->err, "datefmt_set_timezone");
    if (!zone) {
        RETURN_FALSE;
    }
    // The formatter now owns the zone and will delete it. It is stored on the formatter's
    // calendar, which is why datefmt_set_calendar has to carry it over.
    datefmt_native(dfo)->adoptTimeZone(zone);
    RETURN_NULL();
}

PHP_FUNCTION(datefmt_set_timezone_id)
{
    php_error_docref(nullptr, E_DEPRECATED,
                     "Use datefmt_set_timezone() instead, which also accepts a plain time zone identifier "
                     "and for which this function is now an alias");
    // The handler is called directly with the same call frame and return slot, so it parses the
    // script's original arguments and its result becomes the result of this call. Its error
    // messages name datefmt_set_timezone.
    PHP_FN(datefmt_set_timezone)(INTERNAL_FUNCTION_PARAM_PASSTHRU);
}

PHP_FUNCTION(datefmt_get_calendar)
{
    IntlDateFormatter_object *dfo =
        enter_without_args(execute_data, "datefmt_get_calendar: unable to parse input params");
    if (!dfo) {
        RETURN_FALSE;
    }
    // A stored -1 reaches the script as false, the same answer as for a formatter that could not
    // be fetched.
    if (dfo->calendar_type == -1) {
        RETURN_FALSE;
    }
    RETURN_LONG(dfo->calendar_type);
}

PHP_FUNCTION(datefmt_get_calendar_object)
{
    IntlDateFormatter_object *dfo =
        enter_without_args(execute_data, "datefmt_get_calendar_object: unable to parse input params");
    if (!dfo) {
        RETURN_FALSE;
    }

    // The calendar still belongs to the formatter here. A formatter without one answers null,
    // while a failed clone answers false.
    const icu::Calendar *cal = datefmt_native(dfo)->getCalendar();
    if (!cal) {
        RETURN_NULL();
    }
    icu::Calendar *clone = cal->clone();
    if (!clone) {
        intl_errors_set(&dfo->err, U_MEMORY_ALLOCATION_ERROR,
                        "datefmt_get_calendar_object: Out of memory when cloning calendar", 0);
        RETURN_FALSE;
    }
    // The script object receives the clone, so changes made to it do not reach the formatter.
    calendar_object_create(return_value, clone);
}

PHP_FUNCTION(datefmt_set_calendar)
{
    zval *calendar_zv = nullptr;
    IntlDateFormatter_object *dfo = datefmt_enter_with_value(
        execute_data, &calendar_zv, "datefmt_set_calendar: unable to parse input params");
    if (!dfo) {
        RETURN_FALSE;
    }

    // Construction saved this name, so a calendar created here follows the locale the formatter
    // was made for.
    icu::Locale locale = icu::Locale::createFromName(dfo->requested_locale);
    icu::Calendar *cal = nullptr;
    zend_long cal_type = 0;
    // Tells whether cal is a new object this function must hand on or delete, or one that belongs
    // to the script's calendar object and may only be copied.
    bool cal_owned = false;
    if (datefmt_process_calendar_arg(calendar_zv, locale, "datefmt_set_calendar", &dfo->err, cal, cal_type,
                                     cal_owned) == FAILURE) {
        RETURN_FALSE;
    }

    icu::DateFormat *df = datefmt_native(dfo);
    if (cal_owned) {
        // A new calendar takes the formatter's zone, so that changing the calendar keeps the zone.
        icu::TimeZone *old_zone = df->getTimeZone().clone();
        if (!old_zone) {
            intl_errors_set(&dfo->err, U_MEMORY_ALLOCATION_ERROR,
                            "datefmt_set_calendar: Out of memory when cloning calendar", 0);
            // Until adoptCalendar runs, an owned calendar is this function's to free.
            delete cal;
            RETURN_FALSE;
        }
        cal->adoptTimeZone(old_zone);
    } else {
        // A script object's calendar is copied, and its zone comes along.
        cal = cal->clone();
        // Nothing needs deleting on this path: the original still belongs to the script object,
        // and the copy does not exist.
        if (!cal) {
            intl_errors_set(&dfo->err, U_MEMORY_ALLOCATION_ERROR,
                            "datefmt_set_calendar: Out of memory when cloning calendar", 0);
            RETURN_FALSE;
        }
    }
    // Adopting deletes the formatter's previous calendar and the zone stored on it, so the zone
    // had to be cloned beforehand. Both branches arrive here with a calendar nobody else owns.
    df->adoptCalendar(cal);
    // Written last, so a call that fails keeps the old type together with the old calendar.
    dfo->calendar_type = static_cast<int32_t>(cal_type);
    RETURN_TRUE;
}
