/* ASN.1 decoding for modules: templates, the choice decoder and tag-length headers. */
#include <cstring>

#include "internal.h"

// Reads tag-length-value data into templates supplied by the caller. One bounds-checked header
// reader serves the other decoders: it returns the identifier and content and moves the cursor
// past the element. The choice decoder picks the template entry whose tag matches the next
// element, then fills the entry's target, descending through nested templates. Entries that were
// found get the SC_ASN1_PRESENT flag, and a template array ends at an entry with a null name.
extern "C" int sc_asn1_next(const u8 **p, const u8 *end, unsigned int *ident, const u8 **content, size_t *len)
{
    const u8 *q = *p;
    if (q >= end || end - q < 2) return SC_ERR_INVALID_DATA;
    unsigned int id = *q++;
    if ((id & 0x1F) == 0x1F) { // a tag number in further bytes, as in card-verifiable certificates
        int more = 0;
        do {
            if (q >= end || ++more > 2) return SC_ERR_INVALID_DATA;
            // Identifier bytes are joined as they stand, so 7F 21 becomes 0x7F21 and templates
            // must give tags in that form. At most two further bytes are accepted.
            id = id << 8 | *q;
        } while ((*q++ & 0x80) != 0);
    }
    if (q >= end) return SC_ERR_INVALID_DATA;
    size_t n = *q++;
    if (n & 0x80) {
        size_t k = n & 0x7F;
        // Refuses the indefinite form (k of 0) and lengths of more than three bytes; 82 01 00
        // gives 256.
        if (k == 0 || k > 3 || static_cast<size_t>(end - q) < k) return SC_ERR_INVALID_DATA;
        n = 0;
        for (size_t i = 0; i < k; i++)
            n = n << 8 | *q++;
    }
    // The content must fit in the input before any output is written, so a failure leaves the
    // caller's cursor in place.
    if (static_cast<size_t>(end - q) < n) return SC_ERR_INVALID_DATA;
    *ident = id;
    *content = q;
    *len = n;
    *p = q + n;
    return SC_SUCCESS;
}

extern "C" int sc_asn1_read_tag(const u8 **buf, size_t buflen, unsigned int *cla_out, unsigned int *tag_out,
                                size_t *taglen)
{
    if (buf == nullptr || *buf == nullptr || cla_out == nullptr || tag_out == nullptr || taglen == nullptr)
        return SC_ERR_INVALID_ARGUMENTS;
    const u8 *p = *buf, *content = nullptr;
    unsigned int id = 0;
    size_t len = 0;
    int r = sc_asn1_next(&p, *buf + buflen, &id, &content, &len);
    if (r < 0) return r;
    // Recovers the first identifier byte, which carries the class bits. 0x7F21 yields class 0x60
    // and tag 0x21; a plain 0x30 yields 0x20 and 0x10.
    unsigned int first = id > 0xFFFF ? id >> 16 : id > 0xFF ? id >> 8 : id;
    *cla_out = first & 0xE0;
    *tag_out = first == id ? id & 0x1F : id & (id > 0xFFFF ? 0xFFFF : 0xFF);
    *taglen = len;
    *buf = content;
    return SC_SUCCESS;
}

// Copies the terminating entry too, so dest needs room for one more than the named entries.
extern "C" void sc_copy_asn1_entry(const struct sc_asn1_entry *src, struct sc_asn1_entry *dest)
{
    while (src->name != nullptr)
        *dest++ = *src++;
    *dest = *src;
}

// A zero set_present leaves the flag as it is and does not clear it.
extern "C" void sc_format_asn1_entry(struct sc_asn1_entry *entry, void *parm, void *arg, int set_present)
{
    entry->parm = parm;
    entry->arg = arg;
    if (set_present) entry->flags |= SC_ASN1_PRESENT;
}

