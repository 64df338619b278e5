/* The curl extension's interface between its module and its upload-file class: the
 * class entry the request code tests post fields against, and the class's hooks. */
#ifndef PHP_CURL_H
#define PHP_CURL_H

#include "php.h"

/* The upload-file class lives in the curl module; the extension's module reaches it across
 * that module's boundary. */
#define PHP_CURL_API __attribute__((visibility("default")))

BEGIN_EXTERN_C()
extern PHP_CURL_API zend_class_entry *curl_CURLFile_class;
extern zend_module_entry curl_module_entry;

PHP_CURL_API void curlfile_register_class(void);
PHP_CURL_API ZEND_FUNCTION(curl_file_create);
END_EXTERN_C()

#endif
