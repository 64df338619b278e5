/* Paths and file records. */
#ifndef CARDFW_PATH_H
#define CARDFW_PATH_H

#include "cardfw/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hex text to a path of type SC_PATH_TYPE_PATH (SC_PATH_TYPE_FILE_ID for two bytes). */
CARDFW_API void sc_format_path(const char *hex, sc_path_t *path);
CARDFW_API int sc_path_set(sc_path_t *path, int type, const u8 *id, size_t id_len, int index, int count);
/* Hex text of the path, in a buffer owned by the framework. */
CARDFW_API const char *sc_print_path(const sc_path_t *path);

CARDFW_API sc_file_t *sc_file_new(void);
CARDFW_API void sc_file_free(sc_file_t *file);

#ifdef __cplusplus
}
#endif

#endif
