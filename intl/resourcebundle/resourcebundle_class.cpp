// ResourceBundle: opening a bundle with or without fallback, fetching elements by index or key
// (get() and the [] operator), counting, listing a package's locales, and the error accessors.
#include "resourcebundle_class.h"

#include <unicode/uenum.h>

#include <climits>
#include <cstring>

#include "intl_handler.h"
#include "intl_module.h"
#include "resourcebundle_glue.h"

// Wraps ICU resource bundle handles in script objects. resourcebundle_ctor opens rb->bundle for
// the constructor and for resourcebundle_create, and a null rb->bundle marks an object as
// unconstructed. get() and the [] handler meet in resourcebundle_array_fetch, which loads an
// element into rb->child and has it converted to a script value. Opening and fetching leave their
// status in the object's err record for the accessors. resourcebundle_register_class has to run
// before objects are created, because it fills the class entry and handler table they depend on.
zend_class_entry *ResourceBundle_ce_ptr = nullptr;

namespace
{

// Exclusive bound: a name of 4095 bytes passes, one of 4096 is refused. The constructor and the
// locale listing share it.
constexpr size_t bundle_name_limit = 4096;

// Filled by resourcebundle_register_class; each object stores only a pointer to this one table.
zend_object_handlers ResourceBundle_object_handlers;

void ResourceBundle_object_destroy(zend_object *object)
{
    // A script subclass's destructor still runs first.
    zend_objects_destroy_object(object);
    ResourceBundle_object *rb = php_intl_resourcebundle_fetch_object(object);
    intl_error_reset(&rb->err);
    if (rb->bundle) {
        ures_close(rb->bundle);
    }
    if (rb->child) {
        ures_close(rb->child);
    }
    rb->bundle = nullptr;
    rb->child = nullptr;
}

zend_object *ResourceBundle_object_create(zend_class_entry *ce)
{
    auto *rb = static_cast<ResourceBundle_object *>(
        ecalloc(1, sizeof(ResourceBundle_object) + zend_object_properties_size(ce)));
    zend_object_std_init(&rb->zo, ce);
    object_properties_init(&rb->zo, ce);
    intl_error_init(&rb->err);
    rb->bundle = nullptr;
    rb->child = nullptr;
    rb->zo.handlers = &ResourceBundle_object_handlers;
    return &rb->zo;
}

// Locale names become file names under a bundle's directory; a separator would let one reach
// files outside it.
bool locale_has_path_separator(const char *locale, size_t len)
{
    return memchr(locale, '/', len) || memchr(locale, '\\', len);
}

// A failed construction leaves no bundle behind: the object then answers as unconstructed
// instead of serving the bundle it refused.
void close_bundle(ResourceBundle_object *rb)
{
    if (rb->bundle) {
        ures_close(rb->bundle);
        rb->bundle = nullptr;
    }
}

int resourcebundle_ctor(zend_execute_data *execute_data, zval *object, bool is_constructor)
{
    const char *bundlename;
    size_t bundlename_len = 0;
    const char *locale;
    size_t locale_len = 0;
    zend_bool fallback = 1;

    intl_error_reset(nullptr);
    if (zend_parse_parameters_ex(is_constructor ? ZEND_PARSE_PARAMS_THROW : 0, ZEND_NUM_ARGS(), "s!s!|b",
                                 &locale, &locale_len, &bundlename, &bundlename_len, &fallback) == FAILURE) {
        intl_args_failed("resourcebundle_ctor: unable to parse input parameters");
        return FAILURE;
    }
    ResourceBundle_object *rb = Z_INTL_RESOURCEBUNDLE_P(object);

    if (locale && intl_check_locale_len(locale_len) != 0) {
        return FAILURE;
    }
    if (locale && locale_has_path_separator(locale, locale_len)) {
        intl_args_failed("resourcebundle_ctor: locale name must not contain path separators");
        return FAILURE;
    }
    if (!locale) {
        locale = intl_locale_get_default();
    }
    if (bundlename_len >= bundle_name_limit) {
        intl_args_failed("Bundle name too long");
        return FAILURE;
    }

    close_bundle(rb); // a second construction replaces the first bundle
    if (fallback) {
        rb->bundle = ures_open(bundlename, locale, &rb->err.code);
    } else {
        rb->bundle = ures_openDirect(bundlename, locale, &rb->err.code);
    }
    if (intl_status_failed(&rb->err, "resourcebundle_ctor: Cannot load libICU resource bundle")) {
        close_bundle(rb);
        return FAILURE;
    }

    if (!fallback && (rb->err.code == U_USING_FALLBACK_WARNING || rb->err.code == U_USING_DEFAULT_WARNING)) {
        UErrorCode status = rb->err.code;
        const char *actual = ures_getLocaleByType(rb->bundle, ULOC_ACTUAL_LOCALE, &rb->err.code);
        rb->err.code = status;
        intl_error_set_code(nullptr, rb->err.code);
        char *msg = nullptr;
        spprintf(&msg, 0,
                 "resourcebundle_ctor: Cannot load libICU resource '%s' without fallback from %s to %s",
                 bundlename ? bundlename : "(default data)", locale, actual ? actual : "");
        intl_errors_set_custom_msg(&rb->err, msg, 1);
        efree(msg);
        close_bundle(rb);
        return FAILURE;
    }
    return SUCCESS;
}

// The element at offset (an integer index or a string key) into result.
void resourcebundle_array_fetch(zval *object, zval *offset, zval *result, bool fallback)
{
    ResourceBundle_object *rb = Z_INTL_RESOURCEBUNDLE_P(object);
    intl_error_reset(nullptr);
    intl_error_reset(&rb->err);

    if (!rb->bundle) {
        intl_errors_set(&rb->err, U_ILLEGAL_ARGUMENT_ERROR, "Found unconstructed ResourceBundle", 0);
        ZVAL_FALSE(result);
        return;
    }

    bool is_numeric = Z_TYPE_P(offset) == IS_LONG;
    zend_long index = 0;
    const char *key = nullptr;
    if (is_numeric) {
        index = Z_LVAL_P(offset);
        int32_t index32 = 0;
        if (intl_narrow(index, index32, &rb->err.code)) {
            rb->child = ures_getByIndex(rb->bundle, index32, rb->child, &rb->err.code);
        }
    } else if (Z_TYPE_P(offset) == IS_STRING) {
        key = Z_STRVAL_P(offset);
        rb->child = ures_getByKey(rb->bundle, key, rb->child, &rb->err.code);
    } else {
        intl_errors_set(&rb->err, U_ILLEGAL_ARGUMENT_ERROR,
                        "resourcebundle_get: index should be integer or string", 0);
        ZVAL_NULL(result);
        return;
    }

    intl_error_set_code(nullptr, rb->err.code);
    char *msg = nullptr;
    if (U_FAILURE(rb->err.code)) {
        if (is_numeric) {
            spprintf(&msg, 0, "Cannot load resource element " ZEND_LONG_FMT, index);
        } else {
            spprintf(&msg, 0, "Cannot load resource element '%s'", key);
        }
        intl_errors_set_custom_msg(&rb->err, msg, 1);
        efree(msg);
        ZVAL_NULL(result);
        return;
    }

    if (!fallback && (rb->err.code == U_USING_FALLBACK_WARNING || rb->err.code == U_USING_DEFAULT_WARNING)) {
        UErrorCode status = U_ZERO_ERROR;
        const char *locale = ures_getLocaleByType(rb->bundle, ULOC_ACTUAL_LOCALE, &status);
        // "from to": the wording the scripts know, kept as it is.
        if (is_numeric) {
            spprintf(&msg, 0, "Cannot load element " ZEND_LONG_FMT " without fallback from to %s", index,
                     locale ? locale : "");
        } else {
            spprintf(&msg, 0, "Cannot load element '%s' without fallback from to %s", key,
                     locale ? locale : "");
        }
        intl_errors_set_custom_msg(&rb->err, msg, 1);
        efree(msg);
        ZVAL_NULL(result);
        return;
    }

    resourcebundle_extract_value(result, rb);
}

zval *resourcebundle_array_get(zval *object, zval *offset, int type, zval *rv)
{
    if (offset == nullptr) {
        zend_error(E_ERROR, "Cannot apply [] to ResourceBundle object");
        return nullptr;
    }
    ZVAL_NULL(rv);
    resourcebundle_array_fetch(object, offset, rv, true);
    return rv;
}

int resourcebundle_array_count(zval *object, zend_long *count)
{
    ResourceBundle_object *rb = Z_INTL_RESOURCEBUNDLE_P(object);
    intl_error_reset(&rb->err);
    if (!rb->bundle) {
        intl_errors_set(&rb->err, U_ILLEGAL_ARGUMENT_ERROR, "Found unconstructed ResourceBundle", 0);
        return SUCCESS;
    }
    *count = ures_getSize(rb->bundle);
    return SUCCESS;
}

ZEND_BEGIN_ARG_INFO_EX(arginfo_resourcebundle___construct, 0, 0, 2)
ZEND_ARG_INFO(0, locale)
ZEND_ARG_INFO(0, bundlename)
ZEND_ARG_INFO(0, fallback)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_resourcebundle_get, 0, 0, 1)
ZEND_ARG_INFO(0, index)
ZEND_ARG_INFO(0, fallback)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_resourcebundle_count, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_resourcebundle_getlocales, 0, 0, 1)
ZEND_ARG_INFO(0, bundlename)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_resourcebundle_get_error_code, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_resourcebundle_get_error_message, 0, 0, 0)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry ResourceBundle_class_functions[] = {
    PHP_ME(ResourceBundle, __construct, arginfo_resourcebundle___construct, ZEND_ACC_PUBLIC | ZEND_ACC_CTOR)
    ZEND_NAMED_ME(create, ZEND_FN(resourcebundle_create), arginfo_resourcebundle___construct, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    ZEND_NAMED_ME(get, ZEND_FN(resourcebundle_get), arginfo_resourcebundle_get, ZEND_ACC_PUBLIC)
    ZEND_NAMED_ME(count, ZEND_FN(resourcebundle_count), arginfo_resourcebundle_count, ZEND_ACC_PUBLIC)
    ZEND_NAMED_ME(getLocales, ZEND_FN(resourcebundle_locales), arginfo_resourcebundle_getlocales, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    ZEND_NAMED_ME(getErrorCode, ZEND_FN(resourcebundle_get_error_code), arginfo_resourcebundle_get_error_code, ZEND_ACC_PUBLIC)
    ZEND_NAMED_ME(getErrorMessage, ZEND_FN(resourcebundle_get_error_message), arginfo_resourcebundle_get_error_message, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

} // namespace

PHP_METHOD(ResourceBundle, __construct)
{
    zend_error_handling error_handling;
    zend_replace_error_handling(EH_THROW, IntlException_ce_ptr, &error_handling);
    if (resourcebundle_ctor(execute_data, getThis(), true) == FAILURE && !EG(exception)) {
        zend_throw_exception(IntlException_ce_ptr, "Constructor failed", 0);
    }
    zend_restore_error_handling(&error_handling);
}

PHP_FUNCTION(resourcebundle_create)
{
    object_init_ex(return_value, ResourceBundle_ce_ptr);
    if (resourcebundle_ctor(execute_data, return_value, false) == FAILURE) {
        zval_ptr_dtor(return_value);
        RETURN_NULL();
    }
}

PHP_FUNCTION(resourcebundle_get)
{
    zend_bool fallback = 1;
    zval *offset;
    zval *object;

    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "Oz|b", &object, ResourceBundle_ce_ptr,
                                     &offset, &fallback) == FAILURE) {
        intl_args_failed("resourcebundle_get: unable to parse input params");
        RETURN_FALSE;
    }
    resourcebundle_array_fetch(object, offset, return_value, fallback);
}

PHP_FUNCTION(resourcebundle_count)
{
    zval *object;
    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O", &object, ResourceBundle_ce_ptr) ==
        FAILURE) {
        intl_args_failed("resourcebundle_count: unable to parse input params");
        RETURN_FALSE;
    }
    ResourceBundle_object *rb = Z_INTL_RESOURCEBUNDLE_P(object);
    intl_error_reset(&rb->err);
    if (!rb->bundle) {
        intl_errors_set(&rb->err, U_ILLEGAL_ARGUMENT_ERROR, "Found unconstructed ResourceBundle", 0);
        RETURN_FALSE;
    }
    RETURN_LONG(ures_getSize(rb->bundle));
}

