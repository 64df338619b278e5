// normalizer_normalize and normalizer_is_normalized against ICU's own normalisers and a table
// made with Python's unicodedata, with the failures ICU cannot be made to produce injected.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/normalizer2.h>

#include <string>

#include "icu_oracle.h"
#include "icu_text_fault.h"
#include "intl_test.h"

using namespace script;
using ::testing::StartsWith;

namespace
{

class Normalizing : public IntlTest
{
};

// Turns pairs of hex digits into raw bytes, so "c3a9" gives the two bytes 0xC3 0xA9. The bound i +
// 1 keeps substr on full pairs; an odd last digit would be dropped without notice.
std::string unhex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Maps the form numbers the script functions take to ICU's normalisers: 2 is NFD, 3 NFKD, 4 NFC,
// and 5 reaches the default branch, as would any other number, so callers must stay within 2 to 5.
// ICU owns the returned instances; they must not be deleted.
const icu::Normalizer2 *icu_form(int form)
{
    UErrorCode status = U_ZERO_ERROR;
    switch (form) {
    case 2:
        return icu::Normalizer2::getNFDInstance(status);
    case 3:
        return icu::Normalizer2::getNFKDInstance(status);
    case 4:
        return icu::Normalizer2::getNFCInstance(status);
    default:
        return icu::Normalizer2::getNFKCInstance(status);
    }
}

TEST_F(Normalizing, EveryFormAgreesWithIcuAndUnicodedata)
{
    // input, NFD, NFKD, NFC, NFKC (hex UTF-8, from Python's unicodedata.normalize).
    // U+0958 under NFC, U+1F82 under NFD and U+FDFA under NFKD and NFKC outgrow the first buffer.
    // clang-format off
    const char *table[][5] = {
        {"616263", "616263", "616263", "616263", "616263"},
        {"c3a9", "65cc81", "65cc81", "c3a9", "c3a9"},
        {"65cc81", "65cc81", "65cc81", "c3a9", "c3a9"},
        {"e0a598", "e0a495e0a4bc", "e0a495e0a4bc", "e0a495e0a4bc", "e0a495e0a4bc"},
        {"e1be82", "ceb1cc93cc80cd85", "ceb1cc93cc80cd85", "e1be82", "e1be82"},
        {"efb7ba", "efb7ba", "d8b5d984d98920d8a7d984d984d98720d8b9d984d98ad98720d988d8b3d984d985", "efb7ba",
            "d8b5d984d98920d8a7d984d984d98720d8b9d984d98ad98720d988d8b3d984d985"},
        {"ed959c", "e18492e185a1e186ab", "e18492e185a1e186ab", "ed959c", "ed959c"},
        {"e284ab", "41cc8a", "41cc8a", "c385", "c385"},
        {"", "", "", "", ""},
        {"e1ba9bcca3", "c5bfcca3cc87", "73cca3cc87", "e1ba9bcca3", "e1b9a9"},
    };
    // clang-format on
    for (const auto &row : table) {
        std::string input = unhex(row[0]);
        SCOPED_TRACE(row[0]);
        for (int form = 2; form <= 5; form++) {
            SCOPED_TRACE(form);
            // Column 0 holds the input, so form 2 reads column 1 (NFD) and form 5 reads column 4
            // (NFKC).
            std::string expected = unhex(row[form - 1]);
            UErrorCode status = U_ZERO_ERROR;
            // The table is held against ICU first. If the linked ICU's data disagrees with the
            // table, this line fails too, which tells that case from an error in the extension.
            EXPECT_EQ(oracle::utf8(icu_form(form)->normalize(oracle::utf16(input), status)), expected);
            EXPECT_EQ(call("normalizer_normalize", {input, form}).str(), expected);
            EXPECT_EQ(global_code(), U_ZERO_ERROR);
            EXPECT_TRUE(call("normalizer_is_normalized", {expected, form}).is_true());
            // A text counts as normalised just when normalising leaves it alone: "c3a9" is refused
            // for form 2, whose result is "65cc81", and accepted for form 4, which gives "c3a9"
            // back.
            EXPECT_EQ(call("normalizer_is_normalized", {input, form}).is_true(), input == expected);
        }
        EXPECT_EQ(call("normalizer_normalize", {input}).str(), unhex(row[3])); // NFC by default
        EXPECT_EQ(call("normalizer_normalize", {input, 1}).str(), input);      // none: unchanged
    }
    // The default form would compose this text to C3 A9. Getting it back decomposed shows that the
    // static method passes its form argument on.
    EXPECT_EQ(static_method("Normalizer", "normalize", {"e\xcc\x81", 2}).str(), "e\xcc\x81");
}

TEST_F(Normalizing, RefusesFormsOutsideEachFunctionsRange)
{
    // The two ranges differ at 1: normalizer_normalize takes it and returns the text unchanged,
    // while normalizer_is_normalized refuses it. Both refuse 0 and 6.
    struct {
        const char *fn;
        int form;
    } refused[] = {
        {"normalizer_normalize", 0},     {"normalizer_normalize", 6},     {"normalizer_is_normalized", 0},
        {"normalizer_is_normalized", 1}, {"normalizer_is_normalized", 6},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(testing::Message() << r.fn << " " << r.form);
        EXPECT_TRUE(call(r.fn, {"abc", r.form}).is_false());
        EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
        // The prefix is the same for both functions, so it does not tell which of them refused the
        // form.
        EXPECT_THAT(global_message(), StartsWith("normalizer_normalize: illegal normalization form"));
    }
}

TEST_F(Normalizing, BadUtf8AndBadArguments)
{
    // The byte 0xFF cannot occur in UTF-8, so the conversion to UTF-16 fails before any
    // normalising. Each function has its own wording for this, hence two message checks with one
    // code.
    EXPECT_TRUE(call("normalizer_normalize", {"a\xff"}).is_false());
    EXPECT_EQ(global_code(), U_INVALID_CHAR_FOUND);
    EXPECT_THAT(global_message(), StartsWith("Error converting input string to UTF-16"));
    EXPECT_TRUE(call("normalizer_is_normalized", {"a\xff"}).is_false());
    EXPECT_EQ(global_code(), U_INVALID_CHAR_FOUND);
    EXPECT_THAT(global_message(), StartsWith("Error converting string to UTF-16."));

    EXPECT_TRUE(call("normalizer_normalize", {list({})}).is_false());
    EXPECT_THAT(global_message(), StartsWith("normalizer_normalize: unable to parse input params"));
    EXPECT_TRUE(call("normalizer_is_normalized", {list({})}).is_false());
    EXPECT_THAT(global_message(), StartsWith("normalizer_is_normalized: unable to parse input params"));
    take_diagnostics();
}

TEST_F(Normalizing, IcuFailuresKeepTheirCodes)
{
    {
        // The first call fails unexpectedly: null.
        icu_text_fault_scope fault({.unorm_normalize = U_INTERNAL_PROGRAM_ERROR});
        EXPECT_TRUE(call("normalizer_normalize", {"abc"}).is_null());
        EXPECT_EQ(global_code(), U_INTERNAL_PROGRAM_ERROR);
    }
    {
        // The exactly sized second call fails.
        icu_text_fault_scope fault({.unorm_normalize = U_INTERNAL_PROGRAM_ERROR, .unorm_normalize_call = 2});
        EXPECT_TRUE(call("normalizer_normalize", {"\xe0\xa5\x98"}).is_false());
        EXPECT_EQ(global_code(), U_INTERNAL_PROGRAM_ERROR);
        EXPECT_THAT(global_message(), StartsWith("Error normalizing string"));
        EXPECT_EQ(icu_unorm_normalize_calls, 2);
    }
    {
        // A text whose form fits the first buffer takes one call.
        icu_text_fault_scope fault({.unorm_normalize = U_INTERNAL_PROGRAM_ERROR, .unorm_normalize_call = 2});
        // The same plan is armed, but the second call never comes, so the text is returned as
        // usual. The count of 1, after 2 in the block above, also shows that the counter starts
        // again with each scope.
        EXPECT_EQ(call("normalizer_normalize", {"abc"}).str(), "abc");
        EXPECT_EQ(icu_unorm_normalize_calls, 1);
    }
    {
        icu_text_fault_scope fault({.unorm_isNormalizedWithOptions = U_INTERNAL_PROGRAM_ERROR});
        EXPECT_TRUE(call("normalizer_is_normalized", {"abc"}).is_false());
        EXPECT_EQ(global_code(), U_INTERNAL_PROGRAM_ERROR);
        EXPECT_THAT(global_message(), StartsWith("Error testing if string is the given normalization form."));
    }
}

} // namespace
