#include "../../php.h"
