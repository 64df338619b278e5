// Construction of IntlDateFormatter, shared by datefmt_create and the class constructor: styles,
// locale, calendar, time zone and pattern checked and handed to a new ICU date formatter.
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/udat.h>

#include "dateformat_handlers.h"
#include "dateformat_internal.h"
#include "intl_convert.h"
#include "intl_module.h"
#include "timezone_glue.h"

namespace
{

// The ten ICU styles: -2 to 3 and the four relative ones, 128 to 131.
bool style_accepted(zend_long style)
{
    // Unsigned wraparound turns each range into one comparison. For -2 to 3, adding 2 gives 0 to
    // 5; 4 gives 6 and is refused, and -3 wraps to the largest value and is refused. For 128 to
    // 131, subtracting 128 gives 0 to 3, while 127 wraps.
    zend_ulong value = static_cast<zend_ulong>(style);
    return value - 128u <= 3u || value + 2u <= 5u;
}

// What construction obtained and has not handed to the formatter yet.
struct pending_parts {
    UChar *pattern = nullptr;
    icu::TimeZone *zone = nullptr;
    icu::Calendar *calendar = nullptr;
    // False while calendar points into a script's calendar object, which must not be deleted here.
    bool calendar_owned = false;

    // Runs on every return from datefmt_ctor once the parts exist, so the early returns there need
    // no cleanup. Whoever hands a part to the formatter must clear its pointer or flag, or it
    // would be freed twice.
    ~pending_parts()
    {
        // Unlike delete, efree must not be given a null pointer.
        if (pattern) {
            efree(pattern);
        }
        delete zone;
        if (calendar_owned) {
            delete calendar;
        }
    }
};

int datefmt_ctor(zend_execute_data *execute_data, zval *object, bool is_constructor)
{
    char *locale_str = nullptr;
    size_t locale_len = 0;
    zend_long date_type = 0;
    zend_long time_type = 0;
    zval *timezone_zv = nullptr;
    zval *calendar_zv = nullptr;
    char *pattern_str = nullptr;
    size_t pattern_str_len = 0;

    intl_error_reset(nullptr);
    // For the constructor, bad arguments throw; for datefmt_create they only raise a warning.
    if (zend_parse_parameters_ex(is_constructor ? ZEND_PARSE_PARAMS_THROW : 0, ZEND_NUM_ARGS(), "sll|zzs",
                                 &locale_str, &locale_len, &date_type, &time_type, &timezone_zv, &calendar_zv,
                                 &pattern_str, &pattern_str_len) == FAILURE) {
        intl_args_failed("datefmt_create: unable to parse input parameters");
        return FAILURE;
    }

    IntlDateFormatter_object *dfo = Z_INTL_DATEFORMATTER_P(object);
    intl_error_reset(&dfo->err);
    // An open formatter marks an object that is already constructed. Going on would overwrite the
    // handle and leak it.
    if (dfo->formatter) {
        intl_errors_set(&dfo->err, U_ILLEGAL_ARGUMENT_ERROR, "datefmt_create: cannot call constructor twice",
                        0);
        return FAILURE;
    }

    // ICU recurses without end on a pattern date style with any other time style, so that pair is
    // refused here before ICU sees it.
    if (!style_accepted(date_type) || (date_type == UDAT_PATTERN && time_type != UDAT_PATTERN)) {
        intl_args_failed("datefmt_create: invalid date format style");
        return FAILURE;
    }
    if (!style_accepted(time_type)) {
        intl_args_failed("datefmt_create: invalid time format style");
        return FAILURE;
    }
    if (intl_check_locale_len(locale_len) != 0) {
        return FAILURE;
    }
    // An empty locale selects the default one. The pointer refers to storage this function does
    // not own, hence the copy stored at the end.
    const char *locale_name = locale_len ? locale_str : intl_locale_get_default();
    icu::Locale locale = icu::Locale::createFromName(locale_name);

    pending_parts parts;
    zend_long calendar_type = 0;
    if (datefmt_process_calendar_arg(calendar_zv, locale, "datefmt_create", &dfo->err, parts.calendar,
                                     calendar_type, parts.calendar_owned) == FAILURE) {
        return FAILURE;
    }

    // A new calendar needs a zone even if the script gave none, so the null argument is passed on
    // for the helper to resolve. A script's calendar without a zone argument skips this step and
    // keeps its own zone.
    if ((timezone_zv && Z_TYPE_P(timezone_zv) != IS_NULL) || parts.calendar_owned) {
        parts.zone = timezone_process_timezone_argument(timezone_zv, &dfo->err, "datefmt_create");
        if (!parts.zone) {
            return FAILURE;
        }
    }

    int32_t pattern_len = 0;
    // An empty pattern counts as no pattern.
    bool with_pattern = pattern_str && pattern_str_len > 0;
    if (with_pattern) {
        intl_convert_utf8_to_utf16(&parts.pattern, &pattern_len, pattern_str, pattern_str_len,
                                   &dfo->err.code);
        if (U_FAILURE(dfo->err.code)) {
            intl_error_set(nullptr, dfo->err.code, "datefmt_create: error converting pattern to UTF-16", 0);
            return FAILURE;
        }
    }

    // udat_open takes the time style before the date style, the reverse of the script's order. No
    // zone is passed, because the zone is set below, after the calendar.
    dfo->formatter =
        udat_open(static_cast<UDateFormatStyle>(time_type), static_cast<UDateFormatStyle>(date_type),
                  locale_name, nullptr, 0, parts.pattern, pattern_len, &dfo->err.code);
    if (U_FAILURE(dfo->err.code) && dfo->formatter) {
        // A handle that comes with a failure is never used and must not leak.
        udat_close(dfo->formatter);
        dfo->formatter = nullptr;
    }

    if (with_pattern) {
        if (U_SUCCESS(dfo->err.code)) {
            // udat_open uses the pattern only with the pattern style. Applying it here makes it
            // take effect with the other styles too.
            udat_applyPattern(dfo->formatter, true, parts.pattern, pattern_len);
        }
        if (U_FAILURE(dfo->err.code)) {
            intl_error_set(nullptr, dfo->err.code, "datefmt_create: error applying pattern", 0);
            return FAILURE;
        }
    } else if (U_FAILURE(dfo->err.code)) {
        intl_error_set(nullptr, dfo->err.code, "datefmt_create: date formatter creation failed", 0);
        return FAILURE;
    }

    icu::DateFormat *df = datefmt_native(dfo);
    // The calendar goes in before the zone, because ICU stores the zone on the calendar and a
    // later calendar would replace it.
    if (parts.calendar_owned) {
        df->adoptCalendar(parts.calendar);
        // The formatter owns the calendar now, so the destructor of parts must leave it alone.
        parts.calendar_owned = false;
    } else {
        // setCalendar copies, so the script's object stays independent of the formatter.
        df->setCalendar(*parts.calendar);
    }
    if (parts.zone) {
        df->adoptTimeZone(parts.zone);
        parts.zone = nullptr;
    }

    dfo->date_type = static_cast<int32_t>(date_type);
    dfo->time_type = static_cast<int32_t>(time_type);
    dfo->calendar_type = static_cast<int32_t>(calendar_type);
    // The copy outlives the call's arguments, and datefmt_set_calendar reads it later.
    dfo->requested_locale = estrdup(locale_name);

    // A failure left in the global record makes construction fail even if no step above returned
    // early.
    return U_FAILURE(intl_error_get_code(nullptr)) ? FAILURE : SUCCESS;
}

} // namespace

PHP_FUNCTION(datefmt_create)
{
    object_init_ex(return_value, IntlDateFormatter_ce_ptr);
    if (datefmt_ctor(execute_data, return_value, false) == FAILURE) {
        // Destroys the object created above, so the script gets null and not an unfinished
        // formatter.
        zval_ptr_dtor(return_value);
        RETURN_NULL();
    }
}

PHP_METHOD(IntlDateFormatter, __construct)
{
    zend_error_handling error_handling;
    // While this mode is on, warnings raised during construction become IntlException.
    zend_replace_error_handling(EH_THROW, IntlException_ce_ptr, &error_handling);
    // The general message is thrown only if nothing more specific is pending.
    if (datefmt_ctor(execute_data, getThis(), true) == FAILURE && !EG(exception)) {
        zend_throw_exception(IntlException_ce_ptr, "Constructor failed", 0);
    }
    // The mode is global to the engine, so it must be restored on success and failure alike.
    zend_restore_error_handling(&error_handling);
}
