/* Request memory: every block is counted against the request that took it, so a test
 * can end the request and see what was never released. Persistent memory is plain malloc. */
#ifndef ZEND_ALLOC_H
#define ZEND_ALLOC_H

#include "zend_types.h"

BEGIN_EXTERN_C()
ZEND_API void *_emalloc(size_t size);
ZEND_API void *_ecalloc(size_t nmemb, size_t size);
ZEND_API void *_erealloc(void *ptr, size_t size);
ZEND_API void _efree(void *ptr);
ZEND_API void *_safe_emalloc(size_t nmemb, size_t size, size_t offset);
ZEND_API void *_safe_erealloc(void *ptr, size_t nmemb, size_t size, size_t offset);
ZEND_API char *_estrdup(const char *s);
ZEND_API char *_estrndup(const char *s, size_t length);
ZEND_API void *__zend_malloc(size_t len);
ZEND_API void *__zend_calloc(size_t nmemb, size_t len);
ZEND_API void *__zend_realloc(void *p, size_t len);
/* Blocks and bytes the current request still holds. */
ZEND_API size_t zend_memory_blocks(void);
END_EXTERN_C()

#define emalloc(size) _emalloc(size)
#define ecalloc(nmemb, size) _ecalloc((nmemb), (size))
#define erealloc(ptr, size) _erealloc((ptr), (size))
#define erealloc2(ptr, size, copy) _erealloc((ptr), (size))
#define efree(ptr) _efree(ptr)
#define efree_size(ptr, size) _efree(ptr)
#define safe_emalloc(nmemb, size, offset) _safe_emalloc((nmemb), (size), (offset))
#define safe_erealloc(ptr, nmemb, size, offset) _safe_erealloc((ptr), (nmemb), (size), (offset))
#define estrdup(s) _estrdup(s)
#define estrndup(s, length) _estrndup((s), (length))
#define emalloc_large(size) _emalloc(size)
#define emalloc_huge(size) _emalloc(size)

#define pemalloc(size, persistent) ((persistent) ? __zend_malloc(size) : emalloc(size))
#define pecalloc(nmemb, size, persistent)                                                                    \
    ((persistent) ? __zend_calloc((nmemb), (size)) : ecalloc((nmemb), (size)))
#define perealloc(ptr, size, persistent)                                                                     \
    ((persistent) ? __zend_realloc((ptr), (size)) : erealloc((ptr), (size)))
#define pefree(ptr, persistent) ((persistent) ? free(ptr) : efree(ptr))
#define pefree_size(ptr, size, persistent) pefree(ptr, persistent)
#define pestrdup(s, persistent) ((persistent) ? strdup(s) : estrdup(s))

#define ALLOCA_FLAG(name) zend_bool name;
#define SET_ALLOCA_FLAG(name) name = 1
#define do_alloca(size, use_heap) ((use_heap) = 1, emalloc(size))
#define free_alloca(p, use_heap)                                                                             \
    do {                                                                                                     \
        if (use_heap) {                                                                                      \
            efree(p);                                                                                        \
        }                                                                                                    \
    } while (0)

#include <stdlib.h>

#endif
