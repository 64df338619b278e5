/* The framework context: log sink and debug level, and the operator's configuration, which
 * is where every key a module needs comes from (no module carries a key of its own). */
#ifndef CARDFW_CONTEXT_H
#define CARDFW_CONTEXT_H

#include "cardfw/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*sc_log_sink_t)(void *opaque, int level, const char *file, int line, const char *func,
                              const char *message);

CARDFW_API int sc_context_create(sc_context_t **ctx);
CARDFW_API void sc_context_release(sc_context_t *ctx);

/* Lines of a level up to debug reach the sink; without a sink they go to stderr. */
CARDFW_API void sc_context_set_debug(sc_context_t *ctx, int debug);
CARDFW_API void sc_context_set_log_sink(sc_context_t *ctx, sc_log_sink_t sink, void *opaque);

/* Reads an INI-style file: "[block]" headers and "name = value" lines, '#' comments. A file
 * that others than its owner can read or write is refused (it holds keys). */
CARDFW_API int sc_conf_load_file(sc_context_t *ctx, const char *path);
CARDFW_API int sc_conf_set(sc_context_t *ctx, const char *block, const char *name, const char *value);

/* NULL when the setting is absent. The text stays owned by the context. */
CARDFW_API const char *sc_conf_get_str(sc_context_t *ctx, const char *block, const char *name);
CARDFW_API int sc_conf_get_int(sc_context_t *ctx, const char *block, const char *name, int def);
/* A setting written in hex (spaces and colons allowed) as bytes: 0 and the length,
 * SC_ERR_OBJECT_NOT_FOUND when absent, SC_ERR_BUFFER_TOO_SMALL, SC_ERR_INVALID_DATA. */
CARDFW_API int sc_conf_get_bytes(sc_context_t *ctx, const char *block, const char *name, u8 *out, size_t room,
                                 size_t *len);

/* The same as bytes owned by the context (valid until the setting changes or the context
 * goes), for modules that hand configured data on by reference. */
CARDFW_API int sc_conf_get_blob(sc_context_t *ctx, const char *block, const char *name, const u8 **out,
                                size_t *len);

/* Hex text to bytes: 0, SC_ERR_BUFFER_TOO_SMALL or SC_ERR_INVALID_DATA; *len in room, out. */
CARDFW_API int sc_hex_to_bin(const char *hex, u8 *out, size_t *len);

#ifdef __cplusplus
}
#endif

#endif
