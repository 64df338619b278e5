/* The card driver of MaskTech cards (card operating system MTCOS). */
#ifndef CARDMODS_CARD_MASKTECH_H
#define CARDMODS_CARD_MASKTECH_H

#include "cardfw/cardfw.h"
#include "cardmods.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SC_CARD_TYPE_MASKTECH_GENERIC 29001

CARDMODS_EXPORT struct sc_card_driver *sc_get_masktech_driver(void);

#ifdef __cplusplus
}
#endif

#endif