namespace
{

// Path ::= SEQUENCE { path OCTET STRING, index INTEGER OPTIONAL, length [0] INTEGER OPTIONAL }
int decode_path(const u8 *p, size_t n, sc_path_t *path)
{
    const u8 *end = p + n, *v = nullptr;
    unsigned int id = 0;
    size_t len = 0;
    if (sc_asn1_next(&p, end, &id, &v, &len) < 0 || id != 0x04 || len == 0 || len > SC_MAX_PATH_SIZE)
        return SC_ERR_INVALID_DATA;
    memset(path, 0, sizeof *path);
    memcpy(path->value, v, len);
    path->len = len;
    // Two bytes are taken as a single file identifier, anything else as a path.
    path->type = len == 2 ? SC_PATH_TYPE_FILE_ID : SC_PATH_TYPE_PATH;
    path->count = -1;
    return SC_SUCCESS;
}

// Walks template and input side by side, so elements must come in template order. Entries without
// a counterpart simply stay unflagged, and the caller has to test the flags for those it requires.
int decode_entries(struct sc_asn1_entry *entries, const u8 *p, size_t n)
{
    const u8 *end = p + n;
    for (struct sc_asn1_entry *e = entries; e->name != nullptr && p < end; e++) {
        const u8 *save = p, *v = nullptr;
        unsigned int id = 0;
        size_t len = 0;
        if (sc_asn1_next(&p, end, &id, &v, &len) < 0) return SC_ERR_INVALID_DATA;
        if (id != e->tag) {
            // Rewinds so the same element is tried against the next entry: with entries for 04 and
            // 02 and only a 02 in the input, the first is passed over and the second matches.
            p = save; // an absent entry
            continue;
        }
        int r = SC_SUCCESS;
        if (e->type == SC_ASN1_PATH && e->parm != nullptr)
            r = decode_path(v, len, static_cast<sc_path_t *>(e->parm));
        else if (e->type == SC_ASN1_STRUCT && e->parm != nullptr)
            r = decode_entries(static_cast<struct sc_asn1_entry *>(e->parm), v, len);
        if (r < 0) return r;
        e->flags |= SC_ASN1_PRESENT;
    }
    return SC_SUCCESS;
}

} // namespace

// Returns the index of the matching entry, so 0 is a success and errors are negative.
extern "C" int sc_asn1_decode_choice(sc_context_t *ctx, struct sc_asn1_entry *asn1, const u8 *in, size_t len,
                                     const u8 **newp, size_t *left)
{
    if (asn1 == nullptr || (in == nullptr && len > 0)) return SC_ERR_INVALID_ARGUMENTS;
    // Skips 00 and FF filler between records; input holding nothing else reports the end of
    // contents, which lets a caller loop until then.
    while (len > 0 && (*in == 0x00 || *in == 0xFF)) {
        in++;
        len--;
    }
    if (len == 0) return SC_ERR_END_OF_CONTENTS;
    const u8 *p = in, *v = nullptr;
    unsigned int id = 0;
    size_t n = 0;
    if (sc_asn1_next(&p, in + len, &id, &v, &n) < 0) {
        sc_log(ctx, "ASN.1: malformed element\n");
        return SC_ERR_INVALID_DATA;
    }
    for (int i = 0; asn1[i].name != nullptr; i++) {
        if (asn1[i].tag != id) continue;
        int r = SC_SUCCESS;
        if (asn1[i].type == SC_ASN1_STRUCT && asn1[i].parm != nullptr)
            r = decode_entries(static_cast<struct sc_asn1_entry *>(asn1[i].parm), v, n);
        else if (asn1[i].type == SC_ASN1_PATH && asn1[i].parm != nullptr)
            r = decode_path(v, n, static_cast<sc_path_t *>(asn1[i].parm));
        if (r < 0) return r;
        asn1[i].flags |= SC_ASN1_PRESENT;
        if (newp != nullptr) *newp = p;
        // The count starts after the filler: with 10 bytes remaining there and a 6-byte element, 4
        // are left.
        if (left != nullptr) *left = len - static_cast<size_t>(p - in);
        return i;
    }
    sc_log(ctx, "ASN.1: no choice for tag %02X\n", id);
    return SC_ERR_INVALID_DATA;
}
