// Sorting of script arrays through an ICU collator (regular, string and numeric comparison), the
// sort through precomputed sort keys, and the sort key of one string.
#include <unicode/ucol.h>

#include <cstring>
#include <unordered_map>

#include "collator_convert.h"
#include "collator_glue.h"
#include "collator_handlers.h"
#include "collator_object.h"
#include "intl_convert.h"
#include "intl_handler.h"
#include "intl_module.h"

namespace
{

constexpr zend_long kSortRegular = 0;
constexpr zend_long kSortString = 1;
constexpr zend_long kSortNumeric = 2;

constexpr size_t kKeyBufferStep = 1048576;
constexpr size_t kIndexBufferStep = 1048576;
constexpr int32_t kUtf16BufferUnits = 1024;

const char kNotInitialized[] = "Object not initialized";

// Copies the object's code to the global record and reports the missing ICU collator.
void report_not_initialized(Collator_object *co)
{
    intl_error_set_code(nullptr, co->err.code);
    intl_errors_set_custom_msg(&co->err, kNotInitialized, 0);
    zend_error(E_RECOVERABLE_ERROR, kNotInitialized);
}

// Resets the object's error and refuses, as reported above, a collator without its ICU collator.
Collator_object *fetch_initialized(zval *object)
{
    Collator_object *co = Z_INTL_COLLATOR_P(object);
    intl_error_reset(&co->err);
    if (!co->ucoll) {
        report_not_initialized(co);
        return nullptr;
    }
    return co;
}

int32_t strcoll_utf16(zval *a, zval *b)
{
    return ucol_strcoll(INTL_G(current_collator)->ucoll, COLLATOR_TEXT(Z_STR_P(a)),
                        COLLATOR_UNITS(Z_STR_P(a)), COLLATOR_TEXT(Z_STR_P(b)), COLLATOR_UNITS(Z_STR_P(b)));
}

int collator_regular_compare_function(zval *result, zval *op1, zval *op2)
{
    int rc = SUCCESS;
    zval str1, str2, num1, num2, norm1, norm2;
    zval *num1_p = nullptr;
    zval *num2_p = nullptr;
    zval *norm1_p = nullptr;
    zval *norm2_p = nullptr;
    zval *str1_p = collator_convert_object_to_string(op1, &str1);
    zval *str2_p = collator_convert_object_to_string(op2, &str2);

    if (Z_TYPE_P(str1_p) == IS_STRING && Z_TYPE_P(str2_p) == IS_STRING) {
        num1_p = collator_convert_string_to_number_if_possible(str1_p, &num1);
        if (num1_p != str1_p) {
            num2_p = collator_convert_string_to_number_if_possible(str2_p, &num2);
        }
        if (num1_p == str1_p || num2_p == str2_p) {
            Collator_object *co = INTL_G(current_collator);
            if (!co->ucoll) {
                report_not_initialized(co);
                rc = FAILURE;
            } else {
                ZVAL_LONG(result, strcoll_utf16(str1_p, str2_p));
            }
        } else {
            rc = compare_function(result, num1_p, num2_p);
        }
    } else {
        norm1_p = collator_normalize_sort_argument(str1_p, &norm1);
        norm2_p = collator_normalize_sort_argument(str2_p, &norm2);
        rc = compare_function(result, norm1_p, norm2_p);
    }

    for (zval *owned : {num1_p, num2_p, norm1_p, norm2_p, str1_p, str2_p}) {
        if (owned) {
            zval_ptr_dtor(owned);
        }
    }
    return rc;
}

int collator_icu_compare_function(zval *result, zval *op1, zval *op2)
{
    zval str1, str2;
    zval *str1_p = collator_make_printable_zval(op1, &str1);
    zval *str2_p = collator_make_printable_zval(op2, &str2);
    ZVAL_LONG(result, strcoll_utf16(str1_p, str2_p));
    zval_ptr_dtor(str1_p);
    zval_ptr_dtor(str2_p);
    return SUCCESS;
}

int collator_numeric_compare_function(zval *result, zval *op1, zval *op2)
{
    zval num1, num2;
    zval *num1_p = Z_TYPE_P(op1) == IS_STRING ? collator_convert_string_to_double(op1, &num1) : op1;
    zval *num2_p = Z_TYPE_P(op2) == IS_STRING ? collator_convert_string_to_double(op2, &num2) : op2;
    ZVAL_LONG(result, numeric_compare_function(num1_p, num2_p));
    if (num1_p != op1) {
        zval_ptr_dtor(num1_p);
    }
    if (num2_p != op2) {
        zval_ptr_dtor(num2_p);
    }
    return SUCCESS;
}

int collator_compare_func(const void *a, const void *b)
{
    const Bucket *f = static_cast<const Bucket *>(a);
    const Bucket *s = static_cast<const Bucket *>(b);
    zval result;
    zval *first = const_cast<zval *>(&f->val);
    zval *second = const_cast<zval *>(&s->val);
    ZVAL_DEREF(first);
    ZVAL_DEREF(second);
    if (INTL_G(compare_func)(&result, first, second) == FAILURE) {
        return 0;
    }
    if (Z_TYPE(result) == IS_DOUBLE) {
        return ZEND_NORMALIZE_BOOL(Z_DVAL(result));
    }
    convert_to_long(&result);
    return ZEND_NORMALIZE_BOOL(Z_LVAL(result));
}

collator_compare_func_t compare_function_for(zend_long sort_flags)
{
    switch (sort_flags) {
    case kSortNumeric:
        return collator_numeric_compare_function;
    case kSortString:
        return collator_icu_compare_function;
    case kSortRegular:
    default:
        return collator_regular_compare_function;
    }
}

// Strings held by reference are sorted as UTF-16 copies of their own, so that the script's
// variables never hold the UTF-16 form, and their references go back in at the new places.
// Each copy is a string of its own, which tells the element apart after the sort.
struct detached_references {
    std::unordered_map<zend_string *, zend_reference *> held;

