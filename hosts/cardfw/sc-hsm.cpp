/* The SC-HSM emulator's card-verifiable certificate codec and its named curves (their
 * parameters taken from OpenSSL's own curve definitions). */
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal.h"

namespace
{

using buf = std::vector<u8>;

// Writes and reads card-verifiable certificates as nested tag-length-value data and supplies the
// domain parameters of two named curves. The encoder fills the innermost buffer first and wraps it
// outwards; the decoder walks the same nesting from 7F21 down and puts heap copies into sc_cvc,
// which sc_pkcs15emu_sc_hsm_free_cvc releases. Curve parameters are computed on the first request
// and kept in a static table that callers point into. A decoded RSA certificate can be turned into
// a public key.
void put_tag(buf &out, unsigned int tag)
{
    if (tag > 0xFF) out.push_back(static_cast<u8>(tag >> 8));
    out.push_back(static_cast<u8>(tag));
}

// Lengths take one, two or three bytes: 127 gives 7F, 128 gives 81 80 and 256 gives 82 01 00, up
// to 65535. v may be null when n is 0, as for an absent signature.
void put_tlv(buf &out, unsigned int tag, const u8 *v, size_t n)
{
    put_tag(out, tag);
    if (n < 0x80) {
        out.push_back(static_cast<u8>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<u8>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<u8>(n >> 8), static_cast<u8>(n)});
    }
    if (n > 0) out.insert(out.end(), v, v + n);
}

void put_tlv(buf &out, unsigned int tag, const buf &v)
{
    put_tlv(out, tag, v.data(), v.size());
}

buf encode_oid(const int *c)
{
    buf out;
    if (c[0] < 0 || c[1] < 0) return out;
    out.push_back(static_cast<u8>(c[0] * 40 + c[1]));
    for (int i = 2; i < 16 && c[i] >= 0; i++) {
        unsigned int v = static_cast<unsigned int>(c[i]);
        // Five groups of seven bits are enough for 32 bits. They come out lowest first and are
        // written in reverse, with 0x80 on all but the last: 840 gives 48, 06 here and then 86 48.
        u8 tmp[5];
        int n = 0;
        do {
            tmp[n++] = static_cast<u8>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (n-- > 0)
            out.push_back(static_cast<u8>(tmp[n] | (n > 0 ? 0x80 : 0)));
    }
    return out;
}

// The inverse of encode_oid: 86 48 gives 6 << 7 | 0x48 = 840. Arcs past the fifteenth are dropped,
// so c[15] stays -1 and ends the list; empty input leaves -1 throughout.
void decode_oid(const u8 *p, size_t n, int *c)
{
    for (int i = 0; i < 16; i++)
        c[i] = -1;
    if (n == 0) return;
    c[0] = p[0] / 40;
    c[1] = p[0] % 40;
    int k = 2;
    unsigned int v = 0;
    for (size_t i = 1; i < n && k < 15; i++) {
        v = v << 7 | (p[i] & 0x7F);
        if ((p[i] & 0x80) == 0) {
            c[k++] = static_cast<int>(v);
            v = 0;
        }
    }
}

// Empty input still gets a one-byte block, so a non-null pointer means the element was present.
// The length is set only on success.
bool dup(u8 **to, size_t *to_len, const u8 *v, size_t n)
{
    *to = static_cast<u8 *>(malloc(n > 0 ? n : 1));
    if (*to == nullptr) return false;
    if (n > 0) memcpy(*to, v, n);
    *to_len = n;
    return true;
}

// record points into the vectors beside it, so once an entry is built its vectors must not change,
// and a copy would still refer to the original.
struct curve_entry {
    curve_entry(int n, buf o) : nid(n), oid(std::move(o)) {}
    int nid;
    buf oid;
    ec_curve record{};
    buf prime, a, b, g, order, cofactor;
    bool built = false;
};

buf bn_bytes(const BIGNUM *bn, size_t size = 0)
{
    size_t n = size > 0 ? size : static_cast<size_t>(BN_num_bytes(bn));
    buf out(n);
    BN_bn2binpad(bn, out.data(), static_cast<int>(n));
    return out;
}

bool build(curve_entry &c)
{
    EC_GROUP *group = EC_GROUP_new_by_curve_name(c.nid);
    if (group == nullptr) return false;
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new();
    bool ok =
        p != nullptr && a != nullptr && b != nullptr && EC_GROUP_get_curve(group, p, a, b, nullptr) == 1;
    if (ok) {
        size_t size = static_cast<size_t>(BN_num_bytes(p));
        c.prime = bn_bytes(p);
        // Coefficients are padded to the prime's length, as one with leading zero bytes would
        // otherwise come out shorter than the field.
        c.a = bn_bytes(a, size);
        c.b = bn_bytes(b, size);
        c.order = bn_bytes(EC_GROUP_get0_order(group));
        c.cofactor = bn_bytes(EC_GROUP_get0_cofactor(group));
        // An uncompressed point is 04, X and Y: 1 + 2 * 32 = 65 bytes for a 256-bit prime.
        c.g.assign(1 + 2 * size, 0);
        ok = EC_POINT_point2oct(group, EC_GROUP_get0_generator(group), POINT_CONVERSION_UNCOMPRESSED,
                                c.g.data(), c.g.size(), nullptr) == c.g.size();
    }
    BN_free(p);
    BN_free(a);
    BN_free(b);
    EC_GROUP_free(group);
    if (!ok) return false;
    // The references are taken last, when the vectors have their final storage; assigning to one
    // later could leave its pointer dangling.
    auto ref = [](buf &v) { return sc_object_id_bytes{v.data(), v.size()}; };
    c.record = {ref(c.oid), ref(c.prime), ref(c.a), ref(c.b), ref(c.g), ref(c.order), ref(c.cofactor)};
    c.built = true;
    return true;
}

std::vector<curve_entry> &curves()
{
    // Created on the first call and kept until the program ends. Nothing here adds entries later,
    // so addresses into the table stay valid.
    static std::vector<curve_entry> table = {
        {NID_X9_62_prime256v1, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}},
        {NID_brainpoolP256r1, {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07}},
    };
    return table;
}

} // namespace

