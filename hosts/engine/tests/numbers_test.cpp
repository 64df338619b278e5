// The engine's number grammar (see README.md): double text under a precision, with -1
// the shortest text that reads back; zend_strtod; the numeric-string test.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "engine_harness.h"

using harness::Script;

namespace
{

std::string gcvt(double d, int precision, char e = 'e')
{
    char buf[ZEND_DOUBLE_MAX_LENGTH];
    return zend_gcvt(d, precision, '.', e, buf);
}

} // namespace

TEST(Numbers, DoubleTextTable)
{
    struct row {
        double value;
        int precision;
        const char *text;
    };
    // clang-format off
    const row rows[] = {
        {0.1, -1, "0.1"},
        {0.1 + 0.2, -1, "0.30000000000000004"},
        {1.0, -1, "1"},
        {-0.0, -1, "-0"},
        {100.0, -1, "100"},
        {1e15, -1, "1000000000000000"},
        {1e16, -1, "1.0e+16"},
        {9007199254740991.0, -1, "9007199254740991"},
        {38946204707706112.0, -1, "3.894620470770611e+16"},
        {1e17, -1, "1.0e+17"},
        {1e25, -1, "1.0e+25"},
        {1.5e-7, -1, "1.5e-7"},
        {0.0001, -1, "0.0001"},
        {0.00001, -1, "1.0e-5"},
        {-2.5, -1, "-2.5"},
        {DBL_MAX, -1, "1.7976931348623157e+308"},
        {5e-324, -1, "5.0e-324"},
        {0.1, 17, "0.10000000000000001"},
        {1.0 / 3, 14, "0.33333333333333"},
        {1e15, 14, "1.0e+15"},
        {123456.0, 3, "1.23e+5"},
        {2.5, 1, "2"},
        {INFINITY, -1, "INF"},
        {-INFINITY, -1, "-INF"},
        {NAN, -1, "NAN"},
    };
    // clang-format on
    for (const row &r : rows) {
        EXPECT_EQ(gcvt(r.value, r.precision), r.text) << r.value << " at " << r.precision;
    }
}

// Independent check of "shortest": the text reads back to the same double, and no
// text with fewer significant digits does.
TEST(Numbers, ShortestTextReadsBackAndCannotBeShorter)
{
    std::mt19937_64 bits(2024);
    for (int i = 0; i < 3000; i++) {
        uint64_t raw = bits();
        double d;
        memcpy(&d, &raw, sizeof d);
        if (!std::isfinite(d)) {
            continue;
        }
        std::string text = gcvt(d, -1);
        ASSERT_EQ(strtod(text.c_str(), nullptr), d) << text;
        std::string significant;
        for (char c : text.substr(0, text.find('e'))) {
            if (c >= '0' && c <= '9') {
                significant += c;
            }
        }
        significant.erase(0, significant.find_first_not_of('0'));
        significant.erase(significant.find_last_not_of('0') + 1);
        size_t digits = significant.size();
        if (digits > 1) {
            char shorter[64];
            snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(digits) - 2, d);
            EXPECT_NE(strtod(shorter, nullptr), d) << text << " vs " << shorter;
        }
    }
}

TEST(Numbers, StrtodTable)
{
    struct row {
        const char *text;
        double value;
        size_t used;
    };
    // clang-format off
    const row rows[] = {
        {"1.5e3x", 1500, 5}, {".5", 0.5, 2}, {"5.", 5, 2}, {"-0", -0.0, 2}, {"+7", 7, 2},
        {"1e", 1, 1}, {"1e+", 1, 1}, {"0x1A", 0, 1}, {"inf", 0, 0}, {" 1", 0, 0},
        {"1e400", HUGE_VAL, 5}, {"-1e400", -HUGE_VAL, 6}, {"1e-400", 0, 6}, {".", 0, 0},
    };
    // clang-format on
    for (const row &r : rows) {
        const char *end = nullptr;
        double d = zend_strtod(r.text, &end);
        EXPECT_EQ(d, r.value) << r.text;
        EXPECT_EQ(static_cast<size_t>(end - r.text), r.used) << r.text;
    }
}

