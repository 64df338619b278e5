// The date extension's DateTime and DateTimeZone, small: an instant in whole seconds with a zone
// that is a UTC offset, an abbreviation or a zone-database name, and the default-zone setting.
#include "datetime.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>

namespace
{

// Keeps an instant and a zone for script objects, with all their strings on the request heap. A
// DateTimeZone sorts its text once, in set_zone, into an offset, an abbreviation or a name;
// zone_into_time then copies the result into a DateTime's record, so the two objects share no
// memory. A DateTime gets its record only when its constructor succeeds, and its other methods
// throw without one. The default zone is a single setting for the whole module: scripts change it,
// each request start resets it, and a DateTime built for "now" without a zone takes a copy.
zend_class_entry *datetime_ce = nullptr;
zend_class_entry *datetimezone_ce = nullptr;
zend_object_handlers datetime_handlers;
zend_object_handlers datetimezone_handlers;
std::string default_timezone = "UTC";

// The zeroed allocation leaves time null, which marks the object as not yet constructed.
zend_object *datetime_create_object(zend_class_entry *ce)
{
    auto *intern =
        static_cast<datetime_object *>(ecalloc(1, sizeof(datetime_object) + zend_object_properties_size(ce)));
    zend_object_std_init(&intern->std, ce);
    object_properties_init(&intern->std, ce);
    intern->std.handlers = &datetime_handlers;
    return &intern->std;
}

// Frees a record with the two strings it owns. Null is accepted, so callers can pass the time of
// an unconstructed object.
void release_time(datetime_record *t)
{
    if (!t) {
        return;
    }
    if (t->abbr) {
        efree(t->abbr);
    }
    if (t->zone_name) {
        efree(t->zone_name);
    }
    efree(t);
}

void datetime_free_object(zend_object *object)
{
    datetime_object *dateobj = datetime_object_from_obj(object);
    release_time(dateobj->time);
    dateobj->time = nullptr;
    zend_object_std_dtor(&dateobj->std);
}

// Zeroing matters here: initialized starts clear, and both string pointers start null, as set_zone
// and the release rely on.
zend_object *datetimezone_create_object(zend_class_entry *ce)
{
    auto *intern = static_cast<datetimezone_object *>(
        ecalloc(1, sizeof(datetimezone_object) + zend_object_properties_size(ce)));
    zend_object_std_init(&intern->std, ce);
    object_properties_init(&intern->std, ce);
    intern->std.handlers = &datetimezone_handlers;
    return &intern->std;
}

// At most one of the strings is set by set_zone, but each is tested on its own, so an object
// without a zone is released the same way.
void datetimezone_free_object(zend_object *object)
{
    datetimezone_object *tzobj = datetimezone_object_from_obj(object);
    if (tzobj->abbr) {
        efree(tzobj->abbr);
    }
    if (tzobj->zone_name) {
        efree(tzobj->zone_name);
    }
    zend_object_std_dtor(&tzobj->std);
}

// "+hh:mm", "-hhmm" or "+hh": the offset in minutes east; false for anything else.
bool parse_offset(const char *text, int *minutes_east)
{
    // The sign is mandatory; it is what tells an offset from a name.
    if (*text != '+' && *text != '-') {
        return false;
    }
    int sign = *text == '-' ? -1 : 1;
    std::string digits;
    // Colons are dropped and digits collected, so "+05:30" and "+0530" both give "0530". Any other
    // character ends the attempt.
    for (const char *p = text + 1; *p; p++) {
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            digits += *p;
        } else if (*p != ':') {
            return false;
        }
    }
    // Hours need two digits and minutes, if given, two more: "+5" and "+5:30" are refused, with
    // one and three digits.
    if (digits.size() != 2 && digits.size() != 4) {
        return false;
    }
    int hours = std::atoi(digits.substr(0, 2).c_str());
    // For "+05:30" this gives 5 hours and 30 minutes, so 330 minutes east; "-0800" gives -480.
    // With two digits the minutes are 0.
    int mins = digits.size() == 4 ? std::atoi(digits.substr(2).c_str()) : 0;
    *minutes_east = sign * (hours * 60 + mins);
    return true;
}

