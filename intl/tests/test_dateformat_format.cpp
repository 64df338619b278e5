// Formatting and parsing through IntlDateFormatter: tm_* arrays, epoch seconds, positions,
// localtime fields, and datefmt_format_object with styles, patterns, calendars and DateTimes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/datefmt.h>
#include <unicode/ucal.h>

#include "icu_fault.h"
#include "icu_oracle.h"
#include "intl_test.h"

using namespace script;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

// 2023-11-14 22:13:20 UTC, in seconds. The tm_* arrays below spell out the same moment field by
// field.
constexpr double kInstant = 1700000000.0;
// Stops at seconds, so leftover milliseconds do not show; the tests that care about them use a
// longer pattern.
const char *kIso = "yyyy-MM-dd HH:mm:ss";

// Offers a pattern formatter in UTC and three strengths of check on the global error record; the
// formatObject tests inherit the checks.
class Formatting : public IntlTest {
protected:
	Value utc(const char *pattern = kIso)
	{
		Value fmt = call("datefmt_create", {"en_US", -2, -2, "UTC", null(), pattern});
		// Not an ASSERT, since gtest's fatal checks need a function that returns void.
		EXPECT_TRUE(fmt.is_object());
		return fmt;
	}
	// Nothing recorded at all.
	void expect_clear()
	{
		EXPECT_EQ(global_code(), U_ZERO_ERROR);
	}
	// Success, perhaps with one of ICU's warnings copied to the global record.
	void expect_success()
	{
		// ICU's warnings are negative and its errors positive, so anything up to U_ZERO_ERROR is
		// success. Comparing for equality would fail on a mere fallback warning such as
		// U_USING_DEFAULT_WARNING.
		EXPECT_LE(global_code(), U_ZERO_ERROR);
	}
	void expect_global(zend_long code, const std::string &msg)
	{
		// The code must match exactly, the message only at its start, which leaves room for
		// whatever is added after it.
		EXPECT_EQ(global_code(), code);
		EXPECT_THAT(global_message(), StartsWith(msg));
	}
};

TEST_F(Formatting, FormatsThroughTheFunctionAndTheMethod)
{
	Value fmt = call("datefmt_create", {"en_US", 0, 1, "America/New_York"});
	std::string expected = oracle::udat("en_US", 0, 1, "America/New_York", kInstant * 1000);
	EXPECT_EQ(call("datefmt_format", {fmt, kInstant}).str(), expected);
	// The same moment as an integer; both number types must give the same text.
	EXPECT_EQ(method(fmt, "format", {static_cast<zend_long>(kInstant)}).str(), expected);
	EXPECT_EQ(call("datefmt_format", {call("datefmt_create", {"en_US", -2, -2, "UTC"}), 0}).str(), "");
	expect_success();
}

TEST_F(Formatting, AnEmptyArrayIsFalseWithNothingRecorded)
{
	Value fmt = utc();
	// False without an error code: a caller that looks only at the code would take this for
	// success.
	EXPECT_TRUE(call("datefmt_format", {fmt, list({})}).is_false());
	expect_clear();
	EXPECT_EQ(method(fmt, "getErrorCode").lval(), U_ZERO_ERROR);
}

TEST_F(Formatting, TmFieldsGoThroughTheFormattersCalendar)
{
	Value fmt = utc();
	// Absent fields count as 0: day 0 of January 2000 is what ICU's calendar makes of it.
	UErrorCode status = U_ZERO_ERROR;
	// Works out the expected instant with ICU's own calendar, so the test does not fix by hand how
	// day 0 is resolved.
	UCalendar *cal = ucal_open(u"UTC", -1, "en_US", UCAL_GREGORIAN, &status);
	// A tm_year of 100 means 1900 + 100 = 2000. Month 0 is January, and a lenient calendar turns
	// day 0 into the day before the first, 1999-12-31.
	ucal_setDateTime(cal, 2000, 0, 0, 0, 0, 0, &status);
	// ucal_setDateTime leaves the milliseconds from the moment the calendar was opened; clearing
	// them gives the same instant on every run.
	ucal_set(cal, UCAL_MILLISECOND, 0);
	double day_zero = ucal_getMillis(cal, &status);
	ucal_close(cal);
	EXPECT_EQ(call("datefmt_format", {fmt, assoc({{"tm_year", 100}})}).str(),
		oracle::udat("en_US", -2, -2, "UTC", day_zero, kIso));

	Value full = assoc({{"tm_sec", 20}, {"tm_min", 13}, {"tm_hour", 22}, {"tm_mday", 14}, {"tm_mon", 10},
		{"tm_year", 123}, {"tm_wday", 99}, {"tm_yday", 99}, {"ignored", "x"}});
	// tm_year 123 gives 2023, and tm_mon 10 is November because months count from 0. The
	// impossible tm_wday and tm_yday and the unknown key have no effect.
	EXPECT_EQ(call("datefmt_format", {fmt, full}).str(), "2023-11-14 22:13:20");
	expect_success();
}

