/* Logging of the card framework: every module line goes through sc_do_log, which hands it
 * to the context's sink when the context's debug level reaches the line's level. */
#ifndef CARDFW_LOG_H
#define CARDFW_LOG_H

#include "cardfw/errors.h"
#include "cardfw/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SC_LOG_DEBUG_VERBOSE_TOOL 1
#define SC_LOG_DEBUG_VERBOSE 2
#define SC_LOG_DEBUG_NORMAL 3

CARDFW_API void sc_do_log(sc_context_t *ctx, int level, const char *file, int line, const char *func,
                          const char *format, ...) __attribute__((format(printf, 6, 7)));

/* Hex text of the bytes, in a buffer owned by the framework and reused by the next call. */
CARDFW_API const char *sc_dump_hex(const u8 *data, size_t len);

#define sc_log(ctx, ...) sc_do_log((ctx), SC_LOG_DEBUG_NORMAL, __FILE__, __LINE__, __func__, __VA_ARGS__)

#define SC_FUNC_CALLED(ctx) sc_log((ctx), "called\n")

/* The two forms of the exit line: a count, or a code with its text. */
#define SC_FUNC_RETURN(ctx, r)                                                                               \
    do {                                                                                                     \
        int sc_ret_ = (r);                                                                                   \
        if (sc_ret_ > 0)                                                                                     \
            sc_log((ctx), "returning with: %d\n", sc_ret_);                                                  \
        else                                                                                                 \
            sc_log((ctx), "returning with: %d (%s)\n", sc_ret_, sc_strerror(sc_ret_));                       \
        return sc_ret_;                                                                                      \
    } while (0)

/* A failed step: logs its fixed text with the code and returns the code. */
#define SC_TEST_RET(ctx, r, text)                                                                            \
    do {                                                                                                     \
        int sc_ret_ = (r);                                                                                   \
        if (sc_ret_ < 0) {                                                                                   \
            sc_log((ctx), "%s: %d (%s)\n", (text), sc_ret_, sc_strerror(sc_ret_));                           \
            return sc_ret_;                                                                                  \
        }                                                                                                    \
    } while (0)

#define SC_LOG_ERROR(ctx, text, r) sc_log((ctx), "%s: %d (%s)\n", (text), (r), sc_strerror(r))

#ifdef __cplusplus
}
#endif

#endif
