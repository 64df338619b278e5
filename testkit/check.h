// The invariant check of the fuzz targets under its earlier name, for the targets that still
// use it: the same check as FUZZ_CHECK.
#ifndef TESTKIT_CHECK_H
#define TESTKIT_CHECK_H

#include "testkit/fuzz_check.h"

#define CHECK(cond) FUZZ_CHECK(cond)

#endif
