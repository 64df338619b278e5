// Conversions of script values for the collator's sorting: whole arrays between UTF-8 and UTF-16
// in place, single values to UTF-16 or back, objects to strings, and UTF-16 strings to numbers.
#include "collator_convert.h"

#include <cstring>

#include "intl_convert.h"

namespace
{

zval *same(zval *arg)
{
    Z_TRY_ADDREF_P(arg);
    return arg;
}

// Replaces every string element in place; stops at the first failure, leaving that element and
// the later ones as they were.
template <typename Convert> void convert_hash(HashTable *hash, UErrorCode *status, Convert convert)
{
    zval *element;
    ZEND_HASH_FOREACH_VAL(hash, element)
    {
        if (Z_TYPE_P(element) != IS_STRING) {
            continue;
        }
        zend_string *converted = convert(Z_STR_P(element), status);
        if (U_FAILURE(*status)) {
            return;
        }
        zval_ptr_dtor(element);
        ZVAL_STR(element, converted);
    }
    ZEND_HASH_FOREACH_END();
}

zend_string *utf16_to_utf8(zend_string *text, UErrorCode *status)
{
    return intl_convert_utf16_to_utf8(COLLATOR_TEXT(text), COLLATOR_UNITS(text), status);
}

} // namespace

zend_string *collator_utf8_to_utf16(zend_string *text, UErrorCode *status)
{
    UChar *buffer = nullptr;
    int32_t units = 0;
    intl_convert_utf8_to_utf16(&buffer, &units, ZSTR_VAL(text), ZSTR_LEN(text), status);
    if (U_FAILURE(*status)) {
        if (buffer) {
            efree(buffer);
        }
        return nullptr;
    }
    zend_string *converted = collator_utf16_string(buffer, units);
    efree(buffer);
    return converted;
}

zend_string *collator_utf16_string(const UChar *text, int32_t units)
{
    size_t bytes = static_cast<size_t>(units) * sizeof(UChar);
    // One byte more than the length: with the engine's own terminator that makes a zero unit.
    zend_string *str = zend_string_alloc(bytes + 1, 0);
    if (bytes) {
        memcpy(ZSTR_VAL(str), text, bytes);
    }
    ZSTR_VAL(str)[bytes] = 0;
    ZSTR_VAL(str)[bytes + 1] = 0;
    ZSTR_LEN(str) = bytes;
    return str;
}

void collator_convert_hash_from_utf8_to_utf16(HashTable *hash, UErrorCode *status)
{
    convert_hash(hash, status, collator_utf8_to_utf16);
}

void collator_convert_hash_from_utf16_to_utf8(HashTable *hash, UErrorCode *status)
{
    convert_hash(hash, status, utf16_to_utf8);
}

zval *collator_convert_zstr_utf8_to_utf16(zval *utf8_zval, zval *rv)
{
    UErrorCode status = U_ZERO_ERROR;
    zend_string *converted = collator_utf8_to_utf16(Z_STR_P(utf8_zval), &status);
    if (U_FAILURE(status)) {
        zend_error(E_WARNING, "Error casting object to string in collator_convert_zstr_utf8_to_utf16()");
        converted = collator_utf16_string(nullptr, 0);
    }
    ZVAL_STR(rv, converted);
    return rv;
}

zval *collator_convert_zstr_utf16_to_utf8(zval *utf16_zval, zval *rv)
{
    UErrorCode status = U_ZERO_ERROR;
    zend_string *converted = utf16_to_utf8(Z_STR_P(utf16_zval), &status);
    if (U_FAILURE(status) || !converted) {
        zend_error(E_WARNING, "Error converting utf16 to utf8 in collator_convert_zval_utf16_to_utf8()");
        if (converted) {
            zend_string_release(converted);
        }
        converted = ZSTR_EMPTY_ALLOC();
    }
    ZVAL_STR(rv, converted);
    return rv;
}

zval *collator_convert_object_to_string(zval *obj, zval *rv)
{
    if (Z_TYPE_P(obj) != IS_OBJECT) {
        return same(obj);
    }

    zval text;
    ZVAL_UNDEF(&text);
    if (Z_OBJ_HT_P(obj)->get) {
        zval got;
        zval *value = Z_OBJ_HT_P(obj)->get(obj, &got);
        if (Z_TYPE_P(value) == IS_OBJECT) {
            zval_ptr_dtor(value);
            return same(obj);
        }
        ZVAL_COPY_VALUE(&text, value);
        if (value != &got) {
            Z_TRY_ADDREF(text);
        }
        convert_to_string(&text);
    } else if (Z_OBJ_HT_P(obj)->cast_object) {
        if (Z_OBJ_HT_P(obj)->cast_object(obj, &text, IS_STRING) == FAILURE) {
            zval_ptr_dtor(&text);
            return same(obj);
        }
    } else {
        return same(obj);
    }

    UErrorCode status = U_ZERO_ERROR;
    zend_string *converted = collator_utf8_to_utf16(Z_STR(text), &status);
    if (U_FAILURE(status)) {
        zend_error(E_WARNING, "Error casting object to string in collator_convert_object_to_string()");
        converted = collator_utf16_string(nullptr, 0);
    }
    zval_ptr_dtor(&text);
    ZVAL_STR(rv, converted);
    return rv;
}

zval *collator_make_printable_zval(zval *arg, zval *rv)
{
    if (Z_TYPE_P(arg) == IS_STRING) {
        return same(arg);
    }
    zval printable;
    int use_copy = zend_make_printable_zval(arg, &printable);
    if (!use_copy) {
        ZVAL_COPY(&printable, arg);
    }
    collator_convert_zstr_utf8_to_utf16(&printable, rv);
    zval_ptr_dtor(&printable);
    return rv;
}

zval *collator_normalize_sort_argument(zval *arg, zval *rv)
{
    if (Z_TYPE_P(arg) != IS_STRING) {
        return same(arg);
    }
    zval *number = collator_convert_string_to_number_if_possible(arg, rv);
    if (number != arg) {
        return number;
    }
    zval_ptr_dtor(number);
    return collator_convert_zstr_utf16_to_utf8(arg, rv);
}

zval *collator_convert_string_to_number_if_possible(zval *str, zval *rv)
{
    if (Z_TYPE_P(str) != IS_STRING) {
        return same(str);
    }
    zend_long lval = 0;
    double dval = 0;
    switch (collator_is_numeric(COLLATOR_TEXT(Z_STR_P(str)), COLLATOR_UNITS(Z_STR_P(str)), &lval, &dval, 1)) {
    case COLLATOR_IS_INTEGER:
        ZVAL_LONG(rv, lval);
        return rv;
    case COLLATOR_IS_DOUBLE:
        ZVAL_DOUBLE(rv, dval);
        return rv;
    default:
        return same(str);
    }
}

zval *collator_convert_string_to_number(zval *str, zval *rv)
{
    zval *number = collator_convert_string_to_number_if_possible(str, rv);
    if (number == str) {
        zval_ptr_dtor(number);
        ZVAL_LONG(rv, 0);
        return rv;
    }
    return number;
}

zval *collator_convert_string_to_double(zval *str, zval *rv)
{
    zval *number = collator_convert_string_to_number(str, rv);
    if (Z_TYPE_P(number) == IS_LONG) {
        ZVAL_DOUBLE(number, static_cast<double>(Z_LVAL_P(number)));
    }
    return number;
}
