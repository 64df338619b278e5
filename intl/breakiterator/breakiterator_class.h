// The object record of IntlBreakIterator and its two subclasses, their class entries, and the
// routines that put a native ICU break iterator into a script object.
#pragma once

#include <unicode/brkiter.h>

#include "intl_engine.h"
#include "intl_error.h"
#include "intl_export.h"

typedef struct {
    intl_error err;
    icu::BreakIterator *biter; // owned; none until a factory or constructor stores one
    zval text;                 // the string whose UTF-8 bytes biter walks, or undefined
    // Compiled rules given by a script: ICU reads them in place for the life of the iterator and
    // of its clones, so they are kept here, counted, as long as any of them lives.
    zend_string *compiled_rules;
    zend_object zo;
} BreakIterator_object;

inline BreakIterator_object *php_intl_breakiterator_fetch_object(zend_object *obj)
{
    return reinterpret_cast<BreakIterator_object *>(reinterpret_cast<char *>(obj) -
                                                    XtOffsetOf(BreakIterator_object, zo));
}

#define Z_INTL_BREAKITERATOR_P(zv) php_intl_breakiterator_fetch_object(Z_OBJ_P(zv))

INTL_BEGIN_DECLS

extern INTL_API zend_class_entry *BreakIterator_ce_ptr;
extern INTL_API zend_class_entry *RuleBasedBreakIterator_ce_ptr;
extern INTL_API zend_class_entry *CodePointBreakIterator_ce_ptr;
extern INTL_API zend_object_handlers BreakIterator_handlers;

INTL_API void breakiterator_register_BreakIterator_class(void);
INTL_API zend_object *BreakIterator_object_create(zend_class_entry *ce);

INTL_END_DECLS

// Wraps biter (which the object then owns) in an object of the class its run-time identity
// calls for; brand_new initialises object as a new instance first.
INTL_API void breakiterator_object_create(zval *object, icu::BreakIterator *biter, int brand_new);
// Resets the object's error record and stores biter, which the object then owns.
INTL_API void breakiterator_object_construct(zval *object, icu::BreakIterator *biter);
