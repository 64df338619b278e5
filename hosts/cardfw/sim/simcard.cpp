/* The simulated card's reader side: APDU parsing, the wire log and injected faults; and
 * what the secure-channel applets share: data objects and the send-sequence counter. */
#include "simcard.h"

#include <cstring>

namespace sim
{

// Connects a simulated card to the framework. insert() makes the card the reader of a framework
// record, and transmit() then finds the object through drv_data, logs the bytes, applies an
// injected fault if one is set, or else parses the command and calls respond(). The record keeps a
// pointer into the card object, so the card must outlive that use. The data-object and counter
// helpers work on the bytes they are given and touch no card state.
bool parse_command(const bytes &raw, command &out)
{
    out = command{};
    if (raw.size() < 4) return false;
    out.cla = raw[0], out.ins = raw[1], out.p1 = raw[2], out.p2 = raw[3];
    size_t n = raw.size() - 4;
    const uint8_t *b = raw.data() + 4;
    if (n == 0) return true;
    if (n == 1) {
        out.has_le = true;
        out.le = b[0] == 0 ? 256 : b[0];
        return true;
    }
    // A zero first byte with two more behind it means two-byte lengths: 00 01 00 alone asks for
    // 256 bytes, while the same three followed by data announce 256 data bytes.
    if (b[0] == 0 && n >= 3) { // extended
        out.extended = true;
        size_t len = static_cast<size_t>(b[1]) << 8 | b[2];
        if (n == 3) {
            out.has_le = true;
            out.le = len == 0 ? 65536 : len;
            return true;
        }
        if (len == 0 || n < 3 + len) return false;
        out.data.assign(b + 3, b + 3 + len);
        size_t rest = n - 3 - len;
        if (rest == 0) return true;
        if (rest != 2) return false;
        size_t le = static_cast<size_t>(b[3 + len]) << 8 | b[4 + len];
        out.has_le = true;
        out.le = le == 0 ? 65536 : le;
        return true;
    }
    size_t lc = b[0];
    if (lc == 0 || n < 1 + lc) return false;
    out.data.assign(b + 1, b + 1 + lc);
    size_t rest = n - 1 - lc;
    if (rest == 0) return true;
    if (rest != 1) return false;
    out.has_le = true;
    out.le = b[1 + lc] == 0 ? 256 : b[1 + lc];
    return true;
}

// On failure pos may already have moved, so the caller can't resume from it.
bool read_tlv(const bytes &d, size_t &pos, uint8_t &tag, bytes &value, bytes &raw, size_t long_octets)
{
    size_t start = pos;
    if (pos + 2 > d.size()) return false;
    tag = d[pos++];
    size_t len = d[pos++];
    // The low bits count the length bytes: 82 01 00 gives 256 if long_octets is at least 2, and is
    // refused if it is 1.
    if (len > 0x80 && len - 0x80 <= long_octets) {
        size_t k = len - 0x80;
        if (pos + k > d.size()) return false;
        len = 0;
        for (size_t i = 0; i < k; i++)
            len = len << 8 | d[pos++];
    } else if (len > 0x80) {
        return false;
    }
    if (pos + len > d.size()) return false;
    value = slice(d, pos, len);
    pos += len;
    raw = slice(d, start, pos - start);
    return true;
}

void increment(bytes &counter)
{
    // The carry goes left only while a byte wraps to zero: 00 FF becomes 01 00, and all FF becomes
    // all zero.
    for (size_t i = counter.size(); i-- > 0;)
        if (++counter[i] != 0) break;
}

card::card()
{
    ops_.transmit = &card::transmit;
    reader_.name = "simulated reader";
    reader_.ops = &ops_;
    reader_.drv_data = this;
}

void card::insert(sc_card_t *c)
{
    reader_.ctx = c->ctx;
    c->reader = &reader_;
}

int card::transmit(sc_reader_t *reader, const u8 *capdu, size_t clen, u8 *rapdu, size_t *rlen)
{
    auto *self = static_cast<card *>(reader->drv_data);
    bytes raw(capdu, capdu + clen);
    self->wire.push_back(raw);
    // Comes before force_sw, so a forced status waits until transmissions succeed again.
    if (self->fail_transport > 0) {
        self->fail_transport--;
        return SC_ERR_CARD_COMMAND_FAILED;
    }
    answer a;
    command cmd;
    // Used once; the applet doesn't see this command and its state stays put.
    if (self->force_sw != 0) {
        a.sw = self->force_sw;
        self->force_sw = 0;
    } else if (!parse_command(raw, cmd)) {
        a.sw = 0x6700;
    } else {
        a = self->respond(cmd);
    }
    if (a.data.size() + 2 > *rlen) return SC_ERR_BUFFER_TOO_SMALL;
    if (!a.data.empty()) memcpy(rapdu, a.data.data(), a.data.size());
    rapdu[a.data.size()] = static_cast<u8>(a.sw >> 8);
    rapdu[a.data.size() + 1] = static_cast<u8>(a.sw);
    *rlen = a.data.size() + 2;
    return SC_SUCCESS;
}

} // namespace sim
