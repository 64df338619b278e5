/* The simulated national identity card: files and serial number, ENVELOPE chaining, and the
 * framework engine's channel (RSA key exchange, triple-DES CBC-MAC and encryption over a
 * send-sequence counter), all checked and computed here with EVP. */
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "simcard.h"

namespace sim
{

namespace
{

// Answers plain, enveloped and secured commands for one card. respond collects envelopes into a
// whole command, and execute carries it out, sending secured ones through secured, which unwraps
// them and calls execute again. key_exchange must succeed before secured accepts anything, as it
// sets kenc, kmac and ssc. ssc is stepped once for the command and once for the answer, so both
// sides must count alike. The zero block is the IV of every CBC and MAC run here.
const bytes zero8(8, 0);

bool rsa(EVP_PKEY *key, bool encrypt, const bytes &in, bytes &out)
{
    // EVP is called twice: first with no output buffer to learn the size, then for real. For
    // decryption the first size is only an upper limit, so out is cut to the final n.
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(key, nullptr);
    size_t n = 0;
    bool ok = c != nullptr && (encrypt ? EVP_PKEY_encrypt_init(c) : EVP_PKEY_decrypt_init(c)) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1 &&
              (encrypt ? EVP_PKEY_encrypt(c, nullptr, &n, in.data(), in.size())
                       : EVP_PKEY_decrypt(c, nullptr, &n, in.data(), in.size())) == 1;
    if (ok) {
        out.assign(n, 0);
        ok = (encrypt ? EVP_PKEY_encrypt(c, out.data(), &n, in.data(), in.size())
                      : EVP_PKEY_decrypt(c, out.data(), &n, in.data(), in.size())) == 1;
        out.resize(n);
    }
    EVP_PKEY_CTX_free(c);
    return ok;
}

} // namespace

dnie_card::dnie_card(bytes serial_number, EVP_PKEY *icc_key, EVP_PKEY *ifd_public)
    : serial(std::move(serial_number)), icc_key_(icc_key), ifd_public_(ifd_public)
{
    // The card takes its own reference to each key, so the caller still frees its own; the
    // destructor drops these.
    if (icc_key_ != nullptr) EVP_PKEY_up_ref(icc_key_);
    if (ifd_public_ != nullptr) EVP_PKEY_up_ref(ifd_public_);
}

dnie_card::~dnie_card()
{
    EVP_PKEY_free(icc_key_);
    EVP_PKEY_free(ifd_public_);
}

answer dnie_card::respond(const command &cmd)
{
    if (cmd.cla == 0x90 && cmd.ins == 0xC2) {
        envelopes++;
        // A status set in envelope_sw applies to one envelope only. An error discards what was
        // collected so far, while a 61xx status still accepts the data.
        uint16_t sw = envelope_sw != 0 ? envelope_sw : 0x9000;
        envelope_sw = 0;
        if (sw != 0x9000 && (sw >> 8) != 0x61) {
            envelope_.clear();
            return {{}, sw};
        }
        envelope_.insert(envelope_.end(), cmd.data.begin(), cmd.data.end());
        if (envelope_.size() < 7) return {{}, sw};
        // Bytes 5 and 6 are the extended length after the four header bytes and a fifth byte that
        // isn't read. With 01 2C the command has 300 data bytes, and the card waits until 307 are
        // collected.
        size_t lc = static_cast<size_t>(envelope_[5]) << 8 | envelope_[6];
        if (envelope_.size() < 7 + lc) return {{}, sw};
        command inner;
        inner.cla = envelope_[0], inner.ins = envelope_[1], inner.p1 = envelope_[2], inner.p2 = envelope_[3];
        inner.data = slice(envelope_, 7, lc);
        // The expected length comes from the last envelope, not from the collected bytes.
        inner.has_le = cmd.has_le;
        inner.le = cmd.le;
        envelope_.clear();
        return execute(inner);
    }
    return execute(cmd);
}

answer dnie_card::execute(const command &cmd)
{
    // Checked before recording, so received holds the unwrapped form of a secured command, not the
    // wrapped one. secured clears these class bits, so the second pass doesn't come back here.
    if ((cmd.cla & 0x0C) == 0x0C) return secured(cmd);
    received.push_back({cmd.cla, cmd.ins, cmd.p1, cmd.p2, cmd.data, cmd.le});
    if (cmd.ins == 0xCA && cmd.p1 == 0x00 && cmd.p2 == 0x5A) return {serial, 0x9000};
    if (cmd.ins == 0x22) return {{}, 0x9000};
    if (cmd.ins == 0x2A && cmd.p1 == 0x00 && cmd.p2 == 0xAE) {
        presented.push_back(cmd.data);
        return {{}, 0x9000};
    }
    if (cmd.ins == 0x86) return key_exchange(cmd);
    return fs_respond(cmd);
}

answer dnie_card::key_exchange(const command &cmd)
{
    // Closed until the whole exchange succeeds; a failure at any step leaves no channel.
    channel = false;
    if (icc_key_ == nullptr || ifd_public_ == nullptr) return {{}, 0x6985};
    bytes plain;
    // The terminal's block is 32 bytes of key material followed by its 8-byte serial number.
    if (!rsa(icc_key_, false, cmd.data, plain) || plain.size() != 40) return {{}, 0x6A80};
    sn_ifd = slice(plain, 32, 8);
    bytes kicc = random_bytes(32);
    // A zero byte and the first seven serial bytes make 8, so the reply also carries 40 bytes.
    bytes icc_sn = cat({bytes{0x00}, slice(serial, 0, 7)});
    bytes reply;
    if (!rsa(ifd_public_, true, cat({kicc, icc_sn}), reply)) return {{}, 0x6F00};
    bytes k = xor_bytes(slice(plain, 0, 32), kicc);
    // SHA-1 gives 20 bytes, of which 16 form a two-key triple-DES key; the last counter byte
    // separates the two keys.
    kenc = slice(sha1(cat({k, bytes{0, 0, 0, 1}})), 0, 16);
    kmac = slice(sha1(cat({k, bytes{0, 0, 0, 2}})), 0, 16);
    ssc = bytes(8, 0);
    channel = true;
    return {reply, 0x9000};
}

answer dnie_card::secured(const command &cmd)
{
    if (!channel) return {{}, 0x6988};
    // Refuses as many commands as sm_errors says. The counter isn't stepped for them.
    if (sm_errors > 0) {
        sm_errors--;
        return {{}, 0x6988};
    }
    increment(ssc);
    bytes header = pad80(bytes{cmd.cla, cmd.ins, cmd.p1, cmd.p2}, true);
    bytes dos, enc, mac, value, raw;
    size_t pos = 0, le = 0;
    uint8_t tag = 0;
    while (pos < cmd.data.size()) {
        if (!read_tlv(cmd.data, pos, tag, value, raw, 2)) return {{}, 0x6988};
        if (tag == 0x87 && !value.empty() && value[0] == 0x01) {
            enc = slice(value, 1, value.size() - 1);
            dos = cat({dos, raw});
        } else if (tag == 0x97 && value.size() == 1) {
            // One byte can't hold 256, so 0 stands for it.
            le = value[0] == 0 ? 256 : value[0];
            dos = cat({dos, raw});
        } else if (tag == 0x8E && value.size() == 8) {
            mac = value;
        } else {
            return {{}, 0x6988};
        }
    }
    // The counter goes in as the first block, so a command repeated under a later counter value
    // fails. The padding is forced even when the objects end on a block boundary.
    if (mac.empty() || cbc_mac(kmac, zero8, pad80(cat({ssc, header, dos}), true)) != mac) return {{}, 0x6988};
    command inner;
    inner.cla = cmd.cla & ~0x0C, inner.ins = cmd.ins, inner.p1 = cmd.p1, inner.p2 = cmd.p2;
    // A command without a cryptogram is valid here and runs with empty data.
    if (!enc.empty() && (enc.size() % 8 != 0 || !unpad80(cbc_decrypt(kenc, zero8, enc), inner.data)))
        return {{}, 0x6988};
    inner.has_le = le > 0;
    inner.le = le;
    answer plain = execute(inner);

    increment(ssc);
    bytes body;
    if (!plain.data.empty()) {
        bytes e = cbc_encrypt(kenc, zero8, pad80(plain.data, true));
        // The length includes the 01 byte before the cryptogram. 120 data bytes are padded to 128,
        // so len is 129 and is written as 81 81.
        size_t len = e.size() + 1;
        bytes length = len < 0x80    ? bytes{static_cast<uint8_t>(len)}
                       : len < 0x100 ? bytes{0x81, static_cast<uint8_t>(len)}
                                     : bytes{0x82, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
        body = cat({bytes{0x87}, length, bytes{0x01}, e});
    }
    // The command's own status travels inside, under the MAC; the outer status is 9000 even when
    // the command failed.
    body =
        cat({body, bytes{0x99, 0x02, static_cast<uint8_t>(plain.sw >> 8), static_cast<uint8_t>(plain.sw)}});
    bytes m = cbc_mac(kmac, zero8, pad80(cat({ssc, body}), true));
    return {cat({body, bytes{0x8E, 0x08}, m}), 0x9000};
}

} // namespace sim
