/* The file helpers under the name the library's own public layer includes them by; applications
 * include <zanthe/gpio-files.h>. */
#ifndef ZANTHE_INTERNAL_H
#define ZANTHE_INTERNAL_H

#include "zanthe/gpio-files.h"

#endif
