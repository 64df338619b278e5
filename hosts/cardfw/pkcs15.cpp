/* The PKCS #15 card view: token information, directory files and their objects, parsed
 * from the card's DER with the framework's TLV reader. */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal.h"

namespace
{

// Builds an in-memory view of a PKCS #15 card and turns its objects back into DER entries. A
// directory file is registered with sc_pkcs15_add_df, then sc_pkcs15_parse_df reads it from the
// card and hands its entries one by one to parse_entry, which allocates an object and appends it
// to the card's list. The card structure owns both lists and the token information, and
// sc_pkcs15_card_free releases them. The encoders work the other way, nesting buffers from the
// inside out, and give the caller a malloc'd block to free.
char *dup_text(const u8 *p, size_t n)
{
    auto *s = static_cast<char *>(malloc(n + 1));
    if (s == nullptr) return nullptr;
    memcpy(s, p, n);
    s[n] = '\0';
    return s;
}

void free_tokeninfo(struct sc_pkcs15_tokeninfo *ti)
{
    if (ti == nullptr) return;
    free(ti->serial_number);
    free(ti->manufacturer_id);
    free(ti->label);
    memset(ti, 0, sizeof *ti);
}

// Tests bit i of a BIT STRING's content. Byte 0 holds the number of unused bits, so the data
// starts at v[1], with bit 0 as its most significant bit: i = 9 reads v[2] shifted right by 6.
// Bits past the end read as 0.
bool bit(const u8 *v, size_t n, unsigned int i)
{
    return n > 1 + i / 8 && ((v[1 + i / 8] >> (7 - i % 8)) & 1) != 0;
}

void set_id(struct sc_pkcs15_id *id, const u8 *v, size_t n)
{
    id->len = n < sizeof id->value ? n : sizeof id->value;
    memcpy(id->value, v, id->len);
}

// CommonObjectAttributes ::= SEQUENCE { label UTF8String, flags BIT STRING, authId OCTET STRING, ... }
int parse_common(const u8 *p, size_t n, struct sc_pkcs15_object *obj)
{
    const u8 *end = p + n, *v = nullptr;
    unsigned int id = 0;
    size_t len = 0;
    while (p < end) {
        if (sc_asn1_next(&p, end, &id, &v, &len) < 0) return SC_ERR_INVALID_DATA;
        if (id == 0x0C) {
            size_t k = len < sizeof obj->label - 1 ? len : sizeof obj->label - 1;
            memcpy(obj->label, v, k);
            obj->label[k] = '\0';
        } else if (id == 0x03) {
            if (bit(v, len, 0)) obj->flags |= SC_PKCS15_CO_FLAG_PRIVATE;
        } else if (id == 0x04) {
            set_id(&obj->auth_id, v, len);
        }
    }
    return SC_SUCCESS;
}

// The first Path (SEQUENCE starting with an OCTET STRING) and INTEGER inside the type
// attributes, wherever the entry's kind nests them.
void find_path(const u8 *p, size_t n, sc_path_t *path, size_t *integer, int depth = 0)
{
    const u8 *end = p + n, *v = nullptr;
    unsigned int id = 0;
    size_t len = 0;
    // The depth limit bounds the recursion into nested values: levels 0 to 3 are read and a deeper
    // one is ignored.
    while (p < end && depth < 4) {
        if (sc_asn1_next(&p, end, &id, &v, &len) < 0) return;
        // A SEQUENCE that does not begin with an OCTET STRING fails this test and, being
        // constructed, is entered by the last branch. Once path->len is set, a later path cannot
        // replace the first.
        if (id == 0x30 && len > 2 && v[0] == 0x04 && path->len == 0) {
            const u8 *q = v, *pv = nullptr;
            unsigned int pid = 0;
            size_t plen = 0;
            if (sc_asn1_next(&q, v + len, &pid, &pv, &plen) == 0 && plen > 0 && plen <= SC_MAX_PATH_SIZE) {
                memcpy(path->value, pv, plen);
                path->len = plen;
                path->type = plen == 2 ? SC_PATH_TYPE_FILE_ID : SC_PATH_TYPE_PATH;
                path->count = -1;
                // index INTEGER OPTIONAL, length [0] INTEGER OPTIONAL: a part of the file
                for (int k = 0; k < 2 && q < v + len; k++) {
                    // At most three bytes are accepted, so value stays within 0xFFFFFF and cannot
                    // overflow an int. An index encoded as 02 02 01 00 gives 1 << 8 | 0 = 256.
                    if (sc_asn1_next(&q, v + len, &pid, &pv, &plen) < 0 || plen > 3) break;
                    int value = 0;
                    for (size_t i = 0; i < plen; i++)
                        value = value << 8 | pv[i];
                    if (pid == 0x02) path->index = value;
                    if (pid == 0x80) path->count = value;
                }
            }
        } else if (id == 0x02 && integer != nullptr && *integer == 0) {
            // Big-endian: the bytes 08 00 give 2048. The test for 0 above lets the first non-zero
            // INTEGER win.
            for (size_t i = 0; i < len && i < sizeof(size_t); i++)
                *integer = *integer << 8 | v[i];
        } else if ((id & 0x20) != 0) {
            find_path(v, len, path, integer, depth + 1);
        }
    }
}

// Turns the content of one directory entry into an object on the card's list. The loop collects
// path, identifier and modulus length in locals, and the last switch stores them in the record
// that fits df->type. After a parse error the object and its record are freed.
int parse_entry(struct sc_pkcs15_card *p15, struct sc_pkcs15_df *df, unsigned int ident, const u8 *p,
                size_t n)
{
    unsigned int type = 0;
    size_t info_size = 0;
    switch (df->type) {
    case SC_PKCS15_PRKDF:
        type = ident == 0xA0 ? SC_PKCS15_TYPE_PRKEY_EC : SC_PKCS15_TYPE_PRKEY_RSA;
        info_size = sizeof(sc_pkcs15_prkey_info);
        break;
    case SC_PKCS15_PUKDF:
        type = SC_PKCS15_TYPE_PUBKEY_RSA;
        info_size = sizeof(sc_pkcs15_pubkey_info);
        break;
    case SC_PKCS15_CDF:
        type = SC_PKCS15_TYPE_CERT_X509;
        info_size = sizeof(sc_pkcs15_cert_info);
        break;
    default:
        type = SC_PKCS15_TYPE_DATA_OBJECT;
        info_size = sizeof(sc_pkcs15_data_info);
        break;
    }
    if (ident != 0x30 && ident != 0xA0) return SC_ERR_INVALID_DATA;
    auto *obj = static_cast<sc_pkcs15_object *>(calloc(1, sizeof(sc_pkcs15_object)));
    void *info = calloc(1, info_size);
    if (obj == nullptr || info == nullptr) {
        free(obj);
        free(info);
        return SC_ERR_OUT_OF_MEMORY;
    }
    obj->type = type;
    obj->data = info;
    obj->df = df;
    const u8 *end = p + n, *v = nullptr;
    unsigned int id = 0;
    size_t len = 0;
    // part counts the elements at the entry's top level. Common attributes at position 0 and class
    // attributes at position 1 are both SEQUENCEs, so only their place tells them apart; the type
    // attributes are found by their tag 0xA1.
    int part = 0, r = SC_SUCCESS;
    sc_path_t path{};
    struct sc_pkcs15_id oid {
    };
    size_t integer = 0;
    while (p < end && r == 0) {
        if (sc_asn1_next(&p, end, &id, &v, &len) < 0) {
            r = SC_ERR_INVALID_DATA;
            break;
        }
        if (part == 0 && id == 0x30) {
            r = parse_common(v, len, obj);
        } else if (part == 1 && id == 0x30) {
            const u8 *q = v, *cv = nullptr;
            unsigned int cid = 0;
            size_t clen = 0;
            while (q < v + len && sc_asn1_next(&q, v + len, &cid, &cv, &clen) == 0) {
                if (cid == 0x04 && oid.len == 0) set_id(&oid, cv, clen);
                if (cid == 0x0C && df->type == SC_PKCS15_DODF) {
                    auto *d = static_cast<sc_pkcs15_data_info *>(info);
                    size_t k = clen < sizeof d->app_label - 1 ? clen : sizeof d->app_label - 1;
                    memcpy(d->app_label, cv, k);
                }
                // The key reference is big-endian in one or two bytes: 02 02 01 02 gives 1 << 8 |
                // 2 = 258.
                if (cid == 0x02 && df->type == SC_PKCS15_PRKDF && clen > 0 && clen <= 2) {
                    int ref = 0;
                    for (size_t i = 0; i < clen; i++)
                        ref = ref << 8 | cv[i];
                    static_cast<sc_pkcs15_prkey_info *>(info)->key_reference = ref;
                }
            }
        } else if (id == 0xA1) {
            find_path(v, len, &path, &integer);
        }
        part++;
    }
    // Two elements are the minimum. An entry without type attributes is accepted and keeps an
    // empty path and a modulus length of 0.
    if (r == 0 && part < 2) r = SC_ERR_INVALID_DATA;
    if (r < 0) {
        sc_pkcs15_free_object(obj);
        return r;
    }
    switch (df->type) {
    case SC_PKCS15_PRKDF: {
        auto *k = static_cast<sc_pkcs15_prkey_info *>(info);
        k->id = oid, k->path = path, k->modulus_length = integer;
        break;
    }
    case SC_PKCS15_PUKDF: {
        auto *k = static_cast<sc_pkcs15_pubkey_info *>(info);
        k->id = oid, k->path = path, k->modulus_length = integer;
        break;
    }
    case SC_PKCS15_CDF: {
        auto *c = static_cast<sc_pkcs15_cert_info *>(info);
        c->id = oid, c->path = path;
        break;
    }
    default: {
        auto *d = static_cast<sc_pkcs15_data_info *>(info);
        d->id = oid, d->path = path;
        break;
    }
    }
    return sc_pkcs15_add_object(p15, obj);
}

} // namespace

