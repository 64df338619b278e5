// Fuzz target of the intl text services: the first byte picks the operation, the rest is its
// text and parameters. Each operation runs inside one request and checks its answer against
// ICU itself or against the C library's number parsers:
// - the collator's numeric-string test, against strtoll and strtod over the same text;
// - normalizer_normalize and normalizer_is_normalized, against ICU's Normalizer2;
// - the grapheme helpers, against ICU's character BreakIterator;
// - the UTF-8 and UTF-16 conversions, against ICU's strict decoding macros;
// - IntlCodePointBreakIterator moves, against the code points ICU's macros decode;
// - Spoofchecker checks, against a checker of ICU's own with the same settings;
// - Collator sorts and sort keys, against an ICU collator of the same locale.
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collator_convert.h"
#include "fuzz_intl_input.h"
#include "grapheme_util.h"
#include "intl_convert.h"
#include "intl_module.h"
#include "testkit/fuzz_check.h"

using fuzz_intl::is_object;
using fuzz_intl::Reader;
using fuzz_intl::S;
using harness::Value;

namespace
{

// --- numeric strings ------------------------------------------------------------------------

struct Numeric {
    int kind; // 0 none, 1 integer, 2 double
    // Holds a value only for kind 1, and then it lies within 32 bits, as wider integers are turned
    // over to the double parse.
    int64_t integer;
    // Holds a value only for kind 2.
    double real;
    bool notice; // the prefix rules decided (mode -1 raises a notice there)
};

// The decision from the C library's parsers: strtoll for the integer part, strtod over the
// longest run of decimal-number characters for the double part. White space is ICU's.
Numeric reference_numeric(const std::u16string &text, int mode)
{
    // Kind none without a notice: the answer each early refusal below gives.
    Numeric out{0, 0, 0, false};
    const size_t length = text.size();
    if (length == 0) {
        return out;
    }
    // Looks at the first two units before white space is skipped, so "0x1F" is hexadecimal while "
    // 0x1F" is decimal: the integer parse reads its 0 and stops at the x.
    const bool hex = length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    size_t lead = 0;
    while (lead < length && u_isspace(text[lead])) {
        lead++;
    }
    // Units past the first zero unit are never read; non-ASCII units stop every parse.
    std::string ascii;
    // One char is pushed for each unit, so a distance in ascii plus lead is an index into text.
    // The \x01 that replaces a non-ASCII unit is accepted by neither parser and keeps that mapping
    // intact.
    for (size_t i = lead; i < length && text[i] != 0; i++) {
        ascii.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '\x01');
    }

    // strtoll sets errno on overflow but leaves it alone on success, so an old ERANGE would look
    // like an overflow here.
    errno = 0;
    char *stop = nullptr;
    long long integer = strtoll(ascii.c_str(), &stop, hex ? 16 : 10);
    const bool digits = stop != ascii.c_str();
    // Integers outside 32 bits count as out of range although strtoll can hold them. "2147483648"
    // therefore fails the integer test, goes on to strtod and comes out as kind 2.
    const bool range = digits && (errno == ERANGE || integer > INT32_MAX || integer < INT32_MIN);
    // Also true when no digit was read, since integer is then 0 and in range. The prefix rules at
    // the end depend on that.
    const bool int_has_end = !range;
    // Without digits the end is 0 and not lead, so text made only of white space can't pass for a
    // fully read integer.
    const size_t int_end = digits ? lead + static_cast<size_t>(stop - ascii.c_str()) : 0;
    // The whole text was an integer, which settles it in every mode and without a notice: "42"
    // gives 42, while "42 " stops at 2 of 3 units and goes on.
    if (int_has_end && int_end == length) {
        return {1, integer, 0, false};
    }
    // With no digits, only a first unit of zero, '-' or '.' lets the double parse have a try. The
    // test is on text[0], not on the first unit after white space: ".5" goes on and becomes 0.5, "
    // .5" ends here as none.
    if (int_has_end && !digits && text[0] != 0 && text[0] != '-' && text[0] != '.') {
        return out;
    }
    // Hexadecimal text has no double form and no prefix form. "0x1G" and the out of range
    // "0x80000000" are none in each mode, with no notice.
    if (hex) {
        return out;
    }

    // Cutting at the first other character keeps strtod from accepting forms outside the decimal
    // grammar, such as "inf", "nan" or hexadecimal. For " 0x1F" it sees just "0" and not 31.
    std::string decimal = ascii.substr(0, ascii.find_first_not_of("0123456789+-.eE"));
    char *dstop = nullptr;
    double real = strtod(decimal.c_str(), &dstop);
    const bool dbl_has_end = dstop != decimal.c_str();
    const size_t dbl_end = lead + static_cast<size_t>(dstop - decimal.c_str());
    if (dbl_has_end && dbl_end == length) {
        // A fully read number that overflows to infinity, such as "1e999", is none even in the
        // modes that accept a prefix.
        return std::isfinite(real) ? Numeric{2, 0, real, false} : out;
    }
    // Mode 0 takes nothing but fully read text, so "12abc" is none here, while the other two modes
    // go on to judge its prefix.
    if (mode == 0) {
        return out;
    }
    out.notice = mode == -1;
    // The parse that got further wins, and a tie goes to the integer. "1.5abc" ends at 3 for the
    // double and 1 for the integer, giving 1.5; "12abc" ends at 2 for both, giving the integer 12.
    if (dbl_has_end && (!int_has_end || dbl_end > int_end)) {
        out.kind = 2;
        out.real = real;
    } else if (int_has_end) {
        // Reached without digits too: "-abc" passes the first-unit test, strtod reads nothing from
        // "-", and the result is kind 1 with integer 0.
        out.kind = 1;
        out.integer = integer;
    }
    return out;
}

