// UTF-8 to UTF-16 and back for every text that crosses between a script and ICU.
#include "intl_convert.h"

#include <unicode/ustring.h>

#include <climits>

void intl_convert_utf8_to_utf16(UChar **target, int32_t *target_len, const char *src, size_t src_len,
                                UErrorCode *status)
{
    if (U_FAILURE(*status)) {
        return;
    }
    // ICU counts in int32_t: a longer text would be cut short without a word.
    if (src_len > INT32_MAX) {
        *status = U_INDEX_OUTOFBOUNDS_ERROR;
        return;
    }
    UChar *dst = *target;
    int32_t capacity = dst ? *target_len : 0;
    int32_t needed = 0;
    UErrorCode local = U_ZERO_ERROR;
    u_strFromUTF8(dst, capacity, &needed, src, static_cast<int32_t>(src_len), &local);
    if (local == U_ZERO_ERROR) {
        *target_len = needed;
        return;
    }
    if (local != U_BUFFER_OVERFLOW_ERROR && local != U_STRING_NOT_TERMINATED_WARNING) {
        *status = local;
        return;
    }
    // The text did not fit with its terminator: convert again into an exact buffer.
    UChar *fresh = static_cast<UChar *>(safe_emalloc(static_cast<size_t>(needed) + 1, sizeof(UChar), 0));
    local = U_ZERO_ERROR;
    u_strFromUTF8(fresh, needed + 1, &needed, src, static_cast<int32_t>(src_len), &local);
    if (U_FAILURE(local)) {
        efree(fresh);
        *status = local;
        return;
    }
    if (dst) {
        efree(dst);
    }
    *target = fresh;
    *target_len = needed;
}

zend_string *intl_convert_utf16_to_utf8(const UChar *src, int32_t src_len, UErrorCode *status)
{
    if (U_FAILURE(*status)) {
        return nullptr;
    }
    int32_t needed = 0;
    UErrorCode local = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &needed, src, src_len, &local);
    if (local != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(local)) {
        *status = local;
        return nullptr;
    }
    zend_string *dst = zend_string_alloc(static_cast<size_t>(needed), 0);
    local = U_ZERO_ERROR;
    // The engine string keeps its own terminator byte, so ICU's not-terminated warning is fine.
    u_strToUTF8(ZSTR_VAL(dst), needed, nullptr, src, src_len, &local);
    if (U_FAILURE(local)) {
        zend_string_free(dst);
        *status = local;
        return nullptr;
    }
    ZSTR_VAL(dst)[needed] = '\0';
    return dst;
}

int intl_charFromString(const icu::UnicodeString &from, zend_string **res, UErrorCode *status)
{
    if (U_FAILURE(*status)) {
        return -1;
    }
    if (from.isBogus()) {
        *status = U_ILLEGAL_ARGUMENT_ERROR;
        return -1;
    }
    *res = intl_convert_utf16_to_utf8(from.getBuffer(), from.length(), status);
    return *res ? 0 : -1;
}