PHP_FUNCTION(resourcebundle_locales)
{
    char *bundlename;
    size_t bundlename_len = 0;
    UErrorCode status = U_ZERO_ERROR;

    intl_error_reset(nullptr);
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &bundlename, &bundlename_len) == FAILURE) {
        intl_args_failed("resourcebundle_locales: unable to parse input params");
        RETURN_FALSE;
    }
    if (bundlename_len >= bundle_name_limit) {
        intl_args_failed("resourcebundle_locales: bundle name too long");
        RETURN_FALSE;
    }
    if (bundlename_len == 0) {
        bundlename = nullptr; // ICU's own data
    }

    UEnumeration *icuenum = ures_openAvailableLocales(bundlename, &status);
    intl_error_set_code(nullptr, status);
    if (U_FAILURE(status)) {
        uenum_close(icuenum);
        intl_error_set_custom_msg(nullptr, "Cannot fetch locales list", 0);
        RETURN_FALSE;
    }
    uenum_reset(icuenum, &status);
    intl_error_set_code(nullptr, status);
    if (U_FAILURE(status)) {
        uenum_close(icuenum);
        intl_error_set_custom_msg(nullptr, "Cannot iterate locales list", 0);
        RETURN_FALSE;
    }

    array_init(return_value);
    const char *entry;
    int32_t entry_len;
    while ((entry = uenum_next(icuenum, &entry_len, &status)) != nullptr && U_SUCCESS(status)) {
        add_next_index_stringl(return_value, entry, static_cast<size_t>(entry_len));
    }
    uenum_close(icuenum);
}

