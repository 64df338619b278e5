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

// A short APDU carries at most 255 data bytes. More go only when the command itself asks for
// an extended APDU; whether the card takes one is the framework's to judge when it sends.
inline bool sm_fits_apdu(const sc_apdu_t *apdu, size_t data_len)
{
    return data_len <= 255 || (apdu->cse & SC_APDU_EXT) != 0;
}

// A remote APDU's header, with its data in the entry's own send buffer.
inline void sm_remote_apdu_header(struct remote_apdu *rapdu, int cse, u8 cla, u8 ins, u8 p1, u8 p2,
                                  size_t data_len, size_t le)
{
    rapdu->apdu.cse = cse;
    rapdu->apdu.cla = cla;
    rapdu->apdu.ins = ins;
    rapdu->apdu.p1 = p1;
    rapdu->apdu.p2 = p2;
    rapdu->apdu.data = rapdu->sbuf;
    rapdu->apdu.data_room = sizeof rapdu->sbuf;
    rapdu->apdu.lc = rapdu->apdu.datalen = data_len;
    rapdu->apdu.le = le;
}
#endif

#endif
