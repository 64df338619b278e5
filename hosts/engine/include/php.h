/* The runtime's layer over the engine as extensions see it: the PHP_* spellings, the
 * core settings, php_error_docref and the text helpers extensions call. */
#ifndef PHP_H
#define PHP_H

#include "zend_API.h"

#define PHP_VERSION "7.2.0"
#define PHP_MAJOR_VERSION 7
#define PHP_MINOR_VERSION 2
#define PHP_VERSION_ID 70200
#define PHPAPI ZEND_API
#define PHP_DOUBLE_MAX_LENGTH ZEND_DOUBLE_MAX_LENGTH

#define PHP_FUNCTION ZEND_FUNCTION
#define PHP_METHOD ZEND_METHOD
#define PHP_NAMED_FUNCTION ZEND_NAMED_FUNCTION
#define PHP_FN ZEND_FN
#define PHP_MN ZEND_MN
#define PHP_FE ZEND_FE
#define PHP_DEP_FE ZEND_DEP_FE
#define PHP_FALIAS ZEND_FALIAS
#define PHP_NAMED_FE ZEND_NAMED_FE
#define PHP_ME ZEND_ME
#define PHP_MALIAS ZEND_MALIAS
#define PHP_ABSTRACT_ME ZEND_ABSTRACT_ME
#define PHP_ME_MAPPING ZEND_ME_MAPPING
#define PHP_FE_END ZEND_FE_END
#define PHP_MINIT ZEND_MODULE_STARTUP_N
#define PHP_MSHUTDOWN ZEND_MODULE_SHUTDOWN_N
#define PHP_RINIT ZEND_MODULE_ACTIVATE_N
#define PHP_RSHUTDOWN ZEND_MODULE_DEACTIVATE_N
#define PHP_MINFO ZEND_MODULE_INFO_N
#define PHP_GINIT ZEND_GINIT
#define PHP_GSHUTDOWN ZEND_GSHUTDOWN
#define PHP_MINIT_FUNCTION ZEND_MODULE_STARTUP_D
#define PHP_MSHUTDOWN_FUNCTION ZEND_MODULE_SHUTDOWN_D
#define PHP_RINIT_FUNCTION ZEND_MODULE_ACTIVATE_D
#define PHP_RSHUTDOWN_FUNCTION ZEND_MODULE_DEACTIVATE_D
#define PHP_MINFO_FUNCTION ZEND_MODULE_INFO_D
#define PHP_GINIT_FUNCTION ZEND_GINIT_FUNCTION
#define PHP_GSHUTDOWN_FUNCTION ZEND_GSHUTDOWN_FUNCTION
#define PHP_MODULE_GLOBALS ZEND_MODULE_GLOBALS

typedef struct _php_core_globals {
    zend_long serialize_precision;
    zend_bool display_errors;
    zend_long error_reporting;
} php_core_globals;

BEGIN_EXTERN_C()
PHPAPI extern php_core_globals core_globals;

/* A diagnostic prefixed with the active function ("name(): ", "Class::name(): "). */
PHPAPI void php_error_docref(const char *docref, int type, const char *format, ...)
    ZEND_ATTRIBUTE_FORMAT(printf, 3, 4);
PHPAPI size_t spprintf(char **pbuf, size_t max_len, const char *format, ...)
    ZEND_ATTRIBUTE_FORMAT(printf, 3, 4);
PHPAPI size_t vspprintf(char **pbuf, size_t max_len, const char *format, va_list ap);
PHPAPI zend_string *strpprintf(size_t max_len, const char *format, ...) ZEND_ATTRIBUTE_FORMAT(printf, 2, 3);
/* Decodes one UTF-8 character at *cursor (RFC 3629: no overlongs, surrogates or values
 * above U+10FFFF) and advances past it; on a malformed sequence status is FAILURE and
 * the cursor moves one byte. */
PHPAPI unsigned int php_next_utf8_char(const unsigned char *str, size_t str_len, size_t *cursor, int *status);
END_EXTERN_C()

#define PG(v) (core_globals.v)
#define DISPLAY_INI_ENTRIES()

#endif