TEST_F(Formatting, RefusesANonIntegerTmFieldByName)
{
	// Two of these would convert to 1 under the script's loose rules, but the fields are not
	// converted. The valid tm_year beside them shows that the message names the key at fault.
	for (Value bad : {Value("1"), Value(1.0), null()}) {
		EXPECT_TRUE(call("datefmt_format", {utc(), assoc({{"tm_year", 100}, {"tm_mon", bad}})}).is_false());
		expect_global(U_ILLEGAL_ARGUMENT_ERROR,
			"datefmt_format: parameter array contains a non-integer element for key 'tm_mon'");
	}
}

TEST_F(Formatting, FollowsTmFieldsHeldByReference)
{
	// $tm = ['tm_year' => &$year, ...]: every field is read through its reference.
	auto by_ref = [](zend_long v) { return Value(harness::Value::ref(Value(v))); };
	// Mixes referenced and plain fields, so both ways of holding a value are read in one array.
	Value full = assoc({{"tm_sec", by_ref(20)}, {"tm_min", 13}, {"tm_hour", by_ref(22)}, {"tm_mday", 14},
		{"tm_mon", by_ref(10)}, {"tm_year", by_ref(123)}});
	EXPECT_EQ(call("datefmt_format", {utc(), full}).str(), "2023-11-14 22:13:20") << global_message();
	expect_success();

	// A reference to a non-integer is still refused by its key.
	Value bad = assoc({{"tm_year", 100}, {"tm_sec", Value(harness::Value::ref(Value("20")))}});
	// The reference is followed first and the string "20" behind it refused, as a direct string
	// would be.
	EXPECT_TRUE(call("datefmt_format", {utc(), bad}).is_false());
	expect_global(U_ILLEGAL_ARGUMENT_ERROR,
		"datefmt_format: parameter array contains a non-integer element for key 'tm_sec'");
}

TEST_F(Formatting, RefusesTmFieldsThatDoNotFitIcusCalendar)
{
	// tm_year + 1900 overflowed 32 bits; every field is an int32_t for ICU.
	std::vector<zend_long> too_big = {INT32_MAX - 1900 + 1, ZEND_LONG_MAX};
#if SIZEOF_ZEND_LONG > 4
	// Only a 64-bit zend_long holds values below or above ICU's fields.
	too_big.push_back(ZEND_LONG_MIN);
	// 1 << 32 has only zeros in its low 32 bits, so cutting it down would quietly turn it into
	// January.
	EXPECT_TRUE(call("datefmt_format", {utc(), assoc({{"tm_mon", Value(zend_long(1) << 32)}})}).is_false());
	expect_global(U_ILLEGAL_ARGUMENT_ERROR, "datefmt_format: date formatting failed");
#endif
	// The first year, 2147481748, becomes 2147483648 once 1900 is added, one more than an int32_t
	// holds. ZEND_LONG_MAX could overflow in the addition itself, so the range has to be checked
	// before adding.
	for (zend_long year : too_big) {
		EXPECT_TRUE(call("datefmt_format", {utc(), assoc({{"tm_year", Value(year)}})}).is_false());
		expect_global(U_ILLEGAL_ARGUMENT_ERROR, "datefmt_format: date formatting failed");
	}
	// The largest year that fits: 2147481747 + 1900 = 2147483647. Only the type of the result is
	// checked, not the text ICU makes of so distant a year.
	EXPECT_TRUE(call("datefmt_format", {utc(), assoc({{"tm_year", Value(INT32_MAX - 1900)}})}).is_string());
}