// The card handle is borrowed: sc_pkcs15_card_free does not release it. tokeninfo is allocated
// here, so it is non-null in a returned structure.
extern "C" struct sc_pkcs15_card *sc_pkcs15_card_new(sc_card_t *card)
{
    auto *p15 = static_cast<sc_pkcs15_card *>(calloc(1, sizeof(sc_pkcs15_card)));
    if (p15 == nullptr) return nullptr;
    p15->tokeninfo = static_cast<sc_pkcs15_tokeninfo *>(calloc(1, sizeof(sc_pkcs15_tokeninfo)));
    if (p15->tokeninfo == nullptr) {
        free(p15);
        return nullptr;
    }
    p15->card = card;
    return p15;
}

extern "C" void sc_pkcs15_card_free(struct sc_pkcs15_card *p15)
{
    if (p15 == nullptr) return;
    // Removing the head moves obj_list on to the next object, which is what ends the loop. It must
    // come before the free, because sc_pkcs15_remove_object reads the object's links.
    while (p15->obj_list != nullptr) {
        sc_pkcs15_object *o = p15->obj_list;
        sc_pkcs15_remove_object(p15, o);
        sc_pkcs15_free_object(o);
    }
    for (sc_pkcs15_df *df = p15->df_list; df != nullptr;) {
        sc_pkcs15_df *next = df->next;
        free(df);
        df = next;
    }
    free_tokeninfo(p15->tokeninfo);
    free(p15->tokeninfo);
    sc_file_free(p15->file_app);
    free(p15);
}