// Compares the bits and not the values, so 0.0 and -0.0 count as different and a lost sign is
// noticed.
bool same_double(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Builds a UTF-16 text from the input, runs collator_is_numeric on it and requires the kind, the
// notice and the value to match reference_numeric. One byte steers all of it: its remainder by 3
// gives the mode, the two top bits the shape of the text, and the low six bits the length of the
// digit run.
void numeric_op(Reader &in)
{
    uint8_t how = in.byte();
    // Maps the remainders 0, 1 and 2 to the modes -1, 0 and 1.
    int mode = how % 3 - 1;
    std::u16string text;
    if (how & 0x40) { // one byte a unit: the number grammar in few bytes
        for (char c : in.rest()) {
            // The cast stops a byte of 0x80 or more from being sign-extended: 0xA0 must become the
            // unit 0x00A0, not 0xFFA0.
            text.push_back(static_cast<unsigned char>(c));
        }
    } else {
        std::string raw = in.rest();
        // Two bytes make a unit, low byte first; an odd last byte is dropped.
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(raw[i]) |
                                                 static_cast<unsigned char>(raw[i + 1]) << 8));
        }
    }
    if (how & 0x80) { // a long run of digits: the decimal parse's larger buffers
        // The run goes in front of the first nonzero digit, so a sign, white space or zeros before
        // it stay where they were. At most 63 * 700 = 44100 digits are added; text without a
        // nonzero digit gets them at its end.
        size_t at = text.find_first_of(u"123456789");
        text.insert(at == std::u16string::npos ? text.size() : at, (how & 0x3f) * 700, u'7');
    }
    // The test reads up to the zero unit after the text, as the sort's UTF-16 strings carry it.
    std::u16string terminated = text + u'\0';
    // Start values that show up in the failure message when the call stores nothing. They are
    // compared only for the kind that was reported.
    zend_long lval = -7;
    double dval = -7;
    // The length passed leaves out the added zero unit, so a fully read text ends exactly at
    // text.size().
    int kind = collator_is_numeric(reinterpret_cast<const UChar *>(terminated.data()),
                                   static_cast<int32_t>(text.size()), &lval, &dval, mode);
    bool notice = !S().take_diagnostics().empty();
    Numeric expected = reference_numeric(text, mode);
    if (kind != expected.kind || notice != expected.notice || (kind == 1 && lval != expected.integer) ||
        (kind == 2 && !same_double(dval, expected.real))) {
        fprintf(
            stderr,
            "numeric test: kind %d (%lld, %.17g) notice %d, reference %d (%lld, %.17g) notice %d, mode %d\n",
            kind, static_cast<long long>(lval), dval, notice, expected.kind,
            static_cast<long long>(expected.integer), expected.real, expected.notice, mode);
        // A string literal is never null, so its negation is false: the check fails
        // unconditionally and carries the message in its expression.
        FUZZ_CHECK(!"collator_is_numeric disagrees with the reference");
    }
}

// --- normalisation --------------------------------------------------------------------------

const icu::Normalizer2 *normalizer_of(int form)
{
    // The status stays local, so a caller sees a failure only through the returned pointer. The
    // instances belong to ICU and must not be deleted.
    UErrorCode status = U_ZERO_ERROR;
    switch (form) {
    case 2:
        return icu::Normalizer2::getNFDInstance(status);
    case 3:
        return icu::Normalizer2::getNFKDInstance(status);
    case 4:
        return icu::Normalizer2::getNFCInstance(status);
    case 5:
        return icu::Normalizer2::getNFKCInstance(status);
    }
    // Other forms have no normalizer. normalize_op deals with form 1 and the refused forms before
    // it asks for one.
    return nullptr;
}

