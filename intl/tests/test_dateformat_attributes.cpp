// The attribute handlers of IntlDateFormatter: pattern, locale, leniency, zone and calendar, their
// argument and unconstructed-object failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "icu_oracle.h"
#include "intl_test.h"

using namespace script;
using ::testing::StartsWith;

namespace
{

// Whole seconds, the unit datefmt_format takes; the oracle takes milliseconds, so the comparisons
// pass kInstant * 1000.
constexpr double kInstant = 1700000000.0;

// Gives each test its own en_US formatter with style 0 for date and time, in UTC. gtest builds a
// new fixture for every test, so a test may change the formatter's pattern, zone or calendar
// without touching the next one.
class Attributes : public IntlTest
{
  protected:
    Value fmt = Value();
    void SetUp() override
    {
        IntlTest::SetUp();
        fmt = call("datefmt_create", {"en_US", 0, 0, "UTC"});
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against
        // something that is not a formatter; TearDown still runs.
        ASSERT_TRUE(fmt.is_object());
    }
    void TearDown() override
    {
        fmt = Value(0); // released before the request ends
        IntlTest::TearDown();
    }
};

// Every attribute handler, with arguments that would be valid on a constructed formatter.
struct handler_case {
    // Serves three uses: the function to call, the trace label, and the prefix expected in the
    // handler's parse error.
    const char *name;
    // The arguments after the formatter; the caller puts the formatter in front.
    std::vector<Value> args;
};

// The deprecated alias datefmt_set_timezone_id is left out because its errors carry the name
// datefmt_set_timezone, so the test that a handler names itself would fail for it. A new attribute
// handler added here is covered by both loops below.
std::vector<handler_case> attribute_handlers()
{
    return {
        {"datefmt_get_datetype", {}},     {"datefmt_get_timetype", {}},
        {"datefmt_get_pattern", {}},      {"datefmt_set_pattern", {"yyyy"}},
        {"datefmt_get_locale", {}},       {"datefmt_is_lenient", {}},
        {"datefmt_set_lenient", {false}}, {"datefmt_get_timezone_id", {}},
        {"datefmt_get_timezone", {}},     {"datefmt_set_timezone", {"UTC"}},
        {"datefmt_get_calendar", {}},     {"datefmt_get_calendar_object", {}},
        {"datefmt_set_calendar", {1}},
    };
}

TEST_F(Attributes, EveryHandlerRefusesAnUnconstructedFormatter)
{
    Value unconstructed = bare("IntlDateFormatter");
    for (auto &h : attribute_handlers()) {
        SCOPED_TRACE(h.name);
        // The formatter goes first and valid arguments follow, so the missing construction is the
        // one thing left to refuse.
        std::vector<Value> args{unconstructed};
        args.insert(args.end(), h.args.begin(), h.args.end());
        EXPECT_TRUE(call(h.name, args).is_false());
        EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
        EXPECT_THAT(global_message(), StartsWith("Found unconstructed IntlDateFormatter"));
        // The failure must reach the object's own record as well as the global one, and
        // getErrorMessage must work on an object that was not constructed.
        EXPECT_THAT(method(unconstructed, "getErrorMessage").str(),
                    StartsWith("Found unconstructed IntlDateFormatter"));
    }
}

TEST_F(Attributes, EveryHandlerNamesItselfWhenItsArgumentsCannotBeParsed)
{
    for (auto &h : attribute_handlers()) {
        SCOPED_TRACE(h.name);
        // A string where the object belongs fails during argument parsing. The handlers' other
        // arguments are not passed, since the error must be the same with or without them.
        EXPECT_TRUE(call(h.name, {"not a formatter"}).is_false());
        EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
        EXPECT_THAT(global_message(), StartsWith(std::string(h.name) + ": unable to parse input params"));
    }
    // Empties the list of diagnostics the failed parses may have raised, so none is left when the
    // test ends.
    take_diagnostics();
}

TEST_F(Attributes, ThePatternIsReadWholeAndSetAsAPlainPattern)
{
    // 35 characters, 40 quoted x and a closing quote make 76 bytes. The x run is literal text, so
    // it lengthens the pattern without adding fields.
    std::string long_pattern = "EEEE, d MMMM y 'at' HH:mm:ss zzzz '" + std::string(40, 'x') + "'";
    ASSERT_GT(long_pattern.size(), 64u);
    // Covers a short pattern, one of exactly 64 characters, one beyond 64, and a non-ASCII literal
    // whose 10 UTF-8 bytes become 8 UTF-16 units, so byte and unit lengths cannot be mixed up
    // unnoticed.
    for (const std::string &pattern :
         {std::string("yyyy"), std::string(64, 'y'), long_pattern, std::string("'\xE6\x97\xA5' yyyy")}) {
        EXPECT_TRUE(call("datefmt_set_pattern", {fmt, pattern}).is_true());
        EXPECT_EQ(call("datefmt_get_pattern", {fmt}).str(), pattern);
        // The reference is opened with -2 (UDAT_PATTERN) for both styles although fmt was made
        // with 0, because a set pattern replaces what the styles gave.
        EXPECT_EQ(call("datefmt_format", {fmt, kInstant}).str(),
                  oracle::udat("en_US", -2, -2, "UTC", kInstant * 1000, pattern));
    }

    // 0xC3 opens a two-byte UTF-8 sequence that the string then ends, so the conversion fails
    // before ICU gets a pattern. The converter's own code is kept, not U_ILLEGAL_ARGUMENT_ERROR.
    EXPECT_TRUE(call("datefmt_set_pattern", {fmt, "yy\xC3"}).is_false());
    EXPECT_EQ(global_code(), U_INVALID_CHAR_FOUND);
    EXPECT_THAT(global_message(), StartsWith("Error converting pattern to UTF-16"));
    EXPECT_EQ(method(fmt, "getErrorCode").lval(), U_INVALID_CHAR_FOUND);
}

TEST_F(Attributes, TheLocaleTypeGoesToIcuUnchanged)
{
    Value de = call("datefmt_create", {"de_AT_FOO", 0, 0, "UTC"});
    // Without a type the answer is the actual locale, the one whose data is used; type 1 asks for
    // the valid locale, the most specific one ICU supports. Neither returns the requested
    // de_AT_FOO.
    EXPECT_EQ(call("datefmt_get_locale", {de}).str(), "de");
    EXPECT_EQ(call("datefmt_get_locale", {de, 1}).str(), "de_AT");
    std::vector<zend_long> refused = {2, 5, -1};
    // Cut to 32 bits, 4294967297 would become the accepted type 1 and answer "de_AT", so the
    // handler must judge the full value. A 32-bit zend_long cannot hold it.
    if constexpr (sizeof(zend_long) > 4) {
        refused.push_back(wide_long(two_to_32 + 1)); // 1 in its low 32 bits
    }
    for (zend_long type : refused) {
        EXPECT_TRUE(call("datefmt_get_locale", {de, type}).is_false()) << type;
        EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
        EXPECT_THAT(global_message(), StartsWith("Error getting locale"));
        EXPECT_EQ(method(de, "getErrorCode").lval(), U_ILLEGAL_ARGUMENT_ERROR);
    }
}

TEST_F(Attributes, LeniencyAndZoneSettersAnswerNull)
{
    EXPECT_TRUE(call("datefmt_is_lenient", {fmt}).is_true());
    // Success is null here, while the pattern and calendar setters answer true. Failure is false,
    // so callers need a strict comparison to tell the two apart.
    EXPECT_TRUE(call("datefmt_set_lenient", {fmt, false}).is_null());
    EXPECT_TRUE(call("datefmt_is_lenient", {fmt}).is_false());

    EXPECT_TRUE(call("datefmt_set_timezone", {fmt, "Europe/Paris"}).is_null());
    EXPECT_EQ(call("datefmt_get_timezone_id", {fmt}).str(), "Europe/Paris");
    EXPECT_EQ(call("datefmt_format", {fmt, kInstant}).str(),
              oracle::udat("en_US", 0, 0, "Europe/Paris", kInstant * 1000));
    Value zone = call("datefmt_get_timezone", {fmt});
    EXPECT_EQ(zone.class_name(), "IntlTimeZone");
    EXPECT_EQ(method(zone, "getID").str(), "Europe/Paris");
    // The object holds a copy: the formatter's own zone may change under it.
    call("datefmt_set_timezone", {fmt, "Asia/Tokyo"});
    EXPECT_EQ(method(zone, "getID").str(), "Europe/Paris");

    EXPECT_TRUE(call("datefmt_set_timezone", {fmt, "Mars/Base"}).is_false());
    EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(global_message(), StartsWith("datefmt_set_timezone: "));
    // The refused zone leaves the last good one, Asia/Tokyo, in force.
    EXPECT_EQ(call("datefmt_get_timezone_id", {fmt}).str(), "Asia/Tokyo");
}

TEST_F(Attributes, SetTimezoneIdIsADeprecatedAliasOfSetTimezone)
{
    // Drops whatever was recorded earlier, so the single notice counted below belongs to the alias
    // call.
    take_diagnostics();
    EXPECT_TRUE(call("datefmt_set_timezone_id", {fmt, "Europe/Paris"}).is_null());
    auto notices = take_diagnostics();
    // Fatal, because notices[0] is read next.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, E_DEPRECATED);
    EXPECT_THAT(notices[0].message,
                testing::HasSubstr("Use datefmt_set_timezone() instead, which also accepts a plain time zone "
                                   "identifier and for which this function is now an alias"));
    EXPECT_EQ(call("datefmt_get_timezone_id", {fmt}).str(), "Europe/Paris");

    EXPECT_TRUE(call("datefmt_set_timezone_id", {fmt, "Mars/Base"}).is_false());
    // The alias reports under the name of the function it stands for, both here and when parsing
    // fails.
    EXPECT_THAT(global_message(), StartsWith("datefmt_set_timezone: "));
    EXPECT_TRUE(call("datefmt_set_timezone_id", {"no formatter"}).is_false());
    EXPECT_THAT(global_message(), StartsWith("datefmt_set_timezone: unable to parse input params"));
    take_diagnostics();
}

TEST_F(Attributes, ANewCalendarKeepsTheZoneAndAScriptCalendarBringsItsOwn)
{
    // Moves the zone away from the fixture's UTC, so a kept zone can be told from a default one.
    call("datefmt_set_timezone", {fmt, "Europe/Paris"});
    EXPECT_TRUE(call("datefmt_set_calendar", {fmt, 0}).is_true());
    EXPECT_EQ(call("datefmt_get_timezone_id", {fmt}).str(), "Europe/Paris");
    EXPECT_EQ(call("datefmt_get_calendar", {fmt}).lval(), 0);

    Value tokyo = static_method("IntlCalendar", "createInstance", {"Asia/Tokyo", "en_US"});
    EXPECT_TRUE(call("datefmt_set_calendar", {fmt, tokyo}).is_true());
    EXPECT_EQ(call("datefmt_get_timezone_id", {fmt}).str(), "Asia/Tokyo");
    // False is an answer here, not a failure: no constant describes a calendar passed in as an
    // object. The clean global code is what tells the two apart.
    EXPECT_TRUE(call("datefmt_get_calendar", {fmt}).is_false());
    EXPECT_EQ(global_code(), U_ZERO_ERROR);

    Value copy = call("datefmt_get_calendar_object", {fmt});
    EXPECT_EQ(copy.class_name(), "IntlCalendar");
    EXPECT_EQ(method(copy, "getType").str(), "gregorian");
    EXPECT_EQ(method(method(copy, "getTimeZone"), "getID").str(), "Asia/Tokyo");

    // 7 is neither 0 nor 1, so no calendar is made. The error goes to both records, and the
    // calendar set before, with its Tokyo zone, stays.
    EXPECT_TRUE(call("datefmt_set_calendar", {fmt, 7}).is_false());
    EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(global_message(), StartsWith("datefmt_set_calendar: "));
    EXPECT_THAT(method(fmt, "getErrorMessage").str(), StartsWith("datefmt_set_calendar: "));
    EXPECT_EQ(call("datefmt_get_timezone_id", {fmt}).str(), "Asia/Tokyo");
}

} // namespace
