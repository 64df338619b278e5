// Construction of IntlDateFormatter through datefmt_create and the constructor: styles, locale,
// calendar, zone and pattern arguments, and what a failed construction leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/ucal.h>

#include "icu_fault.h"
#include "icu_oracle.h"
#include "intl_module.h"
#include "intl_test.h"

using namespace script;
using ::testing::StartsWith;

namespace
{

constexpr double kInstant = 1700000000.0; // 2023-11-14 22:13:20 UTC

// Adds no state of its own; each test makes its formatters itself, since construction is what is
// under test.
class Construction : public IntlTest
{
};

TEST_F(Construction, AcceptsEveryStylePairIcuServesAndFormatsAsIcuDoes)
{
    // Relative styles included: ICU treats them in its own way, and the formatter must too.
    const int styles[] = {-2, -1, 0, 1, 2, 3, 128, 129, 130, 131};
    // Ten styles on each side give 100 pairs. The nine that join date -2 to another time style are
    // skipped, leaving 91 to compare.
    for (int date : styles) {
        for (int time : styles) {
            if (date == -2 && time != -2) {
                continue; // refused, see below
            }
            SCOPED_TRACE(testing::Message() << "date " << date << " time " << time);
            Value fmt = call("datefmt_create", {"en_US", date, time, "UTC"});
            // Stops the test at the first pair that fails, as the calls below need a real
            // formatter.
            ASSERT_TRUE(fmt.is_object()) << global_message();
            // The getters must give back the style as passed, relative ones included: 128 reads
            // back as 128, not 0.
            EXPECT_EQ(call("datefmt_get_datetype", {fmt}).lval(), date);
            EXPECT_EQ(method(fmt, "getTimeType").lval(), time);
            EXPECT_EQ(call("datefmt_format", {fmt, kInstant}).str(),
                      oracle::udat("en_US", date, time, "UTC", kInstant * 1000));
        }
    }
}

TEST_F(Construction, RefusesStylesOutsideTheTen)
{
    const char *date_msg = "datefmt_create: invalid date format style";
    const char *time_msg = "datefmt_create: invalid time format style";
    // The values lie just outside the two accepted ranges, -2 to 3 and 128 to 131. The pair 4, 4
    // is wrong twice and must blame the date, which fixes the order of the checks; 131 with a bad
    // time shows that a good date lets the time be judged.
    struct {
        zend_long date, time;
        const char *msg;
    } cases[] = {
        {4, 0, date_msg},
        {127, 0, date_msg},
        {132, 0, date_msg},
        {-3, 0, date_msg},
        {ZEND_LONG_MIN, 0, date_msg},
        {4, 4, date_msg},
        {0, 4, time_msg},
        {0, 127, time_msg},
        {0, 132, time_msg},
        {0, -3, time_msg},
        {131, ZEND_LONG_MAX, time_msg},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "date " << c.date << " time " << c.time);
        // The styles must be checked at full width. With a 64-bit zend_long the low 32 bits of
        // ZEND_LONG_MIN are 0 and those of ZEND_LONG_MAX are -1, both accepted styles, so
        // narrowing first would let them through.
        EXPECT_TRUE(call("datefmt_create", {"en_US", Value(c.date), Value(c.time)}).is_null());
        EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
        EXPECT_THAT(global_message(), StartsWith(c.msg));
    }
}

TEST_F(Construction, RefusesAPatternDateStyleWithAnyOtherTimeStyleBeforeIcuSeesIt)
{
    // ICU recurses until the stack runs out for these pairs; reaching the end of this test is
    // half of what it shows.
    for (int time : {-1, 0, 1, 2, 3, 128, 131}) {
        SCOPED_TRACE(time);
        // The pattern, zone and locale are all usable, so the pair of styles alone causes the
        // refusal. The message blames the date style, even though the time style is what differs.
        EXPECT_TRUE(call("datefmt_create", {"en_US", -2, time, "UTC", null(), "yyyy"}).is_null());
        EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
        EXPECT_THAT(global_message(), StartsWith("datefmt_create: invalid date format style"));
    }
    // The counterpart that must work: -2 on both sides is accepted and the pattern decides the
    // output.
    Value fmt = call("datefmt_create", {"en_US", -2, -2, "UTC", null(), "yyyy-MM-dd"});
    ASSERT_TRUE(fmt.is_object());
    EXPECT_EQ(call("datefmt_format", {fmt, kInstant}).str(), "2023-11-14");
}