// Calls both normalizer functions with the same arguments, then settles the expected answer in a
// fixed order: a bad form first, next ill-formed text, then form 1, and only then a comparison
// with ICU.
void normalize_op(Reader &in)
{
    uint8_t how = in.byte();
    // The remainders 0 and 6 are kept as forms that must be refused. For 7 the argument is left
    // out, and the answer is expected to be that of form 4, NFC.
    int form = how % 8 == 7 ? 4 : how % 8; // 7: the default form, left out
    bool default_form = how % 8 == 7;
    std::string text = in.rest();
    icu::UnicodeString utf16;
    bool valid = fuzz_intl::utf16_of(text, utf16);

    std::vector<Value> args{Value(text)};
    if (!default_form) {
        args.emplace_back(form);
    }
    Value normal = S().call("normalizer_normalize", args);
    // The code has to be read before the next intl call, which would replace it with its own.
    zend_long normal_code = S().call("intl_get_error_code").as_long();
    Value is_normal = S().call("normalizer_is_normalized", args);
    zend_long is_normal_code = S().call("intl_get_error_code").as_long();

    // Tested before the text's validity: a bad form with ill-formed text must report the illegal
    // argument, not the invalid character.
    if (form < 1 || form > 5) {
        FUZZ_CHECK(normal.type() == IS_FALSE && normal_code == U_ILLEGAL_ARGUMENT_ERROR);
        FUZZ_CHECK(is_normal.type() == IS_FALSE && is_normal_code == U_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    if (form == 1) { // none: normalize gives the text back, the test refuses the form
        FUZZ_CHECK(is_normal.type() == IS_FALSE && is_normal_code == U_ILLEGAL_ARGUMENT_ERROR);
    }
    if (!valid) {
        FUZZ_CHECK(normal.type() == IS_FALSE && normal_code == U_INVALID_CHAR_FOUND);
        // Form 1 is exempt because the test function has already been required to refuse it with
        // the illegal argument code, whatever the text.
        FUZZ_CHECK(form == 1 || (is_normal.type() == IS_FALSE && is_normal_code == U_INVALID_CHAR_FOUND));
        return;
    }
    if (form == 1) {
        FUZZ_CHECK(normal.type() == IS_STRING && normal.as_string() == text);
        return;
    }
    const icu::Normalizer2 *oracle = normalizer_of(form);
    UErrorCode status = U_ZERO_ERROR;
    std::string expected = fuzz_intl::utf8_of(oracle->normalize(utf16, status));
    // Both calls share one status. ICU functions do nothing once it holds a failure, so the single
    // check below covers the two.
    UBool expected_normal = oracle->isNormalized(utf16, status);
    FUZZ_CHECK(U_SUCCESS(status));
    FUZZ_CHECK(normal.type() == IS_STRING);
    if (normal.as_string() != expected) {
        fprintf(stderr, "normalizer_normalize form %d: %zu bytes, ICU %zu bytes\n", form,
                normal.as_string().size(), expected.size());
        FUZZ_CHECK(!"normalizer_normalize differs from ICU's Normalizer2");
    }
    FUZZ_CHECK(is_normal.type() == (expected_normal ? IS_TRUE : IS_FALSE));
}

// --- grapheme helpers -----------------------------------------------------------------------

std::vector<int32_t> icu_graphemes(const icu::UnicodeString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(
        icu::BreakIterator::createCharacterInstance(icu::Locale("en_US"), status));
    FUZZ_CHECK(U_SUCCESS(status));
    // The iterator goes on reading this string and doesn't own it, so text must outlive bi, as it
    // does here.
    bi->setText(text);
    std::vector<int32_t> out;
    // The walk starts after position 0, so 0 is not in the list but the end of the text is, and
    // the size equals the number of clusters. For 'a', U+0301, 'b' it is {2, 3}; for empty text it
    // is empty.
    for (int32_t b = bi->next(); b != icu::BreakIterator::DONE; b = bi->next()) {
        out.push_back(b);
    }
    return out;
}

// Runs three helpers over one text and holds each to the list from icu_graphemes: splitting into a
// bounded array, counting, and walking to an offset counted in clusters.
void grapheme_count_op(Reader &in)
{
    int16_t offset = static_cast<int8_t>(in.byte());
    uint8_t capacity = in.byte() % 24;
    icu::UnicodeString text;
    // Ill-formed text ends the operation, as these helpers take UTF-16 and there would be nothing
    // to compare with.
    if (!fuzz_intl::utf16_of(in.rest(), text)) {
        return;
    }
    std::vector<int32_t> expected = icu_graphemes(text);
    const int32_t count = static_cast<int32_t>(expected.size());

    // One slot more than the capacity, all set to -5, which can't be a boundary. A write past the
    // capacity shows in the extra slot even when the array is full.
    std::vector<int> boundaries(capacity + 1, -5);
    // The return value must be the full cluster count even when the array is too small to take
    // every boundary.
    FUZZ_CHECK(grapheme_split_string(text.getBuffer(), text.length(), boundaries.data(), capacity) == count);
    for (int i = 0; i < capacity && i < count; i++) {
        FUZZ_CHECK(boundaries[i] == expected[i]);
    }
    for (int i = std::min<int>(capacity, count); i <= capacity; i++) {
        FUZZ_CHECK(boundaries[i] == -5); // nothing stored past the capacity
    }

    UErrorCode status = U_ZERO_ERROR;
    char buffer[1];
    UBreakIterator *bi = grapheme_get_break_iterator(buffer, &status);
    FUZZ_CHECK(U_SUCCESS(status) && bi != nullptr);
    icu::UnicodeString copy(text);
    FUZZ_CHECK(grapheme_count_graphemes(bi, const_cast<UChar *>(copy.getTerminatedBuffer()), copy.length()) ==
               count);
    // The offset walks from a freshly set text, as the search sets it.
    ubrk_setText(bi, copy.getBuffer(), copy.length(), &status);
    int32_t at = grapheme_get_haystack_offset(bi, offset);
    // With the boundaries {2, 3} and count 2, offset 1 gives 2 and offset 2 gives 3, the end.
    // Offset -1 gives expected[0] = 2, and -2 gives 0, which the list doesn't hold and so has its
    // own case. Offsets 3 and -3 reach past the text and give -1.
    int32_t want = offset == 0 ? 0
                   : offset > 0
                       ? (offset <= count ? expected[offset - 1] : -1)
                       : (-offset <= count ? (-offset == count ? 0 : expected[count + offset - 1]) : -1);
    if (at != want) {
        fprintf(stderr, "grapheme offset %d: %d, ICU %d (of %d clusters)\n", offset, at, want, count);
        FUZZ_CHECK(!"grapheme_get_haystack_offset differs from ICU's boundaries");
    }
    ubrk_close(bi);
}

void grapheme_search_op(Reader &in)
{
    uint8_t how = in.byte();
    // Division by 8 brings the offset down to -16..15, so that it often falls inside a short
    // haystack.
    int32_t offset = static_cast<int8_t>(in.byte()) / 8;
    std::string needle = in.text(24);
    std::string haystack = in.rest();
    // A value that is neither a position nor the -1 of a miss, so a call that leaves it unwritten
    // is noticed.
    int32_t unit_pos = -9;
    int32_t found = grapheme_strpos_utf16(haystack.data(), haystack.size(), needle.data(), needle.size(),
                                          offset, &unit_pos, how & 1, (how >> 1) & 1);
    icu::UnicodeString h16, n16;
    bool valid = fuzz_intl::utf16_of(haystack, h16) && fuzz_intl::utf16_of(needle, n16);
    if (!valid) {
        FUZZ_CHECK(found == -1 && unit_pos == -1);
        return;
    }
    // A miss is taken at its word, with only the two outputs checked against each other. Only a
    // reported match is tested against the clusters.
    if (found == -1) {
        FUZZ_CHECK(unit_pos == -1);
        return;
    }
    // A match starts on a cluster boundary, at or after the offset, and its index counts the
    // clusters before it.
    std::vector<int32_t> b = icu_graphemes(h16);
    // With 0 in front, b[k] is the unit where cluster k starts, and the last entry is the end of
    // the text.
    b.insert(b.begin(), 0);
    FUZZ_CHECK(found >= 0 && static_cast<size_t>(found) < b.size() && b[found] == unit_pos);
    // Negative offsets count from the end and set no lower limit that could be compared with found
    // directly.
    FUZZ_CHECK(offset < 0 || found >= offset);
}

void grapheme_ascii_op(Reader &in)
{
    int32_t start = static_cast<int8_t>(in.byte());
    int32_t count = static_cast<int8_t>(in.byte());
    int argc = in.byte() & 1 ? 2 : 3;
    std::string needle = in.text(8);
    std::string text = in.rest();
    const int32_t length = static_cast<int32_t>(text.size());

    // CR LF is a single cluster of two bytes, so text with it can't use byte positions as cluster
    // positions, although each of its bytes is ASCII.
    bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
        text.find("\r\n") == std::string::npos;
    FUZZ_CHECK(grapheme_ascii_check(reinterpret_cast<const unsigned char *>(text.data()), text.size()) ==
               (ascii ? length : -1));

    char *sub = nullptr;
    // Stays at -3 if the function fails, which the null branch below requires: no length without a
    // pointer.
    int32_t sub_len = -3;
    grapheme_substr_ascii(text.data(), text.size(), start, count, argc, &sub, &sub_len);
    if (sub != nullptr) {
        // The result is a slice of text, not a copy, so both its ends must lie within the text's
        // buffer.
        FUZZ_CHECK(sub >= text.data() && sub_len >= 0 && sub + sub_len <= text.data() + length);
        FUZZ_CHECK(sub < text.data() + length); // a start at the end fails
    } else {
        FUZZ_CHECK(sub_len == -3);
    }

    // The last occurrence, searched for byte by byte over the candidate starts the offset allows.
    int32_t offset = start;
    int32_t got = grapheme_strrpos_ascii(text.data(), text.size(), needle.data(), needle.size(), offset);
    const int32_t nlen = static_cast<int32_t>(needle.size());
    int32_t from, to; // candidate starts, from down to to
    // A negative offset limits where a match may start, unless the needle is longer than what
    // follows that point. In "abcabc" with needle "bc", offset -1 leaves one byte, fewer than two,
    // so from is 6 - 2 = 4 and the match is 4. Offset -3 gives from 3, and the match is 1.
    if (offset >= 0) {
        from = length - nlen;
        to = offset;
    } else {
        from = nlen > -offset ? length - nlen : length + offset;
        to = 0;
    }
    int32_t want = -1;
    // The bound p >= 0 also covers a needle longer than the text, where from is negative and no
    // candidate is left.
    for (int32_t p = from; p >= to && p >= 0; p--) {
        if (p + nlen <= length && text.compare(p, nlen, needle) == 0) {
            want = p;
            break;
        }
    }
    // By now the function has run, so these inputs exercise it without a comparison of its answer.
    if (needle.empty() || offset > length || -offset > length) {
        return; // outside what the string functions pass
    }
    if (got != want) {
        fprintf(stderr, "strrpos ascii offset %d: %d, byte search %d\n", offset, got, want);
        FUZZ_CHECK(!"grapheme_strrpos_ascii differs from a byte search");
    }
}

// --- UTF-8 and UTF-16 -----------------------------------------------------------------------

void convert_op(Reader &in)
{
    uint8_t how = in.byte();
    std::string raw = in.rest();
    if (how & 1) {
        // UTF-16 to UTF-8: well formed unless a surrogate stands alone.
        std::u16string units;
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(raw[i]) |
                                                  static_cast<unsigned char>(raw[i + 1]) << 8));
        }
        bool valid = true;
        std::string expected;
        for (int32_t i = 0; i < static_cast<int32_t>(units.size());) {
            UChar32 c;
            // A proper pair is joined into one code point, while a lone surrogate comes back as
            // itself, which is how the next line finds it.
            U16_NEXT(units.data(), i, static_cast<int32_t>(units.size()), c);
            valid = valid && !U_IS_SURROGATE(c);
            char buf[4];
            int32_t n = 0;
            // Writes one to four bytes without checking, which buf can hold. For a lone surrogate
            // the bytes are not UTF-8, but expected is compared only after the result was found to
            // be valid.
            U8_APPEND_UNSAFE(reinterpret_cast<uint8_t *>(buf), n, c);
            expected.append(buf, static_cast<size_t>(n));
        }
        UErrorCode status = U_ZERO_ERROR;
        zend_string *out = intl_convert_utf16_to_utf8(reinterpret_cast<const UChar *>(units.data()),
                                                      static_cast<int32_t>(units.size()), &status);
        FUZZ_CHECK((out != nullptr) == valid && U_SUCCESS(status) == valid);
        if (out) {
            // The length doesn't count the terminator, so the zero byte after the text is checked
            // separately.
            FUZZ_CHECK(std::string(ZSTR_VAL(out), ZSTR_LEN(out)) == expected &&
                       ZSTR_VAL(out)[ZSTR_LEN(out)] == '\0');
            zend_string_release(out);
        }
        return;
    }
    icu::UnicodeString expected;
    bool valid = fuzz_intl::utf16_of(raw, expected);
    // A caller's buffer that may or may not be large enough.
    int32_t capacity = (how >> 1) % 64;
    UChar *target =
        capacity ? static_cast<UChar *>(emalloc(static_cast<size_t>(capacity) * sizeof(UChar))) : nullptr;
    // Goes in as the capacity and comes back as the length of the text.
    int32_t target_len = capacity;
    UErrorCode status = U_ZERO_ERROR;
    intl_convert_utf8_to_utf16(&target, &target_len, raw.data(), raw.size(), &status);
    FUZZ_CHECK(U_SUCCESS(status) == valid);
    if (valid) {
        FUZZ_CHECK(target_len == expected.length());
        // Empty text may leave the pointer null, so memcmp is kept away from it.
        FUZZ_CHECK(target_len == 0 || std::memcmp(target, expected.getBuffer(),
                                                  static_cast<size_t>(target_len) * sizeof(UChar)) == 0);
    }
    // The call receives the pointer's address and may change it, so whatever it holds now is
    // freed, also after a failed conversion.
    if (target) {
        efree(target);
    }
}

