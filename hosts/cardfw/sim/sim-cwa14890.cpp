/* The CWA 14890 applet of a simulated IAS/ECC card. It checks the terminal's
 * authentication block, answers with its own, derives the session keys the way the card
 * does and unwraps secured commands, all with its own EVP cryptography. */
#include "simcard.h"

namespace sim
{

namespace
{

// Plays the card side of a mutual authentication and then receives secured commands. respond hands
// out a challenge, authenticate checks the terminal's block against it and derives the session
// keys and counter, and secured uses those to verify and decrypt what follows. The order is
// therefore challenge, full authentication, secured commands. This zero block is the starting
// value of each CBC and MAC run here; the counter enters a MAC as its first data block instead.
const bytes zero8(8, 0);

} // namespace

cwa_card::cwa_card(bytes enc, bytes mac, bytes serial_number, int mechanism)
    : serial(std::move(serial_number)), enc_(std::move(enc)), mac_(std::move(mac)), mechanism_(mechanism)
{
    // The protocol needs exactly 8 bytes. A 10-byte serial number gives its last 8, a 5-byte one
    // gets three leading zeros. The member is read, as the parameter has already been moved from.
    icc_sn =
        serial.size() >= 8 ? slice(serial, serial.size() - 8, 8) : cat({bytes(8 - serial.size(), 0), serial});
}

answer cwa_card::respond(const command &cmd)
{
    if ((cmd.cla & 0x0C) == 0x0C) return secured(cmd);
    if (cmd.cla == 0x00 && cmd.ins == 0x84 && cmd.has_le && cmd.le == 8) {
        icc_rnd = random_bytes(8);
        return {icc_rnd, 0x9000};
    }
    if (cmd.cla == 0x00 && cmd.ins == 0x82) return authenticate(cmd);
    return {{}, 0x6D00};
}

answer cwa_card::authenticate(const command &cmd)
{
    // Each new attempt closes the channel first, so a failed one can't leave the old session
    // usable.
    authenticated = false;
    if (icc_rnd.empty()) return {{}, 0x6985};
    // 72 bytes are a 64-byte cryptogram and its 8-byte MAC; 24 are a 16-byte cryptogram and its
    // MAC.
    if (cmd.data.size() != 72 && cmd.data.size() != 24) return {{}, 0x6700};
    size_t elen = cmd.data.size() - 8;
    bytes e = slice(cmd.data, 0, elen);
    if (retail_mac(mac_, zero8, pad80(e, true)) != slice(cmd.data, elen, 8)) return {{}, 0x6300};
    bytes plain = cbc_decrypt(enc_, zero8, e);
    // This short form proves the terminal's keys but derives no session keys, so authenticated
    // stays false.
    if (elen == 16) { // external authentication: RND.ICC and SN.ICC only
        if (slice(plain, 0, 8) != icc_rnd || slice(plain, 8, 8) != icc_sn) return {{}, 0x6A80};
        return {{}, 0x9000};
    }
    ifd_rnd = slice(plain, 0, 8);
    ifd_sn = slice(plain, 8, 8);
    if (slice(plain, 16, 8) != icc_rnd || slice(plain, 24, 8) != icc_sn) return {{}, 0x6A80};
    // The 64 bytes of plain text are four 8-byte fields followed by the terminal's 32 bytes of key
    // material.
    bytes ifd_k = slice(plain, 32, 32);
    icc_k = random_bytes(32);
    bytes reply = cbc_encrypt(enc_, zero8, cat({icc_rnd, icc_sn, ifd_rnd, ifd_sn, icc_k}));
    bytes reply_mac = retail_mac(mac_, zero8, pad80(reply, true));

    bytes k = xor_bytes(ifd_k, icc_k);
    auto kdf = [&](uint8_t counter) {
        // The counter is four bytes, big-endian, after the combined secret; 1 gives the encryption
        // key and 2 the MAC key, each cut to 16 bytes.
        bytes in = cat({k, bytes{0, 0, 0, counter}});
        return slice(mechanism_ == 0x8C ? sha256(in) : sha1(in), 0, 16);
    };
    sk_enc = kdf(1);
    sk_mac = kdf(2);
    ssc = cat({slice(icc_rnd, 4, 4), slice(ifd_rnd, 4, 4)});
    authenticated = true;
    return {cat({reply, reply_mac}), 0x9000};
}

answer cwa_card::secured(const command &cmd)
{
    if (!authenticated) return {{}, 0x6982};
    // Advanced before checking, because the MAC covers the new counter value.
    increment(ssc);
    size_t pos = 0;
    uint8_t tag = 0;
    bytes value, raw, crypto_do, le_do, mac;
    // Counter and padded header fill two whole blocks; the data objects follow exactly as
    // received, in their order.
    bytes mac_input = cat({ssc, bytes{cmd.cla, cmd.ins, cmd.p1, cmd.p2, 0x80, 0, 0, 0}});
    bytes enc;
    size_t le = 0;
    while (pos < cmd.data.size()) {
        if (!read_tlv(cmd.data, pos, tag, value, raw, 1)) return {{}, 0x6988};
        if (tag == 0x85 || tag == 0x87) {
            if (tag == 0x87 && (value.empty() || value[0] != 0x01)) return {{}, 0x6988};
            // Tag 87 carries a leading 01 before the cryptogram, tag 85 the cryptogram alone.
            enc = tag == 0x87 ? slice(value, 1, value.size() - 1) : value;
            mac_input = cat({mac_input, raw});
        } else if (tag == 0x97 && value.size() == 1) {
            le = value[0];
            mac_input = cat({mac_input, raw});
        } else if (tag == 0x8E && value.size() == 8) {
            mac = value;
        } else {
            return {{}, 0x6988};
        }
    }
    if (mac.empty() || retail_mac(sk_mac, zero8, pad80(mac_input, false)) != mac) return {{}, 0x6988};
    bytes data;
    if (enc.empty() || enc.size() % 8 != 0 || !unpad80(cbc_decrypt(sk_enc, zero8, enc), data))
        return {{}, 0x6988};
    received.push_back({static_cast<uint8_t>(cmd.cla & ~0x0C), cmd.ins, cmd.p1, cmd.p2, data, le});
    increment(ssc); // the answer's counter value, as the terminal counts
    return {{}, 0x9000};
}

} // namespace sim
