// The runtime's start-up of the intl text classes (IntlIterator, the break iterators with
// IntlPartsIterator, Transliterator, ResourceBundle) and their procedural functions, which the
// module entry takes into its function table. Included by the module entry only.
#pragma once

#include "intl_engine.h"
#include "resourcebundle_class.h"
#include "transliterator_class.h"

// Splits start-up in two: the classes are registered by a call, while the procedural functions are
// only listed, as a macro whose rows the module entry expands inside its own function table. Each
// row pairs a function with one of the argument descriptions defined ahead of the macro, and
// several functions share a description where their arguments agree. The macro therefore works
// only where those descriptions and the function declarations from the two class headers are
// visible.
BEGIN_EXTERN_C()
// In this order: IntlPartsIterator extends IntlIterator.
ZEND_API void intl_register_text_classes(void);
// The argument descriptions that follow are static arrays, so each source file including this
// header gets its own set. The last number of each is the count of required arguments:
// transliterator_transliterate lists four and requires 2, so start and end may be left out. A new
// function needs both a description and a row in the macro. The rows bring their own trailing
// commas, so the macro is written in a table without one after it, and the table still has to add
// its end marker.
END_EXTERN_C()

ZEND_BEGIN_ARG_INFO_EX(arginfo_text_none, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_transliterator_create, 0, 0, 1)
ZEND_ARG_INFO(0, id)
ZEND_ARG_INFO(0, direction)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_transliterator_create_from_rules, 0, 0, 1)
ZEND_ARG_INFO(0, rules)
ZEND_ARG_INFO(0, direction)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_transliterator_only, 0, 0, 1)
ZEND_ARG_INFO(0, transliterator)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_transliterator_transliterate, 0, 0, 2)
ZEND_ARG_INFO(0, transliterator)
ZEND_ARG_INFO(0, subject)
ZEND_ARG_INFO(0, start)
ZEND_ARG_INFO(0, end)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_resourcebundle_create, 0, 0, 2)
ZEND_ARG_INFO(0, locale)
ZEND_ARG_INFO(0, bundlename)
ZEND_ARG_INFO(0, fallback)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_resourcebundle_get, 0, 0, 2)
ZEND_ARG_INFO(0, bundle)
ZEND_ARG_INFO(0, index)
ZEND_ARG_INFO(0, fallback)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_resourcebundle_only, 0, 0, 1)
ZEND_ARG_INFO(0, bundle)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_resourcebundle_locales, 0, 0, 1)
ZEND_ARG_INFO(0, bundlename)
ZEND_END_ARG_INFO()

// The procedural functions, as rows of the module's function table.
#define INTL_TEXT_CLASS_FUNCTIONS                                                                            \
    PHP_FE(transliterator_create, arginfo_transliterator_create)                                             \
    PHP_FE(transliterator_create_from_rules, arginfo_transliterator_create_from_rules)                       \
    PHP_FE(transliterator_create_inverse, arginfo_transliterator_only)                                       \
    PHP_FE(transliterator_list_ids, arginfo_text_none)                                                       \
    PHP_FE(transliterator_transliterate, arginfo_transliterator_transliterate)                               \
    PHP_FE(transliterator_get_error_code, arginfo_transliterator_only)                                       \
    PHP_FE(transliterator_get_error_message, arginfo_transliterator_only)                                    \
    PHP_FE(resourcebundle_create, arginfo_resourcebundle_create)                                             \
    PHP_FE(resourcebundle_get, arginfo_resourcebundle_get)                                                   \
    PHP_FE(resourcebundle_count, arginfo_resourcebundle_only)                                                \
    PHP_FE(resourcebundle_locales, arginfo_resourcebundle_locales)                                           \
    PHP_FE(resourcebundle_get_error_code, arginfo_resourcebundle_only)                                       \
    PHP_FE(resourcebundle_get_error_message, arginfo_resourcebundle_only)
