/* Exceptions: the base classes, throwing (a new exception chains the pending one as
 * its previous), and the pending exception in EG(exception). */
#ifndef ZEND_EXCEPTIONS_H
#define ZEND_EXCEPTIONS_H

#include "zend.h"

BEGIN_EXTERN_C()
extern zend_class_entry *zend_ce_throwable;
/* Filled in when the engine starts, so use these as parents only from module start-up onwards. */
ZEND_API extern zend_class_entry *zend_ce_exception;
ZEND_API extern zend_class_entry *zend_ce_error_exception;
ZEND_API extern zend_class_entry *zend_ce_error;
extern zend_class_entry *zend_ce_type_error;
extern zend_class_entry *zend_ce_argument_count_error;

ZEND_API zend_object *zend_throw_exception(zend_class_entry *exception_ce, const char *message,
                                           zend_long code);
ZEND_API zend_object *zend_throw_exception_ex(zend_class_entry *exception_ce, zend_long code,
                                              const char *format, ...) ZEND_ATTRIBUTE_FORMAT(printf, 3, 4);
zend_object *zend_throw_error_exception(zend_class_entry *exception_ce, const char *message, zend_long code,
                                        int severity);
ZEND_API void zend_throw_error(zend_class_entry *exception_ce, const char *format, ...)
    ZEND_ATTRIBUTE_FORMAT(printf, 2, 3);
void zend_throw_exception_internal(zval *exception);
ZEND_API void zend_clear_exception(void);
END_EXTERN_C()

#endif
