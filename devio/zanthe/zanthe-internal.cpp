// File helpers of the GPIO library: every open, read and write of a sysfs GPIO attribute goes
// through here, so retries, path limits and the edge names live in one place.
#include "zanthe/gpio-files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace
{

constexpr size_t path_size = 256;
// snprintf is given one byte less than the buffer holds, so a path may have 254 characters.
constexpr size_t path_limit = path_size - 1;

} // namespace

struct zanthe_trigger {
    const char *name;
    int flags;
};

// Searched in this order by both directions of the edge mapping.
extern "C" const zanthe_trigger zanthe_triggers[4] = {
    {"none", 0},
    {"falling", ZANTHE_EDGE_FALLING},
    {"rising", ZANTHE_EDGE_RISING},
    {"both", ZANTHE_EDGE_BOTH},
};

namespace
{

bool format_path(char (&path)[path_size], int gpio, const char *format)
{
    int length = snprintf(path, path_limit, format, gpio);
    if (length < 0 || static_cast<size_t>(length) >= path_limit) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

bool retry(int error)
{
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

// Moves count bytes through read() or write(), going on after interruptions and a descriptor
// that is not ready yet, and stopping early at end of file. Byte is char or const char.
template <typename Byte, typename Transfer>
ssize_t transfer_all(int fd, Byte *bytes, size_t count, Transfer transfer)
{
    size_t total = 0;
    while (total < count) {
        ssize_t n = transfer(fd, bytes + total, count - total);
        if (n > 0) {
            total += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (!retry(errno)) {
            return -1;
        }
    }
    return static_cast<ssize_t>(total);
}

// Closes a descriptor after a failure without letting close() replace the failure's errno.
void close_keeping_errno(int fd)
{
    int saved = errno;
    close(fd);
    errno = saved;
}

} // namespace

extern "C" {

int gpio_fd_open(int gpio, const char *format, int flags)
{
    char path[path_size];
    if (!format_path(path, gpio, format)) return -1;
    return open(path, flags | O_NONBLOCK);
}

int gpio_fd_close(int fd)
{
    return close(fd);
}

ssize_t gpio_fd_read(int fd, void *buffer, size_t count)
{
    // sysfs hands out an attribute's current value only when it is read from offset 0.
    if (lseek(fd, 0, SEEK_SET) < 0) return -1;
    return transfer_all(fd, static_cast<char *>(buffer), count, read);
}

ssize_t gpio_fd_write(int fd, const void *data, size_t count)
{
    return transfer_all(fd, static_cast<const char *>(data), count, write);
}

int gpio_fd_get_edge(int fd)
{
    // Zeroed, and a name must lie wholly inside the bytes read: a short attribute such as "fal"
    // must not match "falling" against whatever an earlier call left in the buffer.
    char text[16] = {};
    ssize_t n = gpio_fd_read(fd, text, sizeof text);
    if (n < 0) return -1;
    std::string_view read_text(text, static_cast<size_t>(n));
    for (const zanthe_trigger &row : zanthe_triggers) {
        if (read_text.starts_with(row.name)) return row.flags;
    }
    errno = EFAULT;
    return -1;
}

ssize_t gpio_fd_set_edge(int fd, int flags)
{
    int wanted = flags & ZANTHE_EDGE_BOTH;
    for (const zanthe_trigger &row : zanthe_triggers) {
        // The name goes out with its terminating zero byte, as the library has always written it.
        if (row.flags == wanted) return gpio_fd_write(fd, row.name, strlen(row.name) + 1);
    }
    return -1; // not reached: the four rows cover every value of flags & 12
}

ssize_t gpio_read(int gpio, const char *format, void *buffer, size_t count)
{
    char path[path_size];
    if (!format_path(path, gpio, format)) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n = gpio_fd_read(fd, buffer, count);
    if (n < 0) {
        close_keeping_errno(fd);
        return -1;
    }
    if (close(fd) < 0) return -1;
    return n;
}

int gpio_write(int gpio, const char *format, const void *data, size_t count)
{
    char path[path_size];
    if (!format_path(path, gpio, format)) return -1;
    int fd = open(path, O_WRONLY);
    if (fd < 0) return -1;
    ssize_t n = gpio_fd_write(fd, data, count);
    if (n < 0 || static_cast<size_t>(n) != count) {
        // A write that stopped taking bytes sets no errno of its own; say it was an I/O failure
        // rather than leave whatever an earlier call put there.
        if (n >= 0) errno = EIO;
        close_keeping_errno(fd);
        return -1;
    }
    return close(fd);
}

int gpio_check(int gpio, const char *format)
{
    char path[path_size];
    // A path that does not fit is refused like everywhere else: trying a shortened path instead
    // would answer for some other file.
    if (!format_path(path, gpio, format)) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    close(fd);
    return 1;
}

} // extern "C"
