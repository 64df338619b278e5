// Renders an ICU parse error as "parse error on line %d, offset %d after "..." before "..."",
// leaving out what ICU did not fill in.
#include "parse_error_glue.h"

#include <unicode/ustring.h>

#include <string>

namespace
{

// UTF-8 of a context buffer; an unconvertible one is left out.
std::string context_utf8(const UChar *units)
{
    char buf[U_PARSE_CONTEXT_LEN * 4];
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(buf, sizeof buf, &len, units, -1, &status);
    return U_SUCCESS(status) ? std::string(buf, static_cast<size_t>(len)) : std::string();
}

} // namespace

zend_string *intl_parse_error_to_string(UParseError *pe)
{
    std::string out;
    if (pe->line > 0) {
        out += "on line " + std::to_string(pe->line);
    }
    if (pe->offset >= 0) {
        out += out.empty() ? "at offset " : ", offset ";
        out += std::to_string(pe->offset);
    }
    std::string before = context_utf8(pe->preContext);
    std::string after = context_utf8(pe->postContext);
    if (!before.empty()) {
        out += (out.empty() ? "" : ", ") + std::string("after \"") + before + "\"";
    }
    if (!after.empty()) {
        out += (out.empty() ? "" : ", ") + std::string("before or at \"") + after + "\"";
    }
    if (out.empty()) {
        out = "no parse error";
    } else {
        out = "parse error " + out;
    }
    return zend_string_init(out.data(), out.size(), 0);
}
