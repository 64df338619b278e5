// What the intl fuzz targets share: a reader over the input, one request of the runtime with
// the date and intl modules and fixed defaults (en_US, UTC), and ICU texts in both encodings.
#pragma once

#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine_harness.h"
#include "testkit/fuzz_input.h"

namespace fuzz_intl
{

// Reads the input front to back; past its end every read gives zeros.
struct Reader : testkit::FuzzInput {
    bool done() const { return empty(); }
    int16_t short_int() { return static_cast<int16_t>(byte() | byte() << 8); }
    int32_t int32()
    {
        return static_cast<int32_t>(uint32_t(byte()) | uint32_t(byte()) << 8 | uint32_t(byte()) << 16 |
                                    uint32_t(byte()) << 24);
    }
    // A text whose length the byte before it gives (up to max).
    std::string text(size_t max = 255) { return bytes(byte() % (max + 1)); }
};

// The request every input runs in; created on first use with the defaults fixed so that no
// verdict depends on the machine's locale or zone.
harness::Script &script();
// Drops what the input left (diagnostics, a pending exception) and ends the request, which must
// release every block it allocated.
void end_input();
inline harness::Script &S()
{
    return script();
}
inline bool is_object(const harness::Value &v)
{
    return v.type() == IS_OBJECT;
}

// Strict UTF-8 decoding with ICU's own macros: none when the text is not well formed.
bool utf16_of(const std::string &utf8, icu::UnicodeString &out);
std::string utf8_of(const icu::UnicodeString &text);

} // namespace fuzz_intl
