/* Card controls of the card drivers that the personalisation tables call, with their
 * argument records. */
#ifndef CARDFW_CARDCTL_H
#define CARDFW_CARDCTL_H

#include "cardfw/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SC_CARDCTL_SC_HSM_GENERATE_KEY 0x53434801UL
#define SC_CARDCTL_OPENPGP_GENERATE_KEY 0x50475001UL
#define SC_CARDCTL_OPENPGP_STORE_KEY 0x50475002UL
#define SC_CARDCTL_WESTCOS_AUT_KEY 0x57544304UL /* finalisation */
#define SC_CARDCTL_WESTCOS_SET_PIN 0x57544305UL

/* SC-HSM key generation: the request goes in; the driver fills the response with a buffer
 * of its own (malloc), which the caller releases with free. */
struct sc_cardctl_sc_hsm_keygen_info {
    u8 key_id;
    u8 auth_key_id;
    u8 *gakprequest;
    size_t gakprequest_len;
    u8 *gakpresponse;
    size_t gakpresponse_len;
};

/* OpenPGP key generation: the caller's buffers, filled by the driver, which also sets the
 * lengths (bits) of the generated key. */
struct sc_cardctl_openpgp_keygen_info {
    u8 key_id;
    u8 *modulus;
    size_t modulus_len;
    u8 *exponent;
    size_t exponent_len;
};

/* OpenPGP key import: the parts are the caller's. */
struct sc_cardctl_openpgp_keystore_info {
    u8 key_id;
    u8 *e;
    size_t e_len;
    u8 *p;
    size_t p_len;
    u8 *q;
    size_t q_len;
    u8 *n;
    size_t n_len;
    int keyformat;
};

/* WESTCOS PIN setting. */
struct sc_westcos_key {
    uint32_t reference;
    uint32_t len;
    u8 value[24];
};

struct sc_westcos_pin_info {
    struct sc_westcos_key key1;
    struct sc_westcos_key key2;
    uint32_t keyword;
    uint32_t final;
};

#ifdef __cplusplus
}
#endif

#endif
