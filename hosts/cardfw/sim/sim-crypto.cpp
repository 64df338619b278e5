/* EVP-only DES, triple DES, MACs and hashes for the simulated cards, and the fixed random
 * sequence the tests and fuzz targets run on. */
// The generator is replaced through OpenSSL's method record, which 3.0 still honours.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "sim-crypto.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace sim
{

namespace
{

// Gives -1 for anything that is not a hex digit, which from_hex takes as a separator.
int hexval(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The shared path of the four ECB and CBC functions. ECB callers pass no iv; a CBC iv must hold 8
// bytes, since only its pointer reaches OpenSSL.
bytes run_cipher(const EVP_CIPHER *cipher, const bytes &key, const bytes *iv, const bytes &in, bool enc)
{
    if (in.size() % 8 != 0) throw std::invalid_argument("DES input not a multiple of 8");
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    if (c == nullptr) throw std::runtime_error("EVP_CIPHER_CTX_new");
    bytes out(in.size() + 8);
    int n = 0, m = 0;
    // With padding off the output is as long as the input; OpenSSL would otherwise add a block
    // when encrypting and strip one when decrypting.
    bool ok =
        EVP_CipherInit_ex(c, cipher, nullptr, key.data(), iv ? iv->data() : nullptr, enc ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(c, 0) == 1 &&
        EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(c, out.data() + n, &m) == 1;
    // Freed before the throw, so a failure does not leak the context.
    EVP_CIPHER_CTX_free(c);
    if (!ok) throw std::runtime_error("EVP cipher failed");
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// Single DES as EDE with K1 = K2.
bytes as_tdes_key(const bytes &key)
{
    if (key.size() == 16) return key;
    // EDE with equal halves encrypts, decrypts and encrypts again under one key, which leaves a
    // single encryption.
    if (key.size() == 8) return cat({key, key});
    throw std::invalid_argument("DES key must be 8 or 16 bytes");
}

bytes digest(const EVP_MD *md, const bytes &in)
{
    bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (EVP_Digest(in.data(), in.size(), out.data(), &n, md, nullptr) != 1)
        throw std::runtime_error("EVP_Digest");
    out.resize(n);
    return out;
}

} // namespace

// Separators may stand anywhere, even inside a pair: "8 01A" gives 80 1A. A last digit without a
// partner is dropped.
bytes from_hex(std::string_view hex)
{
    bytes out;
    // -1 while the next digit starts a new byte, otherwise the upper half waiting for its partner.
    int high = -1;
    for (char c : hex) {
        int v = hexval(c);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

std::string to_hex(const bytes &b)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes slice(const bytes &b, size_t from, size_t len)
{
    if (from + len > b.size()) throw std::out_of_range("slice");
    return bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + len));
}

// The result has the length of a: extra bytes of b are ignored, and bytes of a beyond b stay as
// they are.
bytes xor_bytes(const bytes &a, const bytes &b)
{
    bytes out(a);
    for (size_t i = 0; i < out.size() && i < b.size(); i++)
        out[i] ^= b[i];
    return out;
}

namespace
{

// Two sequences: the one everything draws from, and the one a simulated card draws from
// inside a card_side_random scope.
struct sequence {
    uint64_t seed;
    uint64_t counter;
};
sequence sequences[2];
// Index of the sequence in use, which also goes into the hashed input.
int current = 0;

// Blocks of SHA-256 over the sequence number, its seed and a counter.
int fixed_bytes(unsigned char *buf, int num)
{
    sequence &s = sequences[current];
    for (int off = 0; off < num;) {
        unsigned char in[17], block[SHA256_DIGEST_LENGTH];
        // Both sequences restart with the same seed and counter, so this byte alone keeps their
        // output apart.
        in[0] = static_cast<unsigned char>(current);
        for (int i = 0; i < 8; i++) {
            in[1 + i] = static_cast<unsigned char>(s.seed >> (8 * i));
            in[9 + i] = static_cast<unsigned char>(s.counter >> (8 * i));
        }
        // The counter moves once per 32-byte block and the unused tail is discarded: a 40-byte
        // draw takes two blocks, and two 8-byte draws differ from one 16-byte draw.
        s.counter++;
        SHA256(in, sizeof in, block);
        int n = num - off < static_cast<int>(sizeof block) ? num - off : static_cast<int>(sizeof block);
        memcpy(buf + off, block, static_cast<size_t>(n));
        off += n;
    }
    return 1;
}

// Seeding and adding entropy report success but change nothing, so no caller can disturb the
// sequence.
int fixed_seed(const void *, int)
{
    return 1;
}
int fixed_add(const void *, int, double)
{
    return 1;
}
// Reports the generator as seeded.
int fixed_status()
{
    return 1;
}

const RAND_METHOD fixed_method = {fixed_seed, fixed_bytes, nullptr, fixed_add, fixed_bytes, fixed_status};

} // namespace

void fixed_random_restart(uint64_t seed)
{
    sequences[0] = {seed, 0};
    sequences[1] = {seed, 0};
    // A restart also returns to the first sequence, even while a card_side_random lives.
    current = 0;
    if (RAND_get_rand_method() != &fixed_method) RAND_set_rand_method(&fixed_method);
}

// Remembers the sequence in use, so scopes nest: an inner one puts back 1 and the outer one stays
// in effect. Scopes must end in reverse order of their start.
card_side_random::card_side_random() : outer_(current)
{
    current = 1;
}

card_side_random::~card_side_random()
{
    current = outer_;
}

bytes random_bytes(size_t n)
{
    bytes out(n);
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes");
    return out;
}

// Unforced, an aligned input, even an empty one, returns unpadded. Five bytes gain 80 00 00; eight
// bytes, when forced, grow to sixteen.
bytes pad80(const bytes &in, bool forced)
{
    if (!forced && in.size() % 8 == 0) return in;
    bytes out(in);
    out.push_back(0x80);
    while (out.size() % 8 != 0)
        out.push_back(0);
    return out;
}

// On false, out is left untouched. It must not be the same vector as in, because assign reads from
// in while it rewrites out.
bool unpad80(const bytes &in, bytes &out)
{
    size_t i = in.size();
    while (i > 0 && in[i - 1] == 0)
        i--;
    // At most 8 padding bytes are accepted. For 11 22 80 00 00 00 00 00 the scan stops at i = 3,
    // the padding is 8 - 2 = 6 bytes long, and 11 22 remains.
    if (i == 0 || in[i - 1] != 0x80 || in.size() - (i - 1) > 8) return false;
    out.assign(in.begin(), in.begin() + static_cast<long>(i - 1));
    return true;
}

bytes ecb_encrypt(const bytes &key, const bytes &in)
{
    return run_cipher(EVP_des_ede_ecb(), as_tdes_key(key), nullptr, in, true);
}
bytes ecb_decrypt(const bytes &key, const bytes &in)
{
    return run_cipher(EVP_des_ede_ecb(), as_tdes_key(key), nullptr, in, false);
}
bytes cbc_encrypt(const bytes &key, const bytes &iv, const bytes &in)
{
    return run_cipher(EVP_des_ede_cbc(), as_tdes_key(key), &iv, in, true);
}
bytes cbc_decrypt(const bytes &key, const bytes &iv, const bytes &in)
{
    return run_cipher(EVP_des_ede_cbc(), as_tdes_key(key), &iv, in, false);
}

// For 24 bytes, head is 16: two blocks are chained under the first key half, and the last block,
// XORed with the second ciphertext block, is encrypted under the whole key. A single block is
// chained straight to icv.
bytes retail_mac(const bytes &key, const bytes &icv, const bytes &padded)
{
    if (padded.empty() || padded.size() % 8 != 0) throw std::invalid_argument("retail MAC input");
    bytes chain = icv;
    size_t head = padded.size() - 8;
    if (head > 0) {
        bytes c = cbc_encrypt(slice(key, 0, 8), icv, slice(padded, 0, head));
        chain = slice(c, head - 8, 8);
    }
    return ecb_encrypt(key, xor_bytes(slice(padded, head, 8), chain));
}

bytes cbc_mac(const bytes &key, const bytes &icv, const bytes &padded)
{
    // Without input the chaining value comes back unchanged, whereas retail_mac throws.
    if (padded.empty()) return icv;
    bytes c = cbc_encrypt(key, icv, padded);
    return slice(c, c.size() - 8, 8);
}

bytes sha1(const bytes &in)
{
    return digest(EVP_sha1(), in);
}
bytes sha256(const bytes &in)
{
    return digest(EVP_sha256(), in);
}

// The length takes the shortest form: 200 bytes give 81 C8, 300 give 82 01 2C. Two length bytes
// carry at most 65535.
bytes tlv(unsigned int tag, const bytes &value)
{
    bytes out;
    if (tag > 0xFF) out.push_back(static_cast<uint8_t>(tag >> 8));
    out.push_back(static_cast<uint8_t>(tag));
    const size_t n = value.size();
    if (n < 0x80)
        out.push_back(static_cast<uint8_t>(n));
    else if (n < 0x100)
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    else
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    return cat({out, value});
}

EVP_PKEY *pem_key(const char *pem)
{
    // -1 makes OpenSSL take the length from the terminating zero. The BIO reads the caller's text
    // in place.
    BIO *bio = BIO_new_mem_buf(pem, -1);
    EVP_PKEY *key = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return key;
}

bytes certificate(EVP_PKEY *subject, EVP_PKEY *issuer, const char *cn, const char *issuer_cn)
{
    X509 *x = X509_new();
    // The field counts from zero, so 2 means X.509 version 3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    // Fixed dates, not the clock's: the same certificate bytes on every run.
    ASN1_TIME_set_string(X509_getm_notBefore(x), "20260101000000Z");
    ASN1_TIME_set_string(X509_getm_notAfter(x), "20260101010000Z");
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    X509_NAME_add_entry_by_txt(X509_get_issuer_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(issuer_cn), -1, -1, 0);
    X509_set_pubkey(x, subject);
    // Signing comes last because the signature covers all the fields set above.
    X509_sign(x, issuer, EVP_sha256());
    unsigned char *der = nullptr;
    // With der null, OpenSSL allocates the buffer, hence OPENSSL_free below. A failed encoding
    // gives an empty result.
    int n = i2d_X509(x, &der);
    bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    X509_free(x);
    return out;
}

} // namespace sim
