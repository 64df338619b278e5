// The request and the text helpers the intl fuzz targets share; see fuzz_intl_input.h.
#include "fuzz_intl_input.h"

#include <gtest/gtest.h>

#include <unicode/ucal.h>
#include <unicode/uloc.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <ctime>

#include "datetime.h"
#include "intl_module.h"
#include "testkit/fuzz_check.h"

namespace fuzz_intl
{

harness::Script &script()
{
    static harness::Script *running = [] {
        // A failure the harness reports (a leak, an uncaught exception) stops the run on the input.
        GTEST_FLAG_SET(break_on_failure, true);
        setenv("TZ", "UTC", 1);
        tzset();
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault("en_US", &status);
        ucal_setDefaultTimeZone(u"UTC", &status);
        FUZZ_CHECK(U_SUCCESS(status));
        auto *s = new harness::Script({&date_module_entry, &intl_module_entry});
        intl_set_default_locale("en_US");
        return s;
    }();
    return *running;
}

void end_input()
{
    harness::Script &s = script();
    s.clear_exception();
    s.take_diagnostics();
    FUZZ_CHECK(s.end_request() == 0);
}

bool utf16_of(const std::string &utf8, icu::UnicodeString &out)
{
    out.remove();
    const uint8_t *s = reinterpret_cast<const uint8_t *>(utf8.data());
    int32_t length = static_cast<int32_t>(utf8.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            return false;
        }
        out.append(c);
    }
    return true;
}

std::string utf8_of(const icu::UnicodeString &text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace fuzz_intl
