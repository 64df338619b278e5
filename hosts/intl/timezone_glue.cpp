// IntlTimeZone over an ICU zone, and the zone argument that the date formatter accepts: none or
// null (the runtime's default zone), an IntlTimeZone, a DateTimeZone, or a zone identifier.
#include "timezone_glue.h"

#include <unicode/unistr.h>

#include <cstdarg>
#include <cstdio>

#include "date_values.h"
#include "intl_convert.h"
#include "intl_module.h"
#include "datetime.h"

zend_class_entry *TimeZone_ce_ptr = nullptr;

namespace
{

zend_object_handlers TimeZone_handlers;

// The object starts without a zone and owning nothing; methods that need the zone have to test for
// null.
zend_object *timezone_create_object(zend_class_entry *ce)
{
    auto *intern =
        static_cast<TimeZone_object *>(ecalloc(1, sizeof(TimeZone_object) + zend_object_properties_size(ce)));
    intl_error_init(&intern->err);
    intern->zone = nullptr;
    intern->owned = 0;
    zend_object_std_init(&intern->zo, ce);
    object_properties_init(&intern->zo, ce);
    intern->zo.handlers = &TimeZone_handlers;
    return &intern->zo;
}

void timezone_free_object(zend_object *object)
{
    TimeZone_object *to = timezone_fetch_object(object);
    zend_object_std_dtor(&to->zo);
    // A zone that was only lent stays with its owner; the pointer is just dropped.
    if (to->zone && to->owned) {
        delete to->zone;
    }
    to->zone = nullptr;
    intl_error_reset(&to->err);
}

void record_failure(intl_error *err, UErrorCode code, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 511 bytes and a terminator, which matters because identifiers
    // from scripts are printed into them.
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The text lives on this stack frame, hence the final 1, where callers with literal messages
    // pass 0.
    intl_errors_set(err, code, text, 1);
}

// A zone for an identifier in UTF-8, or none when ICU does not know it.
icu::TimeZone *zone_from_id(const char *id, size_t id_len)
{
    icu::TimeZone *zone = icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(id, static_cast<int32_t>(id_len))));
    // ICU answers an unknown identifier with a real zone object, Etc/Unknown, not with null.
    // Comparing against it detects the miss, and the object has to be deleted because
    // createTimeZone gave it to us. Asking for "Etc/Unknown" by name counts as a miss too.
    if (zone && *zone == icu::TimeZone::getUnknown()) {
        delete zone;
        return nullptr;
    }
    return zone;
}

PHP_METHOD(IntlTimeZone, createTimeZone)
{
    char *id = nullptr;
    size_t id_len = 0;
    intl_error_reset(nullptr);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &id, &id_len) == FAILURE) {
        // A static method has no object whose record could take the error, so null is passed.
        intl_error_set(nullptr, U_ILLEGAL_ARGUMENT_ERROR,
                       "IntlTimeZone::createTimeZone: unable to parse input params", 0);
        RETURN_NULL();
    }
    icu::TimeZone *zone = zone_from_id(id, id_len);
    // Checked before the result object is made, so a script never gets an empty IntlTimeZone from
    // here.
    if (!zone) {
        intl_error_set(nullptr, U_ILLEGAL_ARGUMENT_ERROR, "IntlTimeZone::createTimeZone: unknown time zone",
                       0);
        RETURN_NULL();
    }
    object_init_ex(return_value, TimeZone_ce_ptr);
    // The 1 hands the zone over: the new object deletes it on release.
    timezone_object_construct(zone, return_value, 1);
}

PHP_METHOD(IntlTimeZone, getID)
{
    intl_error_reset(nullptr);
    if (zend_parse_parameters_none() == FAILURE) {
        RETURN_FALSE;
    }
    TimeZone_object *to = timezone_fetch_object(Z_OBJ_P(getThis()));
    // Possible when the object did not come from createTimeZone, for instance after a plain new.
    if (!to->zone) {
        intl_errors_set(&to->err, U_ILLEGAL_ARGUMENT_ERROR, "Found unconstructed IntlTimeZone", 0);
        RETURN_FALSE;
    }
    icu::UnicodeString id;
    to->zone->getID(id);
    zend_string *u8 = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    // Any result other than 0 means that the conversion failed, with the reason in status.
    if (intl_charFromString(id, &u8, &status) != 0) {
        intl_errors_set(&to->err, status, "IntlTimeZone::getID: could not convert the identifier to UTF-8",
                        0);
        RETURN_FALSE;
    }
    // The new string passes to the script without another reference.
    RETURN_STR(u8);
}

