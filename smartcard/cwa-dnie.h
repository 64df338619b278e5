/* The identity card's side of the framework's CWA 14890 channel: the provider with the
 * card's data sources and the transmission path of the card's APDUs. */
#ifndef CARDMODS_CWA_DNIE_H
#define CARDMODS_CWA_DNIE_H

#include "cardfw/cardfw.h"
#include "cardmods.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Configuration block of the terminal profile (hex settings; no built-in values):
 * ifd_modulus (128 bytes), ifd_public_exponent (3), ifd_private_exponent (128),
 * icc_root_ca_modulus (128), icc_root_ca_public_exponent (3), C_CV_IFDUser_AUT_cert (209),
 * C_CV_CA_CS_AUT_cert (210), cvc_intca_keyref (8), sn_ifd (8). The terminal key reference
 * cvc_ifd_keyref is no setting: it is four zero bytes followed by sn_ifd. */
#define DNIE_CONF_BLOCK "dnie"

CARDMODS_EXPORT cwa_provider_t *dnie_get_cwa_provider(sc_card_t *card);
CARDMODS_EXPORT int dnie_transmit_apdu(sc_card_t *card, sc_apdu_t *apdu);
CARDMODS_EXPORT int dnie_read_file(sc_card_t *card, const sc_path_t *path, sc_file_t **file, u8 **buffer,
                                   size_t *length);

#ifdef __cplusplus
}
#endif

#endif
