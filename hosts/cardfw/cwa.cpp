/* The CWA 14890 channel engine of the identity card. Channel set-up takes every data source
 * from the card module's provider; session keys come from the two exchanged secrets, and
 * each secured command and answer is triple-DES encrypted and carries a CBC-MAC over the
 * send-sequence counter. No key or secret reaches the log. */
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal.h"

namespace
{

using buf = std::vector<u8>;

// This and the three functions after it fill the slots of a new provider, so open_channel can call
// them without null tests. A slot the card module has not replaced ends the set-up with
// SC_ERR_NOT_SUPPORTED.
int not_supported_ops(sc_card_t *, cwa_provider_t *)
{
    return SC_ERR_NOT_SUPPORTED;
}
int not_supported_cert(sc_card_t *, X509 **)
{
    return SC_ERR_NOT_SUPPORTED;
}
int not_supported_key(sc_card_t *, EVP_PKEY **)
{
    return SC_ERR_NOT_SUPPORTED;
}
int not_supported_buf(sc_card_t *, u8 **, size_t *)
{
    return SC_ERR_NOT_SUPPORTED;
}

// The 0x80 is added even when the input already fills its blocks, so the padding can be removed
// without ambiguity: 5 bytes become 8 and 8 bytes become 16.
buf pad80(const u8 *p, size_t n)
{
    buf out(p, p + n);
    out.push_back(0x80);
    while (out.size() % 8 != 0)
        out.push_back(0x00);
    return out;
}

// Each call starts from a zero IV, and the 16-byte key is two-key triple DES. Cipher padding is
// switched off, so the input must be a multiple of 8 bytes, which the callers get from pad80 or by
// checking the length; otherwise the final step fails. On failure out is left empty.
bool tdes_cbc(const u8 key[16], const buf &in, buf &out, bool encrypt)
{
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    if (c == nullptr) return false;
    u8 iv[8] = {0};
    out.assign(in.size() + 8, 0);
    int n1 = 0, n2 = 0;
    bool ok = EVP_CipherInit_ex(c, EVP_des_ede_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(c, 0) == 1 &&
              EVP_CipherUpdate(c, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(c, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(c);
    out.resize(ok ? static_cast<size_t>(n1 + n2) : 0);
    return ok;
}

// Triple-DES CBC-MAC of the padded input: its last cipher block.
bool cbc_mac(const u8 key[16], const buf &padded, u8 mac[8])
{
    buf out;
    // The size test covers empty input, where there would be no last block to copy.
    if (!tdes_cbc(key, padded, out, true) || out.size() < 8) return false;
    memcpy(mac, out.data() + out.size() - 8, 8);
    OPENSSL_cleanse(out.data(), out.size());
    return true;
}

// Adds one to a big-endian counter. A byte that becomes zero carries into the one before it, so 00
// FF at the end turns into 01 00; eight FF bytes wrap to zero.
void increment(u8 ssc[8])
{
    for (int i = 7; i >= 0; i--)
        if (++ssc[i] != 0) break;
}

// Writes the shortest BER length for values up to 65535: 127 gives 7F, 200 gives 81 C8 and 300
// gives 82 01 2C.
void put_length(buf &out, size_t len)
{
    if (len < 0x80) {
        out.push_back(static_cast<u8>(len));
    } else if (len < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<u8>(len));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<u8>(len >> 8));
        out.push_back(static_cast<u8>(len));
    }
}

// One BER-TLV with a one-byte tag: false for a malformed or truncated one.
bool next_tlv(const u8 *p, size_t n, size_t &pos, u8 &tag, const u8 *&value, size_t &len)
{
    if (pos + 2 > n) return false;
    tag = p[pos++];
    len = p[pos++];
    if (len == 0x81 || len == 0x82) {
        // The low bits tell how many length bytes follow: 82 01 2C reads two of them and gives
        // 300.
        size_t k = len - 0x80;
        if (pos + k > n) return false;
        len = 0;
        for (size_t i = 0; i < k; i++)
            len = len << 8 | p[pos++];
    } else if (len > 0x80) {
        return false;
    }
    // Written as a subtraction because pos is not beyond n at this point, so it cannot wrap as a
    // sum might. On success value points into the caller's buffer and pos stands at the next
    // object.
    if (len > n - pos) return false;
    value = p + pos;
    pos += len;
    return true;
}

// Sends one command outside the secure channel. When resp is given, resplen must be too: it holds
// the room on entry and the received length on success.
int send_plain(sc_card_t *card, int cse, int ins, int p1, int p2, const buf &data, u8 *resp, size_t *resplen)
{
    sc_apdu_t apdu;
    sc_format_apdu(card, &apdu, cse, ins, p1, p2);
    buf copy = data;
    if (!copy.empty()) {
        apdu.data = copy.data();
        apdu.data_room = copy.size();
        apdu.lc = apdu.datalen = copy.size();
    }
    if (resp != nullptr) {
        apdu.le = 256;
        apdu.resp = resp;
        apdu.resplen = *resplen;
    }
    int r = sc_transmit_apdu(card, &apdu);
    // The card's status is looked at once the exchange itself has worked, so a transport error is
    // not replaced by one derived from unset status bytes.
    if (r == 0) r = sc_check_sw(card, apdu.sw1, apdu.sw2);
    if (r == 0 && resplen != nullptr) *resplen = apdu.resplen;
    return r;
}

// Builds the body as tag, length, value for each reference: tag 0x83 with the bytes 01 02 becomes
// 83 02 01 02. The length is a single byte, so references must stay below 128 bytes.
int manage_env(sc_card_t *card, int p1, int p2, std::initializer_list<std::pair<u8, const buf *>> refs)
{
    buf data;
    for (const auto &[tag, ref] : refs) {
        data.push_back(tag);
        data.push_back(static_cast<u8>(ref->size()));
        data.insert(data.end(), ref->begin(), ref->end());
    }
    return send_plain(card, SC_APDU_CASE_3, 0x22, p1, p2, data, nullptr, nullptr);
}

int get_buf(sc_card_t *card, cwa_buf_fn fn, buf &out)
{
    u8 *p = nullptr;
    size_t n = 0;
    int r = fn(card, &p, &n);
    if (r < 0) return r;
    // A provider that reports success without data would otherwise have a null pointer copied
    // from.
    if (p == nullptr) return SC_ERR_INTERNAL;
    // The bytes are copied and p is not freed, so the memory remains the provider's.
    out.assign(p, p + n);
    return SC_SUCCESS;
}

int rsa_crypt(EVP_PKEY *key, bool encrypt, const buf &in, buf &out)
{
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(key, nullptr);
    if (c == nullptr) return SC_ERR_OUT_OF_MEMORY;
    size_t n = 0;
    int ok = (encrypt ? EVP_PKEY_encrypt_init(c) : EVP_PKEY_decrypt_init(c)) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1;
    // The first call, with no output buffer, asks for the largest possible size. The second does
    // the work and sets n to the real length, which after decryption is shorter, so out is cut to
    // it.
    if (ok)
        ok = (encrypt ? EVP_PKEY_encrypt(c, nullptr, &n, in.data(), in.size())
                      : EVP_PKEY_decrypt(c, nullptr, &n, in.data(), in.size())) == 1;
    if (ok) {
        out.assign(n, 0);
        ok = (encrypt ? EVP_PKEY_encrypt(c, out.data(), &n, in.data(), in.size())
                      : EVP_PKEY_decrypt(c, out.data(), &n, in.data(), in.size())) == 1;
        out.resize(ok ? n : 0);
    }
    EVP_PKEY_CTX_free(c);
    return ok ? SC_SUCCESS : SC_ERR_SM_AUTH_FAILED;
}

// Owns the certificates, keys and secrets of one set-up, so that each early exit from open_channel
// frees and wipes them. The provider's callbacks must therefore hand over references of their own,
// since these are freed here.
struct channel_parts {
    X509 *ca = nullptr, *icc = nullptr;
    EVP_PKEY *root = nullptr, *ifd = nullptr;
    buf kifd, kicc, plain;
    ~channel_parts()
    {
        X509_free(ca);
        X509_free(icc);
        EVP_PKEY_free(root);
        EVP_PKEY_free(ifd);
        for (buf *b : {&kifd, &kicc, &plain})
            if (!b->empty()) OPENSSL_cleanse(b->data(), b->size());
    }
};

// Runs the whole key agreement: check the card's certificates, present the terminal's, exchange
// two 32-byte secrets under RSA and derive the session keys. The session is written at the very
// end, after the card's answer has been accepted.
int open_channel(sc_card_t *card, cwa_provider_t *p)
{
    sc_context_t *ctx = card->ctx;
    int r = p->cwa_create_pre_ops(card, p);
    SC_TEST_RET(ctx, r, "CWA: pre-operations failed");
    buf sn_icc, sn_ifd, cvc_ca, cvc_ifd, root_ref, intca_ref, ifd_ref, icc_ref;
    r = get_buf(card, p->cwa_get_sn_icc, sn_icc);
    SC_TEST_RET(ctx, r, "CWA: no card serial number");
    r = get_buf(card, p->cwa_get_sn_ifd, sn_ifd);
    SC_TEST_RET(ctx, r, "CWA: no terminal serial number");

    channel_parts k;
    r = p->cwa_get_icc_intermediate_ca_cert(card, &k.ca);
    SC_TEST_RET(ctx, r, "CWA: cannot get the card's CA certificate");
    r = p->cwa_get_icc_cert(card, &k.icc);
    SC_TEST_RET(ctx, r, "CWA: cannot get the card's certificate");
    r = p->cwa_get_root_ca_pubkey(card, &k.root);
    SC_TEST_RET(ctx, r, "CWA: cannot get the root CA key");
    // The null tests come first because a callback may succeed without giving an object. The root
    // key must verify the CA certificate, and the CA's key the card's. X509_verify can also return
    // a negative value, hence the comparison with 1.
    if (k.ca == nullptr || k.icc == nullptr || k.root == nullptr || X509_verify(k.ca, k.root) != 1 ||
        X509_verify(k.icc, X509_get0_pubkey(k.ca)) != 1)
        SC_TEST_RET(ctx, SC_ERR_SM_AUTH_FAILED, "CWA: the card's certificate chain does not verify");

    // All six items are fetched before the first certificate command goes out, so missing terminal
    // data stops the set-up before that sequence starts.
    for (auto [fn, out] :
         {std::pair{p->cwa_get_cvc_ca_cert, &cvc_ca}, std::pair{p->cwa_get_cvc_ifd_cert, &cvc_ifd},
          std::pair{p->cwa_get_root_ca_pubkey_ref, &root_ref},
          std::pair{p->cwa_get_intermediate_ca_pubkey_ref, &intca_ref},
          std::pair{p->cwa_get_ifd_pubkey_ref, &ifd_ref}, std::pair{p->cwa_get_icc_privkey_ref, &icc_ref}}) {
        r = get_buf(card, fn, *out);
        SC_TEST_RET(ctx, r, "CWA: terminal data missing");
    }
    // The terminal's certificates go to the card, each under the key that verifies it.
    r = manage_env(card, 0x81, 0xB6, {{0x83, &root_ref}});
    if (r == 0) r = send_plain(card, SC_APDU_CASE_3, 0x2A, 0x00, 0xAE, cvc_ca, nullptr, nullptr);
    if (r == 0) r = manage_env(card, 0x81, 0xB6, {{0x83, &intca_ref}});
    if (r == 0) r = send_plain(card, SC_APDU_CASE_3, 0x2A, 0x00, 0xAE, cvc_ifd, nullptr, nullptr);
    // Selects the keys for the exchange: the card's private key and the terminal's public key. It
    // has to follow the certificate commands, and each step runs only if the one before it
    // succeeded.
    if (r == 0) r = manage_env(card, 0xC1, 0xA4, {{0x84, &icc_ref}, {0x83, &ifd_ref}});
    SC_TEST_RET(ctx, r, "CWA: the card refused the terminal's certificates");

    r = p->cwa_get_ifd_privkey(card, &k.ifd);
    SC_TEST_RET(ctx, r, "CWA: cannot get the terminal key");
    // A fresh secret for each channel. It is kept apart from k.plain, which the card's answer
    // overwrites later, because the key derivation still needs it.
    k.kifd.assign(32, 0);
    if (RAND_bytes(k.kifd.data(), 32) != 1) SC_TEST_RET(ctx, SC_ERR_SM_RAND_FAILED, "CWA: no random bytes");
    k.plain = k.kifd;
    k.plain.insert(k.plain.end(), sn_ifd.begin(), sn_ifd.end());
    buf sealed;
    // Sealed with the public key from the card's certificate, which is why the chain had to be
    // verified first: only the holder of the matching private key can open it.
    r = rsa_crypt(X509_get0_pubkey(k.icc), true, k.plain, sealed);
    SC_TEST_RET(ctx, r, "CWA: cannot seal the terminal secret");
    u8 answer[258];
    size_t answer_len = sizeof answer;
    r = send_plain(card, SC_APDU_CASE_4, 0x86, 0x00, 0x00, sealed, answer, &answer_len);
    SC_TEST_RET(ctx, r, "CWA: key exchange refused");
    r = rsa_crypt(k.ifd, false, buf(answer, answer + answer_len), k.plain);
    if (r == 0 && (k.plain.size() != 40 || memcmp(k.plain.data() + 32, sn_icc.data(), 8) != 0))
        r = SC_ERR_SM_AUTH_FAILED;
    SC_TEST_RET(ctx, r, "CWA: the card's key answer does not verify");
    // The first 32 bytes of the decrypted answer are the card's secret; the serial number follows
    // them.
    k.kicc.assign(k.plain.begin(), k.plain.begin() + 32);

    // Both session keys come from the same XOR of the two secrets, followed by a four-byte
    // counter: 00 00 00 01 for kenc, 00 00 00 02 for kmac. SHA-1 over these 36 bytes gives 20, of
    // which the first 16 form the key.
    for (u8 counter = 1; counter <= 2; counter++) {
        u8 in[36], digest[20];
        for (int i = 0; i < 32; i++)
            in[i] = k.kifd[i] ^ k.kicc[i];
        in[32] = in[33] = in[34] = 0;
        in[35] = counter;
        EVP_Digest(in, sizeof in, digest, nullptr, EVP_sha1(), nullptr);
        memcpy(counter == 1 ? p->session.kenc : p->session.kmac, digest, 16);
        OPENSSL_cleanse(in, sizeof in);
        OPENSSL_cleanse(digest, sizeof digest);
    }
    // The counter steps before each MAC, so the first command uses 1 and its answer 2. Terminal
    // and card must keep counting in step, or the MACs stop matching.
    memset(p->session.ssc, 0, sizeof p->session.ssc);
    return SC_SUCCESS;
}

} // namespace

// The caller owns the result and releases it with cwa_free_provider. The card module is expected
// to replace the default slots before opening a channel.
extern "C" cwa_provider_t *cwa_get_default_provider(sc_card_t *card)
{
    if (card == nullptr) return nullptr;
    auto *p = static_cast<cwa_provider_t *>(calloc(1, sizeof(cwa_provider_t)));
    if (p == nullptr) return nullptr;
    p->status = CWA_SM_NONE;
    p->cwa_create_pre_ops = not_supported_ops;
    // The one slot that may stay null: cwa_create_secure_channel tests it before the call.
    p->cwa_create_post_ops = nullptr;
    p->cwa_get_icc_intermediate_ca_cert = not_supported_cert;
    p->cwa_get_icc_cert = not_supported_cert;
    p->cwa_get_root_ca_pubkey = not_supported_key;
    p->cwa_get_ifd_privkey = not_supported_key;
    for (cwa_buf_fn *f : {&p->cwa_get_cvc_ca_cert, &p->cwa_get_cvc_ifd_cert, &p->cwa_get_root_ca_pubkey_ref,
                          &p->cwa_get_intermediate_ca_pubkey_ref, &p->cwa_get_ifd_pubkey_ref,
                          &p->cwa_get_icc_privkey_ref, &p->cwa_get_sn_ifd, &p->cwa_get_sn_icc})
        *f = not_supported_buf;
    return p;
}

extern "C" void cwa_free_provider(cwa_provider_t *provider)
{
    if (provider == nullptr) return;
    // The structure contains the session keys, so it is wiped before its memory goes back to the
    // heap.
    OPENSSL_cleanse(provider, sizeof *provider);
    free(provider);
}

extern "C" int cwa_create_secure_channel(sc_card_t *card, cwa_provider_t *provider, int)
{
    if (card == nullptr || card->ctx == nullptr || provider == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    sc_context_t *ctx = card->ctx;
    SC_FUNC_CALLED(ctx);
    provider->status = CWA_SM_INPROGRESS;
    // Keys of an earlier channel are gone before the new set-up starts, so a failed attempt does
    // not fall back to them.
    OPENSSL_cleanse(&provider->session, sizeof provider->session);
    int r = open_channel(card, provider);
    if (r < 0) {
        OPENSSL_cleanse(&provider->session, sizeof provider->session);
        provider->status = CWA_SM_NONE;
        SC_FUNC_RETURN(ctx, r);
    }
    provider->status = CWA_SM_ACTIVE;
    // Runs after the status has become active, so the callback sees a provider whose session keys
    // are in place.
    if (provider->cwa_create_post_ops != nullptr) r = provider->cwa_create_post_ops(card, provider);
    SC_FUNC_RETURN(ctx, r);
}

// Wraps a plain command: the data is encrypted into object 87, the expected length goes into 97
// and the MAC into 8E. Five data bytes with an expected answer make 11 + 3 + 10 = 24 bytes.
extern "C" int cwa_encode_apdu(sc_card_t *card, cwa_provider_t *provider, sc_apdu_t *from, sc_apdu_t *to)
{
    if (card == nullptr || provider == nullptr || from == nullptr || to == nullptr)
        return SC_ERR_INVALID_ARGUMENTS;
    cwa_sm_session &s = provider->session;
    const int cse = from->cse & ~SC_APDU_EXT;
    buf dos;
    if (from->datalen > 0) {
        if (from->data == nullptr) return SC_ERR_INVALID_ARGUMENTS;
        buf enc;
        if (!tdes_cbc(s.kenc, pad80(from->data, from->datalen), enc, true)) return SC_ERR_SM_ENCRYPT_FAILED;
        dos.push_back(0x87);
        // One more than the ciphertext, for the 0x01 byte in front of it. Five data bytes are
        // padded and encrypted to 8, giving 87 09 01 and the 8 bytes.
        put_length(dos, enc.size() + 1);
        dos.push_back(0x01);
        dos.insert(dos.end(), enc.begin(), enc.end());
    }
    if (cse == SC_APDU_CASE_2 || cse == SC_APDU_CASE_4) {
        dos.push_back(0x97);
        dos.push_back(0x01);
        // One byte holds the expected length, so 256 is written as 00.
        dos.push_back(static_cast<u8>(from->le));
    }
    // The changed class byte is computed before the MAC, because the MAC must cover the header
    // exactly as it is sent.
    const u8 cla = from->cla | 0x0C;
    increment(s.ssc);
    // MAC input is the counter, the header padded to 8 bytes, then the objects built so far. The
    // header is padded on its own, so the objects start on a block boundary.
    buf mac_input(s.ssc, s.ssc + 8);
    u8 header[4] = {cla, from->ins, from->p1, from->p2};
    buf h = pad80(header, 4);
    mac_input.insert(mac_input.end(), h.begin(), h.end());
    mac_input.insert(mac_input.end(), dos.begin(), dos.end());
    u8 mac[8];
    if (!cbc_mac(s.kmac, pad80(mac_input.data(), mac_input.size()), mac)) return SC_ERR_SM_ENCRYPT_FAILED;
    // Appended after the MAC is computed, since the MAC does not cover its own object.
    dos.push_back(0x8E);
    dos.push_back(0x08);
    dos.insert(dos.end(), mac, mac + 8);
    if (dos.size() > sizeof s.buf) return SC_ERR_DATA_TOO_LONG;
    memcpy(s.buf, dos.data(), dos.size());
    // The answer's buffer is the one the caller gave the work record.
    u8 *resp = to->resp;
    // resp and resplen are saved because the structure copy below would replace them with those of
    // the plain command.
    size_t resplen = to->resplen;
    *to = *from;
    to->resp = resp;
    to->resplen = resplen;
    to->cla = cla;
    // The wrapped command always has a body, if only the MAC object, so it is sent as case 3
    // whatever the plain one was.
    to->cse = SC_APDU_CASE_3 | (from->cse & SC_APDU_EXT);
    to->le = 0;
    // Points into the session and not at a copy, so the wrapped command is valid until the next
    // encode with this provider.
    to->data = s.buf;
    to->data_room = sizeof s.buf;
    to->lc = to->datalen = dos.size();
    return SC_SUCCESS;
}

extern "C" int cwa_decode_response(sc_card_t *card, cwa_provider_t *provider, sc_apdu_t *from, sc_apdu_t *to)
{
    if (card == nullptr || provider == nullptr || from == nullptr || to == nullptr)
        return SC_ERR_INVALID_ARGUMENTS;
    cwa_sm_session &s = provider->session;
    // Read now because to->resplen changes meaning below, from the room available to the length
    // returned.
    const size_t room = to->resp != nullptr ? to->resplen : 0;
    // The counter stays where it is, as there is no MAC to check.
    if (from->resplen == 0) { // a status the card gave outside the channel
        to->resplen = 0;
        to->sw1 = from->sw1;
        to->sw2 = from->sw2;
        return SC_SUCCESS;
    }
    if (from->resp == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    const u8 *enc = nullptr, *sw = nullptr, *mac = nullptr;
    size_t enc_len = 0, pos = 0, mac_end = 0;
    while (pos < from->resplen) {
        u8 tag = 0;
        const u8 *v = nullptr;
        size_t len = 0;
        size_t start = pos;
        if (!next_tlv(from->resp, from->resplen, pos, tag, v, len)) return SC_ERR_INVALID_DATA;
        // The value is a 0x01 byte and at least one whole cipher block, so 9, 17 and 25 are valid
        // lengths; 17 leaves 16 bytes to decrypt.
        if (tag == 0x87 && len >= 9 && v[0] == 0x01 && (len - 1) % 8 == 0) {
            enc = v + 1, enc_len = len - 1;
        } else if (tag == 0x99 && len == 2) {
            sw = v;
        } else if (tag == 0x8E && len == 8) {
            mac = v;
            // Marks where the MAC object begins, so that the MAC input below is exactly the bytes
            // in front of it.
            mac_end = start;
            break;
        } else {
            return SC_ERR_INVALID_DATA;
        }
    }
    // Encrypted data is optional, as a command may return just a status, but the status and MAC
    // objects must be present.
    if (sw == nullptr || mac == nullptr) return SC_ERR_INVALID_DATA;
    // The second step of the pair: the command's MAC used the value before this one.
    increment(s.ssc);
    buf mac_input(s.ssc, s.ssc + 8);
    mac_input.insert(mac_input.end(), from->resp, from->resp + mac_end);
    u8 expect[8];
    if (!cbc_mac(s.kmac, pad80(mac_input.data(), mac_input.size()), expect)) return SC_ERR_SM_ENCRYPT_FAILED;
    // Compared in constant time, and before anything is decrypted or copied, so a failed answer
    // leaves the caller's buffer and status untouched.
    if (CRYPTO_memcmp(expect, mac, 8) != 0) return SC_ERR_SM_AUTH_FAILED;
    size_t n = 0;
    buf plain;
    if (enc != nullptr) {
        if (!tdes_cbc(s.kenc, buf(enc, enc + enc_len), plain, false)) return SC_ERR_SM_ENCRYPT_FAILED;
        n = plain.size();
        // Removes what pad80 added: zeros from the end, then one 0x80. 41 42 80 00 00 00 00 00
        // leaves n at 2. A block without the marker is refused.
        while (n > 0 && plain[n - 1] == 0x00)
            n--;
        if (n == 0 || plain[n - 1] != 0x80) return SC_ERR_INVALID_DATA;
        n--;
        if (n > room) {
            OPENSSL_cleanse(plain.data(), plain.size());
            return SC_ERR_BUFFER_TOO_SMALL;
        }
        memcpy(to->resp, plain.data(), n);
        OPENSSL_cleanse(plain.data(), plain.size());
    }
    to->resplen = n;
    // The status comes from the object covered by the MAC, not from the outer status bytes in
    // from.
    to->sw1 = sw[0];
    to->sw2 = sw[1];
    return SC_SUCCESS;
}
