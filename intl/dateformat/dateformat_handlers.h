// The handlers of IntlDateFormatter: each serves the script function datefmt_<operation> and the
// class method of the same operation.
#pragma once

#include "intl_engine.h"
#include "intl_export.h"

INTL_BEGIN_DECLS

INTL_API PHP_FUNCTION(datefmt_create);
// Shares its construction code with datefmt_create, but a failure here throws an IntlException
// where datefmt_create returns null.
INTL_API PHP_METHOD(IntlDateFormatter, __construct);

INTL_API PHP_FUNCTION(datefmt_get_datetype);
INTL_API PHP_FUNCTION(datefmt_get_timetype);
INTL_API PHP_FUNCTION(datefmt_get_pattern);
INTL_API PHP_FUNCTION(datefmt_set_pattern);
INTL_API PHP_FUNCTION(datefmt_get_locale);
INTL_API PHP_FUNCTION(datefmt_is_lenient);
INTL_API PHP_FUNCTION(datefmt_set_lenient);
INTL_API PHP_FUNCTION(datefmt_get_timezone_id);
INTL_API PHP_FUNCTION(datefmt_get_timezone);
INTL_API PHP_FUNCTION(datefmt_set_timezone);
// Raises a deprecation notice, then runs datefmt_set_timezone on the same arguments.
INTL_API PHP_FUNCTION(datefmt_set_timezone_id);
INTL_API PHP_FUNCTION(datefmt_get_calendar);
INTL_API PHP_FUNCTION(datefmt_get_calendar_object);
INTL_API PHP_FUNCTION(datefmt_set_calendar);

INTL_API PHP_FUNCTION(datefmt_format);
INTL_API PHP_FUNCTION(datefmt_parse);
INTL_API PHP_FUNCTION(datefmt_localtime);
// Takes no IntlDateFormatter: it builds a formatter, uses it once and deletes it, so there is no
// object record for errors.
INTL_API PHP_FUNCTION(datefmt_format_object);

INTL_END_DECLS
