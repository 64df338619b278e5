/* sm-cwa14890: the CWA 14890 steps the framework runs for IAS/ECC cards. None of them talks
 * to the card; keys, key-derivation inputs and authentication secrets never reach the log. */
#include "sm-cwa14890.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>

#include "sm-common.h"

namespace
{

// Runs the host side of a CWA 14890 session using only the state in the session block.
// sm_cwa_initialize builds the encrypted and MACed authentication APDU. Once the card's answer is
// in mdata, sm_cwa_decode_authentication_data checks it and stores the card's key half, and
// sm_cwa_init_session_keys mixes both halves into session keys and a starting counter.
// sm_cwa_securize_apdu then wraps one command at a time with those keys. The order matters, since
// each step reads what the one before left in the session.
constexpr size_t auth_data_size = 72; // 64 encrypted bytes and their MAC
constexpr size_t mutual_auth_size = 64;
// A data object value of 256 bytes or more would need a two-byte length; refused.
constexpr size_t max_wrapped_data = 247;

// Every MAC here starts from this zero block. For session APDUs the send-sequence counter goes in
// as the first data block instead of as the ICV.
const unsigned char zero_icv[8] = {0};

// RND.ICC | SN.ICC, the block of external authentication.
int sm_cwa_encode_external_auth_data(sc_context_t *ctx, struct cwa_session_state *session, unsigned char *out,
                                     size_t out_size)
{
    // Like the mutual variant, this returns the number of bytes written, which the caller uses as
    // the length to encrypt.
    if (out_size < 16) return SC_ERR_BUFFER_TOO_SMALL;
    memcpy(out, session->icc_rnd, 8);
    memcpy(out + 8, session->icc_sn, 8);
    return 16;
}

} // namespace

// Retail MAC over the input under a 16-byte key, with an 8-byte ICV and 8 bytes of output. With
// force_padding, input already in whole blocks gains another block; without it, only a partial
// last block is filled up.
extern "C" int sm_cwa_get_mac(sc_context_t *ctx, const unsigned char *key, const unsigned char *icv,
                              const unsigned char *in, size_t in_len, unsigned char *out, int force_padding)
{
    unsigned char *data = sm_padded_copy(in, in_len);
    if (data == nullptr) SC_TEST_RET(ctx, SC_ERR_OUT_OF_MEMORY, "SM get MAC: allocation error");
    // For 16 input bytes this gives 24 when forced and 16 when not; 13 bytes give 16 either way.
    // The copy always holds in_len + 8 bytes, so the rounded length stays inside it.
    size_t mac_len = force_padding ? (in_len + 8) / 8 * 8 : (in_len + 7) / 8 * 8;

    DES_key_schedule k1, k2;
    // The unchecked variant takes the key halves as they are, without refusing bad parity or weak
    // keys.
    DES_set_key_unchecked(sm_cblock(key), &k1);
    DES_set_key_unchecked(sm_cblock(key + 8), &k2);
    DES_cblock mac;
    DES_cbc_cksum_3des_emv96(data, &mac, mac_len, &k1, &k2, sm_cblock(icv));
    memcpy(out, mac, 8);
    OPENSSL_cleanse(&k1, sizeof k1);
    OPENSSL_cleanse(&k2, sizeof k2);
    OPENSSL_cleanse(data, in_len + 8);
    free(data);
    return SC_SUCCESS;
}

