// The invariant check of the fuzz targets: a violated one names itself and traps, which the
// fuzzer records as a finding and the corpus replay as a failed test.
#ifndef TESTKIT_CHECK_H
#define TESTKIT_CHECK_H

#include <cstdio>

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__);                                \
            __builtin_trap();                                                                                \
        }                                                                                                    \
    } while (0)

#endif
