// Turns the date values that scripts pass into epoch milliseconds and ICU time zones.
#include "date_values.h"

#include <unicode/calendar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "calendar_glue.h"
#include "datetime.h"

namespace
{

// Records a failure whose message names the caller, in err (if any) and the global record.
void record_failure(intl_error *err, UErrorCode code, const char *format, ...)
{
    // Formatting walks the argument list, and a list that was walked can't be read again. The
    // measuring pass therefore uses args and the writing pass uses the copy, which has to be taken
    // before the first vsnprintf.
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // With no buffer and size 0, vsnprintf writes nothing and returns the length needed without
    // the terminator. A negative result means a format error and leaves text empty.
    int needed = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(needed > 0 ? static_cast<size_t>(needed) : 0, '\0');
    // The extra 1 lets the terminator land on the one std::string already keeps behind its last
    // character.
    vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    // text dies when this function returns, so the message goes in with 1, where literal messages
    // elsewhere go in with 0.
    intl_errors_set(err, code, text.c_str(), 1);
}

} // namespace

// Each zone type is first reduced to an identifier string, and one ICU lookup at the end turns
// that string into a zone the caller owns. is_datetime picks the struct that object is cast to, so
// it must match what the caller really passes.
icu::TimeZone *timezone_convert_datetimezone(int type, void *object, int is_datetime,
                                             intl_error *outside_error, const char *func)
{
    char offset_id[10]; // "GMT+hh:mm" and its terminator
    const char *id = "";

    switch (type) {
    case DATE_ZONE_OFFSET: {
        // The date extension counts minutes west of UTC; ICU's identifiers count east.
        int offset_mins = is_datetime ? -static_cast<datetime_object *>(object)->time->utc_offset
                                      : -static_cast<datetimezone_object *>(object)->utc_offset;
        // Exactly 24 hours is already refused, so the largest magnitude is 1439 minutes, or 23:59.
        // That keeps the hours to two digits, which the ten bytes of offset_id rely on.
        if (offset_mins <= -24 * 60 || offset_mins >= 24 * 60) {
            record_failure(outside_error, U_ILLEGAL_ARGUMENT_ERROR,
                           "%s: object has an time zone offset that's too large", func);
            return nullptr;
        }
        // The sign is printed apart from the digits, because dividing a negative number would put
        // a minus into both fields. An utc_offset of 210 gives offset_mins -210, magnitude 210,
        // then 3 and 30, so "GMT-03:30"; -330 gives "GMT+05:30".
        int magnitude = std::abs(offset_mins);
        snprintf(offset_id, sizeof offset_id, "GMT%c%02d:%02d", offset_mins < 0 ? '-' : '+', magnitude / 60,
                 magnitude % 60);
        id = offset_id;
        break;
    }
    case DATE_ZONE_ABBR:
        id = is_datetime ? static_cast<datetime_object *>(object)->time->abbr
                         : static_cast<datetimezone_object *>(object)->abbr;
        break;
    case DATE_ZONE_ID:
        id = is_datetime ? static_cast<datetime_object *>(object)->time->zone_name
                         : static_cast<datetimezone_object *>(object)->zone_name;
        break;
    default:
        break;
    }
    // abbr and zone_name may be null, while both the UnicodeString constructor and the %s of the
    // failure message need a real string.
    if (!id) {
        id = "";
    }

    icu::UnicodeString unicode_id(id, -1, icu::UnicodeString::kInvariant);
    icu::TimeZone *zone = icu::TimeZone::createTimeZone(unicode_id);
    // createTimeZone does not report an identifier it can't resolve; it returns ICU's unknown
    // zone. Comparing with that zone is what detects the failure, and the unwanted object must be
    // deleted here. Deleting a null zone does nothing.
    if (!zone || *zone == icu::TimeZone::getUnknown()) {
        delete zone;
        record_failure(outside_error, U_ILLEGAL_ARGUMENT_ERROR,
                       "%s: time zone id '%s' extracted from ext/date DateTimeZone not recognized", func, id);
        return nullptr;
    }
    return zone;
}

