#include "zend_API.h"