// ti must be zeroed or hold an earlier result, because its strings are freed before it is
// refilled. Input without an outer SEQUENCE leaves the old content alone, while a malformed
// element inside it leaves ti cleared.
extern "C" int sc_pkcs15_parse_tokeninfo(sc_context_t *ctx, struct sc_pkcs15_tokeninfo *ti, const u8 *buf,
                                         size_t len)
{
    if (ti == nullptr || (buf == nullptr && len > 0)) return SC_ERR_INVALID_ARGUMENTS;
    const u8 *p = buf, *v = nullptr;
    unsigned int id = 0;
    size_t n = 0;
    if (sc_asn1_next(&p, buf + len, &id, &v, &n) < 0 || id != 0x30) {
        sc_log(ctx, "TokenInfo is not a SEQUENCE\n");
        return SC_ERR_INVALID_DATA;
    }
    free_tokeninfo(ti);
    const u8 *q = v, *end = v + n, *cv = nullptr;
    int index = 0;
    while (q < end) {
        if (sc_asn1_next(&q, end, &id, &cv, &n) < 0) {
            free_tokeninfo(ti);
            return SC_ERR_INVALID_DATA;
        }
        if (index == 0 && id == 0x02) {
            ti->version = n > 0 ? cv[0] : 0;
        } else if (id == 0x04 && ti->serial_number == nullptr) {
            ti->serial_number =
                dup_text(reinterpret_cast<const u8 *>(sc_dump_hex(cv, n)), strlen(sc_dump_hex(cv, n)));
        } else if (id == 0x0C && ti->manufacturer_id == nullptr) {
            ti->manufacturer_id = dup_text(cv, n);
        } else if (id == 0x80 && ti->label == nullptr) {
            ti->label = dup_text(cv, n);
        } else if (id == 0x03) {
            // Bit i of the string becomes bit i of flags, counted from the other end: the content
            // 05 60 has bits 1 and 2 set, which gives 0x06.
            for (unsigned int i = 0; i < 8; i++)
                if (bit(cv, n, i)) ti->flags |= 1u << i;
        }
        index++;
    }
    return SC_SUCCESS;
}