TEST_F(Construction, LimitsTheLocaleNameTo156Bytes)
{
    // "en_US_" is 6 bytes and the filler 150, which makes exactly 156. One more x gives 157, the
    // first length refused.
    std::string longest = "en_US_" + std::string(150, 'x');
    EXPECT_TRUE(call("datefmt_create", {longest, 2, 2, "UTC"}).is_object());
    EXPECT_TRUE(call("datefmt_create", {longest + "x", 2, 2, "UTC"}).is_null());
    EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(global_message(),
                StartsWith("Locale string too long, should be no longer than 156 characters"));
}

TEST_F(Construction, AnEmptyLocaleTakesTheDefaultAndKeepsItForLaterCalendars)
{
    intl_set_default_locale("fr_FR");
    Value fmt = call("datefmt_create", {"", 1, 3, "UTC"});
    ASSERT_TRUE(fmt.is_object());
    // Type 1 asks for the valid locale, which must be the default in force when the formatter was
    // made.
    EXPECT_EQ(call("datefmt_get_locale", {fmt, 1}).str(), "fr_FR");
    EXPECT_EQ(call("datefmt_format", {fmt, kInstant}).str(),
              oracle::udat("fr_FR", 1, 3, "UTC", kInstant * 1000));

    // A calendar made later comes from the locale used at construction, not today's default.
    intl_set_default_locale("en_US");
    // The integer 1 makes the formatter build a new calendar. Its first day of the week shows
    // which locale it came from: Monday for fr_FR, Sunday for en_US.
    EXPECT_TRUE(call("datefmt_set_calendar", {fmt, 1}).is_true());
    Value cal = call("datefmt_get_calendar_object", {fmt});
    EXPECT_EQ(method(cal, "getFirstDayOfWeek").lval(), UCAL_MONDAY);
    // The control case: a formatter made after the switch gets Sunday, so the Monday above is not
    // simply what any new calendar has.
    Value us = call("datefmt_create", {"", 1, 3, "UTC"});
    call("datefmt_set_calendar", {us, 1});
    EXPECT_EQ(method(call("datefmt_get_calendar_object", {us}), "getFirstDayOfWeek").lval(), UCAL_SUNDAY);
}

TEST_F(Construction, ASecondConstructionFailsAndChangesNothing)
{
    Value fmt = make("IntlDateFormatter", {"en_US", 0, 0, "UTC"});
    // take_exception is asked here so that the one read after the second constructor call can only
    // come from that call.
    ASSERT_FALSE(take_exception());
    // The output before the second call, kept as the measure of whether anything changed.
    std::string before = method(fmt, "format", {kInstant}).str();

    // Locale, both styles and zone all differ from the first call, so any of them taking effect
    // would show in the output or the getters below.
    method(fmt, "__construct", {"de_DE", 3, 3, "Europe/Paris"});
    auto thrown = take_exception();
    // Fatal, because thrown is dereferenced next.
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->cls, "IntlException");
    EXPECT_EQ(thrown->message, "Constructor failed");
    EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
    // The exception text is fixed; the actual reason is in the error records, under the name
    // datefmt_create even when the constructor was called.
    EXPECT_THAT(global_message(), StartsWith("datefmt_create: cannot call constructor twice"));
    EXPECT_THAT(method(fmt, "getErrorMessage").str(),
                StartsWith("datefmt_create: cannot call constructor twice"));

    EXPECT_EQ(method(fmt, "format", {kInstant}).str(), before);
    EXPECT_EQ(method(fmt, "getDateType").lval(), 0);
    EXPECT_EQ(method(fmt, "getTimeZoneId").str(), "UTC");
}

