// The invariant check of the fuzz targets: names the broken condition and where, then traps, so
// that libFuzzer and the replay driver both stop on the input and keep it.
#ifndef TESTKIT_FUZZ_CHECK_H
#define TESTKIT_FUZZ_CHECK_H

#include <stdio.h>

#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                         \
            __builtin_trap();                                                                                \
        }                                                                                                    \
    } while (0)

#endif
