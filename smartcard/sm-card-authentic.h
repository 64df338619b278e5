/* Secure-messaging module of AuthentIC cards: the GlobalPlatform channel with the card's
 * keyset diversification from a master key (KMC) taken from the framework's configuration. */
#ifndef CARDMODS_SM_CARD_AUTHENTIC_H
#define CARDMODS_SM_CARD_AUTHENTIC_H

#include "cardfw/cardfw.h"
#include "cardmods.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Configuration block and setting of the default master key (16 bytes, hex), used when
 * the session has no KMC of its own. There is no built-in value. */
#define SM_AUTHENTIC_CONF_BLOCK "authentic"
#define SM_AUTHENTIC_CONF_DEFAULT_KMC "default_kmc"

CARDMODS_EXPORT int sm_authentic_get_apdus(sc_context_t *ctx, struct sm_context *sm,
                                           const unsigned char *init_data, size_t init_len,
                                           struct remote_apdu_list *rdata);
CARDMODS_EXPORT int sm_oberthur_diversify_keyset(sc_context_t *ctx, struct sm_context *sm,
                                                 const unsigned char *idata, size_t idata_len);

#ifdef __cplusplus
}
#endif

#endif