// --- code-point break iterator --------------------------------------------------------------

void codepoint_op(Reader &in)
{
    int steps = in.byte() % 24;
    // The moves are read first, two bytes each, because the text takes all that remains.
    std::vector<uint8_t> program = [&] {
        std::vector<uint8_t> p;
        for (int i = 0; i < steps * 2; i++) {
            p.push_back(in.byte());
        }
        return p;
    }();
    std::string text = in.rest();
    icu::UnicodeString unused;
    const bool valid = fuzz_intl::utf16_of(text, unused);
    // Boundaries in bytes and the code point that starts at each.
    std::vector<int32_t> bounds{0};
    std::map<int32_t, UChar32> cp;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        int32_t at = i;
        UChar32 c;
        U8_NEXT_OR_FFFD(s, i, length, c);
        cp[at] = c;
        bounds.push_back(i);
    }
    // Gives the place of a byte position in bounds, or -1 inside a code point or outside the text:
    // for {0, 1, 3}, position 3 gives 2 and position 2 gives -1.
    auto index_of = [&](int32_t pos) -> int {
        auto it = std::lower_bound(bounds.begin(), bounds.end(), pos);
        return it != bounds.end() && *it == pos ? static_cast<int>(it - bounds.begin()) : -1;
    };

    Value it = S().static_method("IntlBreakIterator", "createCodePointInstance");
    FUZZ_CHECK(it.type() == IS_OBJECT);
    FUZZ_CHECK(S().method(it, "setText", {Value(text)}).type() == IS_TRUE);
    int32_t pos = 0; // the model's position, -1 when unknown
    int32_t last_cp = -1;
    bool cp_known = true;
    for (size_t k = 0; k < program.size(); k += 2) {
        uint8_t op = program[k] % 9;
        int32_t arg = static_cast<int8_t>(program[k + 1]);
        // Folds the argument into 0..length + 1, so that it often hits the text and at times lies
        // one past its end. Bytes with the top bit set stay negative and test the other side.
        if (op >= 5 && op <= 7 && (program[k + 1] & 0x80) == 0) {
            arg = program[k + 1] % (length + 2);
        }
        Value r;
        // Means that nothing is expected; -1 can't serve, as it is a real answer for a move off
        // the end.
        int32_t want = -2;
        int32_t want_cp = -2;
        switch (op) {
        case 0:
            r = S().method(it, "first");
            want = 0;
            want_cp = -1;
            break;
        case 1:
            r = S().method(it, "last");
            want = length;
            want_cp = -1;
            break;
        case 2:
            r = S().method(it, "next");
            if (pos >= 0) {
                int i = index_of(pos);
                want = i + 1 < static_cast<int>(bounds.size()) ? bounds[i + 1] : -1;
                // The last code point is the one stepped over, which starts at the old position:
                // in "aé" from 1 the move gives 3 and reports U+00E9.
                want_cp = want == -1 ? -1 : cp[pos];
            }
            break;
        case 3:
            r = S().method(it, "previous");
            if (pos >= 0) {
                int i = index_of(pos);
                want = i > 0 ? bounds[i - 1] : -1;
                // Moving back, the code point stepped over starts at the new position, so it is
                // looked up by want.
                want_cp = want == -1 ? -1 : cp[want];
            }
            break;
        case 4: {
            // The remainder keeps the sign, so the step count runs from -5 to 5, zero included.
            int32_t n = arg % 6;
            r = S().method(it, "next", {Value(n)});
            if (pos >= 0) {
                int t = index_of(pos) + n;
                bool ok = t >= 0 && t < static_cast<int>(bounds.size());
                want = ok ? bounds[t] : -1;
                // Unlike the plain next, a move by a count reports the code point that starts
                // where it lands, and -1 at the end of the text, where none starts.
                want_cp = !ok || bounds[t] == length ? -1 : cp[bounds[t]];
            }
            break;
        }
        case 5:
            r = S().method(it, "following", {Value(arg)});
            // An argument inside a code point or outside the text leaves want at -2, so only the
            // general range and boundary checks apply to the answer.
            if (index_of(arg) >= 0) {
                want = arg == length ? -1 : bounds[index_of(arg) + 1];
                want_cp = arg == length ? -1 : cp[arg];
            }
            break;
        case 6:
            r = S().method(it, "preceding", {Value(arg)});
            if (index_of(arg) >= 0) {
                want = arg == 0 ? -1 : bounds[index_of(arg) - 1];
                want_cp = arg == 0 ? -1 : cp[want];
            }
            break;
        case 7:
            r = S().method(it, "isBoundary", {Value(arg)});
            if (arg >= 0 && arg <= length) {
                FUZZ_CHECK(r.type() == (index_of(arg) >= 0 ? IS_TRUE : IS_FALSE));
            }
            // The query may move the iterator, so the model gives up its position until a later
            // move returns one.
            pos = -1;
            continue;
        case 8:
            r = S().method(it, "current");
            FUZZ_CHECK(r.type() == IS_LONG);
            FUZZ_CHECK(pos < 0 || r.as_long() == pos);
            FUZZ_CHECK(!valid || r.as_long() == -1 || index_of(static_cast<int32_t>(r.as_long())) >= 0);
            // This skips the bookkeeping below, as isBoundary does too. cp_known and last_cp stay
            // as they were, so the final check requires that neither call changed the last code
            // point.
            continue;
        }
        // Clears whatever an out of range argument may have raised, so it can't reach the next
        // step.
        S().clear_exception();
        S().take_diagnostics();
        if (r.type() != IS_LONG) {
            pos = -1;
            cp_known = false;
            continue;
        }
        zend_long got = r.as_long();
        zend_long got_cp = S().method(it, "getLastCodePoint").as_long();
        // Over ill-formed text ICU's UTF-8 walk may stop inside a bad sequence.
        FUZZ_CHECK(got >= -1 && got <= length &&
                   (!valid || got == -1 || index_of(static_cast<int32_t>(got)) >= 0));
        if (valid && want != -2) {
            if (got != want || got_cp != want_cp) {
                fprintf(stderr, "code point op %d arg %d at %d: %ld (last %ld), model %d (last %d)\n", op,
                        arg, pos, static_cast<long>(got), static_cast<long>(got_cp), want, want_cp);
                FUZZ_CHECK(!"IntlCodePointBreakIterator moved unlike the code points");
            }
            last_cp = want_cp;
            cp_known = true;
        } else {
            cp_known = false;
        }
        // Takes the real answer, checked or not, so the model finds its place again after a move
        // it couldn't predict. After -1 the position is unknown, and relative moves go unchecked
        // until another move returns a position.
        pos = got == -1 ? -1 : static_cast<int32_t>(got);
    }
    if (cp_known && valid) {
        FUZZ_CHECK(S().method(it, "getLastCodePoint").as_long() == last_cp);
    }
}