TEST_F(Formatting, ParsesToWholeSecondsAndFloatsBeyond32Bits)
{
	// Reads milliseconds, so that the cut to whole seconds can be tested.
	Value fmt = utc("yyyy-MM-dd HH:mm:ss.SSS");
	struct {
		const char *text;
		// Whether an integer is expected. The choice follows the value and not the width of
		// zend_long: -2147483647 to 2147483647 come back as integers. -2147483648 is already a
		// float, so the lower limit differs from that of int32_t.
		bool is_long;
		double seconds;
	} cases[] = {
		{"2038-01-19 03:14:07.000", true, 2147483647},
		{"2038-01-19 03:14:08.000", false, 2147483648.0},
		{"1901-12-13 20:45:53.000", true, -2147483647},
		{"1901-12-13 20:45:52.000", false, -2147483648.0},
		{"1970-01-01 00:00:01.500", true, 1},
		{"1969-12-31 23:59:58.500", true, -1},
		{"2038-01-19 03:14:08.900", false, 2147483648.0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		// Fractions are cut towards zero: 1.5 gives 1 and -1.5 gives -1, not -2. Results beyond
		// the integer range lose theirs too, so 2147483648.9 comes back as 2147483648.0.
		Value seconds = call("datefmt_parse", {fmt, c.text});
		if (c.is_long) {
			ASSERT_TRUE(seconds.is_long());
			EXPECT_EQ(seconds.lval(), static_cast<zend_long>(c.seconds));
		} else {
			ASSERT_TRUE(seconds.is_double());
			EXPECT_EQ(seconds.dval(), c.seconds);
		}
	}
	EXPECT_TRUE(method(fmt, "parse", {"yesterday"}).is_false());
	expect_global(U_PARSE_ERROR, "Date parsing failed");
	EXPECT_EQ(method(fmt, "getErrorCode").lval(), U_PARSE_ERROR);

	// The text fails to convert to UTF-16, so the code is the converter's and not U_PARSE_ERROR.
	EXPECT_TRUE(call("datefmt_parse", {fmt, "2038\xFF"}).is_false());
	EXPECT_EQ(global_code(), U_INVALID_CHAR_FOUND);
}

TEST_F(Formatting, APositionIsCheckedInBytesAndWrittenBackInUtf16Units)
{
	// The quoted literal is one character of three UTF-8 bytes but a single UTF-16 unit, which
	// makes the two ways of counting differ.
	Value fmt = utc("'\xE6\x97\xA5'yyyy");
	Value pos(0);
	// The literal is split before 2020 because a hex escape takes every hex digit that follows it.
	// The result is 2020-01-01 00:00:00 UTC, and pos is both the start handed in and the place the
	// end is written to.
	EXPECT_EQ(call_ref("datefmt_parse", {fmt, "\xE6\x97\xA5" "2020", pos}, 2, pos).lval(), 1577836800);
	EXPECT_EQ(pos.lval(), 5); // 7 bytes, 5 UTF-16 units

	// Outside the text: false at once, nothing recorded, the position as converted.
	for (Value outside : {Value(-1), Value("8")}) {
		// A copy, since the call writes the position back into it.
		Value p = outside;
		// The text has 7 bytes, so 8 is the first position past the limit and -1 lies before the
		// start. "8" is a string, which the check below expects to find turned into an integer.
		EXPECT_TRUE(call_ref("datefmt_parse", {fmt, "\xE6\x97\xA5" "2020", p}, 2, p).is_false());
		expect_clear();
		EXPECT_TRUE(p.is_long());
	}

	// A position at the end is taken; the parse fails there and reports where.
	Value end(7);
	// 7 equals the byte length and passes the range check. The failure therefore comes from the
	// parse and is recorded, unlike that for 8.
	EXPECT_TRUE(call_ref("datefmt_parse", {fmt, "\xE6\x97\xA5" "2020", end}, 2, end).is_false());
	expect_global(U_PARSE_ERROR, "Date parsing failed");
	EXPECT_TRUE(end.is_long());

	// Starts as a string and must come back as an integer holding the error position.
	Value at_error("0");
	EXPECT_TRUE(call_ref("datefmt_parse", {utc(), "2020-13-xx", at_error}, 2, at_error).is_false());
	ASSERT_TRUE(at_error.is_long());
	UErrorCode status = U_ZERO_ERROR;
	// Asks ICU directly, with the same pattern, locale and zone, where the parse stops, so the
	// test does not fix ICU's answer by hand.
	UDateFormat *direct = udat_open(UDAT_PATTERN, UDAT_PATTERN, "en_US", u"UTC", -1, u"yyyy-MM-dd HH:mm:ss", -1, &status);
	int32_t direct_pos = 0;
	// This parse is meant to fail. What counts is direct_pos, where udat_parse writes the index of
	// the error.
	udat_parse(direct, u"2020-13-xx", -1, &direct_pos, &status);
	udat_close(direct);
	EXPECT_EQ(at_error.lval(), direct_pos);
}

TEST_F(Formatting, LocaltimeGivesTheTmFieldsInTheirOrder)
{
	Value fmt = utc();
	Value tm = call("datefmt_localtime", {fmt, "2023-01-01 10:20:30"});
	ASSERT_TRUE(tm.is_array()) << global_message();
	// ElementsAre also checks the order: tm_year comes before tm_mday, and tm_mon is next to last.
	EXPECT_THAT(tm.keys(), ElementsAre("tm_sec", "tm_min", "tm_hour", "tm_year", "tm_mday", "tm_wday",
				       "tm_yday", "tm_mon", "tm_isdst"));
	EXPECT_EQ(tm["tm_sec"].lval(), 30);
	EXPECT_EQ(tm["tm_min"].lval(), 20);
	EXPECT_EQ(tm["tm_hour"].lval(), 10);
	// Years since 1900: 2023 - 1900 = 123.
	EXPECT_EQ(tm["tm_year"].lval(), 123);
	EXPECT_EQ(tm["tm_mday"].lval(), 1);
	EXPECT_EQ(tm["tm_wday"].lval(), 0); // a Sunday
	// Counted from 1, so 1 January is 1; the tm_yday of C's struct tm would be 0.
	EXPECT_EQ(tm["tm_yday"].lval(), 1);
	EXPECT_EQ(tm["tm_mon"].lval(), 0);
	EXPECT_EQ(tm["tm_isdst"].lval(), 0);

	tm = method(fmt, "localtime", {"2024-12-31 00:00:00"});
	// 2024 is a leap year, so its last day is 366. It is a Tuesday, 2 when Sunday is 0.
	EXPECT_EQ(tm["tm_yday"].lval(), 366);
	EXPECT_EQ(tm["tm_wday"].lval(), 2);

	Value paris = call("datefmt_create", {"en_US", -2, -2, "Europe/Paris", null(), kIso});
	// Paris has summer time in July and not in January, so the flag depends on the parsed date and
	// not on the day the test runs.
	EXPECT_EQ(call("datefmt_localtime", {paris, "2023-07-01 12:00:00"})["tm_isdst"].lval(), 1);
	EXPECT_EQ(call("datefmt_localtime", {paris, "2023-01-01 12:00:00"})["tm_isdst"].lval(), 0);

	// Skips the four characters "xxx ". The date takes 19 more, so the position ends at 4 + 19 =
	// 23, and the text after it is ignored.
	Value start(4);
	tm = call_ref("datefmt_localtime", {fmt, "xxx 2023-01-01 10:20:30 yyy", start}, 2, start);
	EXPECT_EQ(tm["tm_hour"].lval(), 10);
	EXPECT_EQ(start.lval(), 23);

	Value pos(0);
	EXPECT_TRUE(call_ref("datefmt_localtime", {fmt, "garbage", pos}, 2, pos).is_false());
	expect_global(U_PARSE_ERROR, "Date parsing failed");
	EXPECT_EQ(pos.lval(), 0);
	EXPECT_TRUE(call("datefmt_localtime", {"x"}).is_false());
	// The parse error carries the name datefmt_parse_to_localtime, not that of the function
	// called.
	expect_global(U_ILLEGAL_ARGUMENT_ERROR, "datefmt_parse_to_localtime: unable to parse input params");
	take_diagnostics();
}

TEST_F(Formatting, LocaltimeLeavesItsFieldsForLaterArrays)
{
	// The pattern shows milliseconds, the field that a tm_* array cannot set.
	Value fmt = utc("yyyy-MM-dd HH:mm:ss.SSS");
	ASSERT_TRUE(call("datefmt_localtime", {fmt, "2020-05-06 07:08:09.789"}).is_array());
	// The localtime call leaves its parsed fields in the formatter's calendar. The array then sets
	// year, month, day and time, with absent ones as 0, but not milliseconds, so 789 is still
	// there.
	EXPECT_EQ(call("datefmt_format", {fmt, assoc({{"tm_year", 100}, {"tm_mday", 1}})}).str(),
		"2000-01-01 00:00:00.789");
}

TEST_F(Formatting, IcuFailuresAreRecordedAndReleaseWhatWasMade)
{
	// Made before any fault is set, so the failures below come from the later calls. Each fault
	// sits in its own block and ends with it.
	Value fmt = utc();
	{
		icu_fault_scope fault({.udat_format = U_INTERNAL_PROGRAM_ERROR});
		EXPECT_TRUE(call("datefmt_format", {fmt, kInstant}).is_false());
		expect_global(U_INTERNAL_PROGRAM_ERROR, "Date formatting failed");
	}
	{
		// The parse itself succeeds here; the failure comes when the fields are read from the
		// calendar.
		icu_fault_scope fault({.ucal_get = U_INTERNAL_PROGRAM_ERROR});
		EXPECT_TRUE(call("datefmt_localtime", {fmt, "2023-01-01 10:20:30"}).is_false());
		expect_global(U_INTERNAL_PROGRAM_ERROR,
			"Date parsing - localtime failed : could not get a field from calendar");
	}
	{
		icu_fault_scope fault({.ucal_inDaylightTime = U_INTERNAL_PROGRAM_ERROR});
		Value pos(0);
		// Reaches one step further than the case above: the fields can be read, and only the
		// daylight saving query fails.
		EXPECT_TRUE(call_ref("datefmt_localtime", {fmt, "2023-01-01 10:20:30", pos}, 2, pos).is_false());
		expect_global(U_INTERNAL_PROGRAM_ERROR,
			"Date parsing - localtime failed : while checking if currently in DST.");
		// The parse had succeeded, so the position moves past all 19 characters although the call
		// answers false.
		EXPECT_EQ(pos.lval(), 19);
	}
}

// Adds a calendar at a known instant, since datefmt_format_object takes the moment from an object
// and not from a number.
class FormatObject : public Formatting {
protected:
	Value calendar(const char *zone, const char *locale)
	{
		Value cal = static_method("IntlCalendar", "createInstance", {zone, locale});
		// setTime takes milliseconds.
		method(cal, "setTime", {kInstant * 1000});
		return cal;
	}
};

TEST_F(FormatObject, TakesStylePairsAsIcusDateTimeInstance)
{
	Value cal = calendar("Europe/Paris", "en_US");
	using DF = icu::DateFormat;
	// One integer stands for both date and time; an array gives them separately. Only the time
	// loses the relative bit: in the pair 131, 129 the date stays kShortRelative, while the time
	// becomes 129 - 128 = 1, kLong.
	struct {
		Value format;
		int date, time;
	} cases[] = {
		{null(), DF::kMedium, DF::kMedium},
		{0, DF::kFull, DF::kFull},
		{128, DF::kFullRelative, DF::kFull}, // a relative time loses its bit
		{list({2, -1}), DF::kMedium, DF::kNone},
		{list({131, 129}), DF::kShortRelative, DF::kLong},
		{-1, DF::kNone, DF::kNone},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.date << "/" << c.time);
		EXPECT_EQ(static_method("IntlDateFormatter", "formatObject", {cal, c.format, "en_US"}).str(),
			oracle::datetime_instance("en_US", c.date, c.time, "Europe/Paris", kInstant * 1000, true));
	}
	// With format and locale left out, the result must equal medium styles in en_US.
	EXPECT_EQ(call("datefmt_format_object", {cal}).str(),
		oracle::datetime_instance("en_US", DF::kMedium, DF::kMedium, "Europe/Paris", kInstant * 1000, true));
}