    // Puts a UTF-16 copy in place of every reference to a string; false on bad UTF-8.
    bool detach(HashTable *hash, UErrorCode *status)
    {
        zval *element;
        ZEND_HASH_FOREACH_VAL(hash, element)
        {
            if (!Z_ISREF_P(element) || Z_TYPE_P(Z_REFVAL_P(element)) != IS_STRING) {
                continue;
            }
            zend_string *copy = collator_utf8_to_utf16(Z_STR_P(Z_REFVAL_P(element)), status);
            if (!copy) {
                return false;
            }
            held.emplace(copy, Z_REF_P(element));
            ZVAL_STR(element, copy);
        }
        ZEND_HASH_FOREACH_END();
        return true;
    }

    void reattach(HashTable *hash)
    {
        zval *element;
        ZEND_HASH_FOREACH_VAL(hash, element)
        {
            if (Z_TYPE_P(element) != IS_STRING) {
                continue;
            }
            auto found = held.find(Z_STR_P(element));
            if (found != held.end()) {
                zend_string_release(found->first);
                ZVAL_REF(element, found->second);
                held.erase(found);
            }
        }
        ZEND_HASH_FOREACH_END();
    }

    ~detached_references()
    {
        // Only when the sort gave up: the references the array no longer holds.
        for (auto &entry : held) {
            zval ref;
            ZVAL_REF(&ref, entry.second);
            zval_ptr_dtor(&ref);
        }
    }
};

void collator_sort_internal(int renumber, INTERNAL_FUNCTION_PARAMETERS)
{
    zval *object = nullptr;
    zval *array = nullptr;
    zend_long sort_flags = kSortRegular;

    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "Oa|l", &object, Collator_ce_ptr, &array,
                                     &sort_flags) == FAILURE) {
        intl_args_failed("collator_sort_internal: unable to parse input params");
        RETURN_FALSE;
    }
    // Every comparison needs the ICU collator; without one the string comparison would crash
    // and the regular one would count every pair as equal and still report success.
    Collator_object *co = fetch_initialized(object);
    if (!co) {
        RETURN_FALSE;
    }
    // The sort works on a copy of the array, which replaces the script's array only once it is
    // sorted and back in UTF-8: a string that is not valid UTF-8 then leaves the script's array as
    // it was rather than half converted.
    zval work;
    ZVAL_ARR(&work, zend_array_dup(Z_ARRVAL_P(array)));
    HashTable *hash = Z_ARRVAL(work);

    detached_references references;
    collator_convert_hash_from_utf8_to_utf16(hash, &co->err.code);
    if (U_SUCCESS(co->err.code)) {
        references.detach(hash, &co->err.code);
    }
    if (intl_status_failed(&co->err, "Error converting hash from UTF-8 to UTF-16")) {
        zval_ptr_dtor(&work);
        RETURN_FALSE;
    }

    // A sort started from inside a comparison (an object's string conversion) gets its own
    // collator and comparison; this one gets both back afterwards.
    Collator_object *saved_collator = INTL_G(current_collator);
    collator_compare_func_t saved_compare = INTL_G(compare_func);
    INTL_G(current_collator) = co;
    INTL_G(compare_func) = compare_function_for(sort_flags);
    zend_hash_sort(hash, collator_compare_func, renumber);
    INTL_G(current_collator) = saved_collator;
    INTL_G(compare_func) = saved_compare;
    references.reattach(hash);

    collator_convert_hash_from_utf16_to_utf8(hash, &co->err.code);
    if (intl_status_failed(&co->err, "Error converting hash from UTF-16 to UTF-8")) {
        zval_ptr_dtor(&work);
        RETURN_FALSE;
    }
    zval_ptr_dtor(array);
    ZVAL_COPY_VALUE(array, &work);
    RETURN_TRUE;
}

