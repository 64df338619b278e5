// Number text for the whole engine: one scanner for decimal number syntax shared by
// zend_strtod and the numeric-string test, and one double formatter (zend_gcvt) used
// for string conversion, smart_str output and serialization. Grammar in README.md.
#include "php.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace
{

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// Scans [+-]digits[.digits][(e|E)[+-]digits] or [+-].digits[...] starting at p, never
// past end (NULL: up to the first byte that cannot continue). Returns the end of the
// number, or p when there is none; *is_integer tells whether only digits were seen.
const char *zend_scan_number(const char *p, const char *end, bool *is_integer)
{
    // With a null end the text must be NUL-terminated, as the NUL is then what stops the scan.
    auto more = [end](const char *q) { return end ? q < end : *q != '\0'; };
    const char *q = p;
    if (more(q) && (*q == '+' || *q == '-')) {
        q++;
    }
    const char *digits = q;
    while (more(q) && is_digit(*q)) {
        q++;
    }
    bool int_digits = q != digits;
    bool fraction = false;
    if (more(q) && *q == '.') {
        const char *f = q + 1;
        while (more(f) && is_digit(*f)) {
            f++;
        }
        // A point counts when a digit stands on either side of it: "1." and ".5" are taken whole,
        // while "." alone is no number.
        if (int_digits || f != q + 1) {
            fraction = true;
            q = f;
        }
    }
    if (!int_digits && !fraction) {
        // *is_integer is left unwritten here, so callers must initialise it or check the returned
        // pointer first.
        return p;
    }
    bool exponent = false;
    if (more(q) && (*q == 'e' || *q == 'E')) {
        // The exponent is scanned with its own pointer, and q moves only once a digit is found.
        // For "1e+x" the number thus ends after "1" and still counts as an integer.
        const char *e = q + 1;
        if (more(e) && (*e == '+' || *e == '-')) {
            e++;
        }
        if (more(e) && is_digit(*e)) {
            while (more(e) && is_digit(*e)) {
                e++;
            }
            q = e;
            exponent = true;
        }
    }
    *is_integer = !fraction && !exponent;
    return q;
}

// Converts an extent that zend_scan_number accepted.
double zend_number_text_to_double(const char *start, const char *stop)
{
    const char *p = start;
    // from_chars accepts a leading minus but not a plus, so the plus is skipped.
    if (*p == '+') {
        p++;
    }
    double value = 0;
    auto result = std::from_chars(p, stop, value, std::chars_format::general);
    if (result.ec == std::errc()) {
        return value;
    }
    // Out of range: strtod under the C locale gives +-HUGE_VAL or a signed zero.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // strtod_l reads up to a terminator, while the extent may be followed by more digits or by the
    // end of a buffer, hence the terminated copy.
    size_t len = static_cast<size_t>(stop - start);
    char *copy = static_cast<char *>(malloc(len + 1));
    memcpy(copy, start, len);
    copy[len] = '\0';
    value = strtod_l(copy, nullptr, c_locale);
    free(copy);
    return value;
}

extern "C" {

ZEND_API double zend_strtod(const char *s, const char **endptr)
{
    bool is_integer = false;
    const char *stop = zend_scan_number(s, nullptr, &is_integer);
    if (endptr) {
        *endptr = stop;
    }
    // With no number, *endptr equals s, which lets a caller tell this 0.0 from a parsed zero.
    if (stop == s) {
        return 0.0;
    }
    return zend_number_text_to_double(s, stop);
}

// Writes value into buf, which the caller must make large enough. A negative ndigit asks for the
// shortest digits that read back as the same double; 0 counts as 1, and more than 500 is cut to
// 500.
ZEND_API char *zend_gcvt(double value, int ndigit, char dec_point, char exp_char, char *buf)
{
    char *out = buf;
    if (std::isnan(value)) {
        strcpy(buf, "NAN");
        return buf;
    }
    if (std::isinf(value)) {
        strcpy(buf, value < 0 ? "-INF" : "INF");
        return buf;
    }
    // signbit also catches negative zero, which comes out as "-0".
    if (std::signbit(value)) {
        *out++ = '-';
        value = -value;
    }
    if (value == 0) {
        *out++ = '0';
        *out = '\0';
        return buf;
    }
    // Significant digits and decimal exponent from the scientific form d.ddde[+-]x.
    int precision = ndigit < 0 ? 17 : (ndigit == 0 ? 1 : MIN(ndigit, 500));
    char sci[600];
    // The scientific form has one digit before the point, so precision - 1 go after it. The cap of
    // 500 keeps the text within sci.
    auto res = ndigit < 0 ? std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific)
                          : std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific,
                                          precision - 1);
    *res.ptr = '\0';
    char digits[600];
    int ndigits = 0;
    const char *p = sci;
    // Gathers the digits without the point: 1.5e+03 leaves "15" here and 3 in exponent.
    for (; *p && *p != 'e'; p++) {
        if (is_digit(*p)) {
            digits[ndigits++] = *p;
        }
    }
    int exponent = atoi(p + 1);
    // A fixed precision pads with zeros, which are dropped down to one digit; the layout below
    // relies on ndigits counting significant digits only.
    while (ndigits > 1 && digits[ndigits - 1] == '0') {
        ndigits--;
    }
    // Plain text pads with zeros past the significant digits only below 2^53, where every
    // such integer text is exactly the double; above it "38946204707706110" would read
    // back as an integer that the double is not.
    bool padded = exponent >= ndigits;
    // 0.0001 has exponent -4 and stays plain, while 0.00001 becomes "1.0E-5". With ndigit 17, 1e15
    // is padded to plain digits, but 1e16 lies above 2^53 and becomes "1.0E+16".
    if (exponent < -4 || exponent >= precision || (padded && value >= 9007199254740992.0)) {
        *out++ = digits[0];
        *out++ = dec_point;
        if (ndigits == 1) {
            *out++ = '0';
        } else {
            memcpy(out, digits + 1, static_cast<size_t>(ndigits - 1));
            out += ndigits - 1;
        }
        *out++ = exp_char;
        *out++ = exponent < 0 ? '-' : '+';
        out += snprintf(out, 8, "%d", exponent < 0 ? -exponent : exponent);
        *out = '\0';
        return buf;
    }
    if (exponent < 0) {
        *out++ = '0';
        *out++ = dec_point;
        // Writes the zeros between the point and the first digit: 0.00012 has exponent -4 and gets
        // three.
        for (int i = -1; i > exponent; i--) {
            *out++ = '0';
        }
        memcpy(out, digits, static_cast<size_t>(ndigits));
        out += ndigits;
    } else {
        // Digits up to the units place, with zeros once they run out: "15" with exponent 3 gives
        // 1500. For "125" with exponent 1 this writes 12, and the block below adds ".5".
        for (int i = 0; i <= exponent; i++) {
            *out++ = i < ndigits ? digits[i] : '0';
        }
        if (ndigits > exponent + 1) {
            *out++ = dec_point;
            memcpy(out, digits + exponent + 1, static_cast<size_t>(ndigits - exponent - 1));
            out += ndigits - exponent - 1;
        }
    }
    *out = '\0';
    return buf;
}

