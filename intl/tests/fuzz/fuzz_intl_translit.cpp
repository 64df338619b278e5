// Fuzz target of Transliterator: rules and IDs from the input, with the inverse and
// transliteration of a range, each run as a script calls it and checked against ICU's own
// transliterator made from the same rules or ID. The first byte picks rules or an ID.
#include <unicode/utrans.h>

#include <algorithm>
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

// --- transliteration ------------------------------------------------------------------------

// Transliterates with the object and with ICU's own, over the same range; both must agree.
void compare_transliteration(Value &trans, UTransliterator *oracle, const std::string &subject, int32_t start,
                             int32_t end)
{
    Value got = S().call("transliterator_transliterate", {trans, Value(subject), Value(start), Value(end)});
    zend_long code = S().call("intl_get_error_code").as_long();
    icu::UnicodeString text;
    if (!fuzz_intl::utf16_of(subject, text)) {
        FUZZ_CHECK(got.type() == IS_FALSE);
        return;
    }
    const int32_t length = text.length();
    if (end < -1 || start < 0 || (end != -1 && end < start) || start > length || end > length) {
        FUZZ_CHECK(got.type() == IS_FALSE && code == U_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    int32_t limit = end == -1 ? length : end;
    int32_t text_length = length;
    std::vector<UChar> buffer(static_cast<size_t>(length) * 4 + 64);
    std::memcpy(buffer.data(), text.getBuffer(), static_cast<size_t>(length) * sizeof(UChar));
    UErrorCode status = U_ZERO_ERROR;
    int32_t capacity = static_cast<int32_t>(buffer.size());
    utrans_transUChars(oracle, buffer.data(), &text_length, capacity, start, &limit, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        buffer.assign(static_cast<size_t>(text_length) + 1, 0);
        std::memcpy(buffer.data(), text.getBuffer(), static_cast<size_t>(length) * sizeof(UChar));
        text_length = length;
        limit = end == -1 ? length : end;
        status = U_ZERO_ERROR;
        utrans_transUChars(oracle, buffer.data(), &text_length, static_cast<int32_t>(buffer.size()), start,
                           &limit, &status);
    }
    if (U_FAILURE(status)) {
        FUZZ_CHECK(got.type() == IS_FALSE);
        return;
    }
    // A range that splits a surrogate pair can leave half of it alone, which is no UTF-8.
    icu::UnicodeString result(buffer.data(), text_length);
    bool lone = false;
    for (int32_t i = 0; i < result.length(); i++) {
        UChar32 c = result.char32At(i);
        lone = lone || U_IS_SURROGATE(c);
        i += U16_LENGTH(c) - 1;
    }
    if (lone) {
        FUZZ_CHECK(got.type() == IS_FALSE && code == U_INVALID_CHAR_FOUND);
        return;
    }
    if (got.type() != IS_STRING) {
        fprintf(stderr, "transliterate [%d, %d) of %d units failed: %s\n", start, end, length,
                S().call("intl_get_error_message").as_string().c_str());
        FUZZ_CHECK(!"transliterator_transliterate failed where utrans_transUChars did not");
    }
    if (got.as_string() != fuzz_intl::utf8_of(icu::UnicodeString(buffer.data(), text_length))) {
        fprintf(stderr, "transliterate [%d, %d): \"%s\"\n", start, end, got.as_string().c_str());
        FUZZ_CHECK(!"transliterator_transliterate differs from utrans_transUChars");
    }
}

void translit_rules_op(Reader &in)
{
    uint8_t how = in.byte();
    int direction = how & 1;
    int32_t start = static_cast<int8_t>(in.byte()) % 8;
    int32_t end = static_cast<int8_t>(in.byte()) % 12;
    std::string rules = in.text(160);
    std::string subject = in.rest();

    // ICU's rule parser takes minutes and gigabytes over deeply nested segments.
    if (std::count(rules.begin(), rules.end(), '(') > 6) {
        return;
    }
    Value trans = S().call("transliterator_create_from_rules", {Value(rules), Value(direction)});
    S().take_diagnostics();
    icu::UnicodeString urules;
    if (!fuzz_intl::utf16_of(rules, urules)) {
        FUZZ_CHECK(trans.is_null());
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    UTransliterator *oracle = utrans_openU(u"RulesTransPHP", -1, static_cast<UTransDirection>(direction),
                                           urules.getBuffer(), urules.length(), &pe, &status);
    if (is_object(trans) != U_SUCCESS(status)) {
        fprintf(stderr, "rules \"%s\": %s, ICU status %d\n", rules.c_str(),
                is_object(trans) ? "made" : "refused", status);
        FUZZ_CHECK(!"transliterator_create_from_rules and utrans_openU disagree");
    }
    if (U_SUCCESS(status)) {
        compare_transliteration(trans, oracle, subject, start, end);
    }
    if (oracle) {
        utrans_close(oracle);
    }
    S().take_diagnostics();
}

void translit_id_op(Reader &in)
{
    static const char *const ids[] = {"Any-Upper",
                                      "Any-Lower",
                                      "Latin-ASCII",
                                      "Any-Latin",
                                      "NFD; [:Nonspacing Mark:] Remove; NFC",
                                      "Greek-Latin",
                                      "Any-Hex",
                                      "Hex-Any",
                                      "[a-z] Upper",
                                      "Title",
                                      "Null",
                                      "Cyrillic-Latin/BGN",
                                      "Any-Publishing",
                                      "Halfwidth-Fullwidth"};
    uint8_t how = in.byte();
    int direction = how & 1;
    bool inverse = how & 2;
    std::string id = how & 4 ? in.text(40) : std::string(ids[(how >> 3) % (sizeof ids / sizeof ids[0])]);
    int32_t start = static_cast<int8_t>(in.byte()) % 6;
    int32_t end = static_cast<int8_t>(in.byte()) % 10;
    std::string subject = in.rest();

    Value trans = S().call("transliterator_create", {Value(id), Value(direction)});
    S().take_diagnostics();
    icu::UnicodeString uid;
    if (!fuzz_intl::utf16_of(id, uid)) {
        FUZZ_CHECK(trans.is_null());
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UTransliterator *oracle = utrans_openU(
        uid.getBuffer(), uid.length(), static_cast<UTransDirection>(direction), nullptr, 0, nullptr, &status);
    if (is_object(trans) != U_SUCCESS(status)) {
        fprintf(stderr, "id \"%s\": %s, ICU status %d\n", id.c_str(), is_object(trans) ? "made" : "refused",
                status);
        FUZZ_CHECK(!"transliterator_create and utrans_openU disagree");
    }
    if (U_FAILURE(status)) {
        if (oracle) {
            utrans_close(oracle);
        }
        return;
    }
    if (inverse) {
        Value back = S().call("transliterator_create_inverse", {trans});
        S().take_diagnostics();
        status = U_ZERO_ERROR;
        UTransliterator *oracle_back = utrans_openInverse(oracle, &status);
        FUZZ_CHECK(is_object(back) == U_SUCCESS(status));
        if (U_SUCCESS(status)) {
            compare_transliteration(back, oracle_back, subject, start, end);
        }
        if (oracle_back) {
            utrans_close(oracle_back);
        }
    } else {
        compare_transliteration(trans, oracle, subject, start, end);
    }
    utrans_close(oracle);
    S().take_diagnostics();
}

} // namespace

// ICU itself loses memory on rules and IDs it refuses: the rule set built before a bad "::ID",
// the filter parsed before a bad compound ID, and the pieces of a rule it cannot parse. The
// first site also makes the transliterators the module keeps, whose release the unit tests
// follow instead.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions()
{
    return "leak:Transliterator::createFromRules\nleak:TransliteratorIDParser::\nleak:TransliteratorParser::"
           "\nleak:RuleHalf::\n";
}

// ICU is built without frame pointers: only the slow unwinder reaches the frames named above.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_intl::script();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{{data, size}};
    if (in.byte() % 2 == 0) {
        translit_rules_op(in);
    } else {
        translit_id_op(in);
    }
    fuzz_intl::end_input();
    return 0;
}
