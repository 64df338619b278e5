// The date extension's DateTime and DateTimeZone, as far as the intl extension reads them: a
// DateTime's instant and zone, and a zone's kind with its offset, abbreviation or name.
#pragma once

#include "intl_engine.h"

// Zone kinds of the date extension.
#define DATE_ZONE_OFFSET 1
#define DATE_ZONE_ABBR 2
#define DATE_ZONE_ID 3

// The time record of a DateTime.
typedef struct {
    int64_t seconds; // seconds since the epoch
    int is_local;    // clear: a plain UTC instant with no zone of its own
    int zone_type;
    int utc_offset; // minutes west
    char *abbr;
    char *zone_name;
} datetime_record;

typedef struct {
    datetime_record *time; // none until constructed
    zend_object std;
} datetime_object;

typedef struct {
    int initialized;
    int type;
    int utc_offset; // minutes west
    char *abbr;
    char *zone_name;
    zend_object std;
} datetimezone_object;

inline datetime_object *datetime_object_from_obj(zend_object *obj)
{
    return reinterpret_cast<datetime_object *>(reinterpret_cast<char *>(obj) -
                                               XtOffsetOf(datetime_object, std));
}

inline datetimezone_object *datetimezone_object_from_obj(zend_object *obj)
{
    return reinterpret_cast<datetimezone_object *>(reinterpret_cast<char *>(obj) -
                                                   XtOffsetOf(datetimezone_object, std));
}

BEGIN_EXTERN_C()
ZEND_API zend_class_entry *php_date_get_date_ce(void);
ZEND_API zend_class_entry *php_date_get_timezone_ce(void);
// The zone the runtime uses where a script names none (the "date.timezone" setting).
ZEND_API const char *php_date_default_timezone(void);
extern ZEND_API zend_module_entry date_module_entry;
END_EXTERN_C()