// --- spoof checks ---------------------------------------------------------------------------

void spoof_op(Reader &in)
{
    int32_t checks = (in.byte() | in.byte() << 8) & 0xffff;
    if (in.byte() & 1) {
        checks |= 0xffff0000; // bits ICU does not know
    }
    std::string locales = in.byte() & 1 ? in.text(16) : std::string();
    std::string first = in.text(64);
    std::string second = in.rest();

    Value checker = S().new_object("Spoofchecker");
    FUZZ_CHECK(checker.type() == IS_OBJECT);
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker *oracle = uspoof_open(&status);
    FUZZ_CHECK(U_SUCCESS(status));

    FUZZ_CHECK(S().method(checker, "setChecks", {Value(checks)}).is_null());
    bool warned = !S().take_diagnostics().empty();
    status = U_ZERO_ERROR;
    uspoof_setChecks(oracle, checks, &status);
    // The script must warn exactly when ICU refuses the same bits.
    FUZZ_CHECK(warned == U_FAILURE(status));
    if (!locales.empty()) {
        FUZZ_CHECK(S().method(checker, "setAllowedLocales", {Value(locales)}).is_null());
        warned = !S().take_diagnostics().empty();
        status = U_ZERO_ERROR;
        uspoof_setAllowedLocales(oracle, locales.c_str(), &status);
        // ICU reads the list only up to a zero byte, so with one inside, the two sides may rightly
        // disagree.
        FUZZ_CHECK(warned == U_FAILURE(status) || locales.find('\0') != std::string::npos);
        if (locales.find('\0') != std::string::npos) {
            uspoof_close(oracle);
            return; // the script's string and ICU's C string are no longer the same list
        }
    }

    // Text that is not UTF-8 counts as a check ICU failed: ICU itself would check the text its
    // replacement characters make of it.
    icu::UnicodeString unused;
    const bool first_ok = fuzz_intl::utf16_of(first, unused);
    const bool second_ok = fuzz_intl::utf16_of(second, unused);
    // Shared verdict for both methods. A failed check must warn, answer true and leave the
    // by-reference result alone; otherwise the answer is true exactly when some bit is set, and
    // the result holds the bits.
    auto check = [&](const Value &got, const Value &result, int32_t bits, UErrorCode st) {
        bool warning = !S().take_diagnostics().empty();
        if (U_FAILURE(st)) {
            FUZZ_CHECK(got.type() == IS_TRUE && warning);
            FUZZ_CHECK(result.type() == IS_STRING); // untouched
        } else {
            FUZZ_CHECK(!warning);
            FUZZ_CHECK(got.type() == (bits ? IS_TRUE : IS_FALSE));
            FUZZ_CHECK(result.type() == IS_LONG && result.as_long() == bits);
        }
    };

    {
        // The result starts as a string, so a value of type long afterwards proves that the method
        // wrote it.
        std::vector<Value> args{Value(first), Value::ref(Value("unset"))};
        Value got = S().method(checker, "isSuspicious", args);
        status = U_ZERO_ERROR;
        int32_t bits = first_ok ? uspoof_checkUTF8(oracle, first.data(), static_cast<int32_t>(first.size()),
                                                   nullptr, &status)
                                : 0;
        // Text that isn't UTF-8 skips the ICU call, and its failure is filled in here so that
        // check expects a warning and true.
        status = first_ok ? status : U_INVALID_CHAR_FOUND;
        check(got, args[1].deref(), bits, status);
    }
    {
        std::vector<Value> args{Value(first), Value(second), Value::ref(Value("unset"))};
        Value got = S().method(checker, "areConfusable", args);
        status = U_ZERO_ERROR;
        int32_t bits =
            first_ok && second_ok
                ? uspoof_areConfusableUTF8(oracle, first.data(), static_cast<int32_t>(first.size()),
                                           second.data(), static_cast<int32_t>(second.size()), &status)
                : 0;
        status = first_ok && second_ok ? status : U_INVALID_CHAR_FOUND;
        check(got, args[2].deref(), bits, status);
    }
    uspoof_close(oracle);
}

