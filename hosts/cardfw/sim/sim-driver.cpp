/* The card driver double of the personalisation tests. */
#include <cstring>

#include "simcard.h"

namespace sim
{

// Stands in for a card driver by copying the ISO 7816 operations and replacing card_ctl and
// list_files. install points the card at tables inside this object and at the object itself, which
// must therefore stay alive and in place while the card uses it. The static callbacks find it
// again through drv_data.
driver_double::driver_double()
{
    ops_ = *sc_get_iso7816_driver()->ops;
    ops_.card_ctl = &driver_double::card_ctl;
    ops_.list_files = &driver_double::list_files;
    driver_ = {"driver double", "double", &ops_, nullptr, 0, nullptr};
}

void driver_double::install(sc_card_t *card)
{
    card->ops = &ops_;
    card->driver = &driver_;
    card->drv_data = this;
}

int driver_double::card_ctl(sc_card_t *card, unsigned long cmd, void *arg)
{
    auto *self = static_cast<driver_double *>(card->drv_data);
    self->controls.push_back(cmd);
    // The control code is recorded even when no handler is set.
    return self->ctl ? self->ctl(cmd, arg) : SC_ERR_NOT_SUPPORTED;
}

int driver_double::list_files(sc_card_t *card, u8 *buf, size_t len)
{
    // Extended when the room is larger than a short answer.
    sc_apdu_t apdu;
    sc_format_apdu(card, &apdu, len > 256 ? (SC_APDU_CASE_2 | SC_APDU_EXT) : SC_APDU_CASE_2, 0x58, 0x00,
                   0x00);
    apdu.le = len > 65536 ? 65536 : len;
    apdu.resp = buf;
    apdu.resplen = len;
    int r = sc_transmit_apdu(card, &apdu);
    if (r < 0) return r;
    r = sc_check_sw(card, apdu.sw1, apdu.sw2);
    return r < 0 ? r : static_cast<int>(apdu.resplen);
}

} // namespace sim
