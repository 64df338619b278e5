// The date extension's DateTime and DateTimeZone, small: an instant in whole seconds with a zone
// that is a UTC offset, an abbreviation or a zone-database name, and the default-zone setting.
#include "php_date.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Provides the script classes DateTime and DateTimeZone and the default-zone functions. A zone's
// text is parsed once, in the DateTimeZone constructor, into a kind plus an offset, abbreviation
// or name; DateTime then takes its own copy through zone_into_time. default_timezone is the shared
// state: scripts set it, a DateTime for the current time falls back on it, and request startup
// resets it to UTC. Stored offsets count minutes west, while parse_offset yields minutes east. The
// class entries and handler tables are filled at module startup and have to be ready before
// objects are created.
zend_class_entry *date_ce_date = nullptr;
zend_class_entry *date_ce_timezone = nullptr;
zend_object_handlers date_object_handlers_date;
zend_object_handlers date_object_handlers_timezone;
std::string default_timezone = "UTC";

zend_object *date_object_new_date(zend_class_entry *ce)
{
	// The zeroed block leaves time null until a constructor succeeds, and the methods test for
	// that. Property slots follow std, which therefore has to remain the last member.
	auto *intern = static_cast<php_date_obj *>(ecalloc(1, sizeof(php_date_obj) + zend_object_properties_size(ce)));
	zend_object_std_init(&intern->std, ce);
	object_properties_init(&intern->std, ce);
	intern->std.handlers = &date_object_handlers_date;
	return &intern->std;
}

// The record owns tz_abbr and tz_name, so they are freed before it. A null record is ignored,
// which lets callers pass the field of an unconstructed object.
void release_time(php_date_time *t)
{
	if (!t) {
		return;
	}
	if (t->tz_abbr) {
		efree(t->tz_abbr);
	}
	if (t->tz_name) {
		efree(t->tz_name);
	}
	efree(t);
}

void date_object_free_storage_date(zend_object *object)
{
	php_date_obj *dateobj = php_date_obj_from_obj(object);
	release_time(dateobj->time);
	// Cleared after the release, so the object no longer points at freed memory while its
	// properties are being destroyed.
	dateobj->time = nullptr;
	zend_object_std_dtor(&dateobj->std);
}

zend_object *date_object_new_timezone(zend_class_entry *ce)
{
	auto *intern = static_cast<php_timezone_obj *>(
		ecalloc(1, sizeof(php_timezone_obj) + zend_object_properties_size(ce)));
	zend_object_std_init(&intern->std, ce);
	object_properties_init(&intern->std, ce);
	intern->std.handlers = &date_object_handlers_timezone;
	return &intern->std;
}

// A zone holds at most one of the two strings, and an offset zone or an unconstructed object holds
// neither.
void date_object_free_storage_timezone(zend_object *object)
{
	php_timezone_obj *tzobj = php_timezone_obj_from_obj(object);
	if (tzobj->abbr) {
		efree(tzobj->abbr);
	}
	if (tzobj->tz_name) {
		efree(tzobj->tz_name);
	}
	zend_object_std_dtor(&tzobj->std);
}

// "+hh:mm", "-hhmm" or "+hh": the offset in minutes east; false for anything else.
bool parse_offset(const char *text, int *minutes_east)
{
	if (*text != '+' && *text != '-') {
		return false;
	}
	int sign = *text == '-' ? -1 : 1;
	// Colons are skipped, so "-03:30" and "-0330" both leave "0330"; another non-digit character
	// ends the parse with false.
	std::string digits;
	for (const char *p = text + 1; *p; p++) {
		if (std::isdigit(static_cast<unsigned char>(*p))) {
			digits += *p;
		} else if (*p != ':') {
			return false;
		}
	}
	// Hours need both digits: "+02" and "+0200" pass, while "+2" and "+200" do not.
	if (digits.size() != 2 && digits.size() != 4) {
		return false;
	}
	int hours = std::atoi(digits.substr(0, 2).c_str());
	// With two digits the minutes are 0. "-0330" gives -(3 * 60 + 30) = -210, the sign applying to
	// hours and minutes together.
	int mins = digits.size() == 4 ? std::atoi(digits.substr(2).c_str()) : 0;
	*minutes_east = sign * (hours * 60 + mins);
	return true;
}

// Abbreviations are short runs of letters; every other name is a zone-database entry.
bool looks_like_abbreviation(const char *text)
{
	size_t n = strlen(text);
	// "EST" and "CEST" can pass as abbreviations, while "Europe/Paris" is too long. UTC is singled
	// out so that it becomes a zone name.
	if (n == 0 || n > 5 || strcmp(text, "UTC") == 0) {
		return false;
	}
	for (size_t i = 0; i < n; i++) {
		if (!std::isalpha(static_cast<unsigned char>(text[i]))) {
			return false;
		}
	}
	return true;
}

