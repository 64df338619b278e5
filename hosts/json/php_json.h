/* The json extension's interface between its outside pieces (json_encode, the
 * serializable interface) and its encoder. */
#ifndef PHP_JSON_H
#define PHP_JSON_H

#include "php.h"

#define PHP_JSON_HEX_TAG (1 << 0)
#define PHP_JSON_HEX_AMP (1 << 1)
#define PHP_JSON_HEX_APOS (1 << 2)
#define PHP_JSON_HEX_QUOT (1 << 3)
#define PHP_JSON_FORCE_OBJECT (1 << 4)
#define PHP_JSON_NUMERIC_CHECK (1 << 5)
#define PHP_JSON_UNESCAPED_SLASHES (1 << 6)
#define PHP_JSON_PRETTY_PRINT (1 << 7)
#define PHP_JSON_UNESCAPED_UNICODE (1 << 8)
#define PHP_JSON_PARTIAL_OUTPUT_ON_ERROR (1 << 9)
#define PHP_JSON_PRESERVE_ZERO_FRACTION (1 << 10)
#define PHP_JSON_UNESCAPED_LINE_TERMINATORS (1 << 11)

typedef enum {
    PHP_JSON_ERROR_NONE = 0,
    PHP_JSON_ERROR_DEPTH = 1,
    PHP_JSON_ERROR_UTF8 = 5,
    PHP_JSON_ERROR_RECURSION = 6,
    PHP_JSON_ERROR_INF_OR_NAN = 7,
    PHP_JSON_ERROR_UNSUPPORTED_TYPE = 8,
} php_json_error_code;

#define PHP_JSON_PARSER_DEFAULT_DEPTH 512

typedef struct _php_json_encode_state {
    int depth;
    int max_depth;
    int error_code;
} php_json_encode_state;

/* The encoder lives in the json module; the pieces around it reach it, and it reaches the
 * serializable interface, across that module's boundary. */
#define PHP_JSON_API __attribute__((visibility("default")))

BEGIN_EXTERN_C()
extern PHP_JSON_API zend_class_entry *php_json_serializable_ce;
extern zend_module_entry json_module_entry;

PHP_JSON_API int php_json_encode_zval(smart_str *buf, zval *val, int options, php_json_encode_state *encoder);
END_EXTERN_C()

#endif
