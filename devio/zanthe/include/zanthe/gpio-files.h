/* File work of the GPIO library on the sysfs GPIO interface: attribute paths built from a format
 * with one integer conversion, reads and writes that ride out interrupted and would-block calls,
 * and the edge attribute's names mapped to the library's edge flags. */
#ifndef ZANTHE_GPIO_FILES_H
#define ZANTHE_GPIO_FILES_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZANTHE_BUILDING)
#define ZANTHE_API __attribute__((visibility("default")))
#else
#define ZANTHE_API
#endif

/* Edge-trigger bits of the library. */
#define ZANTHE_EDGE_FALLING 4
#define ZANTHE_EDGE_RISING 8
#define ZANTHE_EDGE_BOTH 12

/* Failures return -1 with errno set: ENOMEM for a path of more than 254 characters, EFAULT for an
 * edge text that names no trigger, the system call's own code otherwise. */
ZANTHE_API int gpio_fd_open(int gpio, const char *format, int flags);
ZANTHE_API int gpio_fd_close(int fd);
ZANTHE_API ssize_t gpio_fd_read(int fd, void *buffer, size_t count);
ZANTHE_API ssize_t gpio_fd_write(int fd, const void *data, size_t count);
ZANTHE_API int gpio_fd_get_edge(int fd);
ZANTHE_API ssize_t gpio_fd_set_edge(int fd, int flags);
ZANTHE_API ssize_t gpio_read(int gpio, const char *format, void *buffer, size_t count);
ZANTHE_API int gpio_write(int gpio, const char *format, const void *data, size_t count);
/* 1: the attribute exists; 0: it does not (ENOENT); -1: it cannot be told. */
ZANTHE_API int gpio_check(int gpio, const char *format);

#ifdef __cplusplus
}
#endif

#endif
