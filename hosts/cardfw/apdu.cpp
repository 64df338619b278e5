/* APDU formatting, ISO 7816-4 encoding (short and extended) and transmission through the
 * card's reader; the status bytes are reported, not judged, except by sc_check_sw. */
#include <cstring>
#include <vector>

#include "internal.h"

// Carries a command from its fields to the card and its answer back. A caller fills an APDU from
// the card's class byte and the given header, adds data, lc, le and a response buffer, and sends
// it with sc_card_transmit, which uses the card's secure-messaging hook if one is set. The plain
// path encodes the command, passes it to the reader and splits the answer into data and two status
// bytes. A successful transmission says nothing about the card's verdict, so callers pass the
// status bytes to sc_check_sw afterwards. Formatting zeroes the whole structure, so those other
// fields must be set after it.
extern "C" void sc_format_apdu(sc_card_t *card, sc_apdu_t *apdu, int cse, int ins, int p1, int p2)
{
    if (card == nullptr || apdu == nullptr) return;
    memset(apdu, 0, sizeof *apdu);
    apdu->cse = cse;
    apdu->cla = card->cla;
    apdu->ins = static_cast<u8>(ins);
    apdu->p1 = static_cast<u8>(p1);
    apdu->p2 = static_cast<u8>(p2);
}

