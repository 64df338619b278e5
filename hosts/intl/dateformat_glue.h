// The runtime's side of IntlDateFormatter: its class entry, its registration and the routine that
// turns a script's calendar argument into an ICU calendar.
#pragma once

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include "intl_engine.h"
#include "intl_error.h"

// Calendar type constants of IntlDateFormatter (ICU's UCAL_TRADITIONAL and UCAL_GREGORIAN).
#define INTL_CALENDAR_TRADITIONAL 0
#define INTL_CALENDAR_GREGORIAN 1

BEGIN_EXTERN_C()
extern ZEND_API zend_class_entry *IntlDateFormatter_ce_ptr;
ZEND_API void intl_register_dateformat_class(void);

// The formatter's own error accessors.
ZEND_API PHP_FUNCTION(datefmt_get_error_code);
ZEND_API PHP_FUNCTION(datefmt_get_error_message);
END_EXTERN_C()

// A calendar for the value (none: the call gave no calendar) in the given locale: 0 with cal,
// its type constant (-1 when no constant describes it) and whether the caller owns it (a new
// calendar to adopt or delete) or not (a script object's, to copy); or -1 with the failure in err
// and in the global record.
ZEND_API int datefmt_process_calendar_arg(zval *calendar_zv, const icu::Locale &locale, const char *func_name,
                                          intl_error *err, icu::Calendar *&cal, zend_long &cal_int_type,
                                          bool &calendar_owned);
