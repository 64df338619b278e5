// The date extension's DateTime and DateTimeZone, as far as the intl extension reads them: a
// DateTime's instant and zone, and a zone's kind with its offset, abbreviation or name.
#pragma once

#include "intl_engine.h"

// Zone kinds of the date extension.
#define TIMELIB_ZONETYPE_OFFSET 1
#define TIMELIB_ZONETYPE_ABBR 2
#define TIMELIB_ZONETYPE_ID 3

// The time record of a DateTime.
typedef struct {
	int64_t sse; // seconds since the epoch
	int is_localtime; // clear: a plain UTC instant with no zone of its own
	int zone_type;
	int z; // UTC offset, minutes west
	char *tz_abbr;
	char *tz_name;
} php_date_time;

typedef struct {
	php_date_time *time; // none until constructed
	zend_object std;
} php_date_obj;

typedef struct {
	int initialized;
	int type;
	int utc_offset; // minutes west
	char *abbr;
	char *tz_name;
	zend_object std;
} php_timezone_obj;

inline php_date_obj *php_date_obj_from_obj(zend_object *obj)
{
	return reinterpret_cast<php_date_obj *>(reinterpret_cast<char *>(obj) - XtOffsetOf(php_date_obj, std));
}

inline php_timezone_obj *php_timezone_obj_from_obj(zend_object *obj)
{
	return reinterpret_cast<php_timezone_obj *>(
		reinterpret_cast<char *>(obj) - XtOffsetOf(php_timezone_obj, std));
}

BEGIN_EXTERN_C()
ZEND_API zend_class_entry *php_date_get_date_ce(void);
ZEND_API zend_class_entry *php_date_get_timezone_ce(void);
// The zone the runtime uses where a script names none (the "date.timezone" setting).
ZEND_API const char *php_date_default_timezone(void);
extern ZEND_API zend_module_entry date_module_entry;
END_EXTERN_C()