// Fills an empty zone object. Text that is neither an offset nor an abbreviation is kept as a
// name, so this step has no failure result. Calling it on a filled object would lose the old
// strings.
void set_zone(php_timezone_obj *tzobj, const char *name)
{
	int minutes_east = 0;
	if (parse_offset(name, &minutes_east)) {
		tzobj->type = TIMELIB_ZONETYPE_OFFSET;
		// parse_offset counts east and the field counts west, so "-03:30" goes from -210 to 210.
		tzobj->utc_offset = -minutes_east;
	} else if (looks_like_abbreviation(name)) {
		tzobj->type = TIMELIB_ZONETYPE_ABBR;
		tzobj->abbr = estrdup(name);
	} else {
		tzobj->type = TIMELIB_ZONETYPE_ID;
		tzobj->tz_name = estrdup(name);
	}
	// The constructor checks this flag to decide whether the object already has a zone.
	tzobj->initialized = 1;
}

// Gives a time record the zone of a DateTimeZone. The instant in sse does not change, and the
// strings are copied so that neither object depends on the other's lifetime.
void zone_into_time(php_date_time *t, const php_timezone_obj *tzobj)
{
	if (t->tz_abbr) {
		efree(t->tz_abbr);
		t->tz_abbr = nullptr;
	}
	// Clearing the pointers matters, since the new zone may fill just one of them or none, and
	// release_time frees whatever is left set.
	if (t->tz_name) {
		efree(t->tz_name);
		t->tz_name = nullptr;
	}
	t->is_localtime = 1;
	t->zone_type = tzobj->type;
	// Just the offset kind has a number to copy; the other kinds store 0 and are identified by
	// their string.
	t->z = tzobj->type == TIMELIB_ZONETYPE_OFFSET ? tzobj->utc_offset : 0;
	if (tzobj->abbr) {
		t->tz_abbr = estrdup(tzobj->abbr);
	}
	if (tzobj->tz_name) {
		t->tz_name = estrdup(tzobj->tz_name);
	}
}

PHP_METHOD(DateTime, __construct)
{
	char *time_str = nullptr;
	size_t time_len = 0;
	zval *zone = nullptr;
	if (zend_parse_parameters_ex(ZEND_PARSE_PARAMS_THROW, ZEND_NUM_ARGS(), "|sO!", &time_str, &time_len,
		    &zone, date_ce_timezone) == FAILURE) {
		return;
	}
	// A call without a time means the current time. An empty string is different: it matches no
	// branch below and throws.
	std::string text = time_str ? std::string(time_str, time_len) : "now";
	auto *t = static_cast<php_date_time *>(ecalloc(1, sizeof(php_date_time)));
	t->is_localtime = 1;
	if (!text.empty() && text[0] == '@') {
		char *end = nullptr;
		long long seconds = std::strtoll(text.c_str() + 1, &end, 10);
		// end shows where the number stopped. It must have moved past the @ and reached the end of
		// the text, so "@0" is accepted and "@1.5" is not.
		if (end == text.c_str() + 1 || *end) {
			efree(t);
			zend_throw_exception(zend_ce_exception, "DateTime::__construct(): Failed to parse time string", 0);
			return;
		}
		// An instant given in seconds carries the zone +00:00, whatever zone the call names.
		t->sse = seconds;
		t->zone_type = TIMELIB_ZONETYPE_OFFSET;
		t->z = 0;
	} else if (text == "now") {
		t->sse = static_cast<int64_t>(std::time(nullptr));
		if (zone) {
			zone_into_time(t, php_timezone_obj_from_obj(Z_OBJ_P(zone)));
		} else {
			// The name is copied, so a later date_default_timezone_set does not alter this object.
			t->zone_type = TIMELIB_ZONETYPE_ID;
			t->tz_name = estrdup(default_timezone.c_str());
		}
	} else {
		efree(t);
		zend_throw_exception(zend_ce_exception, "DateTime::__construct(): Failed to parse time string", 0);
		return;
	}
	php_date_obj *dateobj = php_date_obj_from_obj(Z_OBJ_P(getThis()));
	// Frees the record of an earlier constructor call, if there was one. The failure paths return
	// before this point and leave that record in place.
	release_time(dateobj->time);
	dateobj->time = t;
}

PHP_METHOD(DateTime, getTimestamp)
{
	if (zend_parse_parameters_none() == FAILURE) {
		return;
	}
	php_date_obj *dateobj = php_date_obj_from_obj(Z_OBJ_P(getThis()));
	// Guards against an object whose constructor did not finish, for example in a subclass that
	// does not call its parent.
	if (!dateobj->time) {
		zend_throw_error(nullptr, "The DateTime object has not been correctly initialized by its constructor");
		return;
	}
	RETURN_LONG(static_cast<zend_long>(dateobj->time->sse));
}

PHP_METHOD(DateTime, setTimezone)
{
	zval *zone = nullptr;
	if (zend_parse_parameters(ZEND_NUM_ARGS(), "O", &zone, date_ce_timezone) == FAILURE) {
		RETURN_FALSE;
	}
	php_date_obj *dateobj = php_date_obj_from_obj(Z_OBJ_P(getThis()));
	if (!dateobj->time) {
		zend_throw_error(nullptr, "The DateTime object has not been correctly initialized by its constructor");
		return;
	}
	// Changes this DateTime in place; the return value is a further reference to it.
	zone_into_time(dateobj->time, php_timezone_obj_from_obj(Z_OBJ_P(zone)));
	ZVAL_COPY(return_value, getThis());
}