struct sort_key_entry {
    char *key; // an offset into the key buffer until every key is in
    zval *zstr;
};

int collator_cmp_sort_keys(const void *p1, const void *p2)
{
    return strcmp(static_cast<const sort_key_entry *>(p1)->key, static_cast<const sort_key_entry *>(p2)->key);
}

void swap_sort_keys(void *p1, void *p2)
{
    sort_key_entry t = *static_cast<sort_key_entry *>(p1);
    *static_cast<sort_key_entry *>(p1) = *static_cast<sort_key_entry *>(p2);
    *static_cast<sort_key_entry *>(p2) = t;
}

// The buffers of one sort through sort keys, all released when it ends.
struct sort_key_buffers {
    char *keys = static_cast<char *>(ecalloc(1, kKeyBufferStep));
    size_t keys_size = kKeyBufferStep;
    size_t keys_used = 0;
    sort_key_entry *index = static_cast<sort_key_entry *>(ecalloc(1, kIndexBufferStep));
    size_t index_size = kIndexBufferStep;
    UChar *utf16 = static_cast<UChar *>(ecalloc(kUtf16BufferUnits, sizeof(UChar)));
    int32_t utf16_capacity = kUtf16BufferUnits;

    ~sort_key_buffers()
    {
        efree(keys);
        efree(index);
        efree(utf16);
    }
};

} // namespace

PHP_FUNCTION(collator_sort)
{
    collator_sort_internal(1, INTERNAL_FUNCTION_PARAM_PASSTHRU);
}

PHP_FUNCTION(collator_asort)
{
    collator_sort_internal(0, INTERNAL_FUNCTION_PARAM_PASSTHRU);
}

