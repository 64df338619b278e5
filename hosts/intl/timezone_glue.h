// IntlTimeZone, a script object over an ICU time zone, and the routine that turns any script zone
// argument into an ICU zone.
#pragma once

#include <unicode/timezone.h>

#include "intl_engine.h"
#include "intl_error.h"

typedef struct {
    intl_error err;
    const icu::TimeZone *zone; // none until constructed
    int owned;
    zend_object zo;
} TimeZone_object;

inline TimeZone_object *timezone_fetch_object(zend_object *obj)
{
    return reinterpret_cast<TimeZone_object *>(reinterpret_cast<char *>(obj) -
                                               XtOffsetOf(TimeZone_object, zo));
}

BEGIN_EXTERN_C()
extern ZEND_API zend_class_entry *TimeZone_ce_ptr;
ZEND_API void intl_register_timezone_class(void);
END_EXTERN_C()

// A new zone owned by the caller for a missing or null value (the runtime's default zone), an
// IntlTimeZone, a DateTimeZone or a zone identifier; none with the failure in outside_error and
// in the global record.
ZEND_API icu::TimeZone *timezone_process_timezone_argument(zval *zv_timezone, intl_error *outside_error,
                                                           const char *func);

// Makes the initialised IntlTimeZone object hold the zone; owned hands the zone over.
ZEND_API void timezone_object_construct(const icu::TimeZone *zone, zval *object, int owned);
