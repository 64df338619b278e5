/* Growable output strings: a counted string and its allocated size; appends write in
 * place and grow the buffer with smart_str_erealloc when the new length reaches it. */
#ifndef ZEND_SMART_STR_H
#define ZEND_SMART_STR_H

#include "zend_string.h"

typedef struct {
    zend_string *s;
    size_t a;
} smart_str;

BEGIN_EXTERN_C()
ZEND_API void smart_str_erealloc(smart_str *str, size_t len);
ZEND_API void smart_str_realloc(smart_str *str, size_t len);
ZEND_API void smart_str_append_long(smart_str *dest, zend_long num);
/* The double as zend_gcvt writes it under precision (exponent 'E'); zero_frac adds ".0"
 * to a finite text without '.', 'E' or letters. */
ZEND_API void smart_str_append_double(smart_str *dest, double num, int precision, zend_bool zero_frac);
END_EXTERN_C()

static zend_always_inline size_t smart_str_alloc(smart_str *str, size_t len, zend_bool persistent)
{
    if (!str->s) {
        goto do_smart_str_realloc;
    } else {
        len += ZSTR_LEN(str->s);
        if (UNEXPECTED(len >= str->a)) {
        do_smart_str_realloc:
            if (persistent) {
                smart_str_realloc(str, len);
            } else {
                smart_str_erealloc(str, len);
            }
        }
    }
    return len;
}

static zend_always_inline char *smart_str_extend(smart_str *dest, size_t len)
{
    size_t new_len = smart_str_alloc(dest, len, 0);
    char *ret = ZSTR_VAL(dest->s) + ZSTR_LEN(dest->s);
    ZSTR_LEN(dest->s) = new_len;
    return ret;
}

static zend_always_inline void smart_str_free(smart_str *str)
{
    if (str->s) {
        zend_string_release(str->s);
        str->s = NULL;
    }
    str->a = 0;
}

static zend_always_inline void smart_str_0(smart_str *str)
{
    if (str->s) {
        ZSTR_VAL(str->s)[ZSTR_LEN(str->s)] = '\0';
    }
}

static zend_always_inline size_t smart_str_get_len(smart_str *str)
{
    return str->s ? ZSTR_LEN(str->s) : 0;
}

static zend_always_inline zend_string *smart_str_extract(smart_str *str)
{
    zend_string *res;
    if (str->s) {
        smart_str_0(str);
        res = str->s;
        str->s = NULL;
    } else {
        res = zend_string_init("", 0, 0);
    }
    str->a = 0;
    return res;
}

static zend_always_inline void smart_str_appendc_ex(smart_str *dest, char ch, zend_bool persistent)
{
    size_t new_len = smart_str_alloc(dest, 1, persistent);
    ZSTR_VAL(dest->s)[new_len - 1] = ch;
    ZSTR_LEN(dest->s) = new_len;
}

static zend_always_inline void smart_str_appendl_ex(smart_str *dest, const char *str, size_t len,
                                                    zend_bool persistent)
{
    size_t new_len = smart_str_alloc(dest, len, persistent);
    memcpy(ZSTR_VAL(dest->s) + ZSTR_LEN(dest->s), str, len);
    ZSTR_LEN(dest->s) = new_len;
}

static zend_always_inline void smart_str_append_ex(smart_str *dest, const zend_string *src,
                                                   zend_bool persistent)
{
    smart_str_appendl_ex(dest, ZSTR_VAL(src), ZSTR_LEN(src), persistent);
}

#define smart_str_appendc(dest, c) smart_str_appendc_ex((dest), (c), 0)
#define smart_str_appendl(dest, src, len) smart_str_appendl_ex((dest), (src), (len), 0)
#define smart_str_append(dest, src) smart_str_append_ex((dest), (src), 0)
#define smart_str_appends_ex(dest, src, what) smart_str_appendl_ex((dest), (src), strlen(src), (what))
#define smart_str_appends(dest, src) smart_str_appendl((dest), (src), strlen(src))
#define smart_str_sets(dest, src) smart_str_setl((dest), (src), strlen(src))

#endif
