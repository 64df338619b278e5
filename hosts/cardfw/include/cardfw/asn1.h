/* The framework's ASN.1 services for modules: decoding templates of named entries (a tag of
 * one identifier byte, a type, and where the value goes), the choice decoder, and the
 * reading of one tag-length header. */
#ifndef CARDFW_ASN1_H
#define CARDFW_ASN1_H

#include "cardfw/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SC_ASN1_STRUCT 1 /* parm: the entries of the contents */
#define SC_ASN1_PATH 2   /* parm: an sc_path_t, from SEQUENCE { OCTET STRING, ... } */
#define SC_ASN1_CHOICE 3

#define SC_ASN1_TAG_SEQUENCE 0x30
#define SC_ASN1_CTX_CONS(n) (0xA0 | (n)) /* [n], constructed */

#define SC_ASN1_PRESENT 0x01

struct sc_asn1_entry {
    const char *name;
    unsigned int type;
    unsigned int tag;
    unsigned int flags;
    void *parm;
    void *arg;
};

/* Copies a template up to and including its terminating entry (name none). */
CARDFW_API void sc_copy_asn1_entry(const struct sc_asn1_entry *src, struct sc_asn1_entry *dest);
CARDFW_API void sc_format_asn1_entry(struct sc_asn1_entry *entry, void *parm, void *arg, int set_present);

/* Decodes the next element as one of the template's choices: its index, with *newp and
 * *left moved past it; SC_ERR_END_OF_CONTENTS when only padding (00 or FF) or nothing
 * remains; SC_ERR_INVALID_DATA for bad data or a tag that no choice has. */
CARDFW_API int sc_asn1_decode_choice(sc_context_t *ctx, struct sc_asn1_entry *asn1, const u8 *in, size_t len,
                                     const u8 **newp, size_t *left);

/* Reads one header (a tag of up to three bytes, short or long length) at *buf: 0 with the
 * class (first identifier byte & 0xE0), tag number and content length, *buf moved to the
 * content;
 * SC_ERR_INVALID_DATA for a header that is malformed or runs past buflen. */
CARDFW_API int sc_asn1_read_tag(const u8 **buf, size_t buflen, unsigned int *cla_out, unsigned int *tag_out,
                                size_t *taglen);

/* The next TLV at *p within [*p, end): the identifier (its bytes, e.g. 0x7F21), content
 * and its length; 0, or
 * SC_ERR_INVALID_DATA. Used by the framework's own parsers. */
CARDFW_API int sc_asn1_next(const u8 **p, const u8 *end, unsigned int *ident, const u8 **content,
                            size_t *len);

#ifdef __cplusplus
}
#endif

#endif
