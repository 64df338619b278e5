/* sm-common: the DES and triple-DES work the secure-messaging modules share. Every call
 * makes its own key schedules (K1 = key bytes 0-7, K2 = 8-15, EDE as K1 K2 K1, parity not
 * checked) and keeps no state. Neither keys nor data reach the log. */
#include "sm-common.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace
{

// Computes DES-based MACs, encrypts and decrypts buffers with triple-DES, and steps a counter. The
// MAC functions take ready schedules and a starting value from the caller and fetch their input
// block by block. The cipher functions take a raw 16-byte key, expand it in the type below, whose
// destructor wipes the schedules at scope end, and work on a filled-up copy of the input so that
// the cipher sees whole blocks. Their result buffer passes to the caller together with its length.
struct schedules {
    DES_key_schedule k1, k2;
    explicit schedules(const unsigned char *key)
    {
        DES_set_key_unchecked(sm_cblock(key), &k1);
        DES_set_key_unchecked(sm_cblock(key + 8), &k2);
    }
    ~schedules() { OPENSSL_cleanse(this, sizeof *this); }
    // A copy would duplicate the key schedules; barring it keeps them in the one object that the
    // destructor wipes.
    schedules(const schedules &) = delete;
    schedules &operator=(const schedules &) = delete;
};

// Block i of the input; a short last block is read into a zero-filled copy, so no length
// makes us read past the input.
void load_block(const unsigned char *in, size_t length, size_t i, DES_cblock &block)
{
    size_t off = i * 8;
    // With length 20, block 2 starts at 16 and gets 4 input bytes followed by 4 zeros. An offset
    // at or past the end gives n = 0 and a block of zeros, without touching in.
    size_t n = off < length ? (length - off < 8 ? length - off : 8) : 0;
    memset(block, 0, sizeof block);
    if (n > 0) memcpy(block, in + off, n);
}

void xor_into(DES_cblock &chain, const DES_cblock &block)
{
    for (int i = 0; i < 8; i++)
        chain[i] ^= block[i];
}

unsigned long tail_word(const DES_cblock &mac)
{
    // The bytes are widened before shifting, since a byte of 0x80 or more shifted by 24 would
    // overflow an int. A MAC ending in 01 02 03 04 gives 0x01020304.
    return static_cast<unsigned long>(mac[4]) << 24 | static_cast<unsigned long>(mac[5]) << 16 |
           static_cast<unsigned long>(mac[6]) << 8 | mac[7];
}

// A zero-filled copy of the input rounded up to whole blocks (never empty, for malloc).
unsigned char *rounded_copy(const unsigned char *in, size_t length, size_t *rounded)
{
    *rounded = (length + 7) / 8 * 8;
    auto *copy = static_cast<unsigned char *>(calloc(*rounded > 0 ? *rounded : 1, 1));
    // Skipping the copy for length 0 allows in to be null then.
    if (copy != nullptr && length > 0) memcpy(copy, in, length);
    return copy;
}

// Triple-DES CBC over whole blocks from a zero IV, as both directions of the cipher use it.
void des3_cbc_zero_iv(const unsigned char *key, const unsigned char *in, unsigned char *out, size_t length,
                      int direction)
{
    schedules ks(key);
    // The cipher writes its chaining value back into iv, so each call starts with a fresh zeroed
    // one. The length must be a multiple of 8, which the callers see to by rounding.
    DES_cblock iv = {0};
    DES_ede3_cbc_encrypt(in, out, static_cast<long>(length), &ks.k1, &ks.k2, &ks.k1, &iv, direction);
}

} // namespace

// Chains with single DES under k1 and uses triple-DES for the last block alone. An input of 20
// bytes makes three blocks: two single passes, then one with k1, k2, k1. The zero fill leaves no
// mark, so 20 bytes and the same bytes with four zeros added give the same MAC; callers who must
// tell them apart pad first.
extern "C" unsigned long DES_cbc_cksum_3des_emv96(const unsigned char *in, DES_cblock *output, size_t length,
                                                  DES_key_schedule *k1, DES_key_schedule *k2,
                                                  const_DES_cblock *icv)
{
    DES_cblock chain, block;
    memcpy(chain, *icv, sizeof chain);
    // Empty input still counts as one block of zeros, so the starting value is encrypted once.
    size_t blocks = length == 0 ? 1 : (length + 7) / 8;
    for (size_t i = 0; i < blocks; i++) {
        load_block(in, length, i, block);
        xor_into(chain, block);
        if (i + 1 < blocks)
            DES_ecb_encrypt(&chain, &chain, k1, DES_ENCRYPT);
        else
            DES_ecb3_encrypt(&chain, &chain, k1, k2, k1, DES_ENCRYPT);
    }
    // output may be null when only the returned word is wanted.
    if (output != nullptr) memcpy(*output, chain, sizeof chain);
    unsigned long word = tail_word(chain);
    OPENSSL_cleanse(block, sizeof block);
    return word;
}

// Uses triple-DES for every block, unlike the variant above. The two agree for inputs of 1 to 8
// bytes. Empty input runs no pass here, so the result is the starting value unchanged.
extern "C" unsigned long DES_cbc_cksum_3des(const unsigned char *in, DES_cblock *output, size_t length,
                                            DES_key_schedule *k1, DES_key_schedule *k2, const_DES_cblock *icv)
{
    DES_cblock chain, block;
    memcpy(chain, *icv, sizeof chain);
    for (size_t i = 0; i < (length + 7) / 8; i++) {
        load_block(in, length, i, block);
        xor_into(chain, block);
        DES_ecb3_encrypt(&chain, &chain, k1, k2, k1, DES_ENCRYPT);
    }
    if (output != nullptr) memcpy(*output, chain, sizeof chain);
    unsigned long word = tail_word(chain);
    OPENSSL_cleanse(block, sizeof block);
    return word;
}

