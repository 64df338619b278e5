// The collator's own numeric-string test over UTF-16 text (ICU's white space, 32-bit integers,
// hexadecimal only as a whole integer) and the decimal parse it falls back on.
#include <unicode/uchar.h>

#include <cmath>
#include <cstdint>

#include "collator_convert.h"

namespace
{

constexpr int64_t kLongMax = 2147483647;

struct integer_parse {
    int64_t value = 0;
    const UChar *end = nullptr; // none after a range error
    bool digits = false;
};

int digit_value(UChar unit)
{
    if (unit >= '0' && unit <= '9') {
        return unit - '0';
    }
    if (unit >= 'A' && unit <= 'Z') {
        return unit - 'A' + 10;
    }
    if (unit >= 'a' && unit <= 'z') {
        return unit - 'a' + 10;
    }
    return 36;
}

// Relies on the zero unit after the text to stop.
integer_parse parse_integer(const UChar *text, int base)
{
    integer_parse parsed;
    const UChar *s = text;
    while (u_isspace(*s)) {
        s++;
    }
    bool negative = false;
    if (*s == '-') {
        negative = true;
        s++;
    } else if (*s == '+') {
        s++;
    }
    if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
    }
    const int64_t limit = negative ? kLongMax + 1 : kLongMax;
    bool range_error = false;
    for (int digit; (digit = digit_value(*s)) < base; s++) {
        parsed.digits = true;
        if (!range_error) {
            parsed.value = parsed.value * base + digit;
            range_error = parsed.value > limit;
        }
    }
    if (negative) {
        parsed.value = -parsed.value;
    }
    if (range_error) {
        parsed.end = nullptr;
    } else {
        parsed.end = parsed.digits ? s : text;
    }
    return parsed;
}

bool is_digit(UChar unit)
{
    return unit >= '0' && unit <= '9';
}

} // namespace

double collator_u_strtod(const UChar *nptr, const UChar **endptr)
{
    const UChar *u = nptr;
    while (u_isspace(*u)) {
        u++;
    }
    const UChar *start = u;
    if (*u == '-' || *u == '+') {
        u++;
    }
    bool any_digit = false;
    while (is_digit(*u)) {
        u++;
        any_digit = true;
    }
    if (*u == '.') {
        if (is_digit(u[1])) {
            u++;
            while (is_digit(*u)) {
                u++;
            }
            any_digit = true;
        } else if (any_digit) {
            u++;
        }
    }
    if (!any_digit) {
        if (endptr) {
            *endptr = nptr;
        }
        return 0;
    }
    if (*u == 'e' || *u == 'E') {
        const UChar *e = u + 1;
        if (*e == '-' || *e == '+') {
            e++;
        }
        if (is_digit(*e)) {
            while (is_digit(*e)) {
                e++;
            }
            u = e;
        }
    }

    // Every unit of the number is ASCII, so one byte a unit is the whole text.
    size_t length = static_cast<size_t>(u - start);
    char fixed[64];
    char *bytes = fixed;
    ALLOCA_FLAG(use_heap)
    if (length >= sizeof fixed) {
        bytes = static_cast<char *>(do_alloca(length + 1, use_heap));
    }
    for (size_t i = 0; i < length; i++) {
        bytes[i] = static_cast<char>(start[i]);
    }
    bytes[length] = '\0';
    double value = zend_strtod(bytes, nullptr);
    if (bytes != fixed) {
        free_alloca(bytes, use_heap);
    }
    if (endptr) {
        *endptr = u;
    }
    return value;
}

zend_uchar collator_is_numeric(const UChar *str, int32_t length, zend_long *lval, double *dval,
                               int allow_errors)
{
    if (length == 0) {
        return 0;
    }
    const UChar *text_end = str + length;
    int base = length >= 2 && str[0] == '0' && (str[1] == 'x' || str[1] == 'X') ? 16 : 10;

    integer_parse integer = parse_integer(str, base);
    if (integer.end == text_end) {
        *lval = static_cast<zend_long>(integer.value);
        return COLLATOR_IS_INTEGER;
    }
    if (integer.end && !integer.digits && str[0] != 0 && str[0] != '-' && str[0] != '.') {
        return 0;
    }
    if (base == 16) {
        return 0;
    }

    const UChar *double_end = nullptr;
    double value = collator_u_strtod(str, &double_end);
    if (value == 0 && double_end == str) {
        double_end = nullptr;
    }
    if (double_end == text_end) {
        if (!std::isfinite(value)) {
            return 0;
        }
        *dval = value;
        return COLLATOR_IS_DOUBLE;
    }
    if (allow_errors == 0) {
        return 0;
    }
    if (allow_errors == -1) {
        zend_error(E_NOTICE, "A non well formed numeric value encountered");
    }
    if (double_end && (!integer.end || double_end > integer.end)) {
        *dval = value;
        return COLLATOR_IS_DOUBLE;
    }
    if (integer.end) {
        *lval = static_cast<zend_long>(integer.value);
        return COLLATOR_IS_INTEGER;
    }
    return 0;
}