PHP_FUNCTION(resourcebundle_get_error_code)
{
    zval *object;
    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O", &object, ResourceBundle_ce_ptr) ==
        FAILURE) {
        intl_args_failed("resourcebundle_get_error_code: unable to parse input params");
        RETURN_FALSE;
    }
    RETURN_LONG(intl_error_get_code(&Z_INTL_RESOURCEBUNDLE_P(object)->err));
}

PHP_FUNCTION(resourcebundle_get_error_message)
{
    zval *object;
    intl_error_reset(nullptr);
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O", &object, ResourceBundle_ce_ptr) ==
        FAILURE) {
        intl_args_failed("resourcebundle_get_error_message: unable to parse input params");
        RETURN_FALSE;
    }
    RETURN_STR(intl_error_get_message(&Z_INTL_RESOURCEBUNDLE_P(object)->err));
}

void resourcebundle_register_class(void)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "ResourceBundle", ResourceBundle_class_functions);
    ce.create_object = ResourceBundle_object_create;
    ce.get_iterator = resourcebundle_get_iterator;
    ResourceBundle_ce_ptr = zend_register_internal_class(&ce);
    if (!ResourceBundle_ce_ptr) {
        zend_error(E_ERROR, "Failed to register ResourceBundle class");
        return;
    }

    memcpy(&ResourceBundle_object_handlers, zend_get_std_object_handlers(),
           sizeof ResourceBundle_object_handlers);
    ResourceBundle_object_handlers.offset = XtOffsetOf(ResourceBundle_object, zo);
    ResourceBundle_object_handlers.clone_obj = nullptr;
    ResourceBundle_object_handlers.dtor_obj = ResourceBundle_object_destroy;
    ResourceBundle_object_handlers.read_dimension = resourcebundle_array_get;
    ResourceBundle_object_handlers.count_elements = resourcebundle_array_count;

    zend_class_implements(ResourceBundle_ce_ptr, 1, zend_ce_traversable);
}
