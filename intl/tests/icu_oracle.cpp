// ICU-computed expectations; see icu_oracle.h.
#include "icu_oracle.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>
#include <stdexcept>

namespace oracle
{

std::string utf8(const icu::UnicodeString &text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString utf16(const std::string &text)
{
    return icu::UnicodeString::fromUTF8(text);
}

std::string udat(const char *locale, int date_style, int time_style, const char *zone, double millis,
                 const std::string &pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString uzone = utf16(zone);
    icu::UnicodeString upattern = utf16(pattern);
    UDateFormat *fmt =
        udat_open(static_cast<UDateFormatStyle>(time_style), static_cast<UDateFormatStyle>(date_style),
                  locale, uzone.getBuffer(), uzone.length(), pattern.empty() ? nullptr : upattern.getBuffer(),
                  pattern.empty() ? 0 : upattern.length(), &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("oracle: udat_open failed");
    }
    if (!pattern.empty()) {
        udat_applyPattern(fmt, true, upattern.getBuffer(), upattern.length());
    }
    UChar buf[512];
    int32_t n = udat_format(fmt, millis, buf, 512, nullptr, &status);
    udat_close(fmt);
    return utf8(icu::UnicodeString(buf, n));
}

namespace
{

std::string format_with(icu::DateFormat *df, const char *locale, const char *zone, double millis,
                        bool gregorian)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::TimeZone *tz = icu::TimeZone::createTimeZone(utf16(zone));
    icu::Calendar *cal = gregorian
                             ? new icu::GregorianCalendar(tz, icu::Locale::createFromName(locale), status)
                             : icu::Calendar::createInstance(tz, icu::Locale::createFromName(locale), status);
    df->adoptCalendar(cal);
    df->setTimeZone(cal->getTimeZone());
    icu::UnicodeString out;
    df->format(millis, out);
    delete df;
    return utf8(out);
}

} // namespace

std::string datetime_instance(const char *locale, int date_style, int time_style, const char *zone,
                              double millis, bool gregorian)
{
    icu::DateFormat *df = icu::DateFormat::createDateTimeInstance(
        static_cast<icu::DateFormat::EStyle>(date_style), static_cast<icu::DateFormat::EStyle>(time_style),
        icu::Locale::createFromName(locale));
    return format_with(df, locale, zone, millis, gregorian);
}

std::string simple_format(const char *locale, const std::string &pattern, const char *zone, double millis,
                          bool gregorian)
{
    UErrorCode status = U_ZERO_ERROR;
    auto *df = new icu::SimpleDateFormat(utf16(pattern), icu::Locale::createFromName(locale), status);
    return format_with(df, locale, zone, millis, gregorian);
}

std::string zone_id(const char *id)
{
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(utf16(id)));
    icu::UnicodeString out;
    tz->getID(out);
    return utf8(out);
}

} // namespace oracle