PHP_FUNCTION(collator_sort_with_sort_keys)
{
    zval *object = nullptr;
    zval *array = nullptr;

    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "Oa", &object, Collator_ce_ptr, &array) ==
        FAILURE) {
        intl_args_failed("collator_sort_with_sort_keys: unable to parse input params");
        RETURN_FALSE;
    }
    Collator_object *co = fetch_initialized(object);
    if (!co) {
        RETURN_FALSE;
    }
    HashTable *hash = Z_ARRVAL_P(array);
    uint32_t count = zend_hash_num_elements(hash);
    if (count == 0) {
        RETURN_TRUE;
    }

    sort_key_buffers buf;
    uint32_t entries = 0;
    zval *element;
    ZEND_HASH_FOREACH_VAL(hash, element)
    {
        int32_t units = 0;
        const zval *value = element;
        ZVAL_DEREF(value);
        if (Z_TYPE_P(value) == IS_STRING) {
            units = buf.utf16_capacity;
            intl_convert_utf8_to_utf16(&buf.utf16, &units, Z_STRVAL_P(value), Z_STRLEN_P(value),
                                       &co->err.code);
            if (U_FAILURE(co->err.code)) {
                intl_error_set_code(nullptr, co->err.code);
                intl_errors_set_custom_msg(&co->err, "Sort with sort keys failed", 0);
                RETURN_FALSE;
            }
        } else {
            buf.utf16[0] = 0;
        }
        if (units + 1 > buf.utf16_capacity) {
            buf.utf16_capacity = units + 1;
        }

        size_t space = buf.keys_size - buf.keys_used;
        int32_t key_len = ucol_getSortKey(co->ucoll, buf.utf16, units,
                                          reinterpret_cast<uint8_t *>(buf.keys + buf.keys_used),
                                          static_cast<int32_t>(space));
        if (static_cast<size_t>(key_len) > space) {
            size_t grow =
                static_cast<size_t>(key_len) > kKeyBufferStep ? static_cast<size_t>(key_len) : kKeyBufferStep;
            buf.keys = static_cast<char *>(erealloc(buf.keys, buf.keys_size + grow));
            buf.keys_size += grow;
            space = buf.keys_size - buf.keys_used;
            key_len = ucol_getSortKey(co->ucoll, buf.utf16, units,
                                      reinterpret_cast<uint8_t *>(buf.keys + buf.keys_used),
                                      static_cast<int32_t>(space));
        }

        if ((entries + 1) * sizeof(sort_key_entry) > buf.index_size) {
            buf.index = static_cast<sort_key_entry *>(erealloc(buf.index, buf.index_size + kIndexBufferStep));
            buf.index_size += kIndexBufferStep;
        }
        buf.index[entries].key = reinterpret_cast<char *>(buf.keys_used);
        buf.index[entries].zstr = element;
        buf.keys_used += static_cast<size_t>(key_len);
        entries++;
    }
    ZEND_HASH_FOREACH_END();

    for (uint32_t i = 0; i < entries; i++) {
        buf.index[i].key = buf.keys + reinterpret_cast<size_t>(buf.index[i].key);
    }
    zend_qsort(buf.index, entries, sizeof(sort_key_entry), collator_cmp_sort_keys, swap_sort_keys);

    zval sorted;
    array_init_size(&sorted, entries);
    for (uint32_t i = 0; i < entries; i++) {
        Z_TRY_ADDREF_P(buf.index[i].zstr);
        zend_hash_next_index_insert(Z_ARRVAL(sorted), buf.index[i].zstr);
    }
    // The array (the script's own, by reference) now holds the sorted list.
    zval_ptr_dtor(array);
    ZVAL_COPY_VALUE(array, &sorted);
    RETURN_TRUE;
}

PHP_FUNCTION(collator_get_sort_key)
{
    zval *object = nullptr;
    char *str = nullptr;
    size_t str_len = 0;

    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "Os", &object, Collator_ce_ptr, &str,
                                     &str_len) == FAILURE) {
        intl_args_failed("collator_get_sort_key: unable to parse input params");
        RETURN_FALSE;
    }
    Collator_object *co = fetch_initialized(object);
    if (!co) {
        RETURN_FALSE;
    }

    UChar *ustr = nullptr;
    int32_t ustr_len = 0;
    intl_convert_utf8_to_utf16(&ustr, &ustr_len, str, str_len, &co->err.code);
    if (U_FAILURE(co->err.code)) {
        intl_error_set_code(nullptr, co->err.code);
        intl_errors_set_custom_msg(&co->err, "Error converting first argument to UTF-16", 0);
        if (ustr) {
            efree(ustr);
        }
        RETURN_FALSE;
    }

    int32_t key_len = ucol_getSortKey(co->ucoll, ustr, ustr_len, nullptr, 0);
    if (key_len == 0) {
        efree(ustr);
        RETURN_FALSE;
    }
    zend_string *key = zend_string_alloc(static_cast<size_t>(key_len), 0);
    key_len = ucol_getSortKey(co->ucoll, ustr, ustr_len, reinterpret_cast<uint8_t *>(ZSTR_VAL(key)), key_len);
    efree(ustr);
    if (key_len == 0) {
        zend_string_release(key);
        RETURN_FALSE;
    }
    // The key's own terminating zero byte is not part of the string.
    ZSTR_LEN(key) = static_cast<size_t>(key_len - 1);
    RETURN_NEW_STR(key);
}
