/* The personalisation operations of SC-HSM cards. */
#ifndef CARDMODS_PKCS15_SC_HSM_H
#define CARDMODS_PKCS15_SC_HSM_H

#include "cardfw/cardfw.h"
#include "cardmods.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Elementary-file prefixes: the file identifier is the prefix, then a one-byte number. */
#define PRKD_PREFIX 0xC4
#define CD_PREFIX 0xC8
#define DCOD_PREFIX 0xC9
#define CA_CERTIFICATE_PREFIX 0xCA
#define KEY_PREFIX 0xCC
#define PROT_DATA_PREFIX 0xCD
#define EE_CERTIFICATE_PREFIX 0xCE
#define DATA_PREFIX 0xCF

CARDMODS_EXPORT struct sc_pkcs15init_operations *sc_pkcs15init_get_sc_hsm_ops(void);

#ifdef __cplusplus
}
#endif

#endif