TEST_F(Construction, TheConstructorThrowsAndTheCreateFunctionAnswersNull)
{
    Value fmt = bare("IntlDateFormatter");
    // 4 is outside the accepted styles, so parsing succeeds and the formatter's own check fails.
    method(fmt, "__construct", {"en_US", 4, 0});
    auto thrown = take_exception();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->cls, "IntlException");
    EXPECT_EQ(thrown->message, "Constructor failed");
    // The exception does not carry ICU's code; a script has to read that from the error record.
    EXPECT_EQ(thrown->code, 0);
    EXPECT_THAT(global_message(), StartsWith("datefmt_create: invalid date format style"));
    // The object stays unconstructed.
    EXPECT_TRUE(method(fmt, "format", {0}).is_false());
    // The message has changed from the style error to this one, so the format call itself was
    // refused.
    EXPECT_THAT(global_message(), StartsWith("Found unconstructed IntlDateFormatter"));

    // Unparsable arguments: the engine's own exception, not "Constructor failed".
    make("IntlDateFormatter", {list({1}), 0, 0});
    thrown = take_exception();
    ASSERT_TRUE(thrown);
    // The wording belongs to the engine, so the test only requires that it is a different
    // exception.
    EXPECT_NE(thrown->message, "Constructor failed");
    EXPECT_THAT(global_message(), StartsWith("datefmt_create: unable to parse input parameters"));

    EXPECT_TRUE(static_method("IntlDateFormatter", "create", {"en_US", 0, 0, "UTC"}).is_object());
    EXPECT_TRUE(call("datefmt_create", {list({1}), 0, 0}).is_null());
    // The function reports the same bad argument through null and a diagnostic, where the
    // constructor throws.
    EXPECT_FALSE(take_exception());
    EXPECT_FALSE(take_diagnostics().empty());
    EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(global_message(), StartsWith("datefmt_create: unable to parse input parameters"));
}

TEST_F(Construction, RefusesAPatternThatIsNotUtf8)
{
    // The byte 0xFF cannot occur in UTF-8, so the conversion to UTF-16 fails and its own code is
    // kept.
    EXPECT_TRUE(call("datefmt_create", {"en_US", -2, -2, "UTC", null(), "yyyy\xFF"}).is_null());
    EXPECT_EQ(global_code(), U_INVALID_CHAR_FOUND);
    EXPECT_THAT(global_message(), StartsWith("datefmt_create: error converting pattern to UTF-16"));
}

TEST_F(Construction, TakesTheCalendarAsAConstantOrAnIntlCalendar)
{
    // The keyword makes the Japanese calendar the traditional one for this locale. With the
    // pattern "Gy", era and year, the same instant reads as year 2023 in one calendar and year 5
    // in the other.
    const char *japanese = "ja_JP@calendar=japanese";
    double ms = kInstant * 1000;
    std::string gregorian_era = oracle::simple_format(japanese, "Gy", "UTC", ms, true);
    std::string japanese_era = oracle::simple_format(japanese, "Gy", "UTC", ms, false);
    // If both texts were equal, the cases below could not show which calendar was used.
    ASSERT_NE(gregorian_era, japanese_era);

    struct {
        Value calendar;
        // Refers to one of the two strings above, which outlive the array.
        const std::string &expected;
        zend_long type;
    } cases[] = {
        {null(), gregorian_era, 1},
        {1, gregorian_era, 1},
        {0, japanese_era, 0},
    };
    for (auto &c : cases) {
        Value fmt = call("datefmt_create", {japanese, -2, -2, "UTC", c.calendar, "Gy"});
        ASSERT_TRUE(fmt.is_object()) << global_message();
        EXPECT_EQ(call("datefmt_format", {fmt, kInstant}).str(), c.expected);
        // A null calendar reads back as 1: leaving it out means Gregorian, even when the locale
        // asks for another calendar.
        EXPECT_EQ(call("datefmt_get_calendar", {fmt}).lval(), c.type);
    }

    // A script's calendar is copied, zone and kind included, and no type constant describes it.
    Value cal = static_method("IntlCalendar", "createInstance", {"Asia/Tokyo", japanese});
    // The zone argument is null, so the calendar's Asia/Tokyo is what the formatter must report.
    Value fmt = call("datefmt_create", {japanese, -2, -2, null(), cal, "Gy"});
    ASSERT_TRUE(fmt.is_object()) << global_message();
    EXPECT_EQ(call("datefmt_format", {fmt, kInstant}).str(),
              oracle::simple_format(japanese, "Gy", "Asia/Tokyo", ms, false));
    EXPECT_EQ(call("datefmt_get_timezone_id", {fmt}).str(), "Asia/Tokyo");
    EXPECT_TRUE(call("datefmt_get_calendar", {fmt}).is_false());
    EXPECT_EQ(global_code(), U_ZERO_ERROR);

    // An integer that is no calendar constant, a string, and an IntlCalendar that was never
    // constructed.
    for (Value refused : {Value(5), Value("gregorian"), Value(bare("IntlCalendar"))}) {
        EXPECT_TRUE(call("datefmt_create", {"en_US", 0, 0, "UTC", refused}).is_null());
        EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
        EXPECT_THAT(global_message(), StartsWith("datefmt_create: "));
    }
}

