// Conversions and loose comparison of values, the numeric-string test and class
// membership. Number syntax comes from the shared scanner in zend_strtod.cpp.
#include "php.h"

#include <cmath>

// Reduces values of different types to longs, doubles, strings or truth values, and orders pairs
// of them. Numeric text passes through _is_numeric_string_ex, which takes its extent from
// zend_scan_number, tries it as a long and falls back to zend_number_text_to_double; the getters
// and comparisons build on that answer. zend_compare is a ladder in which earlier type pairs are
// settled before later ones, and it recurses for array elements and for objects cast to the other
// side's type. The getters leave their operand's value in place, while the convert functions
// overwrite it.
const char *zend_scan_number(const char *p, const char *end, bool *is_integer);
double zend_number_text_to_double(const char *start, const char *stop);

namespace
{

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int normalize(double d)
{
    return d > 0 ? 1 : (d < 0 ? -1 : 0);
}

int compare_longs(zend_long a, zend_long b)
{
    return a > b ? 1 : (a < b ? -1 : 0);
}

int compare_doubles(double a, double b)
{
    return a == b ? 0 : (a < b ? -1 : 1);
}

int hash_zval_compare(const void *a, const void *b)
{
    return zend_compare(static_cast<zval *>(const_cast<void *>(a)),
                        static_cast<zval *>(const_cast<void *>(b)));
}

zend_string *double_to_string(double d)
{
    char buf[ZEND_DOUBLE_MAX_LENGTH];
    zend_gcvt(d, static_cast<int>(EG(precision)), '.', 'E', buf);
    return zend_string_init(buf, strlen(buf), 0);
}

} // namespace

