// ICU entry points interposed for failure injection; see icu_fault.h.
#include "icu_fault.h"

#include <unicode/ucal.h>
#include <unicode/udat.h>
#include <unicode/ures.h>

#include <dlfcn.h>

// Two levels are needed because ICU's headers normally rename each entry point by macro to a name
// with a version suffix. ICU_STR expands its argument first and so yields the exported, suffixed
// name, where ICU_STR2 alone would yield the bare one.
#define ICU_STR2(x) #x
#define ICU_STR(x) ICU_STR2(x)

icu_fault_plan icu_faults;

namespace
{

template <typename F> F next_definition(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

U_CAPI UDateFormat *U_EXPORT2 udat_open(UDateFormatStyle timeStyle, UDateFormatStyle dateStyle,
                                        const char *locale, const UChar *tzID, int32_t tzIDLength,
                                        const UChar *pattern, int32_t patternLength, UErrorCode *status)
{
    static auto real = next_definition<decltype(&udat_open)>(ICU_STR(udat_open));
    UDateFormat *result =
        real(timeStyle, dateStyle, locale, tzID, tzIDLength, pattern, patternLength, status);
    if (U_FAILURE(icu_faults.udat_open)) {
        *status = icu_faults.udat_open;
    }
    return result;
}

U_CAPI int32_t U_EXPORT2 udat_format(const UDateFormat *format, UDate dateToFormat, UChar *result,
                                     int32_t resultLength, UFieldPosition *position, UErrorCode *status)
{
    static auto real = next_definition<decltype(&udat_format)>(ICU_STR(udat_format));
    int32_t length = real(format, dateToFormat, result, resultLength, position, status);
    // Only the second, filling call fails: the length query must still succeed.
    if (U_FAILURE(icu_faults.udat_format) && result) {
        *status = icu_faults.udat_format;
    }
    return length;
}

U_CAPI int32_t U_EXPORT2 ucal_get(const UCalendar *cal, UCalendarDateFields field, UErrorCode *status)
{
    static auto real = next_definition<decltype(&ucal_get)>(ICU_STR(ucal_get));
    int32_t value = real(cal, field, status);
    if (U_FAILURE(icu_faults.ucal_get)) {
        *status = icu_faults.ucal_get;
    }
    return value;
}

U_CAPI UBool U_EXPORT2 ucal_inDaylightTime(const UCalendar *cal, UErrorCode *status)
{
    static auto real = next_definition<decltype(&ucal_inDaylightTime)>(ICU_STR(ucal_inDaylightTime));
    UBool value = real(cal, status);
    if (U_FAILURE(icu_faults.ucal_inDaylightTime)) {
        *status = icu_faults.ucal_inDaylightTime;
    }
    return value;
}

U_CAPI UResourceBundle *U_EXPORT2 ures_openDirect(const char *packageName, const char *locale,
                                                  UErrorCode *status)
{
    static auto real = next_definition<decltype(&ures_openDirect)>(ICU_STR(ures_openDirect));
    UResourceBundle *result = real(packageName, locale, status);
    if (icu_faults.ures_openDirect != U_ZERO_ERROR) {
        *status = icu_faults.ures_openDirect;
    }
    return result;
}
