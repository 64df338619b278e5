#include "zend_objects.h"
