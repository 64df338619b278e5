/* Counted engine strings: length-prefixed, always followed by a NUL that the length
 * does not count. Interned strings (class and function names) are never counted. */
#ifndef ZEND_STRING_H
#define ZEND_STRING_H

#include "zend_alloc.h"

#define ZSTR_VAL(zstr) (zstr)->val
#define ZSTR_LEN(zstr) (zstr)->len
#define ZSTR_H(zstr) (zstr)->h
#define ZSTR_HASH(zstr) zend_string_hash_val(zstr)
#define ZSTR_IS_INTERNED(s) (GC_FLAGS(s) & IS_STR_INTERNED)
#define ZSTR_EMPTY_ALLOC() zend_empty_string
#define ZSTR_CHAR(c) zend_one_char_string[(unsigned char)(c)]
#define _ZSTR_HEADER_SIZE XtOffsetOf(zend_string, val)
#define _ZSTR_STRUCT_SIZE(len) (_ZSTR_HEADER_SIZE + (len) + 1)
#define ZSTR_ALLOCA_ALLOC(str, _len, use_heap)                                                               \
    do {                                                                                                     \
        (str) = zend_string_alloc((_len), 0);                                                                \
        (void)(use_heap);                                                                                    \
    } while (0)
#define ZSTR_ALLOCA_FREE(str, use_heap) zend_string_free(str)

BEGIN_EXTERN_C()
ZEND_API extern zend_string *zend_empty_string;
ZEND_API extern zend_string *zend_one_char_string[256];

ZEND_API zend_ulong zend_hash_func(const char *str, size_t len);
zend_string *zend_new_interned_string(zend_string *str);
ZEND_API zend_string *zend_string_init_interned(const char *str, size_t len, int persistent);
void zend_str_tolower(char *str, size_t length);
char *zend_str_tolower_copy(char *dest, const char *source, size_t length);
ZEND_API zend_string *zend_string_tolower(zend_string *str);
ZEND_API int zend_binary_strcmp(const char *s1, size_t len1, const char *s2, size_t len2);
END_EXTERN_C()

static zend_always_inline zend_ulong zend_inline_hash_func(const char *str, size_t len)
{
    return zend_hash_func(str, len);
}

static zend_always_inline zend_ulong zend_string_hash_val(zend_string *s)
{
    if (!ZSTR_H(s)) {
        ZSTR_H(s) = zend_hash_func(ZSTR_VAL(s), ZSTR_LEN(s));
    }
    return ZSTR_H(s);
}

static zend_always_inline void zend_string_forget_hash_val(zend_string *s)
{
    ZSTR_H(s) = 0;
}

static zend_always_inline uint32_t zend_string_refcount(const zend_string *s)
{
    return ZSTR_IS_INTERNED(s) ? 1 : GC_REFCOUNT(s);
}

static zend_always_inline uint32_t zend_string_addref(zend_string *s)
{
    return ZSTR_IS_INTERNED(s) ? 1 : GC_ADDREF(s);
}

static zend_always_inline uint32_t zend_string_delref(zend_string *s)
{
    return ZSTR_IS_INTERNED(s) ? 1 : GC_DELREF(s);
}

static zend_always_inline zend_string *zend_string_alloc(size_t len, int persistent)
{
    zend_string *ret = (zend_string *)pemalloc(_ZSTR_STRUCT_SIZE(len), persistent);
    GC_REFCOUNT(ret) = 1;
    GC_TYPE_INFO(ret) = IS_STRING | ((persistent ? IS_STR_PERSISTENT : 0) << 8);
    ZSTR_H(ret) = 0;
    ZSTR_LEN(ret) = len;
    ZSTR_VAL(ret)[len] = '\0';
    return ret;
}

static zend_always_inline zend_string *zend_string_safe_alloc(size_t n, size_t m, size_t l, int persistent)
{
    if (m && n > (SIZE_MAX - l - _ZSTR_HEADER_SIZE - 1) / m) {
        _safe_emalloc(n, m, SIZE_MAX); /* reports the overflow and ends the request */
    }
    return zend_string_alloc(n * m + l, persistent);
}

static zend_always_inline zend_string *zend_string_init(const char *str, size_t len, int persistent)
{
    zend_string *ret = zend_string_alloc(len, persistent);
    if (len) {
        memcpy(ZSTR_VAL(ret), str, len);
    }
    return ret;
}

static zend_always_inline zend_string *zend_string_copy(zend_string *s)
{
    if (!ZSTR_IS_INTERNED(s)) {
        GC_ADDREF(s);
    }
    return s;
}

static zend_always_inline zend_string *zend_string_dup(zend_string *s, int persistent)
{
    if (ZSTR_IS_INTERNED(s)) {
        return s;
    }
    return zend_string_init(ZSTR_VAL(s), ZSTR_LEN(s), persistent);
}

static zend_always_inline void zend_string_free(zend_string *s)
{
    if (!ZSTR_IS_INTERNED(s)) {
        pefree(s, GC_FLAGS(s) & IS_STR_PERSISTENT);
    }
}

static zend_always_inline void zend_string_release(zend_string *s)
{
    if (!ZSTR_IS_INTERNED(s) && GC_DELREF(s) == 0) {
        pefree(s, GC_FLAGS(s) & IS_STR_PERSISTENT);
    }
}

static zend_always_inline zend_string *zend_string_realloc(zend_string *s, size_t len, int persistent)
{
    zend_string *ret;
    if (!ZSTR_IS_INTERNED(s) && GC_REFCOUNT(s) == 1) {
        ret = (zend_string *)perealloc(s, _ZSTR_STRUCT_SIZE(len), persistent);
        ZSTR_LEN(ret) = len;
        ZSTR_VAL(ret)[len] = '\0';
        zend_string_forget_hash_val(ret);
        return ret;
    }
    ret = zend_string_alloc(len, persistent);
    memcpy(ZSTR_VAL(ret), ZSTR_VAL(s), MIN(len, ZSTR_LEN(s)));
    ZSTR_VAL(ret)[len] = '\0';
    zend_string_release(s);
    return ret;
}
#define zend_string_extend(s, len, persistent) zend_string_realloc((s), (len), (persistent))
#define zend_string_truncate(s, len, persistent) zend_string_realloc((s), (len), (persistent))

static zend_always_inline zend_bool zend_string_equal_content(const zend_string *s1, const zend_string *s2)
{
    return ZSTR_LEN(s1) == ZSTR_LEN(s2) && !memcmp(ZSTR_VAL(s1), ZSTR_VAL(s2), ZSTR_LEN(s1));
}

static zend_always_inline zend_bool zend_string_equals(const zend_string *s1, const zend_string *s2)
{
    return s1 == s2 || zend_string_equal_content(s1, s2);
}

#define zend_string_equals_literal(str, literal)                                                             \
    (ZSTR_LEN(str) == sizeof(literal) - 1 && !memcmp(ZSTR_VAL(str), literal, sizeof(literal) - 1))

#endif
