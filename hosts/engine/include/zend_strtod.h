/* Locale-independent number text: parsing decimal floating-point text and formatting a
 * double under a precision, where precision -1 asks for the shortest text that reads
 * back to the same double. The grammar is written down in README.md. */
#ifndef ZEND_STRTOD_H
#define ZEND_STRTOD_H

#include "zend_types.h"

BEGIN_EXTERN_C()
/* Parses [+-]digits[.digits][(e|E)[+-]digits] (or [+-].digits...); *endptr is set to the
 * first byte not used, or to s when there is no number. Overflow gives +-HUGE_VAL. */
ZEND_API double zend_strtod(const char *s, const char **endptr);
/* Writes the double under ndigit significant digits (-1: shortest round trip; 0 is
 * taken as 1) into buf, which must hold ZEND_DOUBLE_MAX_LENGTH bytes; returns buf. */
ZEND_API char *zend_gcvt(double value, int ndigit, char dec_point, char exp_char, char *buf);
ZEND_API char *php_gcvt(double value, int ndigit, char dec_point, char exp_char, char *buf);
END_EXTERN_C()

#endif
