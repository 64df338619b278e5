/* The character-set conversion interface of the converter library: a descriptor names a
 * (target, source) pair and conversion runs one character at a time through a code point. */
#ifndef SUPPORT_ICONV_H
#define SUPPORT_ICONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ICONV_BUILDING)
#define ICONV_API __attribute__((visibility("default")))
#else
#define ICONV_API
#endif

typedef void *iconv_t;

ICONV_API iconv_t iconv_open(const char *tocode, const char *fromcode);
ICONV_API size_t iconv(iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);
ICONV_API int iconv_close(iconv_t cd);
ICONV_API extern const int _libiconv_version;

#ifdef __cplusplus
}
#endif

#endif
