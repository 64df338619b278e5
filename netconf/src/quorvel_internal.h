/* What the units of quorvel share: message gates by verbosity and the report of a failed
 * allocation, both in the library's message sink. */
#ifndef QUORVEL_INTERNAL_H
#define QUORVEL_INTERNAL_H

#include <quorvel/nc_core.h>

#include <cerrno>
#include <cstring>

/* Errors pass no verbosity gate here, unlike the three macros below, and the expansion is a plain
   call expression. */
#define ERROR(...) prv_printf(NC_VERB_ERROR, __VA_ARGS__)
/* The do/while (0) makes the macro one statement, so it fits an unbraced if/else. Below the
   threshold its arguments are not evaluated, so they must carry no needed side effects. */
#define WARN(...)                                                                                            \
    do {                                                                                                     \
        if (verbose_level > 0) prv_printf(NC_VERB_WARNING, __VA_ARGS__);                                     \
    } while (0)
#define VERB(...)                                                                                            \
    do {                                                                                                     \
        if (verbose_level > 1) prv_printf(NC_VERB_VERBOSE, __VA_ARGS__);                                     \
    } while (0)
/* At verbose_level 2, WARN and VERB print but DBG does not, since it needs at least 3. */
#define DBG(...)                                                                                             \
    do {                                                                                                     \
        if (verbose_level > 2) prv_printf(NC_VERB_DEBUG, __VA_ARGS__);                                       \
    } while (0)

#define QV_FILE (__builtin_strrchr(__FILE__, '/') ? __builtin_strrchr(__FILE__, '/') + 1 : __FILE__)
/* errno is read when the message is built, so use this directly after the failed allocation,
   before another call can change it. */
#define ERRMEM ERROR("Memory allocation failed (%s:%d - %s).", QV_FILE, __LINE__, strerror(errno))

#endif
