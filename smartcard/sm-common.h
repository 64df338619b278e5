/* DES and triple-DES primitives shared by the secure-messaging modules: retail MAC, full
 * triple-DES CBC-MAC, triple-DES ECB and CBC with ISO padding, and the send-sequence
 * counter. Output buffers are allocated here with malloc and freed by the caller. */
#ifndef CARDMODS_SM_COMMON_H
#define CARDMODS_SM_COMMON_H

#include <openssl/des.h>

#ifdef __cplusplus
#include <cstdlib>
#include <cstring>
#endif

#include "cardfw/cardfw.h"
#include "cardmods.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Return MAC bytes 4 to 7 as a big-endian number; the MAC itself goes to output. */
CARDMODS_EXPORT unsigned long DES_cbc_cksum_3des_emv96(const unsigned char *in, DES_cblock *output,
                                                       size_t length, DES_key_schedule *k1,
                                                       DES_key_schedule *k2, const_DES_cblock *icv);
CARDMODS_EXPORT unsigned long DES_cbc_cksum_3des(const unsigned char *in, DES_cblock *output, size_t length,
                                                 DES_key_schedule *k1, DES_key_schedule *k2,
                                                 const_DES_cblock *icv);

/* 0, or -1 (not a framework code) when an address is missing or allocation fails. */
CARDMODS_EXPORT int sm_encrypt_des_ecb3(const unsigned char *key, const unsigned char *data, size_t data_len,
                                        unsigned char **out, size_t *out_len);
CARDMODS_EXPORT int sm_encrypt_des_cbc3(sc_context_t *ctx, const unsigned char *key, const unsigned char *in,
                                        size_t in_len, unsigned char **out, size_t *out_len,
                                        int not_force_pad);
CARDMODS_EXPORT int sm_decrypt_des_cbc3(sc_context_t *ctx, const unsigned char *key,
                                        const unsigned char *data, size_t data_len, unsigned char **out,
                                        size_t *out_len);
CARDMODS_EXPORT void sm_incr_ssc(unsigned char *ssc, size_t ssc_len);

#ifdef __cplusplus
}

// OpenSSL's const_DES_cblock is not const-qualified: key and ICV bytes are read, never written.
inline const_DES_cblock *sm_cblock(const unsigned char *p)
{
    return reinterpret_cast<const_DES_cblock *>(const_cast<unsigned char *>(p));
}

// The input followed by one whole block of ISO padding (0x80, then zeros): in_len + 8 bytes
// from malloc, of which the caller takes the padded length it needs, then cleanses and frees
// them. nullptr when allocation fails.
inline unsigned char *sm_padded_copy(const unsigned char *in, size_t in_len)
{
    auto *data = static_cast<unsigned char *>(malloc(in_len + 8));
    if (data == nullptr) return nullptr;
    if (in_len > 0) memcpy(data, in, in_len);
    static const unsigned char padding[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
    memcpy(data + in_len, padding, sizeof padding);
    return data;
}
#endif

#endif
