// datefmt_format_object: an IntlCalendar or a DateTime formatted with a style pair or a pattern
// in a locale, through a formatter made for the call alone. Failures go to the global record.
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "calendar_glue.h"
#include "date_values.h"
#include "dateformat_handlers.h"
#include "dateformat_internal.h"
#include "intl_convert.h"
#include "datetime.h"

namespace {

// ICU's DateFormat styles; unlike construction, no pattern style.
constexpr zend_long valid_styles[] = {
	icu::DateFormat::kNone,
	icu::DateFormat::kFull,
	icu::DateFormat::kLong,
	icu::DateFormat::kMedium,
	icu::DateFormat::kShort,
	icu::DateFormat::kFullRelative,
	icu::DateFormat::kLongRelative,
	icu::DateFormat::kMediumRelative,
	icu::DateFormat::kShortRelative,
};

// The style in *style when z, or the value it refers to, is one of valid_styles.
bool valid_format(zval *z, icu::DateFormat::EStyle *style)
{
	// An element of the style pair may be held by reference.
	ZVAL_DEREF(z);
	if (Z_TYPE_P(z) != IS_LONG) {
		return false;
	}
	for (zend_long valid : valid_styles) {
		if (Z_LVAL_P(z) == valid) {
			*style = static_cast<icu::DateFormat::EStyle>(valid);
			return true;
		}
	}
	return false;
}

void refuse(UErrorCode code, const char *msg)
{
	intl_error_set(nullptr, code, msg, 0);
}

// Everything the call made that the formatter has not adopted yet.
struct format_parts {
	zend_string *pattern = nullptr;
	icu::TimeZone *zone = nullptr;
	icu::Calendar *calendar = nullptr;
	icu::DateFormat *formatter = nullptr;

	// Deletes whatever is still held when the call returns, on success and failure alike. Parts
	// the formatter has adopted are set to null first, and deleting null does nothing.
	~format_parts()
	{
		if (pattern) {
			zend_string_release(pattern);
		}
		delete formatter;
		delete zone;
		delete calendar;
	}
};

// The pattern decoded as UTF-8; non-ASCII literals would come out garbled as invariant characters.
bool pattern_from_utf8(const zend_string *pattern, icu::UnicodeString &out)
{
	UChar *units = nullptr;
	int32_t length = 0;
	// A local status keeps a failed conversion out of the caller's; the caller reports it under
	// its own message and code.
	UErrorCode status = U_ZERO_ERROR;
	intl_convert_utf8_to_utf16(&units, &length, ZSTR_VAL(pattern), ZSTR_LEN(pattern), &status);
	if (U_FAILURE(status)) {
		return false;
	}
	// setTo copies the units, so the converted buffer can be released at once.
	out.setTo(units, length);
	efree(units);
	return true;
}

} // namespace

