// The json extension's pieces around the encoder: the module, json_encode (options and
// depth in, the encoder's error code kept for json_last_error) and the serializable
// interface behind php_json_serializable_ce.
#include "php_json.h"

#include <climits>

extern "C" {
// A single error code links the two script functions: json_encode stores the encoder's result in
// it and json_last_error reads it back. Module start-up registers the interface and publishes its
// class entry through the global pointer, and each request start clears the code.
zend_class_entry *php_json_serializable_ce;
}

namespace
{

int json_last_error_code;

PHP_FUNCTION(json_encode)
{
    zval *parameter;
    zend_long options = 0;
    zend_long depth = PHP_JSON_PARSER_DEFAULT_DEPTH;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "z|ll", &parameter, &options, &depth) == FAILURE) {
        return;
    }
    // The depth is narrowed to int below. Without this test 4294967808 would silently become 512
    // where zend_long has 64 bits.
    if (depth > INT_MAX || depth < INT_MIN) {
        php_error_docref(nullptr, E_WARNING, "Depth must be lower than %d", INT_MAX);
        RETURN_FALSE;
    }
    php_json_encode_state encoder = {0, static_cast<int>(depth), 0};
    smart_str buf = {nullptr, 0};
    php_json_encode_zval(&buf, parameter, static_cast<int>(options), &encoder);
    // Stored before the failure branch, so the code is kept for failed, partial and successful
    // encodings alike; success clears an earlier error.
    json_last_error_code = encoder.error_code;
    // With the partial-output option the buffer survives the error and is returned.
    if (encoder.error_code != PHP_JSON_ERROR_NONE && !(options & PHP_JSON_PARTIAL_OUTPUT_ON_ERROR)) {
        smart_str_free(&buf);
        RETURN_FALSE;
    }
    // The buffer is allocated on the first write, so a null one means nothing was written.
    if (!buf.s) {
        RETURN_EMPTY_STRING();
    }
    // Terminates the string; its ownership then passes to the return value, so the buffer is not
    // freed here.
    smart_str_0(&buf);
    RETURN_NEW_STR(buf.s);
}

PHP_FUNCTION(json_last_error)
{
    if (zend_parse_parameters_none() == FAILURE) {
        return;
    }
    RETURN_LONG(json_last_error_code);
}

ZEND_BEGIN_ARG_INFO_EX(arginfo_json_encode, 0, 0, 1)
ZEND_ARG_INFO(0, value)
ZEND_ARG_INFO(0, options)
ZEND_ARG_INFO(0, depth)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_json_void, 0, 0, 0)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry json_functions[] = {
    PHP_FE(json_encode, arginfo_json_encode)
    PHP_FE(json_last_error, arginfo_json_void)
    PHP_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry json_serializable_interface[] = {
    PHP_ABSTRACT_ME(JsonSerializable, jsonSerialize, arginfo_json_void)
    PHP_FE_END
};
// clang-format on

PHP_MINIT_FUNCTION(json)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "JsonSerializable", json_serializable_interface);
    php_json_serializable_ce = zend_register_internal_interface(&ce);
    REGISTER_LONG_CONSTANT("JSON_HEX_TAG", PHP_JSON_HEX_TAG, CONST_CS | CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("JSON_PARTIAL_OUTPUT_ON_ERROR", PHP_JSON_PARTIAL_OUTPUT_ON_ERROR,
                           CONST_CS | CONST_PERSISTENT);
    return SUCCESS;
}

PHP_RINIT_FUNCTION(json)
{
    // Keeps an error from an earlier request in the same process out of this one.
    json_last_error_code = PHP_JSON_ERROR_NONE;
    return SUCCESS;
}

} // namespace

extern "C" {
zend_module_entry json_module_entry = {
    STANDARD_MODULE_HEADER, "json",  json_functions, PHP_MINIT(json), nullptr,
    PHP_RINIT(json),        nullptr, nullptr,        "1.6.0",         STANDARD_MODULE_PROPERTIES,
};
}

// Defines the get_module function through which the engine finds the entry above when it loads
// this as a shared library.
ZEND_GET_MODULE(json)