// The nine are -1 to 3 and 128 to 131. -2, which datefmt_create accepts for patterns, is refused
// here because a pattern is passed as a string instead.
TEST_F(FormatObject, RefusesFormatsOutsideTheNineStyles)
{
	Value cal = calendar("UTC", "en_US");
	// Each entry has one fault, so the message shows which check caught it. In the pair 2, "x" the
	// date is valid and the blame must fall on the second element.
	struct {
		Value format;
		const char *msg;
	} cases[] = {
		{4, "datefmt_format_object: the date/time format type is invalid"},
		{-2, "datefmt_format_object: the date/time format type is invalid"},
		{list({0, 1, 2}), "datefmt_format_object: bad format; if array, it must have two elements"},
		{list({0}), "datefmt_format_object: bad format; if array, it must have two elements"},
		{list({2, "x"}), "datefmt_format_object: bad format; the time format (second element of the array) is not valid"},
		{list({-2, 2}), "datefmt_format_object: bad format; the date format (first element of the array) is not valid"},
		{"", "datefmt_format_object: the format is empty"},
		{"\xFF yyyy", "datefmt_format_object: error converting format to UTF-16"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.msg);
		EXPECT_TRUE(call("datefmt_format_object", {cal, c.format}).is_false());
		// Even the pattern that is not UTF-8 gives U_ILLEGAL_ARGUMENT_ERROR here, whereas
		// datefmt_create keeps U_INVALID_CHAR_FOUND for one.
		expect_global(U_ILLEGAL_ARGUMENT_ERROR, c.msg);
	}
}