PHP_METHOD(DateTimeZone, __construct)
{
	char *name = nullptr;
	size_t name_len = 0;
	if (zend_parse_parameters_ex(ZEND_PARSE_PARAMS_THROW, ZEND_NUM_ARGS(), "s", &name, &name_len) == FAILURE) {
		return;
	}
	php_timezone_obj *tzobj = php_timezone_obj_from_obj(Z_OBJ_P(getThis()));
	// The zone is fixed by the first successful construction, and later calls return quietly
	// without changing it.
	if (tzobj->initialized) {
		return;
	}
	set_zone(tzobj, name);
}

PHP_FUNCTION(date_default_timezone_set)
{
	char *name = nullptr;
	size_t name_len = 0;
	if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &name, &name_len) == FAILURE) {
		RETURN_FALSE;
	}
	default_timezone.assign(name, name_len);
	RETURN_TRUE;
}

PHP_FUNCTION(date_default_timezone_get)
{
	if (zend_parse_parameters_none() == FAILURE) {
		RETURN_FALSE;
	}
	RETURN_STRINGL(default_timezone.data(), default_timezone.size());
}

// The last number is the count of required arguments: 0 for the DateTime constructor, in line with
// the "|" in its parameter format.
ZEND_BEGIN_ARG_INFO_EX(arginfo_none, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_date_construct, 0, 0, 0)
	ZEND_ARG_INFO(0, time)
	ZEND_ARG_INFO(0, timezone)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_one, 0, 0, 1)
	ZEND_ARG_INFO(0, value)
ZEND_END_ARG_INFO()

const zend_function_entry date_funcs_date[] = {
	PHP_ME(DateTime, __construct, arginfo_date_construct, ZEND_ACC_PUBLIC | ZEND_ACC_CTOR)
	PHP_ME(DateTime, getTimestamp, arginfo_none, ZEND_ACC_PUBLIC)
	PHP_ME(DateTime, setTimezone, arginfo_one, ZEND_ACC_PUBLIC)
	PHP_FE_END
};

const zend_function_entry date_funcs_timezone[] = {
	PHP_ME(DateTimeZone, __construct, arginfo_one, ZEND_ACC_PUBLIC | ZEND_ACC_CTOR)
	PHP_FE_END
};

const zend_function_entry date_functions[] = {
	PHP_FE(date_default_timezone_set, arginfo_one)
	PHP_FE(date_default_timezone_get, arginfo_none)
	PHP_FE_END
};

PHP_MINIT_FUNCTION(date)
{
	zend_class_entry ce;
	INIT_CLASS_ENTRY(ce, "DateTime", date_funcs_date);
	// zend_register_internal_class copies ce, so the creation hook is set first and ce is free for
	// reuse afterwards.
	ce.create_object = date_object_new_date;
	date_ce_date = zend_register_internal_class(&ce);
	memcpy(&date_object_handlers_date, zend_get_std_object_handlers(), sizeof date_object_handlers_date);
	// Tells the engine how far std lies inside the block, so that it frees the block from its true
	// start.
	date_object_handlers_date.offset = XtOffsetOf(php_date_obj, std);
	date_object_handlers_date.free_obj = date_object_free_storage_date;
	date_object_handlers_date.clone_obj = nullptr;

	INIT_CLASS_ENTRY(ce, "DateTimeZone", date_funcs_timezone);
	ce.create_object = date_object_new_timezone;
	date_ce_timezone = zend_register_internal_class(&ce);
	memcpy(&date_object_handlers_timezone, zend_get_std_object_handlers(), sizeof date_object_handlers_timezone);
	date_object_handlers_timezone.offset = XtOffsetOf(php_timezone_obj, std);
	date_object_handlers_timezone.free_obj = date_object_free_storage_timezone;
	// The zone strings have a single owner; a plain clone would free them twice.
	date_object_handlers_timezone.clone_obj = nullptr;
	return SUCCESS;
}

// Runs at request start, so a script's choice of default zone lasts for that request.
PHP_RINIT_FUNCTION(date)
{
	default_timezone = "UTC";
	return SUCCESS;
}

} // namespace

zend_class_entry *php_date_get_date_ce(void)
{
	return date_ce_date;
}

zend_class_entry *php_date_get_timezone_ce(void)
{
	return date_ce_timezone;
}

// Returns a view into the shared string, not a copy; a later change of the default zone can
// invalidate it.
const char *php_date_default_timezone(void)
{
	return default_timezone.c_str();
}

// The slots after the function table are module startup, module shutdown, request startup, request
// shutdown and info; the unused ones are null.
zend_module_entry date_module_entry = {
	STANDARD_MODULE_HEADER,
	"date",
	date_functions,
	PHP_MINIT(date),
	nullptr,
	PHP_RINIT(date),
	nullptr,
	nullptr,
	"1.0",
	STANDARD_MODULE_PROPERTIES,
};