// Abbreviations are short runs of letters; every other name is a zone-database entry.
bool looks_like_abbreviation(const char *text)
{
    size_t n = strlen(text);
    // "UTC" is made only of letters but is kept as a zone name, the same kind that the default
    // zone gets.
    if (n == 0 || n > 5 || strcmp(text, "UTC") == 0) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        if (!std::isalpha(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// Expects an object whose strings are still null, since it overwrites them without freeing; the
// constructor's test of initialized ensures that. The offset is tried first, then the
// abbreviation, and what fits neither is stored as a name without a lookup.
void set_zone(datetimezone_object *tzobj, const char *name)
{
    int minutes_east = 0;
    if (parse_offset(name, &minutes_east)) {
        tzobj->type = DATE_ZONE_OFFSET;
        // Parsing counts minutes east but the field holds minutes west, hence the sign change:
        // "+05:30" is stored as -330.
        tzobj->utc_offset = -minutes_east;
    } else if (looks_like_abbreviation(name)) {
        tzobj->type = DATE_ZONE_ABBR;
        tzobj->abbr = estrdup(name);
    } else {
        tzobj->type = DATE_ZONE_ID;
        tzobj->zone_name = estrdup(name);
    }
    tzobj->initialized = 1;
}

// Replaces the zone of a record and leaves its seconds alone. The old strings are freed and
// cleared first, because the new zone may set only one of them, or neither, and a leftover would
// contradict zone_type.
void zone_into_time(datetime_record *t, const datetimezone_object *tzobj)
{
    if (t->abbr) {
        efree(t->abbr);
        t->abbr = nullptr;
    }
    if (t->zone_name) {
        efree(t->zone_name);
        t->zone_name = nullptr;
    }
    t->is_local = 1;
    t->zone_type = tzobj->type;
    // Only an offset zone has a fixed distance from UTC in the record; for an abbreviation or a
    // name the field is set to 0.
    t->utc_offset = tzobj->type == DATE_ZONE_OFFSET ? tzobj->utc_offset : 0;
    if (tzobj->abbr) {
        // The strings are duplicated, so the record stays valid after the zone object is released.
        t->abbr = estrdup(tzobj->abbr);
    }
    if (tzobj->zone_name) {
        t->zone_name = estrdup(tzobj->zone_name);
    }
}

PHP_METHOD(DateTime, __construct)
{
    char *time_str = nullptr;
    size_t time_len = 0;
    zval *zone = nullptr;
    // Both arguments are optional, and the zone may also be null, which counts as not given.
    if (zend_parse_parameters_ex(ZEND_PARSE_PARAMS_THROW, ZEND_NUM_ARGS(), "|sO!", &time_str, &time_len,
                                 &zone, datetimezone_ce) == FAILURE) {
        return;
    }
    // Two forms are understood: "now", also used when the time is omitted, and "@" followed by
    // whole seconds. Other texts throw.
    std::string text = time_str ? std::string(time_str, time_len) : "now";
    auto *t = static_cast<datetime_record *>(ecalloc(1, sizeof(datetime_record)));
    t->is_local = 1;
    if (!text.empty() && text[0] == '@') {
        char *end = nullptr;
        long long seconds = std::strtoll(text.c_str() + 1, &end, 10);
        // The number must have at least one digit and reach the end of the text: "@86400" is one
        // day after the epoch, while "@" and "@12x" are refused.
        if (end == text.c_str() + 1 || *end) {
            // No string has been attached to the record yet, so freeing the record alone is
            // enough.
            efree(t);
            zend_throw_exception(zend_ce_exception, "DateTime::__construct(): Failed to parse time string",
                                 0);
            return;
        }
        // An instant given in seconds carries the zone +00:00, whatever zone the call names.
        t->seconds = seconds;
        t->zone_type = DATE_ZONE_OFFSET;
        t->utc_offset = 0;
    } else if (text == "now") {
        t->seconds = static_cast<int64_t>(std::time(nullptr));
        if (zone) {
            zone_into_time(t, datetimezone_object_from_obj(Z_OBJ_P(zone)));
        } else {
            t->zone_type = DATE_ZONE_ID;
            // The name is copied now, so a later date_default_timezone_set does not alter this
            // object.
            t->zone_name = estrdup(default_timezone.c_str());
        }
    } else {
        efree(t);
        zend_throw_exception(zend_ce_exception, "DateTime::__construct(): Failed to parse time string", 0);
        return;
    }
    datetime_object *dateobj = datetime_object_from_obj(Z_OBJ_P(getThis()));
    // The constructor may be called again on the same object. The earlier record is freed only
    // here, after parsing has succeeded, so a failed second call leaves the object as it was.
    release_time(dateobj->time);
    dateobj->time = t;
}

PHP_METHOD(DateTime, getTimestamp)
{
    if (zend_parse_parameters_none() == FAILURE) {
        return;
    }
    datetime_object *dateobj = datetime_object_from_obj(Z_OBJ_P(getThis()));
    // True for instance when a subclass constructor does not call this class's constructor.
    if (!dateobj->time) {
        zend_throw_error(nullptr,
                         "The DateTime object has not been correctly initialized by its constructor");
        return;
    }
    RETURN_LONG(static_cast<zend_long>(dateobj->time->seconds));
}

PHP_METHOD(DateTime, setTimezone)
{
    zval *zone = nullptr;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "O", &zone, datetimezone_ce) == FAILURE) {
        RETURN_FALSE;
    }
    datetime_object *dateobj = datetime_object_from_obj(Z_OBJ_P(getThis()));
    if (!dateobj->time) {
        zend_throw_error(nullptr,
                         "The DateTime object has not been correctly initialized by its constructor");
        return;
    }
    // Only the zone changes; getTimestamp gives the same number before and after.
    zone_into_time(dateobj->time, datetimezone_object_from_obj(Z_OBJ_P(zone)));
    // Returns the same object with one more reference, not a copy, so calls can be chained.
    ZVAL_COPY(return_value, getThis());
}

PHP_METHOD(DateTimeZone, __construct)
{
    char *name = nullptr;
    size_t name_len = 0;
    if (zend_parse_parameters_ex(ZEND_PARSE_PARAMS_THROW, ZEND_NUM_ARGS(), "s", &name, &name_len) ==
        FAILURE) {
        return;
    }
    datetimezone_object *tzobj = datetimezone_object_from_obj(Z_OBJ_P(getThis()));
    // A zone is fixed once set: a repeated constructor call is ignored, which also keeps set_zone
    // from overwriting strings it would have to free.
    if (tzobj->initialized) {
        return;
    }
    set_zone(tzobj, name);
}

PHP_FUNCTION(date_default_timezone_set)
{
    char *name = nullptr;
    size_t name_len = 0;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &name, &name_len) == FAILURE) {
        RETURN_FALSE;
    }
    default_timezone.assign(name, name_len);
    RETURN_TRUE;
}

