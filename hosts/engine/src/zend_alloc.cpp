// Request memory with leak accounting: each block carries a small header linking it
// into the request's list, so the end of a request can count and free what is left.
#include "zend.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

struct alignas(16) block_header {
    block_header *prev;
    block_header *next;
    size_t size;
    uint64_t magic; // "ZENDALLC" on every word size
};

constexpr uint64_t live_magic = 0x5a454e44414c4c43u;
block_header request_blocks = {&request_blocks, &request_blocks, 0, 0};
size_t request_bytes;
size_t request_count;

[[noreturn]] void out_of_memory(size_t size)
{
    zend_error_noreturn(E_ERROR, "Out of memory (tried to allocate %zu bytes)", size);
}

block_header *header_of(void *ptr)
{
    block_header *h = static_cast<block_header *>(ptr) - 1;
    if (h->magic != live_magic) {
        abort(); // a pointer that request memory never handed out, or a double free
    }
    return h;
}

void link(block_header *h, size_t size)
{
    h->size = size;
    h->magic = live_magic;
    h->next = &request_blocks;
    h->prev = request_blocks.prev;
    request_blocks.prev->next = h;
    request_blocks.prev = h;
    request_bytes += size;
    request_count++;
}

void unlink(block_header *h)
{
    h->prev->next = h->next;
    h->next->prev = h->prev;
    request_bytes -= h->size;
    request_count--;
    h->magic = 0;
}

// nmemb * size + offset, or a fatal error where it would wrap round to a short block.
size_t checked_size(size_t nmemb, size_t size, size_t offset)
{
    size_t product;
    size_t total;
    if (__builtin_mul_overflow(nmemb, size, &product) || __builtin_add_overflow(product, offset, &total)) {
        zend_error_noreturn(E_ERROR, "Possible integer overflow in memory allocation (%zu * %zu + %zu)",
                            nmemb, size, offset);
    }
    return total;
}

} // namespace

extern "C" {

ZEND_API void *_emalloc(size_t size)
{
    if (size > SIZE_MAX - sizeof(block_header)) {
        out_of_memory(size);
    }
    auto *h = static_cast<block_header *>(malloc(sizeof(block_header) + (size ? size : 1)));
    if (!h) {
        out_of_memory(size);
    }
    link(h, size);
    return h + 1;
}

ZEND_API void *_ecalloc(size_t nmemb, size_t size)
{
    void *p = _safe_emalloc(nmemb, size, 0);
    memset(p, 0, nmemb * size);
    return p;
}

ZEND_API void *_erealloc(void *ptr, size_t size)
{
    if (!ptr) {
        return _emalloc(size);
    }
    block_header *h = header_of(ptr);
    unlink(h);
    auto *n = static_cast<block_header *>(realloc(h, sizeof(block_header) + (size ? size : 1)));
    if (!n) {
        out_of_memory(size);
    }
    link(n, size);
    return n + 1;
}

ZEND_API void _efree(void *ptr)
{
    if (!ptr) {
        return;
    }
    block_header *h = header_of(ptr);
    unlink(h);
    free(h);
}

ZEND_API void *_safe_emalloc(size_t nmemb, size_t size, size_t offset)
{
    return _emalloc(checked_size(nmemb, size, offset));
}

ZEND_API void *_safe_erealloc(void *ptr, size_t nmemb, size_t size, size_t offset)
{
    return _erealloc(ptr, checked_size(nmemb, size, offset));
}

ZEND_API char *_estrdup(const char *s)
{
    return _estrndup(s, strlen(s));
}

ZEND_API char *_estrndup(const char *s, size_t length)
{
    auto *p = static_cast<char *>(_safe_emalloc(1, length, 1));
    memcpy(p, s, length);
    p[length] = '\0';
    return p;
}

ZEND_API void *__zend_malloc(size_t len)
{
    void *p = malloc(len ? len : 1);
    if (!p) {
        abort();
    }
    return p;
}

ZEND_API void *__zend_calloc(size_t nmemb, size_t len)
{
    void *p = calloc(nmemb ? nmemb : 1, len ? len : 1);
    if (!p) {
        abort();
    }
    return p;
}

ZEND_API void *__zend_realloc(void *p, size_t len)
{
    p = realloc(p, len ? len : 1);
    if (!p) {
        abort();
    }
    return p;
}

ZEND_API size_t zend_memory_blocks(void)
{
    return request_count;
}

// Frees every block the request still holds; called at the very end of a request.
void zend_alloc_release_all(void)
{
    while (request_blocks.next != &request_blocks) {
        block_header *h = request_blocks.next;
        unlink(h);
        free(h);
    }
}

} // extern "C"
