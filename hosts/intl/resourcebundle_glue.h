// The runtime's resource-bundle value helpers: script values made from fetched elements, and
// the foreach hook of ResourceBundle.
#pragma once

#include "intl_engine.h"
#include "resourcebundle_class.h"

BEGIN_EXTERN_C()
// The element in source->child as a script value in result: strings, binaries, integers and
// integer vectors are copied; a table or an array becomes a ResourceBundle that takes the child
// over. An unknown kind gives null with code 1 in source's record.
ZEND_API void resourcebundle_extract_value(zval *result, ResourceBundle_object *source);
// foreach over a bundle: keys of a table, indexes of an array, with the extracted values.
ZEND_API zend_object_iterator *resourcebundle_get_iterator(zend_class_entry *ce, zval *object, int by_ref);
END_EXTERN_C()
