// Date values as ICU needs them: the date extension's zones as ICU zones, DateTime objects as
// epoch milliseconds with a zone, and any script date value as epoch milliseconds.
#pragma once

#include <unicode/timezone.h>

#include "intl_engine.h"
#include "intl_error.h"
#include "intl_export.h"

// A new ICU zone for a date-extension zone of the given type, read from a DateTimeZone object
// (or from a DateTime's time record when is_datetime is set); none after a failure, recorded in
// outside_error (none: the global record alone) and the global record.
INTL_API icu::TimeZone *timezone_convert_datetimezone(int type, void *object, int is_datetime,
                                                      intl_error *outside_error, const char *func);

// Epoch milliseconds and a new zone (each optional) of a DateTime: 0, or -1 after a failure.
INTL_API int intl_datetime_decompose(zval *z, double *millis, icu::TimeZone **tz, intl_error *err,
                                     const char *func);

// Epoch milliseconds of a number, numeric string, DateTime or IntlCalendar; NaN after most
// failures, so callers test the record.
INTL_API double intl_zval_to_millis(zval *z, intl_error *err, const char *func);
