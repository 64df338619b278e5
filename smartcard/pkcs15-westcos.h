/* The personalisation operations of WESTCOS cards. */
#ifndef CARDMODS_PKCS15_WESTCOS_H
#define CARDMODS_PKCS15_WESTCOS_H

#include "cardfw/cardfw.h"
#include "cardmods.h"

#ifdef __cplusplus
extern "C" {
#endif

CARDMODS_EXPORT struct sc_pkcs15init_operations *sc_pkcs15init_get_westcos_ops(void);

#ifdef __cplusplus
}
#endif

#endif
