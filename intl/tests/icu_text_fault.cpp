// ICU entry points of the normaliser and the spoof checker interposed for failure injection; see
// icu_text_fault.h.
#include "icu_text_fault.h"

#include <unicode/ucol.h>
#include <unicode/unorm.h>
#include <unicode/uspoof.h>

#include <dlfcn.h>

#define ICU_STR2(x) #x
// Expands the argument before quoting it, so that dlsym is asked for the version-suffixed symbol
// ICU exports and not for the name written in the source.
#define ICU_STR(x) ICU_STR2(x)

icu_text_fault_plan icu_text_faults;
int icu_unorm_normalize_calls = 0;
// Arming or leaving a scope does not reset this count, so a test has to compare the values before
// and after the step it measures.
long icu_ucol_strcoll_calls = 0;

namespace
{

template <typename F> F next_definition(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

U_CAPI int32_t U_EXPORT2 unorm_normalize(const UChar *source, int32_t sourceLength, UNormalizationMode mode,
                                         int32_t options, UChar *result, int32_t resultLength,
                                         UErrorCode *status)
{
    static auto real = next_definition<decltype(&unorm_normalize)>(ICU_STR(unorm_normalize));
    int32_t length = real(source, sourceLength, mode, options, result, resultLength, status);
    if (++icu_unorm_normalize_calls == icu_text_faults.unorm_normalize_call &&
        U_FAILURE(icu_text_faults.unorm_normalize)) {
        *status = icu_text_faults.unorm_normalize;
    }
    return length;
}

U_CAPI UBool U_EXPORT2 unorm_isNormalizedWithOptions(const UChar *src, int32_t srcLength,
                                                     UNormalizationMode mode, int32_t options,
                                                     UErrorCode *status)
{
    static auto real =
        next_definition<decltype(&unorm_isNormalizedWithOptions)>(ICU_STR(unorm_isNormalizedWithOptions));
    UBool value = real(src, srcLength, mode, options, status);
    if (U_FAILURE(icu_text_faults.unorm_isNormalizedWithOptions)) {
        *status = icu_text_faults.unorm_isNormalizedWithOptions;
    }
    return value;
}

#pragma GCC diagnostic pop

U_CAPI int32_t U_EXPORT2 uspoof_checkUTF8(const USpoofChecker *sc, const char *id, int32_t length,
                                          int32_t *position, UErrorCode *status)
{
    static auto real = next_definition<decltype(&uspoof_checkUTF8)>(ICU_STR(uspoof_checkUTF8));
    int32_t value = real(sc, id, length, position, status);
    if (U_FAILURE(icu_text_faults.uspoof_checkUTF8)) {
        *status = icu_text_faults.uspoof_checkUTF8;
    }
    return value;
}

U_CAPI void U_EXPORT2 uspoof_setAllowedLocales(USpoofChecker *sc, const char *localesList, UErrorCode *status)
{
    static auto real =
        next_definition<decltype(&uspoof_setAllowedLocales)>(ICU_STR(uspoof_setAllowedLocales));
    real(sc, localesList, status);
    if (U_FAILURE(icu_text_faults.uspoof_setAllowedLocales)) {
        *status = icu_text_faults.uspoof_setAllowedLocales;
    }
}

U_CAPI UCollationResult U_EXPORT2 ucol_strcoll(const UCollator *coll, const UChar *source,
                                               int32_t sourceLength, const UChar *target,
                                               int32_t targetLength)
{
    static auto real = next_definition<decltype(&ucol_strcoll)>(ICU_STR(ucol_strcoll));
    icu_ucol_strcoll_calls++;
    return real(coll, source, sourceLength, target, targetLength);
}
