#include "../php.h"
