/* The SC-HSM emulator's services that the personalisation table uses: card-verifiable
 * certificates (BSI TR-03110 tags) as a record, and the named-curve table. */
#ifndef CARDFW_SC_HSM_H
#define CARDFW_SC_HSM_H

#include "cardfw/pkcs15.h"
#include "cardfw/pkcs15init.h"

#ifdef __cplusplus
extern "C" {
#endif

struct sc_cvc {
    int cpi;
    char car[17];
    int pukoid[16]; /* components, ended by -1 */
    u8 *primeOrModulus;
    size_t primeOrModuluslen;
    u8 *coefficientAorExponent;
    size_t coefficientAorExponentlen;
    u8 *coefficientB;
    size_t coefficientBlen;
    u8 *basePointG;
    size_t basePointGlen;
    u8 *order;
    size_t orderlen;
    u8 *publicPoint;
    size_t publicPointlen;
    u8 *cofactor;
    size_t cofactorlen;
    int modulusSize;
    char chr[21];
    u8 *signature;
    size_t signatureLen;
};

struct sc_object_id_bytes {
    u8 *value;
    size_t len;
};

struct ec_curve {
    struct sc_object_id_bytes oid, prime, coefficientA, coefficientB, basePointG, order, coFactor;
};

/* The curve whose OID content bytes are given (P-256 and brainpoolP256r1), or
 * SC_ERR_INVALID_DATA. The record belongs to the table. */
CARDFW_API int sc_pkcs15emu_sc_hsm_get_curve(struct ec_curve **curve, const u8 *oid, size_t oidlen);
/* 7F21 { 7F4E { 5F29 CPI, 42 CAR, 7F49 { 06 OID, 81..87 key parts, 02 modulus size },
 * 5F20 CHR }, 5F37 signature } in a new buffer (free). */
CARDFW_API int sc_pkcs15emu_sc_hsm_encode_cvc(struct sc_pkcs15_card *p15card, struct sc_cvc *cvc, u8 **buf,
                                              size_t *buflen);
/* Decodes one certificate at *buf into the record (new byte fields) and moves past it. */
CARDFW_API int sc_pkcs15emu_sc_hsm_decode_cvc(struct sc_pkcs15_card *p15card, const u8 **buf, size_t *buflen,
                                              struct sc_cvc *cvc);
CARDFW_API void sc_pkcs15emu_sc_hsm_free_cvc(struct sc_cvc *cvc);
/* An RSA key's modulus and exponent from the record (new buffers). */
CARDFW_API int sc_pkcs15emu_sc_hsm_get_public_key(sc_context_t *ctx, struct sc_cvc *cvc,
                                                  struct sc_pkcs15_pubkey *pubkey);

#ifdef __cplusplus
}
#endif

#endif
