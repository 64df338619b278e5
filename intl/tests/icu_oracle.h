// Expected texts computed with ICU itself, through its own API and never through the module, so
// that tests follow whatever the installed ICU and its locale data produce.
#pragma once

#include <unicode/udat.h>
#include <unicode/unistr.h>

#include <string>

namespace oracle
{

std::string utf8(const icu::UnicodeString &text);
icu::UnicodeString utf16(const std::string &text);

// udat_open with the styles (and pattern, when not empty) in the locale and zone, then
// udat_format of the milliseconds.
std::string udat(const char *locale, int date_style, int time_style, const char *zone, double millis,
                 const std::string &pattern = "");

// DateFormat::createDateTimeInstance, or a SimpleDateFormat for a pattern, over a calendar of
// the locale (Gregorian when gregorian is set) in the zone.
std::string datetime_instance(const char *locale, int date_style, int time_style, const char *zone,
                              double millis, bool gregorian);
std::string simple_format(const char *locale, const std::string &pattern, const char *zone, double millis,
                          bool gregorian);

// The identifier ICU gives the zone it makes for id.
std::string zone_id(const char *id);

} // namespace oracle