TEST_F(FormatObject, FollowsStylesHeldByReference)
{
	Value cal = calendar("Europe/Paris", "en_US");
	using DF = icu::DateFormat;
	auto by_ref = [](Value v) { return Value(harness::Value::ref(v)); };
	std::string expected = oracle::datetime_instance("en_US", DF::kLong, DF::kShort, "Europe/Paris",
		kInstant * 1000, true);
	// A reference in the first place, in the second, and in both, as the two elements are read
	// separately.
	for (Value pair : {list({by_ref(1), 3}), list({1, by_ref(3)}), list({by_ref(1), by_ref(3)})}) {
		EXPECT_EQ(static_method("IntlDateFormatter", "formatObject", {cal, pair, "en_US"}).str(), expected)
			<< global_message();
	}
	// Following the reference does not loosen the check: 4 is still no style, and the string "3"
	// below is not converted to one.
	EXPECT_TRUE(call("datefmt_format_object", {cal, list({by_ref(4), 3})}).is_false());
	expect_global(U_ILLEGAL_ARGUMENT_ERROR,
		"datefmt_format_object: bad format; the date format (first element of the array) is not valid");
	EXPECT_TRUE(call("datefmt_format_object", {cal, list({1, by_ref("3")})}).is_false());
	expect_global(U_ILLEGAL_ARGUMENT_ERROR,
		"datefmt_format_object: bad format; the time format (second element of the array) is not valid");
}