TEST_F(Construction, TakesTheZoneAsAnIdentifierAnIntlTimeZoneOrADateTimeZone)
{
    // A default other than UTC, so the null and omitted zones below can be seen to come from it.
    call("date_default_timezone_set", {"America/New_York"});
    struct {
        Value zone;
        // The identifier expected back from the formatter. For the +05:30 offset it is taken from
        // the oracle, as ICU has its own spelling for offset zones.
        std::string id;
    } cases[] = {
        {"Europe/Paris", "Europe/Paris"},
        {static_method("IntlTimeZone", "createTimeZone", {"Asia/Tokyo"}), "Asia/Tokyo"},
        {make("DateTimeZone", {"+05:30"}), oracle::zone_id("GMT+05:30")},
        {make("DateTimeZone", {"Australia/Sydney"}), "Australia/Sydney"},
        {null(), "America/New_York"},
    };
    for (auto &c : cases) {
        Value fmt = call("datefmt_create", {"en_US", 0, 0, c.zone});
        ASSERT_TRUE(fmt.is_object()) << global_message();
        EXPECT_EQ(call("datefmt_get_timezone_id", {fmt}).str(), c.id);
    }
    // No zone at all: the default zone comes with the new calendar.
    EXPECT_EQ(call("datefmt_get_timezone_id", {call("datefmt_create", {"en_US", 0, 0})}).str(),
              "America/New_York");

    EXPECT_TRUE(call("datefmt_create", {"en_US", 0, 0, "Mars/Base"}).is_null());
    EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(global_message(), StartsWith("datefmt_create: "));
}

TEST_F(Construction, AFailedIcuCreationReleasesWhatItMadeAndKeepsTheCode)
{
    // ICU hands back a live formatter together with the failure; the zone, the calendar and the
    // formatter must all go (the sanitizer build reports what stays).
    icu_fault_scope fault({.udat_open = U_UNSUPPORTED_ERROR});

    // The fault lasts for the rest of the test. Null and ICU's own code must come back even though
    // udat_open also returned a formatter.
    EXPECT_TRUE(call("datefmt_create", {"en_US", 0, 0, "Europe/Paris"}).is_null());
    EXPECT_EQ(global_code(), U_UNSUPPORTED_ERROR);
    EXPECT_THAT(global_message(), StartsWith("datefmt_create: date formatter creation failed"));

    // The same udat_open failure is worded differently when a pattern is given. The calendar
    // constant 0 sends this call through the calendar step as well.
    EXPECT_TRUE(call("datefmt_create", {"en_US", -2, -2, "UTC", 0, "yyyy"}).is_null());
    EXPECT_EQ(global_code(), U_UNSUPPORTED_ERROR);
    EXPECT_THAT(global_message(), StartsWith("datefmt_create: error applying pattern"));

    // The create function answers null and leaves no object to ask, so the object's own error
    // record can only be seen through the constructor.
    Value fmt = bare("IntlDateFormatter");
    method(fmt, "__construct", {"en_US", 0, 0, "UTC"});
    ASSERT_TRUE(take_exception());
    EXPECT_EQ(method(fmt, "getErrorCode").lval(), U_UNSUPPORTED_ERROR);
}

} // namespace
