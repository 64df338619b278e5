#include "../../zend_smart_str.h"