// Lays out RND.IFD, SN.IFD, RND.ICC, SN.ICC and K.IFD, 8 + 8 + 8 + 8 + 32 = 64 bytes, and returns
// that length. The card's part must already be in the session.
extern "C" int sm_cwa_encode_mutual_auth_data(sc_context_t *ctx, struct cwa_session_state *session,
                                              unsigned char *out, size_t out_size)
{
    if (session == nullptr || out == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    if (out_size < mutual_auth_size) return SC_ERR_BUFFER_TOO_SMALL;
    memcpy(out, session->ifd_rnd, 8);
    memcpy(out + 8, session->ifd_sn, 8);
    memcpy(out + 16, session->icc_rnd, 8);
    memcpy(out + 24, session->icc_sn, 8);
    memcpy(out + 32, session->ifd_k, 32);
    return static_cast<int>(mutual_auth_size);
}

// Checks the MAC first, then decrypts, then compares the challenges; icc_k is written only when
// all of them pass.
extern "C" int sm_cwa_decode_authentication_data(sc_context_t *ctx, struct sm_cwa_keyset *keyset,
                                                 struct cwa_session_state *session)
{
    SC_FUNC_CALLED(ctx);
    if (keyset == nullptr || session == nullptr) SC_FUNC_RETURN(ctx, SC_ERR_INVALID_ARGUMENTS);
    // The length comes from the card's answer: anything but a whole answer would make the MAC
    // run over stale bytes and the decryption or the K.ICC copy read past the data.
    if (session->mdata_len != auth_data_size) {
        sc_log(ctx, "Decode authentication data: card answer of %zu bytes, %zu expected\n",
               session->mdata_len, auth_data_size);
        SC_FUNC_RETURN(ctx, SC_ERR_INCORRECT_DATA);
    }
    unsigned char mac[8];
    // Padding is forced as it was for the outgoing block, so the MAC runs over 64 + 8 = 72 bytes.
    int rv = sm_cwa_get_mac(ctx, keyset->mac, zero_icv, session->mdata, 64, mac, 1);
    SC_TEST_RET(ctx, rv, "Decode authentication data:  sm_ecc_get_mac failed");
    if (CRYPTO_memcmp(mac, session->mdata + 64, 8) != 0) {
        sc_log(ctx, "Decode authentication data: MAC of the card answer differs\n");
        SC_FUNC_RETURN(ctx, SC_ERR_SM_AUTH_FAILED);
    }

    unsigned char *plain = nullptr;
    size_t plain_len = 0;
    rv = sm_decrypt_des_cbc3(ctx, keyset->enc, session->mdata, session->mdata_len, &plain, &plain_len);
    SC_TEST_RET(ctx, rv, "sm_ecc_decode_auth_data() DES CBC3 decrypt error");

    // The answer names the card first and the host second, the reverse of the block that was sent.
    // Matching both random numbers ties it to this exchange, not to an earlier one.
    if (CRYPTO_memcmp(plain, session->icc_rnd, 8) != 0 || CRYPTO_memcmp(plain + 8, session->icc_sn, 8) != 0 ||
        CRYPTO_memcmp(plain + 16, session->ifd_rnd, 8) != 0 ||
        CRYPTO_memcmp(plain + 24, session->ifd_sn, 8) != 0) {
        rv = SC_ERR_INCORRECT_DATA;
        sc_log(ctx, "Decode authentication data: the card answered for another challenge\n");
    } else {
        memcpy(session->icc_k, plain + 32, 32);
    }
    OPENSSL_cleanse(plain, plain_len);
    free(plain);
    SC_FUNC_RETURN(ctx, rv);
}

// Needs both ifd_k and icc_k, so it belongs after the card's answer has been decoded.
extern "C" int sm_cwa_init_session_keys(sc_context_t *ctx, struct cwa_session_state *session,
                                        unsigned char mechanism)
{
    SC_FUNC_CALLED(ctx);
    if (session == nullptr) SC_FUNC_RETURN(ctx, SC_ERR_INVALID_ARGUMENTS);
    if (mechanism != SM_CWA_MECH_SHA1 && mechanism != SM_CWA_MECH_SHA256) {
        sc_log(ctx, "SM CWA init session keys: unsupported mechanism 0x%X\n", mechanism);
        SC_FUNC_RETURN(ctx, SC_ERR_INVALID_ARGUMENTS);
    }
    unsigned char seed[36];
    for (int i = 0; i < 32; i++)
        seed[i] = session->ifd_k[i] ^ session->icc_k[i];
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned char *keys[2] = {session->session_enc, session->session_mac};
    // The four bytes after the XORed halves are a big-endian counter: 1 yields the encryption key,
    // 2 the MAC key. The first 16 digest bytes are kept, which SHA-1 (20 bytes) and SHA-256 (32
    // bytes) can both supply.
    for (unsigned char counter = 1; counter <= 2; counter++) {
        seed[32] = seed[33] = seed[34] = 0;
        seed[35] = counter;
        if (mechanism == SM_CWA_MECH_SHA256)
            SHA256(seed, sizeof seed, digest);
        else
            SHA1(seed, sizeof seed, digest);
        memcpy(keys[counter - 1], digest, 16);
    }
    // The counter starts from the last four bytes of each challenge, the card's first.
    memcpy(session->ssc, session->icc_rnd + 4, 4);
    memcpy(session->ssc + 4, session->ifd_rnd + 4, 4);
    OPENSSL_cleanse(seed, sizeof seed);
    OPENSSL_cleanse(digest, sizeof digest);
    SC_FUNC_RETURN(ctx, SC_SUCCESS);
}

extern "C" int sm_cwa_initialize(sc_context_t *ctx, struct sm_context *sm, struct remote_apdu_list *rdata)
{
    SC_FUNC_CALLED(ctx);
    if (sm == nullptr || rdata == nullptr || rdata->alloc == nullptr)
        SC_FUNC_RETURN(ctx, SC_ERR_INVALID_ARGUMENTS);
    struct cwa_session_state *session = &sm->session.cwa;
    sc_log(ctx, "SM CWA initialize: SDO reference 0x%X, CRT AT reference 0x%X, DF %s\n",
           session->cwa_keyset.sdo_reference, session->crt_at.refs[0], sc_print_path(&sm->current_path));

    struct remote_apdu *rapdu = nullptr;
    int rv = rdata->alloc(rdata, &rapdu);
    SC_TEST_RET(ctx, rv, "SM CWA initialize: cannot allocate remote APDU");

    memcpy(session->icc_rnd, session->card_challenge, 8);
    // The stored length is capped to the array, so the tail copy below cannot start beyond it.
    size_t sn_len =
        sm->serialnr.len < sizeof sm->serialnr.value ? sm->serialnr.len : sizeof sm->serialnr.value;
    // A long serial number keeps its last 8 bytes; a short one is right-aligned, so 6 bytes land
    // at positions 2 to 7.
    if (sn_len > 8)
        memcpy(session->icc_sn, sm->serialnr.value + sn_len - 8, 8);
    else
        memcpy(session->icc_sn + 8 - sn_len, sm->serialnr.value, sn_len);

    unsigned char block[mutual_auth_size];
    if (sm->cmd == SM_CMD_INITIALIZE_EXTERNAL)
        rv = sm_cwa_encode_external_auth_data(ctx, session, block, sizeof block);
    else
        rv = sm_cwa_encode_mutual_auth_data(ctx, session, block, sizeof block);
    SC_TEST_RET(ctx, rv, "SM CWA initialize: cannot encode authentication data");
    size_t block_len = static_cast<size_t>(rv);

    unsigned char *encrypted = nullptr;
    size_t encrypted_len = 0;
    // The block is already 16 or 64 bytes, whole DES blocks, so no extra padding is requested.
    rv = sm_encrypt_des_cbc3(ctx, session->cwa_keyset.enc, block, block_len, &encrypted, &encrypted_len, 1);
    // Wiped before the result is tested, so K.IFD does not stay on the stack when encryption
    // fails.
    OPENSSL_cleanse(block, sizeof block);
    SC_TEST_RET(ctx, rv, "_encrypt_des_cbc3() failed");

    unsigned char mac[8];
    rv = sm_cwa_get_mac(ctx, session->cwa_keyset.mac, zero_icv, encrypted, encrypted_len, mac, 1);
    if (rv < 0) {
        free(encrypted);
        SC_TEST_RET(ctx, rv, "sm_ecc_get_mac() failed");
    }

    memcpy(rapdu->sbuf, encrypted, encrypted_len);
    memcpy(rapdu->sbuf + encrypted_len, mac, 8);
    free(encrypted);
    sm_remote_apdu_header(rapdu, SC_APDU_CASE_4, 0x00, 0x82, 0x00, 0x00, encrypted_len + 8,
                          encrypted_len + 8);
    SC_FUNC_RETURN(ctx, SC_SUCCESS);
}

// Replaces the plain command in rapdu with its secured form: encrypted data object, Le object,
// then MAC object. The APDU fields and sbuf are changed only at the end, so an earlier error
// leaves the command as it was.
extern "C" int sm_cwa_securize_apdu(sc_context_t *ctx, struct sm_context *sm, struct remote_apdu *rapdu)
{
    SC_FUNC_CALLED(ctx);
    if (sm == nullptr || rapdu == nullptr) SC_FUNC_RETURN(ctx, SC_ERR_INVALID_ARGUMENTS);
    struct cwa_session_state *session = &sm->session.cwa;
    sc_apdu_t *apdu = &rapdu->apdu;
    if (apdu->datalen > 0 && apdu->data == nullptr) SC_FUNC_RETURN(ctx, SC_ERR_INVALID_ARGUMENTS);
    // Refused before the counter moves, so the session stays in step with the card.
    if (apdu->datalen > max_wrapped_data) {
        sc_log(ctx, "securize APDU: %zu data bytes need a data object length above 255\n", apdu->datalen);
        SC_FUNC_RETURN(ctx, SC_ERR_DATA_TOO_LONG);
    }
    const bool odd_ins = (apdu->ins & 0x01) != 0;
    // Always padded: at least one byte more, up to the next whole block.
    const size_t encrypted_size = (apdu->datalen / 8 + 1) * 8;
    // An even INS needs one more byte, the padding indicator placed before the ciphertext.
    const size_t do_len = encrypted_size + (odd_ins ? 0 : 1);
    // Tag, length field, value, 3 bytes for the Le object and 10 for the MAC object. Ten data
    // bytes with an even INS encrypt to 16, so do_len is 17 and the total 32. Up to 231 data bytes
    // fit a short APDU.
    const size_t wrapped_len = 1 + (do_len > 0x7F ? 2 : 1) + do_len + 3 + 10;
    if (!sm_fits_apdu(apdu, wrapped_len)) {
        sc_log(ctx, "securize APDU: %zu wrapped bytes need an extended APDU\n", wrapped_len);
        SC_FUNC_RETURN(ctx, SC_ERR_DATA_TOO_LONG);
    }
    sc_log(ctx, "securize APDU: CLA %02X INS %02X P1 %02X P2 %02X, %zu data bytes, Le %zu\n", apdu->cla,
           apdu->ins, apdu->p1, apdu->p2, apdu->datalen, apdu->le);

    // The counter moves twice per APDU: here for the command, whose MAC covers the new value, and
    // at the end for the card's answer.
    sm_incr_ssc(session->ssc, sizeof session->ssc);

    unsigned char *encrypted = nullptr;
    size_t encrypted_len = 0;
    int rv = sm_encrypt_des_cbc3(ctx, session->session_enc, apdu->data, apdu->datalen, &encrypted,
                                 &encrypted_len, 0);
    SC_TEST_RET(ctx, rv, "securize APDU: DES CBC3 encryption failed");

    // The object's length byte comes from the predicted size, so a different ciphertext length
    // would produce a malformed object.
    if (encrypted_len != encrypted_size || wrapped_len > sizeof rapdu->sbuf) {
        OPENSSL_cleanse(encrypted, encrypted_len);
        free(encrypted);
        SC_TEST_RET(ctx, SC_ERR_BUFFER_TOO_SMALL, "securize APDU: buffer too small for encrypted data");
    }
    unsigned char wrapped[SM_MAX_DATA_SIZE];
    size_t n = 0;
    wrapped[n++] = odd_ins ? 0x85 : 0x87;
    // Lengths above 127 take the two-byte form: 120 data bytes encrypt to 128, giving 81 81 with
    // the indicator counted.
    if (do_len > 0x7F) wrapped[n++] = 0x81;
    wrapped[n++] = static_cast<unsigned char>(do_len);
    if (!odd_ins) wrapped[n++] = 0x01;
    memcpy(wrapped + n, encrypted, encrypted_len);
    n += encrypted_len;
    OPENSSL_cleanse(encrypted, encrypted_len);
    free(encrypted);
    wrapped[n++] = 0x97;
    wrapped[n++] = 0x01;
    // An Le of 256 becomes 0x00, the usual one-byte form for the maximum.
    wrapped[n++] = static_cast<unsigned char>(apdu->le);

    unsigned char mac_input[8 + 8 + sizeof wrapped];
    size_t m = 0;
    memcpy(mac_input, session->ssc, 8);
    m += 8;
    // The header is padded to a block of its own, with the secure-messaging bits already set in
    // CLA. It must match the CLA sent, which gets the same bits below.
    const unsigned char header[8] = {
        static_cast<unsigned char>(apdu->cla | 0x0C), apdu->ins, apdu->p1, apdu->p2, 0x80, 0, 0, 0};
    memcpy(mac_input + m, header, sizeof header);
    m += sizeof header;
    memcpy(mac_input + m, wrapped, n);
    m += n;
    unsigned char mac[8];
    // The objects never end on a block boundary here: with an even INS and a short length they
    // take the ciphertext size plus 6, so two padding bytes are added even though padding is not
    // forced.
    rv = sm_cwa_get_mac(ctx, session->session_mac, zero_icv, mac_input, m, mac, 0);
    OPENSSL_cleanse(mac_input, sizeof mac_input);
    SC_TEST_RET(ctx, rv, "securize APDU: MAC calculation error");

    wrapped[n++] = 0x8E;
    wrapped[n++] = 0x08;
    memcpy(wrapped + n, mac, 8);
    n += 8;

    memcpy(rapdu->sbuf, wrapped, n);
    apdu->data = rapdu->sbuf;
    apdu->data_room = sizeof rapdu->sbuf;
    // The command now carries data and expects an answer whatever its case was before; only the
    // extended flag is kept.
    apdu->cse = SC_APDU_CASE_4 | (apdu->cse & SC_APDU_EXT);
    apdu->cla |= 0x0C;
    apdu->lc = apdu->datalen = n;

    sm_incr_ssc(session->ssc, sizeof session->ssc);
    SC_FUNC_RETURN(ctx, SC_SUCCESS);
}
