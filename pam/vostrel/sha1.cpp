// SHA-1 as FIPS 180-1 defines it; the timestamp MAC is built on it.
#include <string.h>

#include "internal.h"

namespace
{

// Computes SHA-1 over a message that arrives in pieces of varying length. sha1_init must run
// first; sha1_update then gathers bytes in pending and hands each full block to sha1_process,
// which folds it into the five chaining words. sha1_output pads a copy with the filler here, a
// single 0x80 and then zeros, adds the length in bits and writes the words high byte first.
constexpr unsigned char kFiller[SHA1_BLOCK_SIZE] = {0x80};

// Takes n from 1 to 31; 0 would shift by 32, which is undefined for a 32-bit value.
inline uint32_t rol(uint32_t x, int n)
{
    return x << n | x >> (32 - n);
}

// Adds one 64-byte block to the chaining words and wipes the block afterwards, so callers pass a
// buffer they can lose.
void sha1_process(struct sha1_context *ctx, unsigned char *block)
{
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 |
               (uint32_t)block[4 * i + 2] << 8 | block[4 * i + 3];
    for (int i = 16; i < 80; i++)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = ctx->a, b = ctx->b, c = ctx->c, d = ctx->d, e = ctx->e;
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    ctx->a += a;
    ctx->b += b;
    ctx->c += c;
    ctx->d += d;
    ctx->e += e;
    explicit_bzero(w, sizeof w);
    explicit_bzero(block, SHA1_BLOCK_SIZE);
}

} // namespace

extern "C" {

void sha1_init(struct sha1_context *ctx)
{
    memset(ctx, 0, sizeof *ctx);
    ctx->a = 0x67452301;
    ctx->b = 0xefcdab89;
    ctx->c = 0x98badcfe;
    ctx->d = 0x10325476;
    ctx->e = 0xc3d2e1f0;
}

void sha1_update(struct sha1_context *ctx, const unsigned char *data, uint32_t length)
{
    ctx->count += length;
    const uint32_t low = ctx->counts[0];
    ctx->counts[0] += length;
    // A sum smaller than before means the low word wrapped: 0xffffffff plus 2 gives 1, so one is
    // carried.
    if (ctx->counts[0] < low) ctx->counts[1]++;

    // With 10 bytes pending and 130 new ones, 54 complete the first block, 64 make a second and 12
    // stay pending. Fewer than 64 bytes are left pending on return.
    if (ctx->pending_count + length >= SHA1_BLOCK_SIZE) {
        const uint32_t fill = SHA1_BLOCK_SIZE - ctx->pending_count;
        memcpy(ctx->pending + ctx->pending_count, data, fill);
        sha1_process(ctx, ctx->pending);
        ctx->pending_count = 0;
        data += fill;
        length -= fill;
        while (length >= SHA1_BLOCK_SIZE) {
            // The data is copied first because sha1_process wipes its block and the caller's bytes
            // are const.
            memcpy(ctx->pending, data, SHA1_BLOCK_SIZE);
            sha1_process(ctx, ctx->pending);
            data += SHA1_BLOCK_SIZE;
            length -= SHA1_BLOCK_SIZE;
        }
    }
    memcpy(ctx->pending + ctx->pending_count, data, length);
    ctx->pending_count += length;
}

size_t sha1_output(struct sha1_context *ctx, unsigned char *out)
{
    if (!out) return SHA1_OUTPUT_SIZE;
    // Finishing works on a copy, so the caller can go on adding to the same message.
    struct sha1_context c = *ctx;
    const uint64_t bits = ((uint64_t)c.counts[1] << 32 | c.counts[0]) * 8;
    // The length takes bytes 56 to 63. With 60 bytes pending, the 0x80 and three zeros end this
    // block and the length goes into another.
    if (c.pending_count >= 56) {
        memcpy(c.pending + c.pending_count, kFiller, SHA1_BLOCK_SIZE - c.pending_count);
        sha1_process(&c, c.pending);
        memset(c.pending, 0, 56);
    } else {
        // For a 3-byte message, 0x80 lands in byte 3, zeros run to byte 55 and the length field
        // holds 24.
        memcpy(c.pending + c.pending_count, kFiller, 56 - c.pending_count);
    }
    for (int i = 0; i < 8; i++)
        c.pending[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    sha1_process(&c, c.pending);
    const uint32_t h[5] = {c.a, c.b, c.c, c.d, c.e};
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 4; j++)
            out[4 * i + j] = static_cast<unsigned char>(h[i] >> (24 - 8 * j));
    explicit_bzero(&c, sizeof c);
    return SHA1_OUTPUT_SIZE;
}

} // extern "C"
