/* Growable first-in, first-out byte queue for programs that read from and write to descriptors.
 * Bytes go in at the end and leave from the front; the front is consumed by moving a pointer. */
#ifndef BYTEBUF_BUFFER_H
#define BYTEBUF_BUFFER_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(BYTEBUF_BUILDING)
#define BYTEBUF_API __attribute__((visibility("default")))
#else
#define BYTEBUF_API
#endif

struct buffer;
typedef void (*buffer_cb)(struct buffer *buf, size_t old_length, size_t new_length, void *callback_arg);

/* The caller owns the record; the record owns storage. */
struct buffer {
    unsigned char *data;    /* first byte of the content */
    unsigned char *storage; /* allocated block, null until the first growth */
    size_t gap;             /* consumed bytes between storage and data */
    size_t capacity;        /* size of the allocated block */
    size_t length;          /* bytes of content */
    buffer_cb callback;     /* hears of every change of length */
    void *callback_arg;
};

BYTEBUF_API struct buffer *buffer_new(void);
BYTEBUF_API void buffer_free(struct buffer *buf);
BYTEBUF_API int buffer_expand(struct buffer *buf, size_t n);
BYTEBUF_API int buffer_add(struct buffer *buf, const void *bytes, size_t n);
BYTEBUF_API void buffer_drain(struct buffer *buf, size_t n);
BYTEBUF_API int buffer_add_buffer(struct buffer *out, struct buffer *in);
BYTEBUF_API size_t buffer_remove(struct buffer *buf, void *dest, size_t n);
/* The returned line is the caller's, to be released with free(). */
BYTEBUF_API char *buffer_readline(struct buffer *buf);
BYTEBUF_API ssize_t buffer_read(struct buffer *buf, int fd, int howmuch);
BYTEBUF_API ssize_t buffer_write(struct buffer *buf, int fd);
BYTEBUF_API unsigned char *buffer_find(struct buffer *buf, const void *what, size_t len);
BYTEBUF_API void buffer_setcb(struct buffer *buf, buffer_cb callback, void *callback_arg);

#ifdef __cplusplus
}
#endif

#endif