PHP_FUNCTION(datefmt_format_object)
{
	zval *object = nullptr;
	zval *format = nullptr;
	char *locale_str = nullptr;
	size_t locale_len = 0;

	if (zend_parse_parameters(ZEND_NUM_ARGS(), "o|zs!", &object, &format, &locale_str,
		    &locale_len) == FAILURE) {
		RETURN_FALSE;
	}
	const char *locale_name = locale_str ? locale_str : intl_locale_get_default();

	format_parts parts;
	icu::DateFormat::EStyle date_style = icu::DateFormat::kDefault;
	icu::DateFormat::EStyle time_style = icu::DateFormat::kDefault;
	if (format == nullptr || Z_TYPE_P(format) == IS_NULL) {
		// medium date and medium time
	} else if (Z_TYPE_P(format) == IS_ARRAY) {
		HashTable *ht = Z_ARRVAL_P(format);
		if (zend_hash_num_elements(ht) != 2) {
			refuse(U_ILLEGAL_ARGUMENT_ERROR,
				"datefmt_format_object: bad format; if array, it must have two elements");
			RETURN_FALSE;
		}
		HashPosition pos;
		zend_hash_internal_pointer_reset_ex(ht, &pos);
		zval *z = zend_hash_get_current_data_ex(ht, &pos);
		if (!valid_format(z, &date_style)) {
			refuse(U_ILLEGAL_ARGUMENT_ERROR,
				"datefmt_format_object: bad format; the date format (first element of the array) is not valid");
			RETURN_FALSE;
		}
		zend_hash_move_forward_ex(ht, &pos);
		z = zend_hash_get_current_data_ex(ht, &pos);
		if (!valid_format(z, &time_style)) {
			refuse(U_ILLEGAL_ARGUMENT_ERROR,
				"datefmt_format_object: bad format; the time format (second element of the array) is not valid");
			RETURN_FALSE;
		}
	} else if (Z_TYPE_P(format) == IS_LONG) {
		if (!valid_format(format, &date_style)) {
			refuse(U_ILLEGAL_ARGUMENT_ERROR, "datefmt_format_object: the date/time format type is invalid");
			RETURN_FALSE;
		}
		time_style = date_style;
	} else {
		parts.pattern = zval_get_string(format);
		if (ZSTR_LEN(parts.pattern) == 0) {
			refuse(U_ILLEGAL_ARGUMENT_ERROR, "datefmt_format_object: the format is empty");
			RETURN_FALSE;
		}
	}
	// ICU has no relative time of day: a relative time style becomes its plain style.
	if (time_style != icu::DateFormat::kNone && (time_style & icu::DateFormat::kRelative)) {
		time_style = static_cast<icu::DateFormat::EStyle>(time_style & ~icu::DateFormat::kRelative);
	}

	UDate date = 0;
	UErrorCode status = U_ZERO_ERROR;
	zend_class_entry *instance_ce = Z_OBJCE_P(object);
	if (instanceof_function(instance_ce, Calendar_ce_ptr)) {
		icu::Calendar *obj_cal = calendar_fetch_native_calendar(object);
		if (!obj_cal) {
			refuse(U_ILLEGAL_ARGUMENT_ERROR,
				"datefmt_format_object: bad IntlCalendar instance: not initialized properly");
			RETURN_FALSE;
		}
		parts.zone = obj_cal->getTimeZone().clone();
		date = obj_cal->getTime(status);
		if (U_FAILURE(status)) {
			refuse(status, "datefmt_format_object: error obtaining instant from IntlCalendar");
			RETURN_FALSE;
		}
		parts.calendar = obj_cal->clone();
	} else if (instanceof_function(instance_ce, php_date_get_date_ce())) {
		if (intl_datetime_decompose(object, &date, &parts.zone, nullptr, "datefmt_format_object") != 0) {
			RETURN_FALSE;
		}
		parts.calendar = new icu::GregorianCalendar(icu::Locale::createFromName(locale_name), status);
		if (U_FAILURE(status)) {
			refuse(status, "datefmt_format_object: could not create GregorianCalendar");
			RETURN_FALSE;
		}
	} else {
		refuse(U_ILLEGAL_ARGUMENT_ERROR,
			"datefmt_format_object: the passed object must be an instance of either IntlCalendar or DateTime");
		RETURN_FALSE;
	}

	if (parts.pattern) {
		icu::UnicodeString pattern;
		if (!pattern_from_utf8(parts.pattern, pattern)) {
			refuse(U_ILLEGAL_ARGUMENT_ERROR,
				"datefmt_format_object: error converting format to UTF-16");
			RETURN_FALSE;
		}
		parts.formatter = new icu::SimpleDateFormat(pattern, icu::Locale::createFromName(locale_name), status);
		if (U_FAILURE(status)) {
			refuse(status, "datefmt_format_object: could not create SimpleDateFormat");
			RETURN_FALSE;
		}
	} else {
		parts.formatter = icu::DateFormat::createDateTimeInstance(date_style, time_style,
			icu::Locale::createFromName(locale_name));
		if (!parts.formatter) {
			// ICU gives no status here; the locale is what it could not serve.
			refuse(U_ILLEGAL_ARGUMENT_ERROR, "datefmt_format_object: could not create DateFormat");
			RETURN_FALSE;
		}
	}

	parts.formatter->adoptCalendar(parts.calendar);
	parts.calendar = nullptr;
	parts.formatter->adoptTimeZone(parts.zone);
	parts.zone = nullptr;

	icu::UnicodeString result;
	parts.formatter->format(date, result);
	zend_string *u8 = nullptr;
	if (intl_charFromString(result, &u8, &status) != 0) {
		refuse(status, "datefmt_format_object: error converting result to UTF-8");
		RETURN_FALSE;
	}
	RETURN_STR(u8);
}