// --- collator sorting -----------------------------------------------------------------------

const char *const sort_locales[] = {"en_US", "de", "sv", "tr", "ja", "ar", "root", "fr_CA"};

std::vector<std::string> read_list(Reader &in)
{
    std::vector<std::string> items;
    // Asks for up to eight strings and stops early when the input runs out.
    for (int n = in.byte() % 9; n > 0 && !in.done(); n--) {
        items.push_back(in.text(24));
    }
    return items;
}

Value script_list(const std::vector<std::string> &items)
{
    Value arr = Value::map({});
    for (const std::string &s : items) {
        zval z;
        // Copies the bytes into a new string whose only reference passes to the array on the next
        // line, so there is nothing to release here.
        ZVAL_STRINGL(&z, s.data(), s.size());
        add_next_index_zval(arr.zv(), &z);
    }
    return arr;
}

// Copies the strings out in the array's own order, which after a sort is the order to be checked.
std::vector<std::string> values_of(const Value &arr)
{
    std::vector<std::string> out;
    zval *v;
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(arr.zv()), v)
    {
        FUZZ_CHECK(Z_TYPE_P(v) == IS_STRING);
        out.emplace_back(Z_STRVAL_P(v), Z_STRLEN_P(v));
    }
    ZEND_HASH_FOREACH_END();
    return out;
}

