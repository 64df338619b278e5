// The runtime's rendering of an ICU parse error (line, offset and the text around the error) for
// the messages of the classes that compile rules.
#pragma once

#include <unicode/parseerr.h>

#include "intl_engine.h"

BEGIN_EXTERN_C()
// A new engine string, the caller's.
ZEND_API zend_string *intl_parse_error_to_string(UParseError *pe);
END_EXTERN_C()
