/* GlobalPlatform SCP01-style secure channel: INITIALIZE UPDATE, the card's answer and
 * cryptogram, session keys, EXTERNAL AUTHENTICATE, and the C-MAC (and at level 3 the
 * encryption) of every later command. All state is in the GlobalPlatform session block. */
#ifndef CARDMODS_SM_GLOBAL_PLATFORM_H
#define CARDMODS_SM_GLOBAL_PLATFORM_H

#include "cardfw/cardfw.h"
#include "cardmods.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the static ENC, MAC and KEK keys of the session from the card's answer. */
typedef int (*sm_gp_diversify_keyset_t)(sc_context_t *ctx, struct sm_context *sm, const unsigned char *idata,
                                        size_t idata_len);

CARDMODS_EXPORT int sm_gp_initialize(sc_context_t *ctx, struct sm_context *sm,
                                     struct remote_apdu_list *rdata);
CARDMODS_EXPORT int sm_gp_external_authentication(sc_context_t *ctx, struct sm_context *sm,
                                                  const unsigned char *init_data, size_t init_len,
                                                  struct remote_apdu_list *rdata,
                                                  sm_gp_diversify_keyset_t diversify_keyset);
/* apdu's data must have room (data_room) for the secured data. */
CARDMODS_EXPORT int sm_gp_securize_apdu(sc_context_t *ctx, struct sm_context *sm, void *unused,
                                        sc_apdu_t *apdu);
CARDMODS_EXPORT int sm_gp_get_cryptogram(const unsigned char *key, const unsigned char *first,
                                         const unsigned char *second, unsigned char *out, int challenge_len);
CARDMODS_EXPORT int sm_gp_get_mac(const unsigned char *key, const unsigned char *icv, const unsigned char *in,
                                  size_t in_len, unsigned char *out);
CARDMODS_EXPORT void sm_gp_close_session(sc_context_t *ctx, struct gp_session_state *session);
CARDMODS_EXPORT int sm_gp_decode_card_answer(sc_context_t *ctx, struct remote_apdu_list *rdata,
                                             unsigned char *out, size_t out_len);

#ifdef __cplusplus
}
#endif

#endif