ZEND_BEGIN_ARG_INFO_EX(arginfo_none, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_create, 0, 0, 1)
ZEND_ARG_INFO(0, zoneId)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry TimeZone_methods[] = {
    PHP_ME(IntlTimeZone, createTimeZone, arginfo_create, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    PHP_ME(IntlTimeZone, getID, arginfo_none, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

} // namespace

void intl_register_timezone_class(void)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "IntlTimeZone", TimeZone_methods);
    ce.create_object = timezone_create_object;
    TimeZone_ce_ptr = zend_register_internal_class(&ce);

    memcpy(&TimeZone_handlers, zend_get_std_object_handlers(), sizeof TimeZone_handlers);
    // Objects are addressed by their embedded zo; the offset leads the engine back to the block's
    // start for freeing.
    TimeZone_handlers.offset = XtOffsetOf(TimeZone_object, zo);
    TimeZone_handlers.free_obj = timezone_free_object;
    // With cloning off, two script objects cannot end up deleting the same zone.
    TimeZone_handlers.clone_obj = nullptr;
}

// Overwrites the held pointer without releasing it, so the object must not already own a zone. The
// object is expected to be initialised, as object_init_ex does in createTimeZone.
void timezone_object_construct(const icu::TimeZone *zone, zval *object, int owned)
{
    TimeZone_object *to = timezone_fetch_object(Z_OBJ_P(object));
    to->zone = zone;
    to->owned = owned;
}

// The order of the tests matters: the string conversion at the end accepts whatever is left, so
// null and the two zone classes must be dealt with first.
icu::TimeZone *timezone_process_timezone_argument(zval *zv_timezone, intl_error *outside_error,
                                                  const char *func)
{
    if (!zv_timezone || Z_TYPE_P(zv_timezone) == IS_NULL) {
        const char *name = php_date_default_timezone();
        icu::TimeZone *zone = zone_from_id(name, strlen(name));
        if (!zone) {
            record_failure(outside_error, U_ILLEGAL_ARGUMENT_ERROR,
                           "%s: the default time zone '%s' is not known", func, name);
        }
        return zone;
    }
    // Instances of subclasses match as well.
    if (Z_TYPE_P(zv_timezone) == IS_OBJECT && instanceof_function(Z_OBJCE_P(zv_timezone), TimeZone_ce_ptr)) {
        TimeZone_object *to = timezone_fetch_object(Z_OBJ_P(zv_timezone));
        if (!to->zone) {
            record_failure(outside_error, U_ILLEGAL_ARGUMENT_ERROR,
                           "%s: the IntlTimeZone object was never constructed", func);
            return nullptr;
        }
        // A clone lets the caller delete its result freely while the script object keeps its own
        // zone, whether owned or lent.
        icu::TimeZone *zone = to->zone->clone();
        if (!zone) {
            record_failure(outside_error, U_MEMORY_ALLOCATION_ERROR, "%s: could not clone time zone", func);
        }
        return zone;
    }
    if (Z_TYPE_P(zv_timezone) == IS_OBJECT &&
        instanceof_function(Z_OBJCE_P(zv_timezone), php_date_get_timezone_ce())) {
        datetimezone_object *tzobj = datetimezone_object_from_obj(Z_OBJ_P(zv_timezone));
        if (!tzobj->initialized) {
            record_failure(outside_error, U_ILLEGAL_ARGUMENT_ERROR,
                           "%s: the DateTimeZone object was never constructed", func);
            return nullptr;
        }
        return timezone_convert_datetimezone(tzobj->type, tzobj, 0, outside_error, func);
    }

    // Other types are looked up by their string form, so the integer 42 is searched as "42". The
    // conversion yields a reference that has to be released.
    zend_string *id = zval_get_string(zv_timezone);
    icu::TimeZone *zone = zone_from_id(ZSTR_VAL(id), ZSTR_LEN(id));
    if (!zone) {
        record_failure(outside_error, U_ILLEGAL_ARGUMENT_ERROR, "%s: no such time zone: '%s'", func,
                       ZSTR_VAL(id));
    }
    // Released only now, because the failure message prints the identifier's bytes.
    zend_string_release(id);
    return zone;
}
