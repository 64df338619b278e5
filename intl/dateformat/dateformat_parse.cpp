// datefmt_parse and datefmt_localtime: text read through the formatter as epoch seconds or as
// tm_* fields, with an optional position that is written back in UTF-16 units.
#include <unicode/ucal.h>
#include <unicode/udat.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "dateformat_handlers.h"
#include "dateformat_internal.h"
#include "intl_convert.h"

namespace
{

// Takes the optional position: the referenced value is converted to an integer in place. False
// when it lies outside the text (counted in bytes).
bool take_position(zval *z_parse_pos, size_t text_len, int32_t *parse_pos)
{
    ZVAL_DEREF(z_parse_pos);
    convert_to_long(z_parse_pos);
    zend_long pos = Z_LVAL_P(z_parse_pos);
    if (static_cast<zend_ulong>(pos) > text_len) {
        return false;
    }
    *parse_pos = static_cast<int32_t>(pos);
    return true;
}

void give_position(zval *z_parse_pos, int32_t parse_pos)
{
    ZVAL_DEREF(z_parse_pos);
    zval_ptr_dtor(z_parse_pos);
    ZVAL_LONG(z_parse_pos, parse_pos);
}

// The text as UTF-16 from the request allocator, or none with the failure recorded.
UChar *text_to_utf16(IntlDateFormatter_object *dfo, const char *text, size_t text_len, int32_t *units)
{
    UChar *text_utf16 = nullptr;
    intl_convert_utf8_to_utf16(&text_utf16, units, text, text_len, &dfo->err.code);
    if (intl_status_failed(&dfo->err, "Error converting input string to UTF-16")) {
        return nullptr;
    }
    return text_utf16;
}

void parse_to_seconds(IntlDateFormatter_object *dfo, const char *text, size_t text_len, int32_t *parse_pos,
                      zval *return_value)
{
    int32_t units = 0;
    UChar *text_utf16 = text_to_utf16(dfo, text, text_len, &units);
    if (!text_utf16) {
        RETURN_FALSE;
    }
    UDate millis = udat_parse(dfo->formatter, text_utf16, units, parse_pos, &dfo->err.code);
    efree(text_utf16);
    if (intl_status_failed(&dfo->err, "Date parsing failed")) {
        RETURN_FALSE;
    }

    double seconds = millis / 1000;
    if (seconds > INT32_MAX || seconds < -INT32_MAX) {
        RETURN_DOUBLE(seconds > 0 ? floor(seconds) : ceil(seconds));
    }
    RETURN_LONG(static_cast<zend_long>(seconds));
}

void add_to_localtime_arr(intl_error *err, zval *return_value, const UCalendar *parsed_calendar,
                          UCalendarDateFields calendar_field, const char *key)
{
    int32_t value = ucal_get(parsed_calendar, calendar_field, &err->code);
    if (intl_status_failed(err, "Date parsing - localtime failed : could not get a field from calendar")) {
        return;
    }
    if (strcmp(key, "tm_year") == 0) {
        value -= 1900;
    } else if (strcmp(key, "tm_wday") == 0) {
        value -= 1; // ICU counts Sunday as 1
    }
    add_assoc_long(return_value, key, value);
}

void parse_to_fields(IntlDateFormatter_object *dfo, const char *text, size_t text_len, int32_t *parse_pos,
                     zval *return_value)
{
    int32_t units = 0;
    UChar *text_utf16 = text_to_utf16(dfo, text, text_len, &units);
    if (!text_utf16) {
        RETURN_FALSE;
    }
    // The parsed fields stay in the formatter's own calendar, where later calls see them.
    UCalendar *parsed_calendar = const_cast<UCalendar *>(udat_getCalendar(dfo->formatter));
    udat_parseCalendar(dfo->formatter, parsed_calendar, text_utf16, units, parse_pos, &dfo->err.code);
    efree(text_utf16);
    if (intl_status_failed(&dfo->err, "Date parsing failed")) {
        RETURN_FALSE;
    }

    static constexpr struct {
        UCalendarDateFields field;
        const char *key;
    } fields[] = {
        {UCAL_SECOND, "tm_sec"},       {UCAL_MINUTE, "tm_min"}, {UCAL_HOUR_OF_DAY, "tm_hour"},
        {UCAL_YEAR, "tm_year"},        {UCAL_DATE, "tm_mday"},  {UCAL_DAY_OF_WEEK, "tm_wday"},
        {UCAL_DAY_OF_YEAR, "tm_yday"}, {UCAL_MONTH, "tm_mon"},
    };
    array_init(return_value);
    for (const auto &f : fields) {
        add_to_localtime_arr(&dfo->err, return_value, parsed_calendar, f.field, f.key);
        if (U_FAILURE(dfo->err.code)) {
            zval_ptr_dtor(return_value);
            RETURN_FALSE;
        }
    }

    UBool is_dst = ucal_inDaylightTime(parsed_calendar, &dfo->err.code);
    if (intl_status_failed(&dfo->err,
                           "Date parsing - localtime failed : while checking if currently in DST.")) {
        zval_ptr_dtor(return_value);
        RETURN_FALSE;
    }
    add_assoc_long(return_value, "tm_isdst", is_dst == 1 ? 1 : 0);
}

// What both calls share: the formatter and text arguments (arg_types says how the position
// is taken), the check of the position, and the position handed back after parse has run.
void parse_with_position(INTERNAL_FUNCTION_PARAMETERS, const char *arg_types, const char *args_failed_msg,
                         void (*parse)(IntlDateFormatter_object *dfo, const char *text, size_t text_len,
                                       int32_t *parse_pos, zval *return_value))
{
    zval *object = nullptr;
    char *text = nullptr;
    size_t text_len = 0;
    zval *z_parse_pos = nullptr;
    int32_t parse_pos = -1;

    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), arg_types, &object, IntlDateFormatter_ce_ptr,
                                     &text, &text_len, &z_parse_pos) == FAILURE) {
        intl_args_failed(args_failed_msg);
        RETURN_FALSE;
    }
    IntlDateFormatter_object *dfo = datefmt_fetch_constructed(object);
    if (!dfo) {
        RETURN_FALSE;
    }
    if (z_parse_pos && !take_position(z_parse_pos, text_len, &parse_pos)) {
        RETURN_FALSE;
    }
    parse(dfo, text, text_len, z_parse_pos ? &parse_pos : nullptr, return_value);
    if (z_parse_pos) {
        give_position(z_parse_pos, parse_pos);
    }
}

} // namespace

PHP_FUNCTION(datefmt_parse)
{
    parse_with_position(INTERNAL_FUNCTION_PARAM_PASSTHRU, "Os|z/!",
                        "datefmt_parse: unable to parse input params", parse_to_seconds);
}

PHP_FUNCTION(datefmt_localtime)
{
    parse_with_position(INTERNAL_FUNCTION_PARAM_PASSTHRU, "Os|z!",
                        "datefmt_parse_to_localtime: unable to parse input params", parse_to_fields);
}
