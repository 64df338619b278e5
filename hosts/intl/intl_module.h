// The intl module of the runtime as the extension's units meet it: its globals (the global error
// record and the default-locale setting), IntlException and the module entry.
#pragma once

#include <unicode/ubrk.h>

#include "intl_engine.h"
#include "intl_error.h"

// A comparison of the collator's sorting: the result in the first value, an engine status back.
typedef int (*collator_compare_func_t)(zval *result, zval *op1, zval *op2);

typedef struct _zend_intl_globals {
    // The collator object and comparison of the sort in progress, and the character break
    // iterator that the grapheme helpers clone.
    struct _Collator_object *current_collator;
    collator_compare_func_t compare_func;
    UBreakIterator *grapheme_iterator;
    intl_error g_error;
    char *default_locale; // the "intl.default_locale" setting; empty: ICU's default
} zend_intl_globals;

BEGIN_EXTERN_C()
extern ZEND_API zend_intl_globals intl_globals;
extern ZEND_API zend_class_entry *IntlException_ce_ptr;
extern ZEND_API zend_module_entry intl_module_entry;

// Changes the "intl.default_locale" setting; none or "" falls back to ICU's default locale.
ZEND_API void intl_set_default_locale(const char *locale);
END_EXTERN_C()

#define INTL_G(v) (intl_globals.v)
