/* APDU formatting and transmission: the framework encodes an APDU record as ISO 7816-4
 * bytes (short or extended), hands them to the card's reader and parses the answer. */
#ifndef CARDFW_APDU_H
#define CARDFW_APDU_H

#include "cardfw/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Clears the record and sets case, CLA (the card's class byte), INS, P1 and P2. */
CARDFW_API void sc_format_apdu(sc_card_t *card, sc_apdu_t *apdu, int cse, int ins, int p1, int p2);

/* Encodes the command into out: byte count, or SC_ERR_INVALID_ARGUMENTS for an APDU whose
 * case does not fit its fields, or SC_ERR_BUFFER_TOO_SMALL. */
CARDFW_API int sc_apdu_encode(const sc_apdu_t *apdu, u8 *out, size_t room);

/* Negative on a transport failure or a malformed APDU; otherwise fills resp, resplen, SW1
 * and SW2 without judging the status. An answer longer than resp's room gives
 * SC_ERR_BUFFER_TOO_SMALL. */
CARDFW_API int sc_transmit_apdu(sc_card_t *card, sc_apdu_t *apdu);

/* What drivers send their commands with: the card module's transmission path when the card
 * has one, otherwise sc_transmit_apdu. sc_transmit_apdu itself is always the raw path. */
CARDFW_API int sc_card_transmit(sc_card_t *card, sc_apdu_t *apdu);

/* 0 for 90 00, otherwise the framework code for the ISO 7816 status. */
CARDFW_API int sc_check_sw(sc_card_t *card, unsigned int sw1, unsigned int sw2);

#ifdef __cplusplus
}
#endif

#endif
