// IntlCalendar, a script object over an ICU calendar, as the date formatter meets it.
#pragma once

#include <unicode/calendar.h>

#include "intl_engine.h"
#include "intl_error.h"

typedef struct {
    intl_error err;
    icu::Calendar *calendar; // none until constructed
    zend_object zo;
} Calendar_object;

inline Calendar_object *calendar_fetch_object(zend_object *obj)
{
    return reinterpret_cast<Calendar_object *>(reinterpret_cast<char *>(obj) -
                                               XtOffsetOf(Calendar_object, zo));
}

BEGIN_EXTERN_C()
extern ZEND_API zend_class_entry *Calendar_ce_ptr;
ZEND_API void intl_register_calendar_class(void);
END_EXTERN_C()

// Makes return_value a new IntlCalendar that owns the calendar.
ZEND_API void calendar_object_create(zval *object, icu::Calendar *calendar);

// The native calendar of an IntlCalendar object, or none when it was never constructed.
ZEND_API icu::Calendar *calendar_fetch_native_calendar(zval *object);
