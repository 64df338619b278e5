/* Questions the btrfs tools ask about a path before acting on it: its kind, whether it is a
 * mount point, whether two names lead to one file through loop devices, stable device-mapper
 * names, subvolume names and bounded copies. Predicates give 1, 0 or a negative errno value. */
#ifndef FSDEVLIB_PATH_UTILS_H
#define FSDEVLIB_PATH_UTILS_H

#include <stddef.h>

#include "fsdevlib-api.h"

#ifdef __cplusplus
extern "C" {
#endif

FSDEVLIB_API int path_is_block_device(const char *path);
FSDEVLIB_API int path_is_reg_file(const char *path);
FSDEVLIB_API int path_is_dir(const char *path);
FSDEVLIB_API int path_exists(const char *path);
FSDEVLIB_API int path_is_reg_or_block_device(const char *path);
/* -1 when the mount table cannot be opened. */
FSDEVLIB_API int path_is_mount_point(const char *path);
FSDEVLIB_API int is_same_loop_file(const char *a, const char *b);
/* The results of the two canonicalisers are the caller's, to be released with free(). */
FSDEVLIB_API char *canonicalize_dm_name(const char *name);
FSDEVLIB_API char *canonicalize_path(const char *path);
FSDEVLIB_API char *__strncpy_null(char *dest, const char *src, size_t n);
FSDEVLIB_API int arg_copy_path(char *dest, const char *src, int destlen);
FSDEVLIB_API int test_issubvolname(const char *name);

#ifdef __cplusplus
}
#endif

#endif