extern "C" {

zend_bool instanceof_function_ex(const zend_class_entry *instance_ce, const zend_class_entry *ce,
                                 zend_bool interfaces_only)
{
    for (const zend_class_entry *c = instance_ce; c; c = c->parent) {
        if (!interfaces_only && c == ce) {
            return 1;
        }
        for (uint32_t i = 0; i < c->num_interfaces; i++) {
            if (c->interfaces[i] == ce || instanceof_function_ex(c->interfaces[i], ce, 0)) {
                return 1;
            }
        }
    }
    return 0;
}

ZEND_API zend_bool instanceof_function(const zend_class_entry *instance_ce, const zend_class_entry *ce)
{
    return instanceof_function_ex(instance_ce, ce, 0);
}

ZEND_API zend_uchar _is_numeric_string_ex(const char *str, size_t length, zend_long *lval, double *dval,
                                          int allow_errors, int *oflow_info)
{
    if (oflow_info) {
        *oflow_info = 0;
    }
    const char *end = str + length;
    const char *p = str;
    while (p < end && is_space(*p)) {
        p++;
    }
    bool is_integer = false;
    const char *stop = zend_scan_number(p, end, &is_integer);
    if (stop == p) {
        return 0;
    }
    if (stop != end) {
        if (!allow_errors) {
            return 0;
        }
        if (allow_errors == -1) {
            zend_error(E_NOTICE, "A non well formed numeric value encountered");
        }
    }
    if (is_integer) {
        const char *d = p;
        bool negative = *d == '-';
        if (*d == '-' || *d == '+') {
            d++;
        }
        zend_ulong magnitude = 0;
        bool overflow = false;
        for (; d < stop; d++) {
            zend_ulong digit = static_cast<zend_ulong>(*d - '0');
            if (magnitude > (ZEND_ULONG_MAX - digit) / 10) {
                overflow = true;
                break;
            }
            magnitude = magnitude * 10 + digit;
        }
        zend_ulong limit =
            negative ? static_cast<zend_ulong>(ZEND_LONG_MAX) + 1 : static_cast<zend_ulong>(ZEND_LONG_MAX);
        if (!overflow && magnitude <= limit) {
            if (lval) {
                *lval = negative ? static_cast<zend_long>(static_cast<zend_ulong>(0) - magnitude)
                                 : static_cast<zend_long>(magnitude);
            }
            return IS_LONG;
        }
        if (oflow_info) {
            *oflow_info = negative ? -1 : 1;
        }
    }
    if (dval) {
        *dval = zend_number_text_to_double(p, stop);
    }
    return IS_DOUBLE;
}

zend_long zend_dval_to_lval(double d)
{
    if (!std::isfinite(d) || !ZEND_DOUBLE_FITS_LONG(d)) {
        return 0;
    }
    return static_cast<zend_long>(d);
}

ZEND_API zend_long zval_get_long(zval *op)
{
    switch (Z_TYPE_P(op)) {
    case IS_TRUE:
        return 1;
    case IS_LONG:
        return Z_LVAL_P(op);
    case IS_DOUBLE:
        return zend_dval_to_lval(Z_DVAL_P(op));
    case IS_STRING: {
        zend_long l = 0;
        double d = 0;
        zend_uchar type = _is_numeric_string_ex(Z_STRVAL_P(op), Z_STRLEN_P(op), &l, &d, 1, nullptr);
        return type == IS_DOUBLE ? zend_dval_to_lval(d) : (type == IS_LONG ? l : 0);
    }
    case IS_ARRAY:
        return zend_hash_num_elements(Z_ARRVAL_P(op)) ? 1 : 0;
    case IS_OBJECT:
        return 1;
    case IS_RESOURCE:
        return Z_RES_HANDLE_P(op);
    case IS_REFERENCE:
        return zval_get_long(Z_REFVAL_P(op));
    default:
        return 0;
    }
}

ZEND_API double zval_get_double(zval *op)
{
    switch (Z_TYPE_P(op)) {
    case IS_TRUE:
        return 1.0;
    case IS_LONG:
        return static_cast<double>(Z_LVAL_P(op));
    case IS_DOUBLE:
        return Z_DVAL_P(op);
    case IS_STRING: {
        zend_long l = 0;
        double d = 0;
        zend_uchar type = _is_numeric_string_ex(Z_STRVAL_P(op), Z_STRLEN_P(op), &l, &d, 1, nullptr);
        return type == IS_DOUBLE ? d : (type == IS_LONG ? static_cast<double>(l) : 0.0);
    }
    case IS_ARRAY:
        return zend_hash_num_elements(Z_ARRVAL_P(op)) ? 1.0 : 0.0;
    case IS_OBJECT:
        return 1.0;
    case IS_RESOURCE:
        return static_cast<double>(Z_RES_HANDLE_P(op));
    case IS_REFERENCE:
        return zval_get_double(Z_REFVAL_P(op));
    default:
        return 0.0;
    }
}

zend_string *zend_long_to_str(zend_long num)
{
    char buf[32];
    int len = snprintf(buf, sizeof buf, ZEND_LONG_FMT, num);
    return zend_string_init(buf, static_cast<size_t>(len), 0);
}

zend_string *_zval_get_string_func(zval *op)
{
    switch (Z_TYPE_P(op)) {
    case IS_TRUE:
        return ZSTR_CHAR('1');
    case IS_LONG:
        return zend_long_to_str(Z_LVAL_P(op));
    case IS_DOUBLE:
        return double_to_string(Z_DVAL_P(op));
    case IS_STRING:
        return zend_string_copy(Z_STR_P(op));
    case IS_ARRAY:
        zend_error(E_NOTICE, "Array to string conversion");
        return zend_string_init("Array", 5, 0);
    case IS_RESOURCE: {
        char buf[48];
        int len = snprintf(buf, sizeof buf, "Resource id #%d", Z_RES_HANDLE_P(op));
        return zend_string_init(buf, static_cast<size_t>(len), 0);
    }
    case IS_OBJECT: {
        zval tmp{};
        if (Z_OBJ_HT_P(op)->cast_object && Z_OBJ_HT_P(op)->cast_object(op, &tmp, IS_STRING) == SUCCESS) {
            return Z_STR(tmp);
        }
        if (!EG(exception)) {
            zend_throw_error(nullptr, "Object of class %s could not be converted to string",
                             ZSTR_VAL(Z_OBJCE_P(op)->name));
        }
        return ZSTR_EMPTY_ALLOC();
    }
    case IS_REFERENCE:
        return _zval_get_string_func(Z_REFVAL_P(op));
    default:
        return ZSTR_EMPTY_ALLOC();
    }
}

ZEND_API zend_string *zval_get_string(zval *op)
{
    return _zval_get_string_func(op);
}

ZEND_API int zend_is_true(zval *op)
{
    switch (Z_TYPE_P(op)) {
    case IS_TRUE:
        return 1;
    case IS_LONG:
        return Z_LVAL_P(op) != 0;
    case IS_DOUBLE:
        return Z_DVAL_P(op) != 0;
    case IS_STRING:
        return !(Z_STRLEN_P(op) == 0 || (Z_STRLEN_P(op) == 1 && Z_STRVAL_P(op)[0] == '0'));
    case IS_ARRAY:
        return zend_hash_num_elements(Z_ARRVAL_P(op)) != 0;
    case IS_OBJECT: {
        zval tmp{};
        if (Z_OBJ_HT_P(op)->cast_object && Z_OBJ_HT_P(op)->cast_object(op, &tmp, _IS_BOOL) == SUCCESS) {
            return Z_TYPE(tmp) == IS_TRUE;
        }
        return 1;
    }
    case IS_RESOURCE:
        return Z_RES_HANDLE_P(op) != 0;
    case IS_REFERENCE:
        return zend_is_true(Z_REFVAL_P(op));
    default:
        return 0;
    }
}

ZEND_API void convert_to_long(zval *op)
{
    if (Z_TYPE_P(op) == IS_LONG) {
        return;
    }
    zend_long l = zval_get_long(op);
    zval_ptr_dtor(op);
    ZVAL_LONG(op, l);
}

ZEND_API void _convert_to_string(zval *op)
{
    if (Z_TYPE_P(op) == IS_STRING) {
        return;
    }
    zend_string *s = zval_get_string(op);
    zval_ptr_dtor(op);
    ZVAL_STR(op, s);
}

ZEND_API int zend_make_printable_zval(zval *expr, zval *expr_copy)
{
    if (Z_TYPE_P(expr) == IS_STRING) {
        return 0;
    }
    ZVAL_STR(expr_copy, zval_get_string(expr));
    return 1;
}

int zendi_smart_strcmp(zend_string *s1, zend_string *s2)
{
    zend_long l1 = 0, l2 = 0;
    double d1 = 0, d2 = 0;
    int oflow1 = 0, oflow2 = 0;
    zend_uchar t1 = is_numeric_string_ex(ZSTR_VAL(s1), ZSTR_LEN(s1), &l1, &d1, 0, &oflow1);
    zend_uchar t2 = t1 ? is_numeric_string_ex(ZSTR_VAL(s2), ZSTR_LEN(s2), &l2, &d2, 0, &oflow2) : 0;
    if (t1 && t2) {
        if (t1 == IS_LONG && t2 == IS_LONG) {
            return compare_longs(l1, l2);
        }
        if (t1 == IS_LONG) {
            d1 = static_cast<double>(l1);
        }
        if (t2 == IS_LONG) {
            d2 = static_cast<double>(l2);
        }
        return compare_doubles(d1, d2);
    }
    return ZEND_NORMALIZE_BOOL(zend_binary_strcmp(ZSTR_VAL(s1), ZSTR_LEN(s1), ZSTR_VAL(s2), ZSTR_LEN(s2)));
}

int zend_compare_symbol_tables(HashTable *ht1, HashTable *ht2)
{
    return ht1 == ht2 ? 0 : zend_hash_compare(ht1, ht2, hash_zval_compare, 0);
}

int zend_compare_arrays(zval *a1, zval *a2)
{
    return zend_compare_symbol_tables(Z_ARRVAL_P(a1), Z_ARRVAL_P(a2));
}

// Loose comparison: -1, 0 or 1 (1 also for "not comparable").
ZEND_API int zend_compare(zval *op1, zval *op2)
{
    ZVAL_DEREF(op1);
    ZVAL_DEREF(op2);
    int t1 = Z_TYPE_P(op1) == IS_UNDEF ? IS_NULL : Z_TYPE_P(op1);
    int t2 = Z_TYPE_P(op2) == IS_UNDEF ? IS_NULL : Z_TYPE_P(op2);
    if (t1 == IS_LONG && t2 == IS_LONG) {
        return compare_longs(Z_LVAL_P(op1), Z_LVAL_P(op2));
    }
    if ((t1 == IS_LONG || t1 == IS_DOUBLE) && (t2 == IS_LONG || t2 == IS_DOUBLE)) {
        return compare_doubles(zval_get_double(op1), zval_get_double(op2));
    }
    if (t1 == IS_STRING && t2 == IS_STRING) {
        return Z_STR_P(op1) == Z_STR_P(op2) ? 0 : zendi_smart_strcmp(Z_STR_P(op1), Z_STR_P(op2));
    }
    if (t1 == IS_ARRAY && t2 == IS_ARRAY) {
        return zend_compare_arrays(op1, op2);
    }
    if (t1 == IS_OBJECT && t2 == IS_OBJECT) {
        if (Z_OBJ_P(op1) == Z_OBJ_P(op2)) {
            return 0;
        }
        if (Z_OBJ_HT_P(op1)->compare_objects == Z_OBJ_HT_P(op2)->compare_objects &&
            Z_OBJ_HT_P(op1)->compare_objects) {
            return Z_OBJ_HT_P(op1)->compare_objects(op1, op2);
        }
        return 1;
    }
    if (t1 == IS_NULL || t1 == IS_FALSE || t1 == IS_TRUE || t2 == IS_NULL || t2 == IS_FALSE ||
        t2 == IS_TRUE) {
        if (t1 == IS_NULL && t2 == IS_STRING) {
            return Z_STRLEN_P(op2) == 0 ? 0 : -1;
        }
        if (t2 == IS_NULL && t1 == IS_STRING) {
            return Z_STRLEN_P(op1) == 0 ? 0 : 1;
        }
        if (t1 == IS_NULL && t2 == IS_OBJECT) {
            return -1;
        }
        if (t2 == IS_NULL && t1 == IS_OBJECT) {
            return 1;
        }
        return zend_is_true(op1) - zend_is_true(op2);
    }
    if (t1 == IS_STRING && (t2 == IS_LONG || t2 == IS_DOUBLE)) {
        return -zend_compare(op2, op1);
    }
    if ((t1 == IS_LONG || t1 == IS_DOUBLE) && t2 == IS_STRING) {
        zend_long l = 0;
        double d = 0;
        zend_uchar type = _is_numeric_string_ex(Z_STRVAL_P(op2), Z_STRLEN_P(op2), &l, &d, 1, nullptr);
        if (type == IS_LONG && t1 == IS_LONG) {
            return compare_longs(Z_LVAL_P(op1), l);
        }
        return compare_doubles(zval_get_double(op1), type == IS_LONG ? static_cast<double>(l) : d);
    }
    if (t1 == IS_ARRAY) {
        return 1;
    }
    if (t2 == IS_ARRAY) {
        return -1;
    }
    if (t1 == IS_OBJECT || t2 == IS_OBJECT) {
        zval *obj = t1 == IS_OBJECT ? op1 : op2;
        zval *other = t1 == IS_OBJECT ? op2 : op1;
        zval tmp{};
        if (Z_OBJ_HT_P(obj)->cast_object &&
            Z_OBJ_HT_P(obj)->cast_object(obj, &tmp, Z_TYPE_P(other)) == SUCCESS) {
            int result = t1 == IS_OBJECT ? zend_compare(&tmp, other) : zend_compare(other, &tmp);
            zval_ptr_dtor(&tmp);
            return result;
        }
        return t1 == IS_OBJECT ? 1 : -1;
    }
    return normalize(zval_get_double(op1) - zval_get_double(op2));
}

ZEND_API int compare_function(zval *result, zval *op1, zval *op2)
{
    ZVAL_LONG(result, zend_compare(op1, op2));
    return SUCCESS;
}

ZEND_API int numeric_compare_function(zval *op1, zval *op2)
{
    return compare_doubles(zval_get_double(op1), zval_get_double(op2));
}

} // extern "C"
