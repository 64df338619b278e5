// The runtime's side of NumberFormatter: its class entry and its registration.
#pragma once

#include "intl_engine.h"

BEGIN_EXTERN_C()
extern ZEND_API zend_class_entry *NumberFormatter_ce_ptr;
ZEND_API void intl_register_numberformat_class(void);
END_EXTERN_C()
