/* The identity card's driver: ATR match, card type, the serial-number card control and the
 * ISO 7816 file operations, all of whose commands go through the card module's
 * transmission path, and the CWA provider the driver keeps for the card. */
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace
{

// Fills a driver table by copying the ISO 7816 base operations and replacing four of them.
// sc_get_dnie_driver has to run before dnie_driver is used, because dnie_ops is all null until
// then. Init hangs a zeroed record on the card, sc_dnie_attach stores the provider there and sets
// the transmit hook, and finish releases the record, so attaching works only between init and
// finish.
sc_atr_table_t dnie_atrs[] = {
    {"3B:88:80:01:49:44:2D:43:41:52:44:31:5B", nullptr, nullptr, SC_CARD_TYPE_DNIE_USER, 0, nullptr},
    {nullptr, nullptr, nullptr, 0, 0, nullptr},
};

struct sc_card_operations dnie_ops;
struct sc_card_driver dnie_driver = {"DNIe", "dnie", &dnie_ops, dnie_atrs, 0, nullptr};

int dnie_init(sc_card_t *card)
{
    auto *data = static_cast<dnie_driver_data *>(calloc(1, sizeof(dnie_driver_data)));
    if (data == nullptr) return SC_ERR_OUT_OF_MEMORY;
    card->drv_data = data;
    card->type = SC_CARD_TYPE_DNIE_USER;
    return SC_SUCCESS;
}

int dnie_finish(sc_card_t *card)
{
    auto *data = static_cast<dnie_driver_data *>(card->drv_data);
    if (data != nullptr) cwa_free_provider(data->cwa_provider);
    free(data);
    card->drv_data = nullptr;
    // With the hook cleared, sc_card_transmit goes back to the raw path instead of calling into a
    // module whose provider is gone.
    card->sm_transmit = nullptr;
    return SC_SUCCESS;
}

int dnie_card_ctl(sc_card_t *card, unsigned long request, void *arg)
{
    if (request != SC_CARDCTL_GET_SERIALNR) return SC_ERR_NOT_SUPPORTED;
    auto *out = static_cast<sc_serial_number_t *>(arg);
    if (out == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    u8 resp[SC_MAX_APDU_BUFFER_SIZE];
    sc_apdu_t apdu;
    sc_format_apdu(card, &apdu, SC_APDU_CASE_2, 0xCA, 0x00, 0x5A);
    // Set after sc_format_apdu, which clears the record. 256 is the largest short Le.
    apdu.le = 256;
    apdu.resp = resp;
    apdu.resplen = sizeof resp;
    int r = sc_card_transmit(card, &apdu);
    if (r == 0) r = sc_check_sw(card, apdu.sw1, apdu.sw2);
    if (r < 0) return r;
    // The card decides this length, so it is checked before the copy; a longer answer leaves the
    // cached serial untouched.
    if (apdu.resplen > SC_MAX_SERIALNR) return SC_ERR_INTERNAL;
    memset(&card->serialnr, 0, sizeof card->serialnr);
    memcpy(card->serialnr.value, resp, apdu.resplen);
    card->serialnr.len = apdu.resplen;
    *out = card->serialnr;
    return SC_SUCCESS;
}

} // namespace

extern "C" int dnie_match_card(sc_card_t *card)
{
    // Row 0 is a valid match, hence >= 0; -1 means none.
    return _sc_match_atr(card, dnie_atrs, &card->type) >= 0 ? 1 : 0;
}

extern "C" struct sc_card_driver *sc_get_dnie_driver(void)
{
    // Must come first: copying later would overwrite the four slots below.
    dnie_ops = *sc_get_iso7816_driver()->ops;
    dnie_ops.match_card = dnie_match_card;
    dnie_ops.init = dnie_init;
    dnie_ops.finish = dnie_finish;
    dnie_ops.card_ctl = dnie_card_ctl;
    return &dnie_driver;
}

extern "C" int sc_dnie_attach(sc_card_t *card, cwa_provider_t *provider,
                              int (*transmit)(sc_card_t *card, sc_apdu_t *apdu))
{
    // The driver comparison is what justifies the cast of drv_data. On this error the caller still
    // owns the provider.
    if (card == nullptr || card->driver != &dnie_driver || card->drv_data == nullptr)
        return SC_ERR_INVALID_ARGUMENTS;
    auto *data = static_cast<dnie_driver_data *>(card->drv_data);
    cwa_free_provider(data->cwa_provider);
    data->cwa_provider = provider;
    card->sm_transmit = transmit;
    return SC_SUCCESS;
}
