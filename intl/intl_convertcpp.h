// Conversion of ICU's C++ strings to engine strings.
#pragma once

#include <unicode/unistr.h>

#include "intl_engine.h"
#include "intl_export.h"

// The UTF-8 text of `from` as a new engine string in *res: 0, or -1 with *status set.
INTL_API int intl_charFromString(const icu::UnicodeString &from, zend_string **res, UErrorCode *status);
