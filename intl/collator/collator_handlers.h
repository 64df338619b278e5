// The collator handlers that the Collator class and the function table of the module name.
#pragma once

#include "intl_engine.h"
#include "intl_export.h"

INTL_BEGIN_DECLS
INTL_API PHP_FUNCTION(collator_sort);
INTL_API PHP_FUNCTION(collator_asort);
INTL_API PHP_FUNCTION(collator_sort_with_sort_keys);
INTL_API PHP_FUNCTION(collator_get_sort_key);
INTL_END_DECLS
