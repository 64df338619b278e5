/* The simulated MTCOS card, signing and deciphering with a real RSA key through EVP. */
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "simcard.h"

namespace sim
{

// Answers the serial number, key selection and two RSA operations itself and leaves other commands
// to the file system of fs_card. A key selection stores its reference in key_ref, and a later
// signature reads it to decide how the input is prepared. The card takes its own reference to the
// RSA key here and drops it in the destructor, so the caller may free its own.
mtcos_card::mtcos_card(EVP_PKEY *key) : key_(key)
{
    EVP_PKEY_up_ref(key_);
}

mtcos_card::~mtcos_card()
{
    EVP_PKEY_free(key_);
}

answer mtcos_card::respond(const command &cmd)
{
    received.push_back(cmd);
    if (cmd.cla == 0x80 && cmd.ins == 0x08) return {serial, 0x9000};
    if (cmd.ins == 0x22) {
        // Steps over tag, length and value; 84 01 88 sets key_ref to 0x88.
        for (size_t i = 0; i + 2 <= cmd.data.size(); i += 2 + cmd.data[i + 1])
            if (cmd.data[i] == 0x84 && cmd.data[i + 1] == 1 && i + 2 < cmd.data.size())
                key_ref = cmd.data[i + 2];
        return {{}, 0x9000};
    }
    if (cmd.ins == 0x2A && (cmd.p1 == 0x9E || cmd.p1 == 0x80)) {
        const bool sign = cmd.p1 == 0x9E;
        bytes in = cmd.data;
        // The 19 prefix bytes and the 32-byte hash make 51 bytes to pad and sign.
        if (sign && key_ref == 0x88) {
            if (in.size() != 32) return {{}, 0x6A80};
            in = cat({from_hex("3031300D060960864801650304020105000420"), in});
        }
        EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(key_, nullptr);
        size_t n = 0;
        bool ok = c != nullptr && (sign ? EVP_PKEY_sign_init(c) : EVP_PKEY_decrypt_init(c)) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(c, !sign && decipher_raw ? RSA_NO_PADDING
                                                                        : RSA_PKCS1_PADDING) == 1 &&
                  (sign ? EVP_PKEY_sign(c, nullptr, &n, in.data(), in.size())
                        : EVP_PKEY_decrypt(c, nullptr, &n, in.data(), in.size())) == 1;
        // The first call gives only an upper bound; the second sets n to the real length, hence
        // the resize below.
        bytes out(n);
        if (ok)
            ok = (sign ? EVP_PKEY_sign(c, out.data(), &n, in.data(), in.size())
                       : EVP_PKEY_decrypt(c, out.data(), &n, in.data(), in.size())) == 1;
        EVP_PKEY_CTX_free(c);
        if (!ok) return {{}, 0x6A80};
        out.resize(n);
        return {out, 0x9000};
    }
    return fs_respond(cmd);
}

} // namespace sim