// oid is the identifier's content without tag and length. The curve returned belongs to the table
// and must not be freed by the caller.
extern "C" int sc_pkcs15emu_sc_hsm_get_curve(struct ec_curve **curve, const u8 *oid, size_t oidlen)
{
    if (curve == nullptr || (oid == nullptr && oidlen > 0)) return SC_ERR_INVALID_ARGUMENTS;
    for (auto &c : curves())
        if (c.oid.size() == oidlen && memcmp(c.oid.data(), oid, oidlen) == 0) {
            if (!c.built && !build(c)) return SC_ERR_INTERNAL;
            *curve = &c.record;
            return SC_SUCCESS;
        }
    return SC_ERR_INVALID_DATA;
}

extern "C" int sc_pkcs15emu_sc_hsm_encode_cvc(struct sc_pkcs15_card *, struct sc_cvc *cvc, u8 **out,
                                              size_t *outlen)
{
    if (cvc == nullptr || out == nullptr || outlen == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    buf key, body, cert, whole;
    put_tlv(key, 0x06, encode_oid(cvc->pukoid));
    const struct {
        unsigned int tag;
        const u8 *v;
        size_t n;
    } parts[] = {{0x81, cvc->primeOrModulus, cvc->primeOrModuluslen},
                 {0x82, cvc->coefficientAorExponent, cvc->coefficientAorExponentlen},
                 {0x83, cvc->coefficientB, cvc->coefficientBlen},
                 {0x84, cvc->basePointG, cvc->basePointGlen},
                 {0x85, cvc->order, cvc->orderlen},
                 {0x86, cvc->publicPoint, cvc->publicPointlen},
                 {0x87, cvc->cofactor, cvc->cofactorlen}};
    // Absent parts are left out, so an RSA key with only modulus and exponent yields just 81 and
    // 82.
    for (const auto &p : parts)
        if (p.v != nullptr && p.n > 0) put_tlv(key, p.tag, p.v, p.n);
    if (cvc->modulusSize > 0)
        put_tlv(key, 0x02, buf{static_cast<u8>(cvc->modulusSize >> 8), static_cast<u8>(cvc->modulusSize)});
    put_tlv(body, 0x5F29, buf{static_cast<u8>(cvc->cpi)});
    put_tlv(body, 0x42, reinterpret_cast<const u8 *>(cvc->car), strnlen(cvc->car, sizeof cvc->car));
    put_tlv(body, 0x7F49, key);
    put_tlv(body, 0x5F20, reinterpret_cast<const u8 *>(cvc->chr), strnlen(cvc->chr, sizeof cvc->chr));
    put_tlv(cert, 0x7F4E, body);
    put_tlv(cert, 0x5F37, cvc->signature, cvc->signature != nullptr ? cvc->signatureLen : 0);
    put_tlv(whole, 0x7F21, cert);
    *out = static_cast<u8 *>(malloc(whole.size()));
    if (*out == nullptr) return SC_ERR_OUT_OF_MEMORY;
    memcpy(*out, whole.data(), whole.size());
    *outlen = whole.size();
    return SC_SUCCESS;
}

// Frees the parts but not the structure, and clears pointers and lengths so that it can be called
// again.
extern "C" void sc_pkcs15emu_sc_hsm_free_cvc(struct sc_cvc *cvc)
{
    if (cvc == nullptr) return;
    for (u8 **p : {&cvc->primeOrModulus, &cvc->coefficientAorExponent, &cvc->coefficientB, &cvc->basePointG,
                   &cvc->order, &cvc->publicPoint, &cvc->cofactor, &cvc->signature}) {
        free(*p);
        *p = nullptr;
    }
    cvc->primeOrModuluslen = cvc->coefficientAorExponentlen = cvc->coefficientBlen = cvc->basePointGlen = 0;
    cvc->orderlen = cvc->publicPointlen = cvc->cofactorlen = cvc->signatureLen = 0;
}

// cvc is zeroed without being freed, so it must own nothing on entry. *data and *len move past the
// certificate only on success: with the length 81 C8 it takes 2 + 2 + 200 = 204 bytes, and *len
// goes from 300 to 96.
extern "C" int sc_pkcs15emu_sc_hsm_decode_cvc(struct sc_pkcs15_card *p15card, const u8 **data, size_t *len,
                                              struct sc_cvc *cvc)
{
    if (data == nullptr || *data == nullptr || len == nullptr || cvc == nullptr)
        return SC_ERR_INVALID_ARGUMENTS;
    sc_context_t *ctx = p15card != nullptr && p15card->card != nullptr ? p15card->card->ctx : nullptr;
    const u8 *p = *data, *end = *data + *len, *v = nullptr;
    unsigned int id = 0;
    size_t n = 0;
    if (sc_asn1_next(&p, end, &id, &v, &n) < 0 || id != 0x7F21) {
        sc_log(ctx, "CV certificate: no 7F21\n");
        return SC_ERR_INVALID_DATA;
    }
    const u8 *after = p;
    memset(cvc, 0, sizeof *cvc);
    const u8 *q = v, *qend = v + n, *bv = nullptr;
    int r = SC_SUCCESS;
    bool body = false;
    while (q < qend && r == 0) {
        if (sc_asn1_next(&q, qend, &id, &bv, &n) < 0) {
            r = SC_ERR_INVALID_DATA;
            break;
        }
        // As for the key's parts, the first occurrence counts; a later one is skipped.
        if (id == 0x5F37) {
            if (cvc->signature == nullptr && !dup(&cvc->signature, &cvc->signatureLen, bv, n))
                r = SC_ERR_OUT_OF_MEMORY;
            continue;
        }
        if (id != 0x7F4E) continue;
        body = true;
        const u8 *b = bv, *bend = bv + n, *ev = nullptr;
        size_t en = 0;
        while (b < bend && r == 0) {
            if (sc_asn1_next(&b, bend, &id, &ev, &en) < 0) {
                r = SC_ERR_INVALID_DATA;
                break;
            }
            if (id == 0x5F29 && en == 1) {
                cvc->cpi = ev[0];
            } else if (id == 0x42 && en < sizeof cvc->car) {
                // The strict size test leaves room for a zero from the memset, so the text stays
                // terminated. A longer value is skipped without an error.
                memcpy(cvc->car, ev, en);
            } else if (id == 0x5F20 && en < sizeof cvc->chr) {
                memcpy(cvc->chr, ev, en);
            } else if (id == 0x7F49) {
                const u8 *k = ev, *kend = ev + en, *kv = nullptr;
                size_t kn = 0;
                while (k < kend && r == 0) {
                    if (sc_asn1_next(&k, kend, &id, &kv, &kn) < 0) {
                        r = SC_ERR_INVALID_DATA;
                        break;
                    }
                    struct {
                        unsigned int tag;
                        u8 **v;
                        size_t *n;
                    } parts[] = {{0x81, &cvc->primeOrModulus, &cvc->primeOrModuluslen},
                                 {0x82, &cvc->coefficientAorExponent, &cvc->coefficientAorExponentlen},
                                 {0x83, &cvc->coefficientB, &cvc->coefficientBlen},
                                 {0x84, &cvc->basePointG, &cvc->basePointGlen},
                                 {0x85, &cvc->order, &cvc->orderlen},
                                 {0x86, &cvc->publicPoint, &cvc->publicPointlen},
                                 {0x87, &cvc->cofactor, &cvc->cofactorlen}};
                    if (id == 0x06) decode_oid(kv, kn, cvc->pukoid);
                    for (auto &part : parts)
                        if (part.tag == id && *part.v == nullptr && !dup(part.v, part.n, kv, kn))
                            r = SC_ERR_OUT_OF_MEMORY;
                }
            }
        }
    }
    if (r == 0 && !body) r = SC_ERR_INVALID_DATA;
    // No base point means an RSA key, whose size follows from the modulus length: 256 bytes give
    // 2048. For a curve key modulusSize stays 0.
    if (r == 0 && cvc->primeOrModulus != nullptr && cvc->basePointG == nullptr)
        cvc->modulusSize = static_cast<int>(cvc->primeOrModuluslen * 8);
    if (r < 0) {
        sc_pkcs15emu_sc_hsm_free_cvc(cvc);
        return r;
    }
    *len -= static_cast<size_t>(after - *data);
    *data = after;
    return SC_SUCCESS;
}

// Serves RSA keys only, as a base point marks a curve key. The numbers are copied, so cvc can be
// freed afterwards; pubkey must own no data on entry, because its pointers are overwritten.
extern "C" int sc_pkcs15emu_sc_hsm_get_public_key(sc_context_t *, struct sc_cvc *cvc,
                                                  struct sc_pkcs15_pubkey *pubkey)
{
    if (cvc == nullptr || pubkey == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    if (cvc->primeOrModulus == nullptr || cvc->coefficientAorExponent == nullptr ||
        cvc->basePointG != nullptr)
        return SC_ERR_NOT_SUPPORTED;
    pubkey->algorithm = SC_ALGORITHM_RSA;
    if (!dup(&pubkey->u.rsa.modulus.data, &pubkey->u.rsa.modulus.len, cvc->primeOrModulus,
             cvc->primeOrModuluslen))
        return SC_ERR_OUT_OF_MEMORY;
    if (!dup(&pubkey->u.rsa.exponent.data, &pubkey->u.rsa.exponent.len, cvc->coefficientAorExponent,
             cvc->coefficientAorExponentlen)) {
        // Releases the modulus already copied; the exponent pointer is null here, which free
        // accepts.
        sc_pkcs15_erase_pubkey(pubkey);
        return SC_ERR_OUT_OF_MEMORY;
    }
    return SC_SUCCESS;
}
