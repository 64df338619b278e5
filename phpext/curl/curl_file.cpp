// CURLFile: names a local file for an HTTP form upload, with an optional MIME type and
// the file name shown to the server. It only keeps the three public properties; the
// request code reads them when it finds the object among the post fields.
#include "php_curl.h"

extern "C" {
// Gives scripts an object holding a file name, a MIME type and a posted name.
// curlfile_register_class must run first, because it sets this pointer, which the other functions
// use to create objects and reach properties. The constructor and curl_file_create share
// curlfile_ctor, while the getters and setters pass their property's name to two common helpers.
// The values live in ordinary public properties, so scripts can also change them directly.
zend_class_entry *curl_CURLFile_class;
}

namespace
{

// Fills the properties of object from the call's arguments; leaves them alone when the
// arguments do not parse.
void curlfile_ctor(zend_execute_data *execute_data, zval *object)
{
    // The optional arguments keep their null when omitted, which tells them apart from an empty
    // string.
    char *fname = nullptr;
    char *mime = nullptr;
    char *postname = nullptr;
    size_t fname_len = 0;
    size_t mime_len = 0;
    size_t postname_len = 0;
    // The "p" format takes a string without zero bytes, so the C string stored below is the whole
    // path.
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "p|ss", &fname, &fname_len, &mime, &mime_len, &postname,
                              &postname_len) == FAILURE) {
        return;
    }
    zend_update_property_string(curl_CURLFile_class, object, "name", sizeof("name") - 1, fname);
    // An omitted argument leaves the property as it stands: empty in a new object, but the earlier
    // value when a script calls __construct again.
    if (mime) {
        zend_update_property_string(curl_CURLFile_class, object, "mime", sizeof("mime") - 1, mime);
    }
    if (postname) {
        zend_update_property_string(curl_CURLFile_class, object, "postname", sizeof("postname") - 1,
                                    postname);
    }
}

void curlfile_get_property(const char *name, size_t name_len, zend_execute_data *execute_data,
                           zval *return_value)
{
    // When arguments were passed, a warning is raised and return_value keeps its initial null.
    if (zend_parse_parameters_none() == FAILURE) {
        return;
    }
    zval rv;
    // The 1 asks for a silent read: if a script unset the property, the result is null without a
    // notice.
    zval *res = zend_read_property(curl_CURLFile_class, getThis(), name, name_len, 1, &rv);
    // A script may have bound the property to a reference; the getter returns the value behind it.
    ZVAL_DEREF(res);
    // The copy takes its own count on a shared value, so the result outlives a later change of the
    // property.
    ZVAL_COPY(return_value, res);
}

// Replaces the property with the one string argument; when parsing fails, the old value stays.
// Either way the script gets null.
void curlfile_set_property(const char *name, size_t name_len, zend_execute_data *execute_data,
                           zval *return_value)
{
    char *arg = nullptr;
    size_t arg_len = 0;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &arg, &arg_len) == FAILURE) {
        return;
    }
    zend_update_property_string(curl_CURLFile_class, getThis(), name, name_len, arg);
}

PHP_METHOD(CURLFile, __construct)
{
    curlfile_ctor(execute_data, getThis());
}

PHP_METHOD(CURLFile, getFilename)
{
    curlfile_get_property("name", sizeof("name") - 1, execute_data, return_value);
}

PHP_METHOD(CURLFile, getMimeType)
{
    curlfile_get_property("mime", sizeof("mime") - 1, execute_data, return_value);
}

PHP_METHOD(CURLFile, setMimeType)
{
    curlfile_set_property("mime", sizeof("mime") - 1, execute_data, return_value);
}

PHP_METHOD(CURLFile, getPostFilename)
{
    curlfile_get_property("postname", sizeof("postname") - 1, execute_data, return_value);
}

PHP_METHOD(CURLFile, setPostFilename)
{
    curlfile_set_property("postname", sizeof("postname") - 1, execute_data, return_value);
}

// An unserialised CURLFile would name whatever file the serialised text chose; it keeps
// no file name and the unserialisation fails.
PHP_METHOD(CURLFile, __wakeup)
{
    // Unsetting comes first because a plain write to a property bound to a reference would go
    // through to the other variable.
    zend_unset_property(curl_CURLFile_class, getThis(), "name", sizeof("name") - 1);
    zend_update_property_string(curl_CURLFile_class, getThis(), "name", sizeof("name") - 1, "");
    // A null class selects the base Exception. The MIME type and posted name are left as they
    // were.
    zend_throw_exception(nullptr, "Unserialization of CURLFile instances is not allowed", 0);
}

// The final 1 is the number of required arguments, in line with "p|ss" in curlfile_ctor.
ZEND_BEGIN_ARG_INFO_EX(arginfo_curlfile_create, 0, 0, 1)
ZEND_ARG_INFO(0, filename)
ZEND_ARG_INFO(0, mimetype)
ZEND_ARG_INFO(0, postname)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_curlfile_name, 0, 0, 1)
ZEND_ARG_INFO(0, name)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_curlfile_void, 0, 0, 0)
ZEND_END_ARG_INFO()

const zend_function_entry curlfile_funcs[] = {
    PHP_ME(CURLFile, __construct, arginfo_curlfile_create, ZEND_ACC_CTOR | ZEND_ACC_PUBLIC)
        PHP_ME(CURLFile, getFilename, arginfo_curlfile_void, ZEND_ACC_PUBLIC)
            PHP_ME(CURLFile, getMimeType, arginfo_curlfile_void, ZEND_ACC_PUBLIC)
                PHP_ME(CURLFile, setMimeType, arginfo_curlfile_name, ZEND_ACC_PUBLIC)
                    PHP_ME(CURLFile, getPostFilename, arginfo_curlfile_void, ZEND_ACC_PUBLIC)
                        PHP_ME(CURLFile, setPostFilename, arginfo_curlfile_name, ZEND_ACC_PUBLIC)
                            PHP_ME(CURLFile, __wakeup, arginfo_curlfile_void, ZEND_ACC_PUBLIC) PHP_FE_END};

} // namespace

extern "C" ZEND_FUNCTION(curl_file_create)
{
    // The object is made before the arguments are parsed, so a failed call still returns a
    // CURLFile with three empty properties.
    object_init_ex(return_value, curl_CURLFile_class);
    curlfile_ctor(execute_data, return_value);
}

extern "C" void curlfile_register_class(void)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "CURLFile", curlfile_funcs);
    // The engine keeps its own copy of the class, so the local ce may go out of scope; the
    // returned pointer is the one to use from here on.
    curl_CURLFile_class = zend_register_internal_class(&ce);
    // The empty defaults make the getters return "" instead of null for values that were not
    // given.
    zend_declare_property_string(curl_CURLFile_class, "name", sizeof("name") - 1, "", ZEND_ACC_PUBLIC);
    zend_declare_property_string(curl_CURLFile_class, "mime", sizeof("mime") - 1, "", ZEND_ACC_PUBLIC);
    zend_declare_property_string(curl_CURLFile_class, "postname", sizeof("postname") - 1, "",
                                 ZEND_ACC_PUBLIC);
}
