// MD5 without the little-endian word conversion: on a big-endian host it reproduces the
// "$1$" hashes stored by older builds, so such hashes still verify.
#include "internal.h"

#define MD5_NAME Broken
#define MD5_CONVERT 0
#include "md5.inc"
