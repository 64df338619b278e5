// The standard MD5 digest (RFC 1321) and the MD5-crypt hash built on it: new "$1$" hashes,
// history entries and the fallback salt digest all come from this variant.
#include "internal.h"

#define MD5_NAME Good
#define MD5_CONVERT 1
#include "md5.inc"
