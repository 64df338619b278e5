// datefmt_format: a date value, or an array of tm_* fields, as text through the formatter.
#include <unicode/ucal.h>
#include <unicode/udat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "date_values.h"
#include "dateformat_handlers.h"
#include "dateformat_internal.h"
#include "intl_convert.h"

namespace {

// The element's integer value, 0 when the key is absent; a failure in err when it is present
// but not an integer.
zend_long internal_get_arr_ele(HashTable *hash_arr, const char *key, intl_error *err)
{
	zval *ele = zend_hash_str_find(hash_arr, key, strlen(key));
	if (!ele) {
		return 0;
	}
	// A script may hold the field by reference ($tm['tm_year'] = &$year).
	ZVAL_DEREF(ele);
	if (Z_TYPE_P(ele) != IS_LONG) {
		char msg[128];
		snprintf(msg, sizeof msg,
			"datefmt_format: parameter array contains a non-integer element for key '%s'", key);
		intl_errors_set(err, U_ILLEGAL_ARGUMENT_ERROR, msg, 1);
		return 0;
	}
	return Z_LVAL_P(ele);
}

// Epoch milliseconds of the tm_* fields on a clone of the formatter's calendar, whose other
// fields (the milliseconds among them) stay as the formatter's calendar has them.
UDate tm_fields_to_millis(IntlDateFormatter_object *dfo, HashTable *hash_arr)
{
	static constexpr const char *keys[] = {"tm_year", "tm_mon", "tm_hour", "tm_min", "tm_sec", "tm_mday"};
	zend_long value[6] = {};
	for (int i = 0; i < 6; i++) {
		value[i] = internal_get_arr_ele(hash_arr, keys[i], &dfo->err);
		if (U_FAILURE(dfo->err.code)) {
			return 0;
		}
	}
	// "tm_year" + 1900, and every field, must fit ICU's 32-bit fields: computed in 64 bits
	// (zend_long may be 32) and refused outside, where it would overflow or be cut silently.
	int64_t year = value[0];
	bool fits = year >= int64_t{INT32_MIN} - 1900 && year <= int64_t{INT32_MAX} - 1900;
	for (int i = 1; i < 6; i++) {
		fits = fits && intl_fits<int32_t>(value[i]);
	}
	if (!fits) {
		intl_errors_set(&dfo->err, U_ILLEGAL_ARGUMENT_ERROR, "datefmt_format: date formatting failed", 0);
		return 0;
	}

	UCalendar *pcal = ucal_clone(udat_getCalendar(dfo->formatter), &dfo->err.code);
	if (U_FAILURE(dfo->err.code)) {
		if (pcal) {
			ucal_close(pcal);
		}
		intl_errors_set(&dfo->err, dfo->err.code, "datefmt_format: error cloning calendar", 0);
		return 0;
	}
	ucal_setDateTime(pcal, static_cast<int32_t>(year + 1900), static_cast<int32_t>(value[1]),
		static_cast<int32_t>(value[5]), static_cast<int32_t>(value[2]),
		static_cast<int32_t>(value[3]), static_cast<int32_t>(value[4]), &dfo->err.code);
	UDate result = ucal_getMillis(pcal, &dfo->err.code);
	ucal_close(pcal);
	intl_status_failed(&dfo->err, "datefmt_format: date formatting failed");
	return result;
}

// Formats the milliseconds into return_value, or false with the failure recorded.
void format_millis(IntlDateFormatter_object *dfo, UDate timestamp, zval *return_value)
{
	UChar *formatted = nullptr;
	// A length query first, then one exact buffer: ICU may fill it without a terminator.
	int32_t length = udat_format(dfo->formatter, timestamp, nullptr, 0, nullptr, &dfo->err.code);
	if (dfo->err.code == U_BUFFER_OVERFLOW_ERROR) {
		dfo->err.code = U_ZERO_ERROR;
		formatted = static_cast<UChar *>(safe_emalloc(static_cast<size_t>(length), sizeof(UChar), 0));
		udat_format(dfo->formatter, timestamp, formatted, length, nullptr, &dfo->err.code);
		if (U_FAILURE(dfo->err.code)) {
			efree(formatted);
			formatted = nullptr;
		}
	}
	if (intl_status_failed(&dfo->err, "Date formatting failed")) {
		RETURN_FALSE;
	}

	zend_string *u8 = intl_convert_utf16_to_utf8(formatted, length, &dfo->err.code);
	if (formatted) {
		efree(formatted);
	}
	if (intl_status_failed(&dfo->err, "Error converting value to UTF-8")) {
		RETURN_FALSE;
	}
	RETURN_STR(u8);
}

} // namespace

PHP_FUNCTION(datefmt_format)
{
	zval *format = nullptr;
	IntlDateFormatter_object *dfo =
		datefmt_enter_with_value(execute_data, &format, "datefmt_format: unable to parse input params");
	if (!dfo) {
		RETURN_FALSE;
	}

	UDate timestamp;
	if (Z_TYPE_P(format) == IS_ARRAY) {
		HashTable *hash_arr = Z_ARRVAL_P(format);
		if (zend_hash_num_elements(hash_arr) == 0) {
			RETURN_FALSE;
		}
		timestamp = tm_fields_to_millis(dfo, hash_arr);
	} else {
		timestamp = intl_zval_to_millis(format, &dfo->err, "datefmt_format");
	}
	if (U_FAILURE(dfo->err.code)) {
		RETURN_FALSE;
	}
	format_millis(dfo, timestamp, return_value);
}
