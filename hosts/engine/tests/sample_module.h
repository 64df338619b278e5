// A module written the way an extension is: a class with a constructor, methods,
// constants, an iterator and a debug view, a function, and a resource type.
#pragma once

#include "php.h"

extern zend_module_entry sample_module_entry;