PHP_FUNCTION(date_default_timezone_get)
{
    if (zend_parse_parameters_none() == FAILURE) {
        RETURN_FALSE;
    }
    RETURN_STRINGL(default_timezone.data(), default_timezone.size());
}

// The last number is how many arguments are required: none for the DateTime constructor, one for
// the entries that use arginfo_one.
ZEND_BEGIN_ARG_INFO_EX(arginfo_none, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_date_construct, 0, 0, 0)
ZEND_ARG_INFO(0, time)
ZEND_ARG_INFO(0, timezone)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_one, 0, 0, 1)
ZEND_ARG_INFO(0, value)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry datetime_methods[] = {
    PHP_ME(DateTime, __construct, arginfo_date_construct, ZEND_ACC_PUBLIC | ZEND_ACC_CTOR)
    PHP_ME(DateTime, getTimestamp, arginfo_none, ZEND_ACC_PUBLIC)
    PHP_ME(DateTime, setTimezone, arginfo_one, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry datetimezone_methods[] = {
    PHP_ME(DateTimeZone, __construct, arginfo_one, ZEND_ACC_PUBLIC | ZEND_ACC_CTOR)
    PHP_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry date_functions[] = {
    PHP_FE(date_default_timezone_set, arginfo_one)
    PHP_FE(date_default_timezone_get, arginfo_none)
    PHP_FE_END
};
// clang-format on

PHP_MINIT_FUNCTION(date)
{
    // One local entry serves both classes, because registration copies it. In each case the create
    // hook is set before registering, and the handler table is copied before its fields are
    // replaced. Clone handlers are removed because the standard one would not carry over the
    // native fields in front of std.
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "DateTime", datetime_methods);
    ce.create_object = datetime_create_object;
    datetime_ce = zend_register_internal_class(&ce);
    memcpy(&datetime_handlers, zend_get_std_object_handlers(), sizeof datetime_handlers);
    datetime_handlers.offset = XtOffsetOf(datetime_object, std);
    datetime_handlers.free_obj = datetime_free_object;
    datetime_handlers.clone_obj = nullptr;

    INIT_CLASS_ENTRY(ce, "DateTimeZone", datetimezone_methods);
    ce.create_object = datetimezone_create_object;
    datetimezone_ce = zend_register_internal_class(&ce);
    memcpy(&datetimezone_handlers, zend_get_std_object_handlers(), sizeof datetimezone_handlers);
    datetimezone_handlers.offset = XtOffsetOf(datetimezone_object, std);
    datetimezone_handlers.free_obj = datetimezone_free_object;
    datetimezone_handlers.clone_obj = nullptr;
    return SUCCESS;
}

PHP_RINIT_FUNCTION(date)
{
    // The setting outlives a request in the process, so without this reset one script's choice
    // would apply to the next.
    default_timezone = "UTC";
    return SUCCESS;
}

} // namespace

// Null until module startup has registered the class, so callers must not keep the result from
// before that; the same goes for the zone class below.
zend_class_entry *php_date_get_date_ce(void)
{
    return datetime_ce;
}

zend_class_entry *php_date_get_timezone_ce(void)
{
    return datetimezone_ce;
}

// Points into the setting's own buffer: a later change of the default zone can invalidate it, so a
// caller that keeps the name has to copy it.
const char *php_date_default_timezone(void)
{
    return default_timezone.c_str();
}

// The fields are positional. The null entries are the module shutdown, request shutdown and info
// hooks, which this module does without; the request start hook has to stay between the two
// shutdown slots.
zend_module_entry date_module_entry = {
    STANDARD_MODULE_HEADER, "date",  date_functions, PHP_MINIT(date), nullptr,
    PHP_RINIT(date),        nullptr, nullptr,        "1.0",           STANDARD_MODULE_PROPERTIES,
};
