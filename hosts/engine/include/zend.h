/* The engine's core interface: errors and the bail-out that ends a request on a fatal
 * error, start-up and shutdown, and the headers every extension needs. */
#ifndef ZEND_H
#define ZEND_H

#include <stdarg.h>
#include <stdio.h>
#include "zend_types.h"
#include "zend_alloc.h"
#include "zend_string.h"
#include "zend_hash.h"
#include "zend_object_handlers.h"
#include "zend_iterators.h"
#include "zend_compile.h"
#include "zend_modules.h"
#include "zend_list.h"
#include "zend_llist.h"
#include "zend_globals.h"

#define ZEND_VERSION "3.2.0"
#define ZEND_ENGINE_3

#define E_ERROR (1 << 0L)
#define E_WARNING (1 << 1L)
#define E_PARSE (1 << 2L)
#define E_NOTICE (1 << 3L)
#define E_CORE_ERROR (1 << 4L)
#define E_CORE_WARNING (1 << 5L)
#define E_COMPILE_ERROR (1 << 6L)
#define E_COMPILE_WARNING (1 << 7L)
#define E_USER_ERROR (1 << 8L)
#define E_USER_WARNING (1 << 9L)
#define E_USER_NOTICE (1 << 10L)
#define E_STRICT (1 << 11L)
#define E_RECOVERABLE_ERROR (1 << 12L)
#define E_DEPRECATED (1 << 13L)
#define E_USER_DEPRECATED (1 << 14L)
#define E_ALL 0x7fff
#define E_CORE (E_CORE_ERROR | E_CORE_WARNING)
/* Kinds that end the request. */
#define E_FATAL_ERRORS (E_ERROR | E_CORE_ERROR | E_COMPILE_ERROR | E_USER_ERROR | E_PARSE)

typedef void (*zend_error_cb_t)(int type, const char *error_filename, const uint32_t error_lineno,
                                const char *format, va_list args);

BEGIN_EXTERN_C()
/* Called for every diagnostic; tests install their own to capture them. */
ZEND_API extern zend_error_cb_t zend_error_cb;

ZEND_API void zend_error(int type, const char *format, ...) ZEND_ATTRIBUTE_FORMAT(printf, 2, 3);
ZEND_API ZEND_NORETURN void zend_error_noreturn(int type, const char *format, ...)
    ZEND_ATTRIBUTE_FORMAT(printf, 2, 3);
ZEND_API ZEND_NORETURN void _zend_bailout(const char *filename, uint32_t lineno);
ZEND_API void zend_replace_error_handling(zend_error_handling_t error_handling,
                                          zend_class_entry *exception_class, zend_error_handling *current);
ZEND_API void zend_restore_error_handling(zend_error_handling *saved);

size_t zend_vspprintf(char **pbuf, size_t max_len, const char *format, va_list ap);
zend_string *zend_vstrpprintf(size_t max_len, const char *format, va_list ap);
zend_string *zend_strpprintf(size_t max_len, const char *format, ...) ZEND_ATTRIBUTE_FORMAT(printf, 2, 3);

/* Engine life cycle: start-up registers the built-in classes; modules are started in
 * the order given; a request runs between activate and deactivate. */
ZEND_API void zend_startup(void);
ZEND_API void zend_shutdown(void);
ZEND_API int zend_startup_module(zend_module_entry *module);
zend_module_entry *zend_register_module_ex(zend_module_entry *module);
ZEND_API void zend_activate(void);
/* Ends the request: destructors of live objects, then their free handlers, then the
 * resources; returns the number of request blocks nobody released. */
ZEND_API size_t zend_deactivate(void);
END_EXTERN_C()

#define zend_bailout() _zend_bailout(__FILE__, __LINE__)

#define zend_try                                                                                             \
    {                                                                                                        \
        sigjmp_buf *__orig_bailout = EG(bailout);                                                            \
        sigjmp_buf __bailout;                                                                                \
        EG(bailout) = &__bailout;                                                                            \
        if (sigsetjmp(__bailout, 0) == 0) {
#define zend_catch                                                                                           \
    }                                                                                                        \
    else                                                                                                     \
    {                                                                                                        \
        EG(bailout) = __orig_bailout;
#define zend_end_try()                                                                                       \
    }                                                                                                        \
    EG(bailout) = __orig_bailout;                                                                            \
    }
#define zend_first_try                                                                                       \
    EG(bailout) = NULL;                                                                                      \
    zend_try

#endif