TEST_F(FormatObject, ReadsAPatternAsUtf8)
{
	Value cal = calendar("Asia/Tokyo", "ja_JP");
	// The literal is broken before d because d is a hex digit and would otherwise become part of
	// the escape in front of it.
	std::string pattern = "y\xE5\xB9\xB4M\xE6\x9C\x88" "d\xE6\x97\xA5 H:mm";
	std::string text = call("datefmt_format_object", {cal, pattern, "ja_JP"}).str();
	EXPECT_EQ(text, oracle::simple_format("ja_JP", pattern, "Asia/Tokyo", kInstant * 1000, true));
	// Guards against both sides being garbled in the same way, which the comparison above would
	// miss.
	EXPECT_THAT(text, testing::HasSubstr("\xE5\xB9\xB4"));
}

TEST_F(FormatObject, ADateTimeIsAlwaysGregorianAndACalendarKeepsItsKind)
{
	const char *japanese = "ja_JP@calendar=japanese";
	double ms = kInstant * 1000;
	Value date = make("DateTime", {"@1700000000"});
	// Changes the zone but not the instant, so the text must show Tokyo time for the same moment.
	method(date, "setTimezone", {make("DateTimeZone", {"Asia/Tokyo"})});
	// The locale asks for the Japanese calendar, yet the result must be Gregorian because the
	// moment came from a DateTime.
	EXPECT_EQ(call("datefmt_format_object", {date, "Gy", japanese}).str(),
		oracle::simple_format(japanese, "Gy", "Asia/Tokyo", ms, true));
	// Same instant, zone, pattern and locale; only the kind of object differs, and with it the
	// calendar.
	EXPECT_EQ(call("datefmt_format_object", {calendar("Asia/Tokyo", japanese), "Gy", japanese}).str(),
		oracle::simple_format(japanese, "Gy", "Asia/Tokyo", ms, false));
	// The "@" form carries +00:00.
	EXPECT_EQ(call("datefmt_format_object", {make("DateTime", {"@0"}), "HH:mm ZZZZ", "en_US"}).str(),
		oracle::simple_format("en_US", "HH:mm ZZZZ", "GMT", 0, true));
}

