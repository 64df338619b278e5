/* The identity card's PKCS #15 emulator: the framework's built-in entry point. The run-time
 * binding pair (sc_driver_version, bind) lives only in the loadable emulator module. */
#ifndef CARDMODS_PKCS15_DNIE_H
#define CARDMODS_PKCS15_DNIE_H

#include "cardfw/cardfw.h"
#include "cardmods.h"

#ifdef __cplusplus
extern "C" {
#endif

CARDMODS_EXPORT int sc_pkcs15emu_dnie_init_ex(struct sc_pkcs15_card *p15card, struct sc_pkcs15emu_opt *opts);

#ifdef CARDMODS_EMULATOR_MODULE
CARDMODS_EXPORT const char *sc_driver_version(void);
CARDMODS_EXPORT int bind(struct sc_pkcs15_card *p15card);
#endif

#ifdef __cplusplus
}
#endif

#endif
