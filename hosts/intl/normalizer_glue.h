// The runtime's side of the normaliser: the Normalizer class with its form constants and the two
// script functions.
#pragma once

#include "intl_engine.h"

BEGIN_EXTERN_C()
ZEND_API void intl_register_normalizer_class(void);
END_EXTERN_C()