std::string icu_key(UCollator *coll, const icu::UnicodeString &text)
{
    // A call without a buffer returns the size needed, terminating zero included; the second call
    // fills a string of that size.
    int32_t n = ucol_getSortKey(coll, text.getBuffer(), text.length(), nullptr, 0);
    std::string key(static_cast<size_t>(n), '\0');
    ucol_getSortKey(coll, text.getBuffer(), text.length(), reinterpret_cast<uint8_t *>(key.data()), n);
    if (!key.empty()) {
        key.pop_back(); // the terminating zero byte
    }
    return key;
}

// Sorts a list through the script, checks that no string was lost, doubled or changed, and then
// checks the order or, for the variant that keeps keys, the pairing of keys and values. Sort keys
// are compared last, on the unsorted items.
void sort_op(Reader &in)
{
    uint8_t how = in.byte();
    const char *locale = sort_locales[how % 8];
    int variant = (how >> 3) % 4;
    std::vector<std::string> items = read_list(in);
    bool all_valid = true;
    std::vector<icu::UnicodeString> u16(items.size());
    for (size_t i = 0; i < items.size(); i++) {
        // The conversion stands on the left of && so that it runs for each item even after an
        // invalid one; the other way round would leave later entries of u16 empty.
        all_valid = fuzz_intl::utf16_of(items[i], u16[i]) && all_valid;
    }

    Value coll = S().call("collator_create", {Value(locale)});
    FUZZ_CHECK(coll.type() == IS_OBJECT);
    UErrorCode status = U_ZERO_ERROR;
    UCollator *oracle = ucol_open(locale, &status);
    FUZZ_CHECK(U_SUCCESS(status));

    // The sort works in place, so the array goes in by reference and is read back through deref
    // afterwards.
    Value arr = Value::ref(script_list(items));
    Value ok;
    if (variant == 0) {
        ok = S().call("collator_sort", {coll, arr, Value(1)});
    } else if (variant == 1) {
        ok = S().call("collator_sort_with_sort_keys", {coll, arr});
    } else if (variant == 3) {
        ok = S().call("collator_sort", {coll, arr, Value(2)});
    } else {
        ok = S().call("collator_asort", {coll, arr, Value(0)});
    }
    S().take_diagnostics();
    Value sorted = arr.deref();
    // Refusal is accepted only if an item is ill-formed, and success, further down, only if none
    // is.
    if (ok.type() != IS_TRUE) {
        FUZZ_CHECK(!all_valid && ok.type() == IS_FALSE);
        ucol_close(oracle);
        return;
    }
    FUZZ_CHECK(all_valid);
    std::vector<std::string> got = values_of(sorted);
    std::vector<std::string> a = got, b = items;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    FUZZ_CHECK(a == b); // the same strings, each once

    if (variant == 2) {
        // Keys go with their values.
        zend_ulong index;
        zend_string *key;
        zval *v;
        ZEND_HASH_FOREACH_KEY_VAL(Z_ARRVAL_P(sorted.zv()), index, key, v)
        {
            FUZZ_CHECK(key == nullptr && index < items.size());
            // The list was built with the keys 0 to n - 1, so a key still names the item it
            // started with. The order itself is not checked for this variant.
            FUZZ_CHECK(std::string(Z_STRVAL_P(v), Z_STRLEN_P(v)) == items[index]);
        }
        ZEND_HASH_FOREACH_END();
    } else {
        // Neighbours are enough, since the order is transitive. Writing i + 1 < size avoids the
        // wrap that size - 1 would have on an empty list.
        for (size_t i = 0; i + 1 < got.size(); i++) {
            icu::UnicodeString x, y;
            fuzz_intl::utf16_of(got[i], x);
            fuzz_intl::utf16_of(got[i + 1], y);
            if (variant == 3) {
                // Numeric order: each string by its numeric prefix, 0 when it has none.
                auto number = [](const icu::UnicodeString &u) {
                    Numeric n =
                        reference_numeric(std::u16string(reinterpret_cast<const char16_t *>(u.getBuffer()),
                                                         static_cast<size_t>(u.length())),
                                          1);
                    return n.kind == 1 ? static_cast<double>(n.integer) : n.kind == 2 ? n.real : 0.0;
                };
                FUZZ_CHECK(number(x) <= number(y));
            } else if (variant == 0) {
                // Equal neighbours may stand in either order, so only a greater first one is an
                // error.
                FUZZ_CHECK(ucol_strcoll(oracle, x.getBuffer(), x.length(), y.getBuffer(), y.length()) !=
                           UCOL_GREATER);
            } else {
                // std::string compares its chars as unsigned bytes, which is the order sort keys
                // are made for.
                FUZZ_CHECK(icu_key(oracle, x) <= icu_key(oracle, y));
            }
        }
    }
    // Each string's key, as the script asks for it.
    for (size_t i = 0; i < items.size() && i < 3; i++) {
        Value key = S().call("collator_get_sort_key", {coll, Value(items[i])});
        std::string expected = icu_key(oracle, u16[i]);
        if (expected.empty()) {
            continue;
        }
        FUZZ_CHECK(key.type() == IS_STRING && key.as_string() == expected);
    }
    ucol_close(oracle);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // libFuzzer calls this once before the first input, so the setup is not repeated for each one.
    fuzz_intl::script();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{{data, size}};
    // The first byte is used up here, so each operation reads its own parameters from the second
    // byte on.
    switch (in.byte() % 9) {
    case 0:
        numeric_op(in);
        break;
    case 1:
        normalize_op(in);
        break;
    case 2:
        grapheme_count_op(in);
        break;
    case 3:
        grapheme_search_op(in);
        break;
    case 4:
        grapheme_ascii_op(in);
        break;
    case 5:
        convert_op(in);
        break;
    case 6:
        codepoint_op(in);
        break;
    case 7:
        spoof_op(in);
        break;
    case 8:
        sort_op(in);
        break;
    }
    // Reached after the early returns too, as those leave only the operation's function.
    fuzz_intl::end_input();
    return 0;
}
