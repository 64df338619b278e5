// The card-answer paths of the card modules, driven as the framework drives them: the
// secure-messaging handshakes and securing, the identity card's channel and transmission,
// its PKCS #15 emulator, the SC-HSM, OpenPGP and WESTCOS personalisation tables and the
// MaskTech driver. The card's
// answers arrive through the card record's reader; a path only adds eight parameter bytes
// and the answers a card driver gives to card controls. Every path checks what must hold
// whatever the card says and aborts when it does not.
#ifndef CARDMODS_TESTS_FUZZ_PATHS_H
#define CARDMODS_TESTS_FUZZ_PATHS_H

#include <cstdint>
#include <functional>

#include <openssl/types.h>

#include "cardfw/cardfw.h"
#include "sim-crypto.h"

namespace cardfuzz
{

using sim::bytes;

enum path {
    gp_authentic,
    cwa14890,
    dnie_channel,
    dnie_emulator,
    sc_hsm_perso,
    openpgp_perso,
    westcos_perso,
    masktech_driver,
    path_count
};

struct inputs {
    uint8_t param[8] = {};
    // The next answer of the card driver to a card control, or false when there is none.
    std::function<bool(bytes &)> driver_answer;
};

// The operator's settings every path reads: static and master keys, the terminal profile.
void configure(sc_context_t *ctx);

// The answer to reset of the identity card, for the paths that bind its driver.
extern const char *const dnie_atr;

// Runs one path on a card record whose context is configured and whose reader holds a card.
void run(path p, sc_card_t *card, inputs &in);

// The terminal and card RSA key of the profile (one fixed key, so recorded answers replay).
EVP_PKEY *fixed_key();

} // namespace cardfuzz

#endif
