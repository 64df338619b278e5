// Fuzz target of the intl pattern and data services: the first byte picks the operation, the
// rest holds its patterns, texts and values. Each runs as a script calls it, inside one request,
// and is checked against ICU driven directly with the same pattern or rules:
// - IntlDateFormatter with a pattern: creation, formatting and parsing (value and position);
// - MessageFormatter: creation, the formatter and one-shot roads agreeing, and a message
//   formatted then parsed giving its arguments back;
// - NumberFormatter creation with a style and pattern;
// - ResourceBundle over ICU's own data: opening with and without fallback, element fetches.
#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/udat.h>
#include <unicode/umsg.h>
#include <unicode/unum.h>
#include <unicode/ures.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_intl_input.h"
#include "testkit/fuzz_check.h"

using fuzz_intl::is_object;
using fuzz_intl::Reader;
using fuzz_intl::S;
using harness::Value;

namespace
{

// Inputs pick by position, modulo the table's size, so adding or reordering entries makes a saved
// input run with another locale.
const char *const locales[] = {"en_US", "de_DE", "fr",   "ja_JP",   "ar_EG",
                               "th_TH", "ru",    "root", "zh_Hant", "he"};

const char *pick_locale(Reader &in)
{
    // The size comes from the table itself, so each byte gives a valid index; byte 13, for
    // example, picks entry 3, ja_JP.
    return locales[in.byte() % (sizeof locales / sizeof locales[0])];
}

// --- dates ----------------------------------------------------------------------------------

void date_op(Reader &in)
{
    // The order of these reads is the input's layout: a locale byte, an option byte, four bytes of
    // seconds, a length byte with up to 48 bytes of pattern, and what is left as the text to
    // parse.
    const char *locale = pick_locale(in);
    uint8_t how = in.byte();
    // One byte carries three choices: 0x87 is 135, so the date type is 135 % 5 - 1 = -1 (NONE),
    // the time type 27 % 5 - 1 = 1 (LONG), and the top bit makes it lenient.
    int date_type = how % 5 - 1; // NONE, FULL .. SHORT
    int time_type = (how / 5) % 5 - 1;
    bool lenient = how & 0x80;
    int32_t seconds = in.int32();
    std::string pattern = in.text(48);
    std::string text = in.rest();

    Value fmt = S().call("datefmt_create", {Value(locale), Value(date_type), Value(time_type), Value("UTC"),
                                            Value(1), Value(pattern)});
    // A refused pattern may leave an exception and diagnostics behind; they are dropped here
    // because the verdict is taken from the returned value alone.
    S().clear_exception();
    S().take_diagnostics();

    icu::UnicodeString upattern;
    if (!fuzz_intl::utf16_of(pattern, upattern)) {
        // ICU cannot be asked about a pattern with no UTF-16 form, so the only accepted answer is
        // null.
        FUZZ_CHECK(fmt.is_null());
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    // udat_open takes the time style before the date style, the reverse of datefmt_create;
    // swapping them would make the two sides differ whenever the types do.
    UDateFormat *oracle =
        udat_open(static_cast<UDateFormatStyle>(time_type), static_cast<UDateFormatStyle>(date_type), locale,
                  u"UTC", 3, nullptr, 0, &status);
    // An empty pattern keeps the format the two styles gave. The flag true makes ICU read the
    // pattern as a localized one.
    if (U_SUCCESS(status) && !pattern.empty()) {
        udat_applyPattern(oracle, true, upattern.getBuffer(), upattern.length());
    }
    // Without this step a locale's own calendar would stay in place, the Buddhist one for th_TH,
    // and years would differ. The calendar adopts the zone it is given, and setCalendar stores a
    // copy, so the local object may go at the end of the block.
    if (U_SUCCESS(status)) {
        // A Gregorian calendar of the locale in UTC, as the formatter gets for GREGORIAN.
        icu::GregorianCalendar cal(icu::TimeZone::createTimeZone(u"UTC"), icu::Locale::createFromName(locale),
                                   status);
        if (U_SUCCESS(status)) {
            reinterpret_cast<icu::DateFormat *>(oracle)->setCalendar(cal);
        }
    }
    // The status now covers the opening, the pattern's locale data and the calendar, so a failure
    // in either step expects the module to have refused as well.
    FUZZ_CHECK(is_object(fmt) == U_SUCCESS(status));
    if (U_FAILURE(status)) {
        // The format can exist even on this path, when the opening worked and only the calendar
        // failed.
        udat_close(oracle);
        return;
    }

    // Both sides get the same leniency before the parse below, where it decides which texts are
    // accepted.
    S().call("datefmt_set_lenient", {fmt, Value(lenient)});
    udat_setLenient(oracle, lenient);

    UChar out[512];
    status = U_ZERO_ERROR;
    // The factor is a double because the product in 32 bits would overflow beyond 2147483 seconds.
    // A result longer than 512 units sets an overflow error, and the comparison below is then
    // skipped.
    int32_t n = udat_format(oracle, seconds * 1000.0, out, 512, nullptr, &status);
    Value formatted = S().call("datefmt_format", {fmt, Value(static_cast<zend_long>(seconds))});
    if (U_SUCCESS(status)) {
        FUZZ_CHECK(formatted.type() == IS_STRING);
        if (formatted.as_string() != fuzz_intl::utf8_of(icu::UnicodeString(out, n))) {
            fprintf(stderr, "datefmt_format %s pattern \"%s\": \"%s\", ICU \"%s\"\n", locale, pattern.c_str(),
                    formatted.as_string().c_str(), fuzz_intl::utf8_of(icu::UnicodeString(out, n)).c_str());
            // A negated string literal is false, so this check fails whenever it is reached; the
            // values were printed just before.
            FUZZ_CHECK(!"datefmt_format differs from udat_format");
        }
    }

    icu::UnicodeString utext;
    if (!fuzz_intl::utf16_of(text, utext)) {
        // Text that is not well-formed UTF-8 has to answer false; the position is not compared,
        // since ICU never sees the text.
        FUZZ_CHECK(S().call("datefmt_parse", {fmt, Value(text)}).type() == IS_FALSE);
        udat_close(oracle);
        return;
    }
    // The position goes in by reference starting at 0, so the parse can write to it; the result is
    // read back through args[2] after the call.
    Value position = Value::ref(Value(0));
    std::vector<Value> args{fmt, Value(text), position};
    Value parsed = S().call("datefmt_parse", args);
    int32_t pos = 0;
    status = U_ZERO_ERROR;
    UDate millis = udat_parse(oracle, utext.getBuffer(), utext.length(), &pos, &status);
    // This comes before the look at the status, so a failed parse must report ICU's position too.
    // ICU counts UTF-16 units, not UTF-8 bytes.
    FUZZ_CHECK(args[2].deref().type() == IS_LONG && args[2].deref().as_long() == pos);
    if (U_FAILURE(status)) {
        FUZZ_CHECK(parsed.type() == IS_FALSE);
    } else {
        // Milliseconds become whole seconds cut toward zero: -1500 gives -1.5 and then -1. Values
        // outside plus or minus 2147483647 are expected as doubles, and -2147483648 already counts
        // as outside.
        double secs = millis / 1000;
        if (secs > INT32_MAX || secs < -INT32_MAX) {
            FUZZ_CHECK(parsed.type() == IS_DOUBLE && parsed.as_double() == std::trunc(secs));
        } else {
            FUZZ_CHECK(parsed.type() == IS_LONG &&
                       parsed.as_long() == static_cast<zend_long>(std::trunc(secs)));
        }
    }
    udat_close(oracle);
}

// --- messages -------------------------------------------------------------------------------

Value read_args(Reader &in)
{
    Value args = Value::map({});
    // Up to four arguments are read, but the array can end up shorter, as a repeated name replaces
    // the earlier value.
    for (int n = in.byte() % 5; n > 0; n--) {
        zval z;
        uint8_t kind = in.byte();
        switch (kind % 4) {
        case 0:
            ZVAL_LONG(&z, in.int32());
            break;
        case 1:
            // Dividing by 8 is exact in binary, so -12 becomes exactly -1.5 and no rounding enters
            // the value.
            ZVAL_DOUBLE(&z, in.short_int() / 8.0);
            break;
        case 2: {
            std::string s = in.text(12);
            ZVAL_STRINGL(&z, s.data(), s.size());
            break;
        }
        case 3:
            // Bit 2 is free of the two bits that chose the type, so kind 3 gives false and kind 7
            // gives true.
            ZVAL_BOOL(&z, kind & 4);
            break;
        }
        // The array takes over the value in both branches, so z is not released here. Kind 0x80 is
        // 128: an integer, as 128 % 4 is 0, under the name "c", as 128 % 3 is 2.
        if (kind & 0x80) { // a named argument
            std::string key = std::string(1, static_cast<char>('a' + kind % 3));
            zend_hash_str_update(Z_ARRVAL_P(args.zv()), key.data(), key.size(), &z);
        } else {
            add_next_index_zval(args.zv(), &z);
        }
    }
    return args;
}

// ICU judges only whether the pattern is accepted; the formatted and parsed results are compared
// between the module's own two roads.
void message_op(Reader &in)
{
    const char *locale = pick_locale(in);
    std::string pattern = in.text(64);
    Value args = read_args(in);
    std::string text = in.rest();

    Value fmt = S().call("msgfmt_create", {Value(locale), Value(pattern)});
    S().clear_exception();
    icu::UnicodeString upattern;
    bool valid = fuzz_intl::utf16_of(pattern, upattern);
    UErrorCode status = U_ZERO_ERROR;
    // For an ill-formed pattern nothing is opened and the status stays at success, which is why
    // the comparison below also needs the valid flag.
    UMessageFormat *oracle = valid ? umsg_open(pattern.empty() ? nullptr : upattern.getBuffer(),
                                               upattern.length(), locale, nullptr, &status)
                                   : nullptr;
    if (oracle) {
        umsg_close(oracle);
    }
    if (is_object(fmt) != (valid && U_SUCCESS(status))) {
        fprintf(stderr, "msgfmt_create \"%s\": %s, ICU status %d\n", pattern.c_str(),
                is_object(fmt) ? "made" : "refused", status);
        FUZZ_CHECK(!"msgfmt_create and umsg_open disagree");
    }
    if (!is_object(fmt)) {
        S().take_diagnostics();
        return;
    }
    // The formatter object and the one-shot function make the same message of the same values.
    Value one = S().call("msgfmt_format", {fmt, args});
    // The exception is cleared between the two calls so that the one-shot road does not start with
    // the first road's failure pending.
    S().clear_exception();
    Value shot = S().call("msgfmt_format_message", {Value(locale), Value(pattern), args});
    S().clear_exception();
    // Two failures of the same type count as agreement; the contents are compared only when a
    // string was made.
    FUZZ_CHECK(one.type() == shot.type());
    FUZZ_CHECK(one.type() != IS_STRING || one.as_string() == shot.as_string());

    Value parsed = S().call("msgfmt_parse", {fmt, Value(text)});
    Value parsed_shot = S().call("msgfmt_parse_message", {Value(locale), Value(pattern), Value(text)});
    FUZZ_CHECK(parsed.type() == parsed_shot.type());
    if (parsed.type() == IS_ARRAY) {
        // The dumps compare keys, types and nested values in one go.
        FUZZ_CHECK(S().dump(parsed) == S().dump(parsed_shot));
    }
    S().take_diagnostics();
}

// A message formatted with an integer and a string, then parsed, gives both back.
void message_round_trip_op(Reader &in)
{
    // The third pattern uses a plain {0}, which parses back as text, while the others parse an
    // integer. The fourth has nothing between number and text, hence its extra conditions below.
    static const char *const patterns[] = {"{0,number,integer}: {1}", "{1} = {0,number,integer}", "<{0}|{1}>",
                                           "{0,number,integer}{1}"};
    uint8_t which = in.byte() % 4;
    const char *locale = pick_locale(in);
    int32_t number = in.int32();
    std::string s = in.rest();
    icu::UnicodeString unused;
    if (!fuzz_intl::utf16_of(s, unused)) {
        return;
    }
    // Only texts the parse cannot mistake for the pattern's own literals or the number.
    if (which == 1 && (s + " = ").find(" = ") != s.size()) {
        // Adding the separator before searching also catches one formed by the text's own end: "a"
        // is found at 1, its size, and kept, but "a =" becomes "a = = ", is found at 1 instead of
        // 3, and is skipped.
        return;
    }
    if (which == 2 && s.find_first_of("|>") != std::string::npos) {
        return;
    }
    // After a bare number only a letter that cannot continue it (no exponent) keeps them apart.
    if (which == 3 &&
        (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == 'e' || s[0] == 'E')) {
        return;
    }
    // An empty text is tried only in the third pattern, where literals stand on both sides of it.
    if (s.empty() && which != 2) {
        return;
    }
    harness::Value args = harness::Value::list({Value(static_cast<zend_long>(number)), Value(s)});
    if (which == 2) {
        // The number goes in as decimal text because ICU would format a real number in a plain
        // placeholder with the locale's grouping, such as 1,234, and the text would not match.
        args = harness::Value::list({Value(std::to_string(number)), Value(s)});
    }
    Value text = S().call("msgfmt_format_message", {Value(locale), Value(patterns[which]), args});
    FUZZ_CHECK(text.type() == IS_STRING);
    Value back = S().call("msgfmt_parse_message", {Value(locale), Value(patterns[which]), text});
    // In en_US the first three patterns must give back both arguments; a failed parse is tolerated
    // for other locales and for the pattern without a separator.
    if (back.type() != IS_ARRAY || back.size() != 2) {
        // A locale's own digits and separators may leave a number the parse reads otherwise.
        FUZZ_CHECK(std::strcmp(locale, "en_US") != 0 || which == 3);
        return;
    }
    Value first = back[Value(0)];
    Value second = back[Value(1)];
    if (which == 2) {
        FUZZ_CHECK(first.type() == IS_STRING && first.as_string() == std::to_string(number));
    } else if (std::strcmp(locale, "en_US") == 0) {
        // Either numeric type is accepted, and the comparison with a double is exact because a
        // double holds every 32-bit integer.
        FUZZ_CHECK((first.type() == IS_LONG && first.as_long() == number) ||
                   (first.type() == IS_DOUBLE && first.as_double() == number));
    }
    // Where a locale's number may be read differently, the text after it may begin elsewhere, so
    // it is compared only in these cases.
    if (std::strcmp(locale, "en_US") == 0 || which == 2) {
        FUZZ_CHECK(second.type() == IS_STRING && second.as_string() == s);
    }
}

// --- numbers --------------------------------------------------------------------------------

void number_op(Reader &in)
{
    const char *locale = pick_locale(in);
    // The remainder keeps the sign, so styles run from -19 to 19: byte 0x80 is -128 and gives -8.
    // Negative styles test that both sides treat them alike.
    int32_t style = static_cast<int8_t>(in.byte()) % 20;
    std::string pattern = in.rest();
    Value fmt = S().call("numfmt_create", {Value(locale), Value(style), Value(pattern)});
    S().clear_exception();
    S().take_diagnostics();
    icu::UnicodeString upattern;
    if (!fuzz_intl::utf16_of(pattern, upattern)) {
        FUZZ_CHECK(fmt.is_null());
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat *oracle =
        unum_open(static_cast<UNumberFormatStyle>(style), pattern.empty() ? nullptr : upattern.getBuffer(),
                  upattern.length(), locale, nullptr, &status);
    // Only the success of the opening matters here; no number is formatted.
    if (oracle) {
        unum_close(oracle);
    }
    if (is_object(fmt) != U_SUCCESS(status)) {
        fprintf(stderr, "numfmt_create style %d \"%s\": %s, ICU status %d\n", style, pattern.c_str(),
                is_object(fmt) ? "made" : "refused", status);
        FUZZ_CHECK(!"numfmt_create and unum_open disagree");
    }
}

// --- resource bundles -----------------------------------------------------------------------

void bundle_op(Reader &in)
{
    static const char *const bundle_locales[] = {
        "en", "de", "en_US", "fr_CA", "xx_YY", "root", "sr_Latn", "zh_Hant_TW", "", "ja@calendar=japanese"};
    // A closed list lets a few bytes follow real paths, such as calendar, gregorian, monthNames,
    // format, wide, which uses all five steps of the walk.
    static const char *const keys[] = {"Version",
                                       "calendar",
                                       "gregorian",
                                       "NumberElements",
                                       "latn",
                                       "symbols",
                                       "decimal",
                                       "layout",
                                       "DayNames",
                                       "monthNames",
                                       "format",
                                       "wide",
                                       "abbreviated",
                                       "characters",
                                       "AuxExemplarCharacters",
                                       "ExemplarCharacters",
                                       "DateTimePatterns",
                                       "eras",
                                       "default",
                                       "patterns",
                                       "fields",
                                       "day",
                                       "dn",
                                       "delimiters",
                                       "quotationStart",
                                       "nothing"};
    uint8_t how = in.byte();
    bool fallback = how & 1;
    // ICU keeps every bundle it opens until the process ends, so the names come from a closed
    // set (languages, scripts, regions): a raw name only when the module must refuse it first.
    static const char *const languages[] = {"en", "de", "sr", "zh", "xx", "pt", "", "root"};
    static const char *const scripts[] = {"", "_Latn", "_Hant", "_Cyrl"};
    static const char *const regions[] = {"",    "_US",  "_CH",     "_TW",
                                          "_ZZ", "_419", "__POSIX", "@calendar=buddhist"};
    std::string locale;
    if (how & 2) {
        uint8_t parts = in.byte();
        // The byte splits into three bits of language, two of script and three of region: 0x73
        // gives 3, 2 and 3, which makes zh_Hant_TW.
        locale = std::string(languages[parts % 8]) + scripts[(parts >> 3) % 4] + regions[(parts >> 5) % 8];
        std::string raw = in.text(200);
        // These are the same two conditions that force a refusal further down; they have to change
        // together, or raw names would be opened freely.
        if (raw.find_first_of("/\\") != std::string::npos || raw.size() >= 157) {
            locale = raw;
        }
    } else {
        // For how = 13 the low bit asks for fallback, the next one is clear, and 13 >> 2 = 3 picks
        // fr_CA.
        locale = bundle_locales[(how >> 2) % 10];
    }
    if (locale.find('\0') != std::string::npos) {
        return; // the script's string and ICU's C string would name different locales
    }

    Value rb =
        S().static_method("ResourceBundle", "create", {Value(locale), Value(nullptr), Value(fallback)});
    S().clear_exception();
    S().take_diagnostics();
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle *oracle = fallback ? ures_open(nullptr, locale.c_str(), &status)
                                       : ures_openDirect(nullptr, locale.c_str(), &status);
    // Warnings pass U_SUCCESS, so without fallback the two codes that mean data came from a parent
    // or default locale are ruled out by hand.
    bool opens = U_SUCCESS(status) &&
                 (fallback || (status != U_USING_FALLBACK_WARNING && status != U_USING_DEFAULT_WARNING));
    if (locale.size() >= 157 || locale.find_first_of("/\\") != std::string::npos) {
        opens = false; // too long for a locale name, or a path into the file system
    }
    if (is_object(rb) != opens) {
        fprintf(stderr, "ResourceBundle \"%s\" fallback %d: %s, ICU status %d\n", locale.c_str(), fallback,
                is_object(rb) ? "made" : "refused", status);
        FUZZ_CHECK(!"ResourceBundle::create and ures_open disagree");
    }
    if (!is_object(rb)) {
        // ICU may have opened a bundle even where a refusal was expected, so it is closed on this
        // path too.
        ures_close(oracle);
        return;
    }
    Value current = rb;
    UResourceBundle *at = oracle;
    // The module's value and ICU's bundle descend in step, and each bundle ICU hands out is kept
    // here for closing at the end.
    std::vector<UResourceBundle *> opened{oracle};
    for (int step = 0; step < 5 && !in.done(); step++) {
        FUZZ_CHECK(S().count(current) == ures_getSize(at));
        uint8_t pick = in.byte();
        Value got;
        status = U_ZERO_ERROR;
        UResourceBundle *child;
        if (pick & 1) {
            // The signed shift gives indexes from -64 to 63: 0x05 picks 2 and 0xFF picks -1, so
            // negative and too large indexes are tried as well.
            int32_t index = static_cast<int8_t>(pick) >> 1;
            got = S().method(current, "get", {Value(index)});
            child = ures_getByIndex(at, index, nullptr, &status);
        } else {
            const char *key = keys[(pick >> 1) % (sizeof keys / sizeof keys[0])];
            got = S().method(current, "get", {Value(key)});
            child = ures_getByKey(at, key, nullptr, &status);
        }
        S().take_diagnostics();
        // Recorded before the status is looked at, so every way out of the loop leaves the child
        // to the closing loop.
        opened.push_back(child);
        if (U_FAILURE(status)) {
            FUZZ_CHECK(got.is_null());
            break;
        }
        int32_t len = 0;
        switch (ures_getType(child)) {
        case URES_STRING: {
            const UChar *s = ures_getString(child, &len, &status);
            FUZZ_CHECK(got.type() == IS_STRING &&
                       got.as_string() == fuzz_intl::utf8_of(icu::UnicodeString(s, len)));
            break;
        }
        case URES_INT:
            FUZZ_CHECK(got.type() == IS_LONG && got.as_long() == ures_getInt(child, &status));
            break;
        case URES_BINARY: {
            const uint8_t *b = ures_getBinary(child, &len, &status);
            // The length is passed explicitly because binary data may contain zero bytes.
            FUZZ_CHECK(got.type() == IS_STRING &&
                       got.as_string() ==
                           std::string(reinterpret_cast<const char *>(b), static_cast<size_t>(len)));
            break;
        }
        case URES_INT_VECTOR: {
            const int32_t *v = ures_getIntVector(child, &len, &status);
            FUZZ_CHECK(got.type() == IS_ARRAY && got.size() == static_cast<uint32_t>(len));
            for (int32_t i = 0; i < len; i++) {
                FUZZ_CHECK(got[Value(i)].as_long() == v[i]);
            }
            break;
        }
        case URES_TABLE:
        case URES_ARRAY:
            FUZZ_CHECK(is_object(got));
            // Only tables and arrays have elements to descend into; the continue goes on to the
            // next step from the child, while the other types reach the break after the switch and
            // end the walk.
            current = got;
            at = child;
            continue;
        default:
            break;
        }
        break;
    }
    for (UResourceBundle *b : opened) {
        ures_close(b);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Creating the request here puts the fixed defaults in place before the first input, rather
    // than inside the first operation that needs it.
    fuzz_intl::script();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{{data, size}};
    // The order of the cases is part of the input format: byte 7 gives 2, the round trip. An empty
    // input reads as zero and runs the date operation.
    switch (in.byte() % 5) {
    case 0:
        date_op(in);
        break;
    case 1:
        message_op(in);
        break;
    case 2:
        message_round_trip_op(in);
        break;
    case 3:
        number_op(in);
        break;
    case 4:
        bundle_op(in);
        break;
    }
    // The operations hold their values in locals, so these are gone by now, even after an early
    // return, and the check for leftover blocks sees only real leaks.
    fuzz_intl::end_input();
    return 0;
}