// Puts the parent's path in front of the child's: 3F005015 and 4401 give 3F0050154401, length 6. A
// child that already starts with the master file 3F00 keeps its bytes. When the join would exceed
// SC_MAX_PATH_SIZE, the child is left unchanged.
extern "C" int sc_pkcs15_make_absolute_path(const sc_path_t *parent, sc_path_t *child)
{
    if (parent == nullptr || child == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    if (child->len >= 2 && child->value[0] == 0x3F && child->value[1] == 0x00) {
        child->type = SC_PATH_TYPE_PATH;
        return SC_SUCCESS;
    }
    if (parent->len + child->len > SC_MAX_PATH_SIZE) return SC_ERR_INVALID_ARGUMENTS;
    // Joined in a local buffer, as copying the parent straight into child->value would overwrite
    // the child's own bytes.
    u8 joined[SC_MAX_PATH_SIZE];
    memcpy(joined, parent->value, parent->len);
    memcpy(joined + parent->len, child->value, child->len);
    memcpy(child->value, joined, parent->len + child->len);
    child->len += parent->len;
    child->type = SC_PATH_TYPE_PATH;
    return SC_SUCCESS;
}

// Copies the path and appends at the end, so directory files keep the order in which they were
// added.
extern "C" int sc_pkcs15_add_df(struct sc_pkcs15_card *p15, unsigned int type, const sc_path_t *path)
{
    if (p15 == nullptr || path == nullptr || type > SC_PKCS15_AODF) return SC_ERR_INVALID_ARGUMENTS;
    auto *df = static_cast<sc_pkcs15_df *>(calloc(1, sizeof(sc_pkcs15_df)));
    if (df == nullptr) return SC_ERR_OUT_OF_MEMORY;
    df->path = *path;
    df->type = static_cast<int>(type);
    sc_pkcs15_df **tail = &p15->df_list;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = df;
    return SC_SUCCESS;
}

// Reads the file whole, then parses it entry by entry. Objects from entries before a failing one
// stay on the card's list.
extern "C" int sc_pkcs15_parse_df(struct sc_pkcs15_card *p15, struct sc_pkcs15_df *df)
{
    if (p15 == nullptr || df == nullptr || p15->card == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    sc_card_t *card = p15->card;
    sc_file_t *file = nullptr;
    int r = sc_select_file(card, &df->path, &file);
    if (r < 0) return r;
    std::vector<u8> data(file->size);
    sc_file_free(file);
    r = sc_read_binary(card, 0, data.data(), data.size(), 0);
    if (r < 0) return r;
    // r is the number of bytes read, so parsing stops there even when the buffer is larger.
    const u8 *p = data.data(), *end = data.data() + r;
    df->enumerated = 1;
    while (p < end) {
        if (*p == 0x00 || *p == 0xFF) break; // padding after the last entry
        const u8 *v = nullptr;
        unsigned int id = 0;
        size_t len = 0;
        if (sc_asn1_next(&p, end, &id, &v, &len) < 0) return SC_ERR_INVALID_DATA;
        r = parse_entry(p15, df, id, v, len);
        if (r < 0) return r;
    }
    return SC_SUCCESS;
}

// Passes ownership to the card, whose sc_pkcs15_card_free releases the object. It must not be on a
// list already, as its links are reset here.
extern "C" int sc_pkcs15_add_object(struct sc_pkcs15_card *p15, struct sc_pkcs15_object *obj)
{
    if (p15 == nullptr || obj == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    obj->next = nullptr;
    obj->prev = nullptr;
    sc_pkcs15_object **tail = &p15->obj_list;
    while (*tail != nullptr) {
        obj->prev = *tail;
        tail = &(*tail)->next;
    }
    *tail = obj;
    return SC_SUCCESS;
}

// Unlinks without freeing, so the caller owns the object again. An object that has no prev and is
// not the head leaves obj_list untouched.
extern "C" void sc_pkcs15_remove_object(struct sc_pkcs15_card *p15, struct sc_pkcs15_object *obj)
{
    if (p15 == nullptr || obj == nullptr) return;
    if (obj->prev != nullptr)
        obj->prev->next = obj->next;
    else if (p15->obj_list == obj)
        p15->obj_list = obj->next;
    if (obj->next != nullptr) obj->next->prev = obj->prev;
    obj->next = obj->prev = nullptr;
}

// Does not touch the neighbours' links, so an object on a list must go through
// sc_pkcs15_remove_object first. Private keys own one more block, params.value, which must be
// freed before the record that points to it.
extern "C" void sc_pkcs15_free_object(struct sc_pkcs15_object *obj)
{
    if (obj == nullptr) return;
    if ((obj->type & SC_PKCS15_TYPE_CLASS_MASK) == SC_PKCS15_TYPE_PRKEY && obj->data != nullptr)
        free(static_cast<sc_pkcs15_prkey_info *>(obj->data)->params.value);
    free(obj->data);
    free(obj);
}

extern "C" int sc_pkcs15_find_object_by_id(struct sc_pkcs15_card *p15, unsigned int type,
                                           const struct sc_pkcs15_id *id, struct sc_pkcs15_object **out)
{
    if (p15 == nullptr || id == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    // A type without bits outside the class mask asks for the whole class; otherwise the full type
    // must match.
    const bool whole_class = (type & ~SC_PKCS15_TYPE_CLASS_MASK) == 0;
    for (sc_pkcs15_object *o = p15->obj_list; o != nullptr; o = o->next) {
        if (whole_class ? (o->type & SC_PKCS15_TYPE_CLASS_MASK) != type : o->type != type) continue;
        if (o->data == nullptr) continue;
        // Every information record starts with the object's identifier.
        const auto *oid = static_cast<const sc_pkcs15_id *>(o->data);
        if (oid->len == id->len && memcmp(oid->value, id->value, id->len) == 0) {
            if (out != nullptr) *out = o;
            return SC_SUCCESS;
        }
    }
    return SC_ERR_OBJECT_NOT_FOUND;
}

namespace
{

// Appends one TLV with the shortest DER length form: 127 bytes give 7F, 200 give 81 C8 and 300
// give 82 01 2C. The tag must fit in one byte and the value in 65535 bytes.
void put_tlv(std::vector<u8> &out, unsigned int tag, const std::vector<u8> &value)
{
    out.push_back(static_cast<u8>(tag));
    size_t n = value.size();
    if (n < 0x80) {
        out.push_back(static_cast<u8>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<u8>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<u8>(n >> 8), static_cast<u8>(n)});
    }
    out.insert(out.end(), value.begin(), value.end());
}

std::vector<u8> bytes_of(const void *p, size_t n)
{
    const u8 *b = static_cast<const u8 *>(p);
    return std::vector<u8>(b, b + n);
}

// put_tlv writes the length ahead of the value, so an inner buffer must be finished before it is
// wrapped. The order of common, class and type attributes is the one parse_entry relies on.
int encode_entry(const sc_pkcs15_object *obj, const std::vector<u8> &class_attrs, const sc_path_t &path,
                 size_t modulus_length, u8 **buf, size_t *len)
{
    if (buf == nullptr || len == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    std::vector<u8> common, path_seq, type_seq, type_attrs, entry, out;
    put_tlv(common, 0x0C, bytes_of(obj->label, strnlen(obj->label, sizeof obj->label)));
    // 07 means seven unused bits and 80 sets bit 0, the one parse_common reads as private.
    if ((obj->flags & SC_PKCS15_CO_FLAG_PRIVATE) != 0) put_tlv(common, 0x03, {0x07, 0x80});
    if (obj->auth_id.len > 0) put_tlv(common, 0x04, bytes_of(obj->auth_id.value, obj->auth_id.len));
    put_tlv(path_seq, 0x04, bytes_of(path.value, path.len));
    std::vector<u8> path_tlv;
    put_tlv(path_tlv, 0x30, path_seq);
    type_seq = path_tlv;
    // Two big-endian bytes, so 2048 becomes 02 02 08 00, which find_path reads back. Zero leaves
    // the element out.
    if (modulus_length > 0)
        put_tlv(type_seq, 0x02, {static_cast<u8>(modulus_length >> 8), static_cast<u8>(modulus_length)});
    put_tlv(type_attrs, 0x30, type_seq);
    put_tlv(entry, 0x30, common);
    put_tlv(entry, 0x30, class_attrs);
    put_tlv(entry, 0xA1, type_attrs);
    put_tlv(out, 0x30, entry);
    *buf = static_cast<u8 *>(malloc(out.size()));
    if (*buf == nullptr) return SC_ERR_OUT_OF_MEMORY;
    memcpy(*buf, out.data(), out.size());
    *len = out.size();
    return SC_SUCCESS;
}

} // namespace

extern "C" int sc_pkcs15_encode_prkdf_entry(sc_context_t *, const struct sc_pkcs15_object *obj, u8 **buf,
                                            size_t *len)
{
    if (obj == nullptr || obj->data == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    const auto *k = static_cast<const sc_pkcs15_prkey_info *>(obj->data);
    std::vector<u8> cls;
    put_tlv(cls, 0x04, bytes_of(k->id.value, k->id.len));
    put_tlv(cls, 0x02, {static_cast<u8>(k->key_reference)});
    return encode_entry(obj, cls, k->path, k->modulus_length, buf, len);
}

// Passes 0 as the modulus length, so the type attributes hold only the path.
extern "C" int sc_pkcs15_encode_cdf_entry(sc_context_t *, const struct sc_pkcs15_object *obj, u8 **buf,
                                          size_t *len)
{
    if (obj == nullptr || obj->data == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    const auto *c = static_cast<const sc_pkcs15_cert_info *>(obj->data);
    std::vector<u8> cls;
    put_tlv(cls, 0x04, bytes_of(c->id.value, c->id.len));
    return encode_entry(obj, cls, c->path, 0, buf, len);
}

extern "C" int sc_pkcs15_encode_dodf_entry(sc_context_t *, const struct sc_pkcs15_object *obj, u8 **buf,
                                           size_t *len)
{
    if (obj == nullptr || obj->data == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    const auto *d = static_cast<const sc_pkcs15_data_info *>(obj->data);
    std::vector<u8> cls;
    put_tlv(cls, 0x0C, bytes_of(d->app_label, strnlen(d->app_label, sizeof d->app_label)));
    return encode_entry(obj, cls, d->path, 0, buf, len);
}
