// The curl extension's module around its upload-file class: start-up registers the
// class, and the function table carries curl_file_create.
#include "php_curl.h"

namespace
{

ZEND_BEGIN_ARG_INFO_EX(arginfo_curl_file_create, 0, 0, 1)
ZEND_ARG_INFO(0, filename)
ZEND_ARG_INFO(0, mimetype)
ZEND_ARG_INFO(0, postname)
ZEND_END_ARG_INFO()

const zend_function_entry curl_functions[] = {PHP_FE(curl_file_create, arginfo_curl_file_create) PHP_FE_END};

PHP_MINIT_FUNCTION(curl)
{
    curlfile_register_class();
    return SUCCESS;
}

} // namespace

extern "C" {
zend_module_entry curl_module_entry = {
    STANDARD_MODULE_HEADER,
    "curl",
    curl_functions,
    PHP_MINIT(curl),
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    PHP_VERSION,
    STANDARD_MODULE_PROPERTIES,
};
}

ZEND_GET_MODULE(curl)
