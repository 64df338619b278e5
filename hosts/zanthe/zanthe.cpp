// The GPIO library's public layer: turns a GPIO number into calls of the file helpers with the
// attribute path formats below the configured sysfs root.
#include "zanthe.h"

#include "zanthe-internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

// Each call pairs a GPIO number with one of three path formats and passes both to a gpio_ helper.
// The formats are one shared object, built for "/sys" on first use and replaced whole by
// zanthe_set_sysfs_root. Edge calls open, use and close a descriptor themselves, while
// zanthe_open_value leaves its descriptor with the caller, who passes it to zanthe_read_value.
struct path_formats {
    std::string value, direction, edge;
};

// A root is pasted into formats, so its own '%' signs must be doubled.
std::string escaped(const char *root)
{
    std::string out;
    for (const char *p = root; *p; ++p) {
        out += *p;
        if (*p == '%') out += '%';
    }
    return out;
}

// Root "/sys" gives "/sys/class/gpio/gpio%d/value"; the %d stays in the format as the place of the
// GPIO number.
path_formats formats_under(const char *root)
{
    std::string gpio_dir = escaped(root) + "/class/gpio/gpio%d/";
    return {gpio_dir + "value", gpio_dir + "direction", gpio_dir + "edge"};
}

path_formats &formats()
{
    static path_formats current = formats_under("/sys");
    return current;
}

// Looks at the first byte only, so "1\n" gives 1. An empty read (n is 0) or any other first
// character gives -1 with EINVAL.
int value_of(const char *text, ssize_t n)
{
    if (n >= 1 && (text[0] == '0' || text[0] == '1')) return text[0] - '0';
    errno = EINVAL;
    return -1;
}

} // namespace

extern "C" {

int zanthe_set_sysfs_root(const char *root)
{
    // A root of 200 characters passes, one of 201 is refused and the formats in force stay
    // unchanged.
    if (strlen(root) > 200) {
        errno = ENAMETOOLONG;
        return -1;
    }
    formats() = formats_under(root);
    return 0;
}

int zanthe_is_exported(int gpio)
{
    return gpio_check(gpio, formats().value.c_str());
}

int zanthe_get_value(int gpio)
{
    char text[4];
    ssize_t n = gpio_read(gpio, formats().value.c_str(), text, sizeof text);
    if (n < 0) return -1;
    return value_of(text, n);
}

int zanthe_set_value(int gpio, int value)
{
    return gpio_write(gpio, formats().value.c_str(), value ? "1" : "0", 1);
}

int zanthe_set_direction(int gpio, int output)
{
    const char *text = output ? "out" : "in";
    return gpio_write(gpio, formats().direction.c_str(), text, strlen(text));
}

int zanthe_get_edge(int gpio)
{
    int fd = gpio_fd_open(gpio, formats().edge.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int flags = gpio_fd_get_edge(fd);
    // Closing may overwrite errno, and the caller needs the one left by the edge read.
    int saved = errno;
    gpio_fd_close(fd);
    errno = saved;
    return flags;
}

int zanthe_set_edge(int gpio, int flags)
{
    int fd = gpio_fd_open(gpio, formats().edge.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n = gpio_fd_set_edge(fd, flags);
    int saved = errno;
    gpio_fd_close(fd);
    errno = saved;
    return n > 0 ? 0 : -1;
}

int zanthe_open_value(int gpio)
{
    return gpio_fd_open(gpio, formats().value.c_str(), O_RDONLY | O_CLOEXEC);
}

int zanthe_read_value(int fd)
{
    char text[4];
    ssize_t n = gpio_fd_read(fd, text, sizeof text);
    if (n < 0) return -1;
    return value_of(text, n);
}

} // extern "C"