PHPAPI char *php_gcvt(double value, int ndigit, char dec_point, char exp_char, char *buf)
{
    return zend_gcvt(value, ndigit, dec_point, exp_char, buf);
}

// Decodes one code point and moves *cursor past it. A malformed sequence gives FAILURE, returns
// its first byte and advances by one, so a loop still makes progress; at the end of input the
// cursor stays put.
PHPAPI unsigned int php_next_utf8_char(const unsigned char *str, size_t str_len, size_t *cursor, int *status)
{
    size_t pos = *cursor;
    *status = FAILURE;
    if (pos >= str_len) {
        return 0;
    }
    unsigned int c = str[pos];
    unsigned int cp;
    size_t need;
    if (c < 0x80) {
        *cursor = pos + 1;
        *status = SUCCESS;
        return c;
    } else if (c >= 0xC2 && c <= 0xDF) {
        cp = c & 0x1F;
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        cp = c & 0x0F;
        need = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
        cp = c & 0x07;
        need = 3;
    } else {
        *cursor = pos + 1;
        return c;
    }
    // pos < str_len holds here, so the subtraction cannot wrap.
    if (str_len - pos - 1 < need) {
        *cursor = pos + 1;
        return c;
    }
    for (size_t i = 1; i <= need; i++) {
        unsigned int cc = str[pos + i];
        if ((cc & 0xC0) != 0x80) {
            *cursor = pos + 1;
            return c;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Two-byte forms need no check, since the lead bytes C0 and C1 were already refused.
    bool overlong = (need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        *cursor = pos + 1;
        return c;
    }
    *cursor = pos + 1 + need;
    *status = SUCCESS;
    return cp;
}

ZEND_API void smart_str_erealloc(smart_str *str, size_t len)
{
    if (!str->s) {
        str->a = len < 231 ? 231 : len + 256;
        str->s = zend_string_alloc(str->a, 0);
        ZSTR_LEN(str->s) = 0;
    } else {
        size_t grown = str->a + (str->a >> 1);
        // Grows by half, or to len + 256 if that is too little: from 231, a len of 300 gives 346
        // and a len of 1000 gives 1256. The block may move, so pointers into the old string become
        // invalid.
        str->a = len + 1 > grown ? len + 256 : grown;
        str->s = static_cast<zend_string *>(erealloc(str->s, _ZSTR_STRUCT_SIZE(str->a)));
    }
}

// The same growth on the persistent allocator. A buffer must keep to the function that first
// allocated it, because the two allocators do not mix.
ZEND_API void smart_str_realloc(smart_str *str, size_t len)
{
    if (!str->s) {
        str->a = len < 231 ? 231 : len + 256;
        str->s = zend_string_alloc(str->a, 1);
        ZSTR_LEN(str->s) = 0;
    } else {
        size_t grown = str->a + (str->a >> 1);
        str->a = len + 1 > grown ? len + 256 : grown;
        str->s = static_cast<zend_string *>(__zend_realloc(str->s, _ZSTR_STRUCT_SIZE(str->a)));
    }
}

ZEND_API void smart_str_append_long(smart_str *dest, zend_long num)
{
    char buf[32];
    char *end = buf + sizeof buf;
    char *p = end;
    // Negating as unsigned is defined even for the smallest zend_long, whose magnitude does not
    // fit the signed type.
    zend_ulong magnitude =
        num < 0 ? static_cast<zend_ulong>(0) - static_cast<zend_ulong>(num) : static_cast<zend_ulong>(num);
    // Digits are filled in from the back; testing after the body makes 0 print as "0".
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (num < 0) {
        *--p = '-';
    }
    smart_str_appendl(dest, p, static_cast<size_t>(end - p));
}

ZEND_API void smart_str_append_double(smart_str *dest, double num, int precision, zend_bool zero_frac)
{
    char buf[ZEND_DOUBLE_MAX_LENGTH];
    zend_gcvt(num, precision, '.', 'E', buf);
    smart_str_appends(dest, buf);
    // Marks a whole number as a double, so 3 becomes "3.0". Text with a point or exponent is left
    // alone, and so are INF and NAN.
    if (zero_frac && std::isfinite(num) && !strpbrk(buf, ".E")) {
        smart_str_appendl(dest, ".0", 2);
    }
}

} // extern "C"
