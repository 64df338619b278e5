// The normaliser's script functions, as the module's function table names them.
#pragma once

#include "intl_engine.h"
#include "intl_export.h"

// ICU's normalisation modes, the form argument's values.
#define NORMALIZER_NONE 1
#define NORMALIZER_FORM_D 2
#define NORMALIZER_FORM_KD 3
#define NORMALIZER_FORM_C 4
#define NORMALIZER_FORM_KC 5
#define NORMALIZER_DEFAULT NORMALIZER_FORM_C

INTL_BEGIN_DECLS
INTL_API PHP_FUNCTION(normalizer_normalize);
INTL_API PHP_FUNCTION(normalizer_is_normalized);
INTL_END_DECLS
