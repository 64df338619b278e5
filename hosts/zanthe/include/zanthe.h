/* Public layer of the GPIO library: one GPIO's value, direction and edge trigger through its sysfs
 * attribute files. The sysfs root is configuration ("/sys" unless set), so the same calls can run
 * against another tree of attribute files. */
#ifndef ZANTHE_H
#define ZANTHE_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZANTHE_PUBLIC_BUILDING)
#define ZANTHE_PUBLIC_API __attribute__((visibility("default")))
#else
#define ZANTHE_PUBLIC_API
#endif

/* Not thread-safe: set it before any other call. Returns -1 (ENAMETOOLONG) for a root that leaves
 * no room for the attribute paths. */
ZANTHE_PUBLIC_API int zanthe_set_sysfs_root(const char *root);

/* All return -1 with errno set on failure. */
ZANTHE_PUBLIC_API int zanthe_is_exported(int gpio);
ZANTHE_PUBLIC_API int zanthe_get_value(int gpio);
ZANTHE_PUBLIC_API int zanthe_set_value(int gpio, int value);
ZANTHE_PUBLIC_API int zanthe_set_direction(int gpio, int output);
ZANTHE_PUBLIC_API int zanthe_get_edge(int gpio);
ZANTHE_PUBLIC_API int zanthe_set_edge(int gpio, int flags);
/* A descriptor on the value attribute for the application's poll loop; close with close(). */
ZANTHE_PUBLIC_API int zanthe_open_value(int gpio);
ZANTHE_PUBLIC_API int zanthe_read_value(int fd);

#ifdef __cplusplus
}
#endif

#endif
