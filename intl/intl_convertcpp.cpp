// UTF-8 text of ICU UnicodeStrings, for results that ICU's C++ classes produce.
#include "intl_convertcpp.h"

#include "intl_convert.h"

int intl_charFromString(const icu::UnicodeString &from, zend_string **res, UErrorCode *status)
{
	if (U_FAILURE(*status)) {
		return -1;
	}
	if (from.isBogus()) {
		*status = U_ILLEGAL_ARGUMENT_ERROR;
		return -1;
	}
	*res = intl_convert_utf16_to_utf8(from.getBuffer(), from.length(), status);
	return *res ? 0 : -1;
}
