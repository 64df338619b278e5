// The byte buffer: content lives between data and data + length inside one realloc'd block;
// the consumed front (gap) is reclaimed lazily, only when room is needed.
#include "buffer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace
{

constexpr size_t first_capacity = 256;
constexpr size_t read_guess = 4096;

void notify(buffer *buf, size_t old_length)
{
    if (buf->callback && old_length != buf->length)
        buf->callback(buf, old_length, buf->length, buf->callback_arg);
}

void move_to_front(buffer *buf)
{
    if (buf->gap == 0) return;
    memmove(buf->storage, buf->data, buf->length);
    buf->data = buf->storage;
    buf->gap = 0;
}

size_t free_at_end(const buffer *buf)
{
    return buf->capacity - buf->gap - buf->length;
}

} // namespace

extern "C" {

buffer *buffer_new(void)
{
    return static_cast<buffer *>(calloc(1, sizeof(buffer)));
}

void buffer_free(buffer *buf)
{
    if (!buf) return;
    free(buf->storage);
    free(buf);
}

int buffer_expand(buffer *buf, size_t n)
{
    // A size that wraps around would under-allocate and let the next copy run off the block
    // (n may come straight from the wire), so every sum and doubling is checked.
    size_t need;
    if (__builtin_add_overflow(buf->length, buf->gap, &need) || __builtin_add_overflow(need, n, &need)) {
        errno = ENOMEM;
        return -1;
    }
    if (need <= buf->capacity) return 0;
    if (buf->gap >= n) {
        move_to_front(buf);
        return 0;
    }

    size_t size;
    if (buf->capacity < first_capacity) {
        size = first_capacity;
    } else {
        size = buf->capacity;
    }
    if (buf->capacity >= first_capacity || need > first_capacity) {
        do {
            if (size > SIZE_MAX / 2) {
                errno = ENOMEM;
                return -1;
            }
            size *= 2;
        } while (size < need);
    }

    move_to_front(buf);
    auto *grown = static_cast<unsigned char *>(realloc(buf->storage, size));
    if (!grown) return -1;
    buf->storage = grown;
    buf->data = grown;
    buf->capacity = size;
    return 0;
}

int buffer_add(buffer *buf, const void *bytes, size_t n)
{
    if (free_at_end(buf) < n && buffer_expand(buf, n) != 0) return -1;
    size_t old_length = buf->length;
    if (n > 0) memcpy(buf->data + buf->length, bytes, n);
    buf->length += n;
    notify(buf, old_length);
    return 0;
}

void buffer_drain(buffer *buf, size_t n)
{
    size_t old_length = buf->length;
    if (n >= buf->length) {
        buf->length = 0;
        buf->data = buf->storage;
        buf->gap = 0;
    } else {
        buf->data += n;
        buf->gap += n;
        buf->length -= n;
    }
    notify(buf, old_length);
}

int buffer_add_buffer(buffer *out, buffer *in)
{
    if (out->length == 0) {
        // Nothing to keep in out: hand over the whole block instead of copying it.
        size_t moved = in->length;
        std::swap(out->data, in->data);
        std::swap(out->storage, in->storage);
        std::swap(out->gap, in->gap);
        std::swap(out->capacity, in->capacity);
        std::swap(out->length, in->length);
        if (moved > 0) {
            if (in->callback) in->callback(in, moved, 0, in->callback_arg);
            if (out->callback) out->callback(out, 0, moved, out->callback_arg);
        }
        return 0;
    }
    if (buffer_add(out, in->data, in->length) != 0) return -1;
    buffer_drain(in, in->length);
    return 0;
}

size_t buffer_remove(buffer *buf, void *dest, size_t n)
{
    size_t count = n < buf->length ? n : buf->length;
    if (count > 0) memcpy(dest, buf->data, count);
    buffer_drain(buf, count);
    return count;
}

char *buffer_readline(buffer *buf)
{
    if (buf->length == 0) return nullptr;
    size_t line = 0;
    while (line < buf->length && buf->data[line] != '\r' && buf->data[line] != '\n')
        line++;
    if (line == buf->length) return nullptr;

    // CR LF and LF CR are one line end; CR CR and LF LF are two.
    size_t end = 1;
    if (line + 1 < buf->length) {
        unsigned char first = buf->data[line], next = buf->data[line + 1];
        if ((first == '\r' && next == '\n') || (first == '\n' && next == '\r')) end = 2;
    }

    auto *text = static_cast<char *>(malloc(line + 1));
    if (!text) {
        fprintf(stderr, "%s: out of memory\n", "buffer_readline");
        buffer_drain(buf, line);
        return nullptr;
    }
    memcpy(text, buf->data, line);
    text[line] = '\0';
    buffer_drain(buf, line + end);
    return text;
}

ssize_t buffer_read(buffer *buf, int fd, int howmuch)
{
    int waiting = 0;
    size_t count;
    if (ioctl(fd, FIONREAD, &waiting) == -1 || waiting <= 0)
        count = read_guess;
    else
        count = static_cast<size_t>(waiting);

    // Large backlogs are taken in steps in proportion to the buffer, so one read cannot
    // balloon a small buffer; a negative howmuch compares below every count.
    size_t four_times = buf->capacity > SIZE_MAX / 4 ? SIZE_MAX : buf->capacity * 4;
    bool above_howmuch = howmuch < 0 || count > static_cast<size_t>(howmuch);
    if (count > read_guess && above_howmuch && count > four_times)
        count = four_times < read_guess ? read_guess : four_times;
    if (howmuch >= 0 && static_cast<size_t>(howmuch) < count) count = static_cast<size_t>(howmuch);

    if (buffer_expand(buf, count) != 0) return -1;
    ssize_t got = read(fd, buf->data + buf->length, count);
    if (got <= 0) return got;
    size_t old_length = buf->length;
    buf->length += static_cast<size_t>(got);
    notify(buf, old_length);
    return got;
}

ssize_t buffer_write(buffer *buf, int fd)
{
    ssize_t written = write(fd, buf->data, buf->length);
    if (written > 0) buffer_drain(buf, static_cast<size_t>(written));
    return written;
}

unsigned char *buffer_find(buffer *buf, const void *what, size_t len)
{
    // An empty pattern has no first byte to look for.
    if (len == 0 || buf->length == 0) return nullptr;
    const auto *pattern = static_cast<const unsigned char *>(what);
    unsigned char *at = buf->data;
    size_t left = buf->length;
    while (left > 0) {
        auto *hit = static_cast<unsigned char *>(memchr(at, pattern[0], left));
        if (!hit) return nullptr;
        size_t remaining = buf->length - static_cast<size_t>(hit - buf->data);
        if (remaining < len) return nullptr;
        if (memcmp(hit, pattern, len) == 0) return hit;
        at = hit + 1;
        left = remaining - 1;
    }
    return nullptr;
}

void buffer_setcb(buffer *buf, buffer_cb callback, void *callback_arg)
{
    buf->callback = callback;
    buf->callback_arg = callback_arg;
}

} // extern "C"
