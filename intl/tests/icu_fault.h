// Failure injection for ICU calls whose failure paths real input cannot reach: the test program
// defines ICU's own entry points, which the loaded module binds to first; each passes the call
// on to ICU and then, while armed, reports the chosen failure (keeping whatever ICU returned).
#pragma once

#include <unicode/utypes.h>

struct icu_fault_plan {
    UErrorCode udat_open = U_ZERO_ERROR;
    UErrorCode udat_format = U_ZERO_ERROR;
    UErrorCode ucal_get = U_ZERO_ERROR;
    UErrorCode ucal_inDaylightTime = U_ZERO_ERROR;
    UErrorCode ures_openDirect = U_ZERO_ERROR; // a warning too: ICU's bundle is kept either way
};

extern icu_fault_plan icu_faults;

// Arms a plan for one scope.
struct icu_fault_scope {
    explicit icu_fault_scope(const icu_fault_plan &plan) { icu_faults = plan; }
    ~icu_fault_scope() { icu_faults = icu_fault_plan{}; }
};