TEST(Numbers, NumericStringTable)
{
    Script script;
    struct row {
        std::string text;
        int allow_errors;
        zend_uchar type;
        double value;
        int overflow;
    };
    // The integer limits are the platform's: zend_long is as wide as a pointer.
    const std::string max = std::to_string(ZEND_LONG_MAX), min = std::to_string(ZEND_LONG_MIN);
    const std::string above = std::to_string(static_cast<unsigned long long>(ZEND_LONG_MAX) + 1);
    const bool wide = sizeof(zend_long) == 8;
    // clang-format off
        const row rows[] = {
            {"123", 0, IS_LONG, 123, 0},
            {" \t\n123", 0, IS_LONG, 123, 0},
            {"123 ", 0, 0, 0, 0},
            {"123 ", 1, IS_LONG, 123, 0},
            {"+5", 0, IS_LONG, 5, 0},
            {"-0", 0, IS_LONG, 0, 0},
            {"1e3", 0, IS_DOUBLE, 1000, 0},
            {".5", 0, IS_DOUBLE, 0.5, 0},
            {"1.", 0, IS_DOUBLE, 1, 0},
            {"0x1A", 0, 0, 0, 0},
            {"0x1A", 1, IS_LONG, 0, 0},
            {"abc", 1, 0, 0, 0},
            {"", 0, 0, 0, 0},
            {" ", 0, 0, 0, 0},
            {max, 0, IS_LONG, static_cast<double>(ZEND_LONG_MAX), 0},
            {min, 0, IS_LONG, static_cast<double>(ZEND_LONG_MIN), 0},
            {above, 0, IS_DOUBLE, static_cast<double>(ZEND_LONG_MAX) + 1, 1},
            // Beyond a 32-bit zend_long, the 64-bit limit is a double.
            {"9223372036854775807", 0, wide ? IS_LONG : IS_DOUBLE, 9223372036854775807.0, wide ? 0 : 1},
            {"-99999999999999999999", 0, IS_DOUBLE, -1e20, -1},
            {"1e400", 0, IS_DOUBLE, HUGE_VAL, 0},
        };
    // clang-format on
    for (const row &r : rows) {
        zend_long l = -1;
        double d = -1;
        int oflow = 7;
        zend_uchar type =
            _is_numeric_string_ex(r.text.c_str(), r.text.size(), &l, &d, r.allow_errors, &oflow);
        EXPECT_EQ(type, r.type) << r.text;
        if (type == IS_LONG) {
            EXPECT_EQ(static_cast<double>(l), r.value) << r.text;
        } else if (type == IS_DOUBLE) {
            EXPECT_EQ(d, r.value) << r.text;
        }
        EXPECT_EQ(oflow, r.overflow) << r.text;
    }
    zend_long l;
    EXPECT_EQ(_is_numeric_string_ex("12abc", 5, &l, nullptr, -1, nullptr), IS_LONG);
    EXPECT_EQ(script.take_diagnostics(),
              (std::vector<harness::Diagnostic>{{E_NOTICE, "A non well formed numeric value encountered"}}));
}

TEST(Numbers, SmartStrAppendsNumbers)
{
    Script script;
    smart_str s = {nullptr, 0};
    smart_str_append_long(&s, ZEND_LONG_MIN);
    smart_str_appendc(&s, ' ');
    smart_str_append_double(&s, 2.0, 17, 1);
    smart_str_appendc(&s, ' ');
    smart_str_append_double(&s, 0.5, -1, 0);
    smart_str_0(&s);
    EXPECT_EQ(std::string(ZSTR_VAL(s.s)), std::to_string(ZEND_LONG_MIN) + " 2.0 0.5");
    smart_str_free(&s);
    char *printed;
    size_t len = spprintf(&printed, 0, "%s-%d", "a", 5);
    EXPECT_EQ(std::string(printed, len), "a-5");
    efree(printed);
}
