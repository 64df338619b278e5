/* The GlobalPlatform SCP01-style applet of a simulated card: it derives the session keys
 * from the host challenge, proves itself with its cryptogram, checks the host's, and then
 * checks the C-MAC of every command with ICV chaining (decrypting the data at level 3). */
#include "simcard.h"

namespace sim
{

namespace
{

// Plays the card's end of a secure channel. INITIALIZE UPDATE derives s_enc and s_mac and clears
// the ICV, EXTERNAL AUTHENTICATE checks the host's proof and sets the level, and secured commands
// are then checked against a MAC chain kept in icv. Commands that pass are recorded in received in
// plain form. The order matters, since each step uses the challenges, keys or ICV left by the one
// before.
const bytes zero8(8, 0);
const bytes pad_block{0x80, 0, 0, 0, 0, 0, 0, 0};

} // namespace

scp01_card::scp01_card(bytes enc, bytes mac, bytes kek, bytes diversification_data)
    : div_data(std::move(diversification_data)), static_enc(std::move(enc)), static_mac(std::move(mac)),
      static_kek(std::move(kek))
{
}

// Needs at least 10 bytes in d. The two 8-byte halves repeat d[6] to d[9] and differ in the F0 or
// 0F byte; which goes into both, so each key number gives another block.
bytes scp01_card::diversify(const bytes &kmc, const bytes &d, int which)
{
    uint8_t i = static_cast<uint8_t>(which);
    bytes block{0, 0, d[6], d[7], d[8], d[9], 0xF0, i, 0, 0, d[6], d[7], d[8], d[9], 0x0F, i};
    return ecb_encrypt(kmc, block);
}

answer scp01_card::respond(const command &cmd)
{
    if (cmd.cla == 0x80 && cmd.ins == 0x50) return initialize_update(cmd);
    if (cmd.cla == 0x84 && cmd.ins == 0x82) return external_authenticate(cmd);
    if ((cmd.cla & 0x04) != 0) return secured(cmd);
    if (level >= 1) return {{}, 0x6982}; // the channel asks for a MAC on everything
    received.push_back({cmd.cla, cmd.ins, cmd.p1, cmd.p2, cmd.data, cmd.le});
    return {{}, 0x9000};
}

answer scp01_card::initialize_update(const command &cmd)
{
    // A new start closes the old channel even when the request is then refused.
    level = -1;
    if (cmd.data.size() != 8 || !cmd.has_le) return {{}, 0x6700};
    host_challenge = cmd.data;
    card_challenge = random_bytes(8);
    const bytes &hc = host_challenge, &cc = card_challenge;
    // Crosses the challenge halves: card bytes 4-7, host 0-3, card 0-3, host 4-7. The host must
    // build the same 16 bytes to reach the same keys.
    bytes derivation = cat({slice(cc, 4, 4), slice(hc, 0, 4), slice(cc, 0, 4), slice(hc, 4, 4)});
    s_enc = ecb_encrypt(static_enc, derivation);
    s_mac = ecb_encrypt(static_mac, derivation);
    bytes cryptogram = cbc_mac(s_enc, zero8, cat({hc, cc, pad_block}));
    if (corrupt_cryptogram) cryptogram[0] ^= 0x01;
    icv = zero8;
    return {cat({div_data, bytes{key_version, key_index}, cc, cryptogram}), 0x9000};
}

answer scp01_card::external_authenticate(const command &cmd)
{
    if (s_enc.empty() || cmd.data.size() != 16) return {{}, 0x6985};
    bytes host_cryptogram = slice(cmd.data, 0, 8);
    // The host's cryptogram takes the card challenge first, the reverse of the card's own, so the
    // card's answer can't be sent back as the host's proof.
    if (cbc_mac(s_enc, zero8, cat({card_challenge, host_challenge, pad_block})) != host_cryptogram)
        return {{}, 0x6300};
    bytes header{cmd.cla, cmd.ins, cmd.p1, cmd.p2, 0x10};
    bytes cmac = cbc_mac(s_mac, icv, pad80(cat({header, host_cryptogram}), true));
    if (cmac != slice(cmd.data, 8, 8)) return {{}, 0x6982};
    // This MAC becomes the ICV of the first secured command.
    icv = cmac;
    level = cmd.p1;
    return {{}, 0x9000};
}

answer scp01_card::secured(const command &cmd)
{
    if (level < 1 || cmd.data.size() < 8) return {{}, 0x6982};
    size_t body = cmd.data.size() - 8;
    bytes cmac = slice(cmd.data, body, 8);
    bytes data = slice(cmd.data, 0, body);
    if (level == 3 && body > 0) {
        if (body % 8 != 0) return {{}, 0x6988};
        bytes plain = cbc_decrypt(s_enc, zero8, data);
        // The first plain byte is the data length. With 16 bytes and lc 10, five padding bytes 80
        // 00 00 00 00 remain; with 8 bytes and lc 7 there are none.
        size_t lc = plain[0];
        if (lc + 1 > plain.size()) return {{}, 0x6988};
        bytes padding = slice(plain, 1 + lc, plain.size() - 1 - lc);
        // Padding only when the Lc byte and data do not fill whole blocks.
        if (!padding.empty() && (padding[0] != 0x80 || padding.size() > 8)) return {{}, 0x6988};
        for (size_t i = 1; i < padding.size(); i++)
            if (padding[i] != 0) return {{}, 0x6988};
        data = slice(plain, 1, lc);
    }
    // The MAC covers the plain data and its length plus 8: 10 data bytes give 0x12 here, though 24
    // bytes came in.
    bytes header{cmd.cla, cmd.ins, cmd.p1, cmd.p2, static_cast<uint8_t>(data.size() + 8)};
    if (cbc_mac(s_mac, icv, pad80(cat({header, data}), true)) != cmac) return {{}, 0x6982};
    // The chain moves on only after a match, so a refused command leaves the ICV as it was.
    icv = cmac;
    received.push_back(
        {static_cast<uint8_t>(cmd.cla & ~0x04), cmd.ins, cmd.p1, cmd.p2, data, cmd.has_le ? cmd.le : 0});
    return {{}, 0x9000};
}

} // namespace sim