// Fills the last block with zeros, without a padding marker: 13 bytes give 16, and the original
// length cannot be recovered from the output. On failure *out and *out_len are left untouched, so
// the caller should set them beforehand.
extern "C" int sm_encrypt_des_ecb3(const unsigned char *key, const unsigned char *data, size_t data_len,
                                   unsigned char **out, size_t *out_len)
{
    if (out == nullptr || out_len == nullptr || key == nullptr || (data == nullptr && data_len > 0))
        return -1;
    size_t rounded = 0;
    unsigned char *copy = rounded_copy(data, data_len, &rounded);
    auto *result = static_cast<unsigned char *>(malloc(rounded > 0 ? rounded : 1));
    if (copy == nullptr || result == nullptr) {
        free(copy);
        free(result);
        return -1;
    }
    schedules ks(key);
    // Each block is encrypted on its own, with no chaining, so equal input blocks give equal
    // output blocks.
    for (size_t off = 0; off < rounded; off += 8)
        DES_ecb3_encrypt(sm_cblock(copy + off), reinterpret_cast<DES_cblock *>(result + off), &ks.k1, &ks.k2,
                         &ks.k1, DES_ENCRYPT);
    OPENSSL_cleanse(copy, rounded);
    free(copy);
    *out = result;
    *out_len = rounded;
    return 0;
}

extern "C" int sm_encrypt_des_cbc3(sc_context_t *ctx, const unsigned char *key, const unsigned char *in,
                                   size_t in_len, unsigned char **out, size_t *out_len, int not_force_pad)
{
    SC_FUNC_CALLED(ctx);
    sc_log(ctx, "SM encrypt_des_cbc3: not_force_pad %i, in_len %zu\n", not_force_pad, in_len);
    if (out == nullptr || out_len == nullptr)
        SC_TEST_RET(ctx, SC_ERR_INVALID_ARGUMENTS, "SM encrypt_des_cbc3: invalid input arguments");
    *out = nullptr;
    *out_len = 0;
    // A null input is treated as empty, whatever length came with it.
    if (in == nullptr) in_len = 0;

    unsigned char *data = sm_padded_copy(in, in_len);
    if (data == nullptr) SC_TEST_RET(ctx, SC_ERR_OUT_OF_MEMORY, "SM encrypt_des_cbc3: allocation error");

    // data already ends in 8 padding bytes, and this decides how many of them are encrypted. For
    // 16 input bytes the result is 16 with not_force_pad and 24 without; for 13 it is 16 either
    // way, ending in 80 00 00. The flag thus matters only for exact multiples of 8, including 0.
    size_t padded = not_force_pad ? (in_len + 7) / 8 * 8 : (in_len + 8) / 8 * 8;
    // The extra 8 bytes keep the request above zero when padded is 0, so a null result can only
    // mean failure.
    auto *result = static_cast<unsigned char *>(malloc(padded + 8));
    if (result == nullptr) {
        OPENSSL_cleanse(data, in_len + 8);
        free(data);
        SC_TEST_RET(ctx, SC_ERR_OUT_OF_MEMORY, "SM encrypt_des_cbc3: failure");
    }
    if (padded > 0) des3_cbc_zero_iv(key, data, result, padded, DES_ENCRYPT);
    // The whole plaintext copy is wiped, including padding that was not encrypted.
    OPENSSL_cleanse(data, in_len + 8);
    free(data);
    *out = result;
    *out_len = padded;
    SC_FUNC_RETURN(ctx, SC_SUCCESS);
}

extern "C" int sm_decrypt_des_cbc3(sc_context_t *ctx, const unsigned char *key, const unsigned char *data,
                                   size_t data_len, unsigned char **out, size_t *out_len)
{
    SC_FUNC_CALLED(ctx);
    if (out == nullptr || out_len == nullptr || (data == nullptr && data_len > 0))
        SC_TEST_RET(ctx, SC_ERR_INVALID_ARGUMENTS, "SM decrypt_des_cbc3: invalid input arguments");
    size_t rounded = 0;
    unsigned char *copy = rounded_copy(data, data_len, &rounded);
    auto *result = static_cast<unsigned char *>(malloc(rounded > 0 ? rounded : 1));
    if (copy == nullptr || result == nullptr) {
        free(copy);
        free(result);
        SC_TEST_RET(ctx, SC_ERR_OUT_OF_MEMORY, "SM decrypt_des_cbc3: allocation error");
    }
    // Padding is not removed: the caller gets the full rounded length and strips it. Empty input
    // skips the cipher and yields a non-null buffer of length 0, which still has to be freed.
    if (rounded > 0) des3_cbc_zero_iv(key, copy, result, rounded, DES_DECRYPT);
    free(copy);
    *out = result;
    *out_len = rounded;
    SC_FUNC_RETURN(ctx, SC_SUCCESS);
}

extern "C" void sm_incr_ssc(unsigned char *ssc, size_t ssc_len)
{
    if (ssc == nullptr || ssc_len < 1) return;
    // Counts as a big-endian number, from the last byte forward, and goes on only while a byte
    // wraps to 0. So 00 FF becomes 01 00, and a counter of all FF returns to all zeros.
    for (size_t i = ssc_len; i-- > 0;)
        if (++ssc[i] != 0) break;
}