int intl_datetime_decompose(zval *z, double *millis, icu::TimeZone **tz, intl_error *err, const char *func)
{
    // A failure already recorded in err stops the work before the outputs are touched, so the
    // caller's variables keep their old values on this path.
    if (err && U_FAILURE(err->code)) {
        return -1;
    }
    if (millis) {
        *millis = NAN;
    }
    if (tz) {
        *tz = nullptr;
    }

    if (millis) {
        // The result starts undefined, so a call that ends without a value, for instance through
        // an exception, fails the type test below just like a getTimestamp that returns something
        // other than an integer.
        zval retval;
        ZVAL_UNDEF(&retval);
        // Called by name, so a subclass's own getTimestamp runs.
        zend_call_method_with_0_params(z, Z_OBJCE_P(z), nullptr, "gettimestamp", &retval);
        if (Z_TYPE(retval) != IS_LONG) {
            zval_ptr_dtor(&retval);
            record_failure(err, U_INTERNAL_PROGRAM_ERROR, "%s: error calling ::getTimeStamp() on the object",
                           func);
            return -1;
        }
        *millis = static_cast<double>(Z_LVAL(retval)) * 1000.0;
    }

    // The zone comes last, so a failure here returns -1 with *millis already filled and *tz null,
    // and there is no zone for the caller to free.
    if (tz) {
        datetime_object *datetime = datetime_object_from_obj(Z_OBJ_P(z));
        if (!datetime->time) {
            record_failure(err, U_ILLEGAL_ARGUMENT_ERROR,
                           "%s: the DateTime object is not properly initialized", func);
            return -1;
        }
        // A time record that is not local has no zone of its own to convert and counts as GMT.
        // ICU's GMT object is shared, so the caller gets a clone it may delete.
        if (!datetime->time->is_local) {
            *tz = icu::TimeZone::getGMT()->clone();
        } else {
            *tz = timezone_convert_datetimezone(datetime->time->zone_type, datetime, 1, nullptr, func);
            // The conversion was called without an error object, so err learns of the failure only
            // here.
            if (!*tz) {
                record_failure(err, U_ILLEGAL_ARGUMENT_ERROR, "%s: could not convert DateTime's time zone",
                               func);
                return -1;
            }
        }
    }
    return 0;
}

double intl_zval_to_millis(zval *z, intl_error *err, const char *func)
{
    if (err && U_FAILURE(err->code)) {
        return NAN;
    }

    // Branches that fail before producing a number leave this NaN in place.
    double rv = NAN;
    switch (Z_TYPE_P(z)) {
    case IS_LONG:
        rv = static_cast<double>(Z_LVAL_P(z)) * 1000.0;
        break;
    case IS_DOUBLE:
        rv = Z_DVAL_P(z) * 1000.0;
        break;
    case IS_STRING: {
        zend_long lval = 0;
        double dval = 0;
        // The last argument 0 refuses strings with trailing text. "1.5" arrives as a double and
        // becomes 1500.0, "12" arrives as an integer and becomes 12000.0, and "12abc" goes to the
        // default case.
        switch (is_numeric_string(Z_STRVAL_P(z), Z_STRLEN_P(z), &lval, &dval, 0)) {
        case IS_LONG:
            rv = static_cast<double>(lval) * 1000.0;
            break;
        case IS_DOUBLE:
            rv = dval * 1000.0;
            break;
        default:
            record_failure(
                err, U_ILLEGAL_ARGUMENT_ERROR,
                "%s: string '%s' is not numeric, which would be required for it to be a valid date", func,
                Z_STRVAL_P(z));
            break;
        }
        break;
    }
    case IS_OBJECT:
        if (instanceof_function(Z_OBJCE_P(z), php_date_get_date_ce())) {
            // The return value can be ignored: on failure rv is NaN and the failure is in the
            // record. No zone is requested, so only getTimestamp is consulted.
            intl_datetime_decompose(z, &rv, nullptr, err, func);
        } else if (instanceof_function(Z_OBJCE_P(z), Calendar_ce_ptr)) {
            icu::Calendar *cal = calendar_fetch_native_calendar(z);
            if (!cal) {
                record_failure(err, U_ILLEGAL_ARGUMENT_ERROR,
                               "%s: IntlCalendar object is not properly constructed", func);
                break;
            }
            UErrorCode status = U_ZERO_ERROR;
            // Whatever getTime returns stays in rv even when status reports a failure, so on this
            // path the record, not NaN, tells the caller.
            rv = cal->getTime(status);
            if (U_FAILURE(status)) {
                record_failure(err, status, "%s: call to internal Calendar::getTime() has failed", func);
            }
        } else {
            record_failure(err, U_ILLEGAL_ARGUMENT_ERROR,
                           "%s: invalid object type for date/time (only IntlCalendar and DateTime permitted)",
                           func);
        }
        break;
    default:
        record_failure(err, U_ILLEGAL_ARGUMENT_ERROR, "%s: invalid PHP type for date", func);
        break;
    }
    return rv;
}
