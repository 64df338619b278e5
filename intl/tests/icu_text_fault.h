// Failure injection, as in icu_fault.h, for the ICU calls of the normaliser and the spoof checker
// whose failures real input cannot reach.
#pragma once

#include <unicode/utypes.h>

struct icu_text_fault_plan {
    UErrorCode unorm_normalize = U_ZERO_ERROR;
    int unorm_normalize_call = 1; // which call of the armed scope fails: 1 the first, 2 the second
    UErrorCode unorm_isNormalizedWithOptions = U_ZERO_ERROR;
    UErrorCode uspoof_checkUTF8 = U_ZERO_ERROR;
    UErrorCode uspoof_setAllowedLocales = U_ZERO_ERROR;
};

extern icu_text_fault_plan icu_text_faults;
extern int icu_unorm_normalize_calls; // counted while a plan is armed
extern long icu_ucol_strcoll_calls;   // counted always

struct icu_text_fault_scope {
    explicit icu_text_fault_scope(const icu_text_fault_plan &plan)
    {
        icu_text_faults = plan;
        icu_unorm_normalize_calls = 0;
    }
    ~icu_text_fault_scope() { icu_text_faults = icu_text_fault_plan{}; }
};
