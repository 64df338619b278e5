// normalizer_normalize and normalizer_is_normalized: a script string put into, or tested against,
// one of ICU's normalisation forms over UTF-16, reported through the global error record.
#include <unicode/unorm.h>

#include <cstdint>

#include "intl_convert.h"
#include "intl_handler.h"
#include "normalizer_handlers.h"

namespace
{

// ICU marks its mode-based normaliser as superseded but keeps it; it is the one that takes the
// form constants scripts pass, so the two calls are kept here, in one place.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
int32_t normalize(const UChar *src, int32_t len, zend_long form, UChar *dest, int32_t capacity,
                  UErrorCode *status)
{
    return unorm_normalize(src, len, static_cast<UNormalizationMode>(form), 0, dest, capacity, status);
}

UBool is_normalized(const UChar *src, int32_t len, zend_long form, UErrorCode *status)
{
    return unorm_isNormalizedWithOptions(src, len, static_cast<UNormalizationMode>(form), 0, status);
}
#pragma GCC diagnostic pop

UChar *alloc_units(int32_t units)
{
    return static_cast<UChar *>(safe_emalloc(static_cast<size_t>(units) + 1, sizeof(UChar), 0));
}

// The script's input in a new UTF-16 buffer that the caller frees; false, with the code and
// failure_msg in the global record, when it is not valid UTF-8.
bool input_to_utf16(const char *input, size_t input_len, UChar **uinput, int32_t *uinput_len,
                    const char *failure_msg)
{
    *uinput = nullptr;
    *uinput_len = 0;
    UErrorCode status = U_ZERO_ERROR;
    intl_convert_utf8_to_utf16(uinput, uinput_len, input, input_len, &status);
    if (U_FAILURE(status)) {
        intl_error_set_code(nullptr, status);
        intl_error_set_custom_msg(nullptr, failure_msg, 0);
        if (*uinput) {
            efree(*uinput);
        }
        return false;
    }
    return true;
}

} // namespace

PHP_FUNCTION(normalizer_normalize)
{
    char *input = nullptr;
    size_t input_len = 0;
    zend_long form = NORMALIZER_DEFAULT;

    intl_error_reset(nullptr);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "s|l", &input, &input_len, &form) == FAILURE) {
        intl_args_failed("normalizer_normalize: unable to parse input params");
        RETURN_FALSE;
    }
    if (form < NORMALIZER_NONE || form > NORMALIZER_FORM_KC) {
        intl_args_failed("normalizer_normalize: illegal normalization form");
        RETURN_FALSE;
    }

    UChar *uinput;
    int32_t uinput_len;
    if (!input_to_utf16(input, input_len, &uinput, &uinput_len, "Error converting input string to UTF-16")) {
        RETURN_FALSE;
    }

    int expansion = form == NORMALIZER_FORM_D || form == NORMALIZER_FORM_KD ? 3 : 1;
    // In 64 bits: three times a long text does not fit ICU's 32-bit capacity.
    int64_t wanted = static_cast<int64_t>(expansion) * uinput_len;
    int32_t capacity = wanted < INT32_MAX ? static_cast<int32_t>(wanted) : INT32_MAX - 1;
    UChar *uret = alloc_units(capacity);
    UErrorCode status = U_ZERO_ERROR;
    int32_t size_needed = normalize(uinput, uinput_len, form, uret, capacity, &status);

    // Failures are recorded with ICU's code as well as their text, so that a script reading the
    // error code does not take them for success.
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) {
        intl_error_set_code(nullptr, status);
        efree(uret);
        efree(uinput);
        RETURN_NULL();
    }
    if (size_needed > capacity) {
        efree(uret);
        uret = alloc_units(size_needed);
        capacity = size_needed;
        status = U_ZERO_ERROR;
        size_needed = normalize(uinput, uinput_len, form, uret, capacity, &status);
        if (U_FAILURE(status)) {
            intl_error_set(nullptr, status, "Error normalizing string", 0);
            efree(uret);
            efree(uinput);
            RETURN_FALSE;
        }
    }
    efree(uinput);

    status = U_ZERO_ERROR;
    zend_string *normalized = intl_convert_utf16_to_utf8(uret, size_needed, &status);
    efree(uret);
    if (!normalized || U_FAILURE(status)) {
        intl_error_set(nullptr, status, "normalizer_normalize: error converting normalized text UTF-8", 0);
        if (normalized) {
            zend_string_release(normalized);
        }
        RETURN_FALSE;
    }
    RETURN_NEW_STR(normalized);
}

PHP_FUNCTION(normalizer_is_normalized)
{
    char *input = nullptr;
    size_t input_len = 0;
    zend_long form = NORMALIZER_DEFAULT;

    intl_error_reset(nullptr);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "s|l", &input, &input_len, &form) == FAILURE) {
        intl_args_failed("normalizer_is_normalized: unable to parse input params");
        RETURN_FALSE;
    }
    if (form < NORMALIZER_FORM_D || form > NORMALIZER_FORM_KC) {
        intl_args_failed("normalizer_normalize: illegal normalization form");
        RETURN_FALSE;
    }

    UChar *uinput;
    int32_t uinput_len;
    if (!input_to_utf16(input, input_len, &uinput, &uinput_len, "Error converting string to UTF-16.")) {
        RETURN_FALSE;
    }

    UErrorCode status = U_ZERO_ERROR;
    UBool normalized = is_normalized(uinput, uinput_len, form, &status);
    efree(uinput);
    if (U_FAILURE(status)) {
        // With the code too: false alone would read as "not normalised".
        intl_error_set(nullptr, status, "Error testing if string is the given normalization form.", 0);
        RETURN_FALSE;
    }
    RETURN_BOOL(normalized);
}
