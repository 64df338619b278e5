/* Conversions and comparisons with the runtime's loose rules, the numeric-string test
 * and class-membership checks. The number grammar is written down in README.md. */
#ifndef ZEND_OPERATORS_H
#define ZEND_OPERATORS_H

#include "zend.h"

BEGIN_EXTERN_C()
zend_bool instanceof_function_ex(const zend_class_entry *instance_ce, const zend_class_entry *ce,
                                 zend_bool interfaces_only);
ZEND_API zend_bool instanceof_function(const zend_class_entry *instance_ce, const zend_class_entry *ce);

/* Returns IS_LONG or IS_DOUBLE with the value stored, or 0. allow_errors 0: the whole
 * text must be a number; 1: a numeric prefix is enough; -1: as 1 with a notice.
 * oflow_info, when given, is 1 or -1 when an integer text overflowed into a double. */
ZEND_API zend_uchar _is_numeric_string_ex(const char *str, size_t length, zend_long *lval, double *dval,
                                          int allow_errors, int *oflow_info);

ZEND_API void convert_to_long(zval *op);
ZEND_API void _convert_to_string(zval *op);
ZEND_API zend_long zval_get_long(zval *op);
ZEND_API double zval_get_double(zval *op);
ZEND_API zend_string *zval_get_string(zval *op);
zend_string *_zval_get_string_func(zval *op);
ZEND_API int zend_is_true(zval *op);
ZEND_API int zend_make_printable_zval(zval *expr, zval *expr_copy);
zend_string *zend_long_to_str(zend_long num);
zend_long zend_dval_to_lval(double d);

ZEND_API int compare_function(zval *result, zval *op1, zval *op2);
ZEND_API int zend_compare(zval *op1, zval *op2);
ZEND_API int numeric_compare_function(zval *op1, zval *op2);
int zend_compare_symbol_tables(HashTable *ht1, HashTable *ht2);
int zend_compare_arrays(zval *a1, zval *a2);
int zendi_smart_strcmp(zend_string *s1, zend_string *s2);
END_EXTERN_C()

static zend_always_inline zend_uchar is_numeric_string_ex(const char *str, size_t length, zend_long *lval,
                                                          double *dval, int allow_errors, int *oflow_info)
{
    if (*str > '9') {
        return 0;
    }
    return _is_numeric_string_ex(str, length, lval, dval, allow_errors, oflow_info);
}

static zend_always_inline zend_uchar is_numeric_string(const char *str, size_t length, zend_long *lval,
                                                       double *dval, int allow_errors)
{
    return is_numeric_string_ex(str, length, lval, dval, allow_errors, NULL);
}

#define convert_to_string(op)                                                                                \
    do {                                                                                                     \
        if (Z_TYPE_P(op) != IS_STRING) {                                                                     \
            _convert_to_string(op);                                                                          \
        }                                                                                                    \
    } while (0)
#define convert_to_cstring(op) convert_to_string(op)
#define i_zend_is_true(op) zend_is_true(op)
#define zval_is_true(op) zend_is_true(op)
#define ZEND_STRTOL(s0, s1, base) strtoll((s0), (s1), (base))
#define ZEND_STRTOUL(s0, s1, base) strtoull((s0), (s1), (base))
#define ZEND_DOUBLE_FITS_LONG(d) ((d) >= (double)ZEND_LONG_MIN && (d) < -(double)ZEND_LONG_MIN)
#define zend_isnan(a) __builtin_isnan(a)
#define zend_isinf(a) __builtin_isinf(a)
#define zend_finite(a) __builtin_isfinite(a)

#define convert_to_long_ex(zv) convert_to_long(zv)
#define convert_to_string_ex(zv) convert_to_string(zv)

#endif
