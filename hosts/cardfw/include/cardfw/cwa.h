/* The framework's CWA 14890 channel engine for the identity card: a provider record whose
 * callbacks a card module fills with the card's data sources, channel set-up with device
 * authentication from them, and wrapping and unwrapping of APDUs once the channel is open. */
#ifndef CARDFW_CWA_H
#define CARDFW_CWA_H

#include <openssl/types.h>

#include "cardfw/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Channel states: none, being set up (commands go in plain), open. */
#define CWA_SM_NONE 0
#define CWA_SM_INPROGRESS 1
#define CWA_SM_ACTIVE 2

typedef struct cwa_provider cwa_provider_t;

typedef int (*cwa_ops_fn)(sc_card_t *card, cwa_provider_t *provider);
typedef int (*cwa_cert_fn)(sc_card_t *card, X509 **cert);
typedef int (*cwa_key_fn)(sc_card_t *card, EVP_PKEY **key);
typedef int (*cwa_buf_fn)(sc_card_t *card, u8 **buf, size_t *len);

/* The engine's session, written by cwa_create_secure_channel. */
struct cwa_sm_session {
    u8 kenc[16];
    u8 kmac[16];
    u8 ssc[8];
    u8 buf[2048]; /* wrapped command data */
};

struct cwa_provider {
    int status; /* channel state */
    /* The 18 data-source slots, in this order. */
    cwa_ops_fn cwa_create_pre_ops;
    cwa_ops_fn cwa_create_post_ops;
    cwa_cert_fn cwa_get_icc_intermediate_ca_cert;
    cwa_cert_fn cwa_get_icc_cert;
    cwa_key_fn cwa_get_root_ca_pubkey;
    cwa_key_fn cwa_get_ifd_privkey;
    cwa_buf_fn cwa_get_cvc_ca_cert;
    cwa_buf_fn cwa_get_cvc_ifd_cert;
    cwa_buf_fn cwa_get_root_ca_pubkey_ref;
    cwa_buf_fn cwa_get_intermediate_ca_pubkey_ref;
    cwa_buf_fn cwa_get_ifd_pubkey_ref;
    cwa_buf_fn cwa_get_icc_privkey_ref;
    cwa_buf_fn cwa_get_sn_ifd;
    cwa_buf_fn cwa_get_sn_icc;
    cwa_ops_fn cwa_reserved[4];
    struct cwa_sm_session session;
};

/* A new provider with default slots (which fail with SC_ERR_NOT_SUPPORTED); released with
 * cwa_free_provider, which wipes the session. */
CARDFW_API cwa_provider_t *cwa_get_default_provider(sc_card_t *card);
CARDFW_API void cwa_free_provider(cwa_provider_t *provider);

/* Opens the channel: pre-operations, serial numbers, the card's certificate chain checked
 * against the root CA key, the terminal's certificates presented, and a key exchange whose
 * secrets travel RSA-encrypted (to the card's certificate key, back to the terminal key). */
CARDFW_API int cwa_create_secure_channel(sc_card_t *card, cwa_provider_t *provider, int flag);

/* Wraps `from` into `to` (CLA with 0C, DO 87 cryptogram, DO 97 Le, DO 8E MAC); to's data
 * then lies in the provider's session buffer. */
CARDFW_API int cwa_encode_apdu(sc_card_t *card, cwa_provider_t *provider, sc_apdu_t *from, sc_apdu_t *to);

/* Checks and unwraps the answer in `from` (DO 87, DO 99 status, DO 8E) into `to`: its
 * response within to's room (SC_ERR_BUFFER_TOO_SMALL beyond), its length and status. */
CARDFW_API int cwa_decode_response(sc_card_t *card, cwa_provider_t *provider, sc_apdu_t *from, sc_apdu_t *to);

/* The identity card's driver ("dnie", card type 27003), matched by ATR. Its commands go
 * through the card's sm_transmit path; its driver data is a struct dnie_driver_data. */
#define SC_CARD_TYPE_DNIE_USER 27003

struct dnie_driver_data {
    cwa_provider_t *cwa_provider;
};

CARDFW_API struct sc_card_driver *sc_get_dnie_driver(void);
CARDFW_API int dnie_match_card(sc_card_t *card);
/* Hands the card the module's provider and transmission path (the driver takes ownership
 * of the provider and frees it at finish). */
CARDFW_API int sc_dnie_attach(sc_card_t *card, cwa_provider_t *provider,
                              int (*transmit)(sc_card_t *card, sc_apdu_t *apdu));

#ifdef __cplusplus
}
#endif

#endif
