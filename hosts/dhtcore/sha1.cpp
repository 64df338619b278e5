// SHA-1 (FIPS 180-4) in plain C++; small enough to carry instead of a crypto library.
#include "sha1.hpp"

#include <cstring>

namespace dhtcore
{
namespace
{

uint32_t rol(uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}

void compress(Sha1 &s, const unsigned char *p)
{
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 |
               p[4 * i + 3];
    for (int i = 16; i < 80; i++)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3], e = s.h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    s.h[0] += a;
    s.h[1] += b;
    s.h[2] += c;
    s.h[3] += d;
    s.h[4] += e;
}

} // namespace

void sha1_init(Sha1 &s)
{
    s.h[0] = 0x67452301;
    s.h[1] = 0xEFCDAB89;
    s.h[2] = 0x98BADCFE;
    s.h[3] = 0x10325476;
    s.h[4] = 0xC3D2E1F0;
    s.total = 0;
    s.used = 0;
}

void sha1_update(Sha1 &s, const void *data, size_t len)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    s.total += len;
    while (len > 0) {
        size_t take = 64 - s.used < len ? 64 - s.used : len;
        memcpy(s.block + s.used, p, take);
        s.used += take;
        p += take;
        len -= take;
        if (s.used == 64) {
            compress(s, s.block);
            s.used = 0;
        }
    }
}

void sha1_final(Sha1 &s, unsigned char out[20])
{
    uint64_t bits = s.total * 8;
    unsigned char pad = 0x80;
    sha1_update(s, &pad, 1);
    unsigned char zero = 0;
    while (s.used != 56)
        sha1_update(s, &zero, 1);
    unsigned char len[8];
    for (int i = 0; i < 8; i++)
        len[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    sha1_update(s, len, 8);
    for (int i = 0; i < 5; i++) {
        out[4 * i] = static_cast<unsigned char>(s.h[i] >> 24);
        out[4 * i + 1] = static_cast<unsigned char>(s.h[i] >> 16);
        out[4 * i + 2] = static_cast<unsigned char>(s.h[i] >> 8);
        out[4 * i + 3] = static_cast<unsigned char>(s.h[i]);
    }
}

} // namespace dhtcore
