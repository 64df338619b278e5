/* The curl extension's interface between its module and its upload-file class: the
 * class entry the request code tests post fields against, and the class's hooks. */
#ifndef PHP_CURL_H
#define PHP_CURL_H

#include "php.h"

BEGIN_EXTERN_C()
extern zend_class_entry *curl_CURLFile_class;
extern zend_module_entry curl_module_entry;

void curlfile_register_class(void);
ZEND_FUNCTION(curl_file_create);
END_EXTERN_C()

#endif