TEST_F(FormatObject, RecordsFailuresInTheGlobalRecordOnly)
{
	// A valid object of the wrong class, so the class check refuses it and not the argument
	// parsing.
	EXPECT_TRUE(call("datefmt_format_object", {make("DateTimeZone", {"UTC"})}).is_false());
	expect_global(U_ILLEGAL_ARGUMENT_ERROR,
		"datefmt_format_object: the passed object must be an instance of either IntlCalendar or DateTime");
	EXPECT_TRUE(call("datefmt_format_object", {bare("IntlCalendar")}).is_false());
	expect_global(U_ILLEGAL_ARGUMENT_ERROR, "datefmt_format_object: bad IntlCalendar instance: not initialized properly");
	// This object gets past the class check, and the call fails when its timestamp is asked for.
	// The code is therefore an internal error and not an illegal argument.
	EXPECT_TRUE(call("datefmt_format_object", {make("StringStampDateTime", {"@0"})}).is_false());
	expect_global(U_INTERNAL_PROGRAM_ERROR, "datefmt_format_object: error calling ::getTimeStamp() on the object");

	// A locale ICU cannot serve: no formatter for styles, a failure status for a pattern.
	std::string unusable = "en_US_" + std::string(170, 'x');
	Value cal = calendar("UTC", "en_US");
	// The name is 6 + 170 = 176 bytes long. Styles and patterns create their formatters in
	// different ways, so each has its own message.
	EXPECT_TRUE(call("datefmt_format_object", {cal, 0, unusable}).is_false());
	expect_global(U_ILLEGAL_ARGUMENT_ERROR, "datefmt_format_object: could not create DateFormat");
	EXPECT_TRUE(call("datefmt_format_object", {cal, "yyyy", unusable}).is_false());
	expect_global(U_ILLEGAL_ARGUMENT_ERROR, "datefmt_format_object: could not create SimpleDateFormat");

	// Success leaves an earlier failure in place.
	EXPECT_TRUE(call("datefmt_format_object", {cal, "yyyy", "en_US"}).is_string());
	// The global code may still be that of an earlier call, so a caller has to test the result for
	// false before reading it.
	expect_global(U_ILLEGAL_ARGUMENT_ERROR, "datefmt_format_object: could not create SimpleDateFormat");

	EXPECT_TRUE(call("datefmt_format_object", {"not an object"}).is_false());
	// Clears the diagnostics left by the call with a string in place of an object.
	take_diagnostics();
}

} // namespace
