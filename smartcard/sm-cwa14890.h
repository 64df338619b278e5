/* CWA 14890 secure-messaging steps for IAS/ECC cards: the authentication APDU, the card's
 * authentication answer, the session keys and the wrapping of one APDU. All state is in
 * the CWA session block of the sm_context. */
#ifndef CARDMODS_SM_CWA14890_H
#define CARDMODS_SM_CWA14890_H

#include "cardfw/cardfw.h"
#include "cardmods.h"

#ifdef __cplusplus
extern "C" {
#endif

CARDMODS_EXPORT int sm_cwa_get_mac(sc_context_t *ctx, const unsigned char *key, const unsigned char *icv,
                                   const unsigned char *in, size_t in_len, unsigned char *out,
                                   int force_padding);
CARDMODS_EXPORT int sm_cwa_encode_mutual_auth_data(sc_context_t *ctx, struct cwa_session_state *session,
                                                   unsigned char *out, size_t out_size);
CARDMODS_EXPORT int sm_cwa_decode_authentication_data(sc_context_t *ctx, struct sm_cwa_keyset *keyset,
                                                      struct cwa_session_state *session);
CARDMODS_EXPORT int sm_cwa_init_session_keys(sc_context_t *ctx, struct cwa_session_state *session,
                                             unsigned char mechanism);
CARDMODS_EXPORT int sm_cwa_initialize(sc_context_t *ctx, struct sm_context *sm,
                                      struct remote_apdu_list *rdata);
CARDMODS_EXPORT int sm_cwa_securize_apdu(sc_context_t *ctx, struct sm_context *sm, struct remote_apdu *rapdu);

#ifdef __cplusplus
}
#endif

#endif
