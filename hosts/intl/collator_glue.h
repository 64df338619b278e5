// The runtime's side of Collator: its class entry and its registration (methods, sort
// constants, object creation from a locale, release of the ICU collator).
#pragma once

#include "intl_engine.h"

BEGIN_EXTERN_C()
extern ZEND_API zend_class_entry *Collator_ce_ptr;
ZEND_API void intl_register_collator_class(void);
END_EXTERN_C()
