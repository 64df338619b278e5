// The object record of Transliterator, its class entry and the routines its handlers share:
// opening by ID, storing a native transliterator with its id, and releasing it.
#pragma once

#include <unicode/utrans.h>

#include "intl_engine.h"
#include "intl_error.h"
#include "intl_export.h"

typedef struct {
    intl_error err;
    UTransliterator *utrans; // owned; none until constructed
    zend_object zo;
} Transliterator_object;

inline Transliterator_object *php_intl_transliterator_fetch_object(zend_object *obj)
{
    return reinterpret_cast<Transliterator_object *>(reinterpret_cast<char *>(obj) -
                                                     XtOffsetOf(Transliterator_object, zo));
}

#define Z_INTL_TRANSLITERATOR_P(zv) php_intl_transliterator_fetch_object(Z_OBJ_P(zv))

INTL_BEGIN_DECLS

extern INTL_API zend_class_entry *Transliterator_ce_ptr;

INTL_API void transliterator_register_Transliterator_class(void);

INTL_API PHP_METHOD(Transliterator, __construct);
INTL_API PHP_FUNCTION(transliterator_create);
INTL_API PHP_FUNCTION(transliterator_create_from_rules);
INTL_API PHP_FUNCTION(transliterator_create_inverse);
INTL_API PHP_FUNCTION(transliterator_list_ids);
INTL_API PHP_FUNCTION(transliterator_transliterate);
INTL_API PHP_FUNCTION(transliterator_get_error_code);
INTL_API PHP_FUNCTION(transliterator_get_error_message);

INTL_END_DECLS

// Stores utrans in the object and sets its id: SUCCESS, or FAILURE with *status set (utrans
// stays stored).
int transliterator_object_construct(zval *object, UTransliterator *utrans, UErrorCode *status);
// Closes the native transliterator, if any, and resets the record's error.
void transliterator_object_destroy(Transliterator_object *to);
// Opens a forward or reverse transliterator by UTF-8 ID into a new object in result: SUCCESS,
// or FAILURE with the reason in the global record and result left undefined.
int create_transliterator(const char *str_id, size_t str_id_len, zend_long direction, zval *object);
