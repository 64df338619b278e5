// Date values as the formatter receives them: date-extension zones turned into ICU zones,
// DateTime objects decomposed, and every script value turned into epoch milliseconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "date_values.h"
#include "icu_oracle.h"
#include "intl_test.h"
#include "datetime.h"

using namespace script;
using ::testing::StartsWith;

namespace
{

class DateValues : public IntlTest
{
  protected:
    // Formats through a UTC formatter whose pattern shows the milliseconds.
    Value format(const Value &value)
    {
        Value fmt = call("datefmt_create", {"en_US", -2, -2, "UTC", null(), "yyyy-MM-dd HH:mm:ss.SSS"});
        return call("datefmt_format", {fmt, value});
    }
    std::string at(double millis)
    {
        return oracle::udat("en_US", -2, -2, "UTC", millis, "yyyy-MM-dd HH:mm:ss.SSS");
    }
};

TEST_F(DateValues, DateTimeZonesBecomeIcuZonesByKind)
{
    struct {
        const char *zone; // as the date extension takes it
        const char *icu_id;
    } cases[] = {
        {"+00:00", "GMT+00:00"}, {"+05:30", "GMT+05:30"},          {"-05:00", "GMT-05:00"},
        {"-00:30", "GMT-00:30"}, {"+23:59", "GMT+23:59"},          {"-11:30", "GMT-11:30"},
        {"EST", "EST"},          {"Europe/Paris", "Europe/Paris"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        Value fmt = call("datefmt_create", {"en_US", 0, 0, make("DateTimeZone", {c.zone})});
        ASSERT_TRUE(fmt.is_object()) << global_message();
        EXPECT_EQ(call("datefmt_get_timezone_id", {fmt}).str(), oracle::zone_id(c.icu_id));
    }
}

TEST_F(DateValues, RefusesOffsetsOfADayAndZonesIcuDoesNotKnow)
{
    struct {
        const char *zone;
        std::string msg;
    } cases[] = {
        {"+24:00", "datefmt_create: object has an time zone offset that's too large"},
        {"-24:00", "datefmt_create: object has an time zone offset that's too large"},
        {"CEST", "datefmt_create: time zone id 'CEST' extracted from ext/date DateTimeZone not recognized"},
        {"Mars/Base",
         "datefmt_create: time zone id 'Mars/Base' extracted from ext/date DateTimeZone not recognized"},
        {"", "datefmt_create: time zone id '' extracted from ext/date DateTimeZone not recognized"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        EXPECT_TRUE(call("datefmt_create", {"en_US", 0, 0, make("DateTimeZone", {c.zone})}).is_null());
        EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
        EXPECT_THAT(global_message(), StartsWith(c.msg));
    }
}

TEST_F(DateValues, NumbersStringsAndObjectsBecomeMilliseconds)
{
    Value cal = static_method("IntlCalendar", "createInstance", {"UTC"});
    method(cal, "setTime", {1234567.0});
    struct {
        Value value;
        double millis;
    } cases[] = {
        {12, 12000},
        {-1, -1000},
        {1.5, 1500},
        {" 12", 12000},
        {"1.5", 1500},
        {"-3", -3000},
        {make("DateTime", {"@86400"}), 86400000},
        {cal, 1234567},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.millis);
        EXPECT_EQ(format(c.value).str(), at(c.millis));
        EXPECT_LE(global_code(), U_ZERO_ERROR); // ICU's warnings count as success
    }
}

TEST_F(DateValues, RefusesWhatIsNotADate)
{
    struct {
        Value value;
        zend_long code;
        std::string msg;
    } cases[] = {
        {"12abc", U_ILLEGAL_ARGUMENT_ERROR,
         "datefmt_format: string '12abc' is not numeric, which would be required for it to be a valid date"},
        {"", U_ILLEGAL_ARGUMENT_ERROR,
         "datefmt_format: string '' is not numeric, which would be required for it to be a valid date"},
        {true, U_ILLEGAL_ARGUMENT_ERROR, "datefmt_format: invalid PHP type for date"},
        {null(), U_ILLEGAL_ARGUMENT_ERROR, "datefmt_format: invalid PHP type for date"},
        {make("DateTimeZone", {"UTC"}), U_ILLEGAL_ARGUMENT_ERROR,
         "datefmt_format: invalid object type for date/time (only IntlCalendar and DateTime permitted)"},
        {bare("IntlCalendar"), U_ILLEGAL_ARGUMENT_ERROR,
         "datefmt_format: IntlCalendar object is not properly constructed"},
        {make("StringStampDateTime", {"@0"}), U_INTERNAL_PROGRAM_ERROR,
         "datefmt_format: error calling ::getTimeStamp() on the object"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.msg);
        EXPECT_TRUE(format(c.value).is_false());
        EXPECT_EQ(global_code(), c.code);
        EXPECT_THAT(global_message(), StartsWith(c.msg));
    }
}

TEST_F(DateValues, DecomposesADateTimeIntoMillisecondsAndAZone)
{
    Value paris = make("DateTime", {"@1700000000"});
    method(paris, "setTimezone", {make("DateTimeZone", {"Europe/Paris"})});
    double millis = 0;
    icu::TimeZone *zone = nullptr;
    ASSERT_EQ(intl_datetime_decompose(paris.z(), &millis, &zone, nullptr, "test"), 0);
    EXPECT_EQ(millis, 1700000000000.0);
    icu::UnicodeString id;
    EXPECT_EQ(oracle::utf8(zone->getID(id)), "Europe/Paris");
    delete zone;

    // A plain UTC instant without a zone of its own is in GMT.
    datetime_object_from_obj(Z_OBJ_P(paris.z()))->time->is_local = 0;
    ASSERT_EQ(intl_datetime_decompose(paris.z(), nullptr, &zone, nullptr, "test"), 0);
    EXPECT_EQ(oracle::utf8(zone->getID(id)), "GMT");
    delete zone;

    // A zone ICU cannot read fails after the milliseconds were written.
    Value mars = make("DateTime", {"now", make("DateTimeZone", {"Mars/Base"})});
    intl_error err;
    intl_error_init(&err);
    millis = 0;
    EXPECT_EQ(intl_datetime_decompose(mars.z(), &millis, &zone, &err, "test"), -1);
    EXPECT_FALSE(std::isnan(millis));
    EXPECT_EQ(zone, nullptr);
    EXPECT_THAT(global_message(), StartsWith("test: could not convert DateTime's time zone"));
    intl_error_reset(&err);

    // A subclass that answers getTimestamp without ever being constructed has no time record.
    Value hollow = bare("BareStampDateTime");
    EXPECT_EQ(intl_datetime_decompose(hollow.z(), &millis, &zone, nullptr, "test"), -1);
    EXPECT_EQ(millis, 42000.0);
    EXPECT_THAT(global_message(), StartsWith("test: the DateTime object is not properly initialized"));
}

TEST_F(DateValues, AnArrayIsNoDate)
{
    // datefmt_format reads arrays as tm_* fields; other callers get the plain refusal.
    Value array = list({1});
    EXPECT_TRUE(std::isnan(intl_zval_to_millis(array.z(), nullptr, "test")));
    EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(global_message(), StartsWith("test: invalid PHP type for date"));
}

TEST_F(DateValues, ARecordThatAlreadyFailedStopsTheConversionSilently)
{
    intl_error err;
    intl_error_init(&err);
    intl_error_set_code(&err, U_PARSE_ERROR);
    Value twelve(12);
    EXPECT_TRUE(std::isnan(intl_zval_to_millis(twelve.z(), &err, "test")));
    Value date = make("DateTime", {"@5"});
    double millis = 1;
    EXPECT_EQ(intl_datetime_decompose(date.z(), &millis, nullptr, &err, "test"), -1);
    EXPECT_EQ(millis, 1);
    EXPECT_EQ(global_code(), U_ZERO_ERROR);
    EXPECT_EQ(intl_error_get_code(&err), U_PARSE_ERROR);
}

} // namespace
