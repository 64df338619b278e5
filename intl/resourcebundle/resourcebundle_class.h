// The object record of ResourceBundle and its class entry; the runtime's value and iterator
// routines read the element fetched last from the record's child.
#pragma once

#include <unicode/ures.h>

#include "intl_engine.h"
#include "intl_error.h"
#include "intl_export.h"

typedef struct {
    intl_error err;
    UResourceBundle *bundle; // the opened bundle (owned), none until constructed
    UResourceBundle *child;  // the element fetched last (owned), reused by every fetch
    zend_object zo;
} ResourceBundle_object;

inline ResourceBundle_object *php_intl_resourcebundle_fetch_object(zend_object *obj)
{
    return reinterpret_cast<ResourceBundle_object *>(reinterpret_cast<char *>(obj) -
                                                     XtOffsetOf(ResourceBundle_object, zo));
}

#define Z_INTL_RESOURCEBUNDLE_P(zv) php_intl_resourcebundle_fetch_object(Z_OBJ_P(zv))

INTL_BEGIN_DECLS

extern INTL_API zend_class_entry *ResourceBundle_ce_ptr;

INTL_API void resourcebundle_register_class(void);

INTL_API PHP_METHOD(ResourceBundle, __construct);
INTL_API PHP_FUNCTION(resourcebundle_create);
INTL_API PHP_FUNCTION(resourcebundle_get);
INTL_API PHP_FUNCTION(resourcebundle_count);
INTL_API PHP_FUNCTION(resourcebundle_locales);
INTL_API PHP_FUNCTION(resourcebundle_get_error_code);
INTL_API PHP_FUNCTION(resourcebundle_get_error_message);

INTL_END_DECLS