// Returns the number of bytes written, or a negative error before anything is written.
extern "C" int sc_apdu_encode(const sc_apdu_t *apdu, u8 *out, size_t room)
{
    if (apdu == nullptr || out == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    // The extended flag is separated from the case number, so the four cases are checked alike for
    // both forms.
    const bool ext = (apdu->cse & SC_APDU_EXT) != 0;
    const int cse = apdu->cse & ~SC_APDU_EXT;
    const bool has_data = cse == SC_APDU_CASE_3 || cse == SC_APDU_CASE_4;
    const bool has_le = cse == SC_APDU_CASE_2 || cse == SC_APDU_CASE_4;
    if (cse < SC_APDU_CASE_1 || cse > SC_APDU_CASE_4) return SC_ERR_INVALID_ARGUMENTS;
    // Data must be present exactly when the case calls for it; cases 1 and 2 with data are
    // refused, as are 3 and 4 without.
    if (has_data != (apdu->datalen > 0)) return SC_ERR_INVALID_ARGUMENTS;
    if (has_data && (apdu->data == nullptr || apdu->lc != apdu->datalen || apdu->lc > (ext ? 65535u : 255u)))
        return SC_ERR_INVALID_ARGUMENTS;
    if (has_le && apdu->le > (ext ? 65536u : 256u)) return SC_ERR_INVALID_ARGUMENTS;
    if (!has_le && apdu->le != 0) return SC_ERR_INVALID_ARGUMENTS;

    // An extended case 4 with 3 data bytes needs 4 + (3 + 3) + 2 = 12 bytes; a short case 2 needs
    // 4 + 1 = 5.
    size_t need =
        4 + (has_data ? (ext ? 3 : 1) + apdu->datalen : 0) + (has_le ? (ext ? (has_data ? 2 : 3) : 1) : 0);
    if (need > room) return SC_ERR_BUFFER_TOO_SMALL;
    size_t n = 0;
    out[n++] = apdu->cla;
    out[n++] = apdu->ins;
    out[n++] = apdu->p1;
    out[n++] = apdu->p2;
    if (has_data) {
        if (ext) {
            // The zero byte marks the lengths as extended; it appears once, so Le repeats it only
            // when no data preceded.
            out[n++] = 0;
            out[n++] = static_cast<u8>(apdu->lc >> 8);
        }
        out[n++] = static_cast<u8>(apdu->lc);
        memcpy(out + n, apdu->data, apdu->datalen);
        n += apdu->datalen;
    }
    if (has_le) {
        // Le 256 (short) and 65536 (extended) are written as zeros, the ISO encoding of "all".
        if (ext) {
            if (!has_data) out[n++] = 0;
            out[n++] = static_cast<u8>(apdu->le >> 8);
        }
        // The cast drops the high bits, which turns 256 into 00.
        out[n++] = static_cast<u8>(apdu->le);
    }
    return static_cast<int>(n);
}

extern "C" int sc_transmit_apdu(sc_card_t *card, sc_apdu_t *apdu)
{
    if (card == nullptr || apdu == nullptr || card->reader == nullptr || card->reader->ops == nullptr ||
        card->reader->ops->transmit == nullptr)
        return SC_ERR_INVALID_ARGUMENTS;
    sc_context_t *ctx = card->ctx;
    // Checked before encoding, so a card without the capability never sees an extended command.
    if ((apdu->cse & SC_APDU_EXT) != 0 && (card->caps & SC_CARD_CAP_APDU_EXT) == 0) {
        sc_log(ctx, "card does not take extended APDUs\n");
        return SC_ERR_NOT_SUPPORTED;
    }
    // Sized for the largest extended command, so the encoder does not run out of room here.
    std::vector<u8> capdu(4 + 3 + 65535 + 3);
    int n = sc_apdu_encode(apdu, capdu.data(), capdu.size());
    if (n < 0) {
        sc_log(ctx, "malformed APDU (case %d, lc %zu, le %zu, data %zu): %d\n", apdu->cse, apdu->lc, apdu->le,
               apdu->datalen, n);
        return n;
    }
    std::vector<u8> rapdu(65536 + 2);
    // Goes in as the buffer's capacity and is read afterwards as the length of the answer.
    size_t rlen = rapdu.size();
    int r =
        card->reader->ops->transmit(card->reader, capdu.data(), static_cast<size_t>(n), rapdu.data(), &rlen);
    if (r < 0) {
        sc_log(ctx, "transmit failed: %d (%s)\n", r, sc_strerror(r));
        return r;
    }
    // An answer must at least hold the two status bytes; the upper bound guards the indexing
    // below.
    if (rlen < 2 || rlen > rapdu.size()) return SC_ERR_CARD_COMMAND_FAILED;
    // The status is stored before the room check, so it is available even when the data is cut
    // short.
    apdu->sw1 = rapdu[rlen - 2];
    apdu->sw2 = rapdu[rlen - 1];
    size_t got = rlen - 2;
    size_t room = apdu->resp != nullptr ? apdu->resplen : 0;
    size_t copy = got < room ? got : room;
    if (copy > 0) memcpy(apdu->resp, rapdu.data(), copy);
    // On entry resplen is the room in resp, on return the number of bytes copied; reset it before
    // reusing the APDU.
    apdu->resplen = copy;
    // Without a response buffer the room is 0, so an answer with data ends here as well.
    if (got > room) {
        sc_log(ctx, "answer of %zu bytes for a room of %zu\n", got, room);
        return SC_ERR_BUFFER_TOO_SMALL;
    }
    return SC_SUCCESS;
}

// Maps a status pair to an error code: 6A and 82 combine to 0x6A82, file not found. A pair outside
// the table is logged and becomes a general command failure.
extern "C" int iso7816_check_sw(sc_card_t *card, unsigned int sw1, unsigned int sw2)
{
    struct sw_code {
        unsigned int sw;
        int code;
    };
    static constexpr sw_code table[] = {
        {0x6700, SC_ERR_INCORRECT_DATA},
        {0x6982, SC_ERR_SM_AUTH_FAILED},
        {0x6983, SC_ERR_SM_AUTH_FAILED},
        {0x6987, SC_ERR_SM},
        {0x6988, SC_ERR_SM},
        {0x6A80, SC_ERR_INCORRECT_DATA},
        {0x6A82, SC_ERR_FILE_NOT_FOUND},
        {0x6A84, SC_ERR_NO_ROOM},
        {0x6A86, SC_ERR_INVALID_ARGUMENTS},
        {0x6A89, SC_ERR_FILE_EXISTS},
        {0x6D00, SC_ERR_NOT_SUPPORTED},
        {0x6E00, SC_ERR_NOT_SUPPORTED},
    };
    if (sw1 == 0x90 && sw2 == 0x00) return SC_SUCCESS;
    unsigned int sw = (sw1 & 0xFF) << 8 | (sw2 & 0xFF);
    for (const auto &e : table)
        if (e.sw == sw) return e.code;
    if (card != nullptr) sc_log(card->ctx, "card status %04X\n", sw);
    return SC_ERR_CARD_COMMAND_FAILED;
}

// The driver's own check replaces the ISO table entirely; a driver that wants the table as a
// fallback has to call iso7816_check_sw itself.
extern "C" int sc_check_sw(sc_card_t *card, unsigned int sw1, unsigned int sw2)
{
    // The card's driver may know statuses of its own (the identity card's SM errors).
    if (card != nullptr && card->ops != nullptr && card->ops->check_sw != nullptr)
        return card->ops->check_sw(card, sw1, sw2);
    return iso7816_check_sw(card, sw1, sw2);
}

extern "C" int sc_card_transmit(sc_card_t *card, sc_apdu_t *apdu)
{
    if (card != nullptr && card->sm_transmit != nullptr) return card->sm_transmit(card, apdu);
    return sc_transmit_apdu(card, apdu);
}
