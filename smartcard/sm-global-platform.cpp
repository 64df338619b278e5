/* sm-global-platform: the SCP01-style secure channel. The session keys are the block's own
 * 16-byte buffers, released by sm_gp_close_session or by the next authentication; no key
 * of any kind reaches the log. */
#include "sm-global-platform.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

#include "sm-common.h"

namespace
{

constexpr size_t card_answer_size = 28;
constexpr size_t secured_data_max = 261;
// The C-MAC header carries Lc + 8 in one byte.
constexpr size_t mac_header_lc_max = 255;

const unsigned char padding_block[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};

void release_key(unsigned char *&key)
{
    if (key != nullptr) {
        OPENSSL_cleanse(key, 16);
        free(key);
    }
    key = nullptr;
}

void release_session_keys(struct gp_session_state *gp)
{
    release_key(gp->session_enc);
    release_key(gp->session_mac);
    release_key(gp->session_kek);
}

// A new 16-byte session key from a static key, or nothing.
unsigned char *sc_gp_get_session_key(sc_context_t *ctx, struct gp_session_state *gp, const unsigned char *key)
{
    const unsigned char *cc = gp->card_challenge, *hc = gp->host_challenge;
    unsigned char derivation[16];
    memcpy(derivation, cc + 4, 4);
    memcpy(derivation + 4, hc, 4);
    memcpy(derivation + 8, cc, 4);
    memcpy(derivation + 12, hc + 4, 4);
    unsigned char *out = nullptr;
    size_t out_len = 0;
    int rv = sm_encrypt_des_ecb3(key, derivation, sizeof derivation, &out, &out_len);
    if (rv != 0 || out_len != 16) {
        if (out != nullptr) OPENSSL_cleanse(out, out_len);
        free(out);
        sc_log(ctx, "SM GP get session key: des_ecb3 encryption error\n");
        return nullptr;
    }
    return out;
}

} // namespace

extern "C" int sm_gp_get_cryptogram(const unsigned char *key, const unsigned char *first,
                                    const unsigned char *second, unsigned char *out, int challenge_len)
{
    if (challenge_len != 8) return SC_ERR_INVALID_ARGUMENTS;
    unsigned char block[24];
    memcpy(block, first, 8);
    memcpy(block + 8, second, 8);
    memcpy(block + 16, padding_block, 8);
    DES_key_schedule k1, k2;
    DES_set_key_unchecked(sm_cblock(key), &k1);
    DES_set_key_unchecked(sm_cblock(key + 8), &k2);
    static const unsigned char zero_icv[8] = {0};
    DES_cblock mac;
    DES_cbc_cksum_3des(block, &mac, sizeof block, &k1, &k2, sm_cblock(zero_icv));
    memcpy(out, mac, 8);
    OPENSSL_cleanse(&k1, sizeof k1);
    OPENSSL_cleanse(&k2, sizeof k2);
    return SC_SUCCESS;
}

extern "C" int sm_gp_get_mac(const unsigned char *key, const unsigned char *icv, const unsigned char *in,
                             size_t in_len, unsigned char *out)
{
    unsigned char *data = sm_padded_copy(in, in_len);
    if (data == nullptr) return SC_ERR_OUT_OF_MEMORY;
    DES_key_schedule k1, k2;
    DES_set_key_unchecked(sm_cblock(key), &k1);
    DES_set_key_unchecked(sm_cblock(key + 8), &k2);
    DES_cblock mac;
    DES_cbc_cksum_3des(data, &mac, (in_len + 8) / 8 * 8, &k1, &k2, sm_cblock(icv));
    memcpy(out, mac, 8);
    OPENSSL_cleanse(&k1, sizeof k1);
    OPENSSL_cleanse(&k2, sizeof k2);
    OPENSSL_cleanse(data, in_len + 8);
    free(data);
    return SC_SUCCESS;
}

extern "C" int sm_gp_initialize(sc_context_t *ctx, struct sm_context *sm, struct remote_apdu_list *rdata)
{
    SC_FUNC_CALLED(ctx);
    if (sm == nullptr || rdata == nullptr || rdata->alloc == nullptr)
        SC_FUNC_RETURN(ctx, SC_ERR_INVALID_ARGUMENTS);
    struct gp_session_state *gp = &sm->session.gp;
    sc_log(ctx, "SM GP initialize: level %i, index %i\n", gp->level, gp->index);

    struct remote_apdu *rapdu = nullptr;
    int rv = rdata->alloc(rdata, &rapdu);
    SC_TEST_RET(ctx, rv, "SM GP initialize: cannot allocate remote APDU");

    if (RAND_bytes(gp->host_challenge, sizeof gp->host_challenge) != 1)
        SC_TEST_RET(ctx, SC_ERR_SM_RAND_FAILED, "SM GP initialize: no random bytes for the host challenge");

    memcpy(rapdu->sbuf, gp->host_challenge, 8);
    sm_remote_apdu_header(rapdu, SC_APDU_CASE_4, 0x80, 0x50, 0x00, 0x00, 8, card_answer_size);
    SC_FUNC_RETURN(ctx, SC_SUCCESS);
}

extern "C" int sm_gp_external_authentication(sc_context_t *ctx, struct sm_context *sm,
                                             const unsigned char *init_data, size_t init_len,
                                             struct remote_apdu_list *rdata,
                                             sm_gp_diversify_keyset_t diversify_keyset)
{
    SC_FUNC_CALLED(ctx);
    if (init_data == nullptr || sm == nullptr || rdata == nullptr || rdata->alloc == nullptr)
        SC_FUNC_RETURN(ctx, SC_ERR_INVALID_ARGUMENTS);
    if (init_len != card_answer_size)
        SC_TEST_RET(ctx, SC_ERR_INCORRECT_DATA, "SM GP authentication: invalid auth data length");
    struct gp_session_state *gp = &sm->session.gp;

    gp->key_version = init_data[10];
    gp->key_index = init_data[11];
    memcpy(gp->card_challenge, init_data + 12, 8);
    sc_log(ctx, "SM GP authentication: key version %i, key index %i\n", gp->key_version, gp->key_index);

    if (diversify_keyset != nullptr) {
        int rv = diversify_keyset(ctx, sm, init_data, init_len);
        SC_TEST_RET(ctx, rv, "SM GP authentication: keyset diversification error");
    }

    // Keys of an earlier authentication on this block would otherwise be lost, still set.
    release_session_keys(gp);
    gp->session_enc = sc_gp_get_session_key(ctx, gp, gp->static_enc);
    gp->session_mac = sc_gp_get_session_key(ctx, gp, gp->static_mac);
    gp->session_kek = sc_gp_get_session_key(ctx, gp, gp->static_kek);
    if (gp->session_enc == nullptr || gp->session_mac == nullptr || gp->session_kek == nullptr) {
        SC_LOG_ERROR(ctx, "SM GP init session: get session keys error", SC_ERR_SM_KEYS_NOT_DERIVED);
        SC_TEST_RET(ctx, SC_ERR_SM_KEYS_NOT_DERIVED, "SM GP authentication: init session error");
    }
    memcpy(gp->session_kek, gp->static_kek, 16);

    unsigned char cryptogram[8];
    int rv = sm_gp_get_cryptogram(gp->session_enc, gp->host_challenge, gp->card_challenge, cryptogram, 8);
    SC_TEST_RET(ctx, rv, "SM GP authentication: init session error");
    if (CRYPTO_memcmp(cryptogram, init_data + 20, 8) != 0) {
        sc_log(ctx, "SM GP authentication: card cryptogram differs\n");
        SC_TEST_RET(ctx, SC_ERR_SM_AUTH_FAILED, "SM GP authentication: init session error");
    }

    unsigned char host_cryptogram[8];
    rv = sm_gp_get_cryptogram(gp->session_enc, gp->card_challenge, gp->host_challenge, host_cryptogram, 8);
    SC_TEST_RET(ctx, rv, "SM GP authentication: cannot compute host cryptogram");

    struct remote_apdu *rapdu = nullptr;
    rv = rdata->alloc(rdata, &rapdu);
    SC_TEST_RET(ctx, rv, "SM GP authentication: cannot allocate remote APDU");

    unsigned char mac_input[13] = {0x84, 0x82, static_cast<unsigned char>(gp->level), 0x00, 0x10};
    memcpy(mac_input + 5, host_cryptogram, 8);
    unsigned char mac[8];
    rv = sm_gp_get_mac(gp->session_mac, gp->mac_icv, mac_input, sizeof mac_input, mac);
    SC_TEST_RET(ctx, rv, "SM GP authentication: get MAC error");

    memcpy(rapdu->sbuf, host_cryptogram, 8);
    memcpy(rapdu->sbuf + 8, mac, 8);
    sm_remote_apdu_header(rapdu, SC_APDU_CASE_3, 0x84, 0x82, static_cast<u8>(gp->level), 0x00, 16, 0);

    memcpy(gp->mac_icv, mac, 8);
    SC_FUNC_RETURN(ctx, 1);
}

extern "C" int sm_gp_securize_apdu(sc_context_t *ctx, struct sm_context *sm, void *unused, sc_apdu_t *apdu)
{
    SC_FUNC_CALLED(ctx);
    if (sm == nullptr || apdu == nullptr || (apdu->datalen > 0 && apdu->data == nullptr))
        SC_FUNC_RETURN(ctx, SC_ERR_INVALID_ARGUMENTS);
    struct gp_session_state *gp = &sm->session.gp;
    sc_log(ctx, "SM GP securize APDU: level %i, CLA %02X INS %02X, %zu data bytes\n", gp->level, apdu->cla,
           apdu->ins, apdu->datalen);
    if (gp->level == SM_GP_LEVEL_NONE || (apdu->cla & 0x04) != 0) SC_FUNC_RETURN(ctx, SC_SUCCESS);

    unsigned char *encrypted = nullptr;
    size_t encrypted_len = 0;
    size_t new_len = 0;
    if (gp->level == SM_GP_LEVEL_CMAC) {
        if (apdu->datalen + 8 > mac_header_lc_max)
            SC_TEST_RET(ctx, SC_ERR_DATA_TOO_LONG, "SM GP securize APDU: too much data");
        new_len = apdu->datalen + 8;
    } else if (gp->level == SM_GP_LEVEL_CMAC_ENC) {
        if (gp->session_enc == nullptr)
            SC_TEST_RET(ctx, SC_ERR_SM_NO_SESSION_KEY, "SM GP securize APDU: no ENC session key found");
        if (apdu->datalen + 8 > mac_header_lc_max)
            SC_TEST_RET(ctx, SC_ERR_DATA_TOO_LONG, "SM GP securize APDU: too much data");
        // The Lc byte and the data, padded only when they do not fill whole blocks.
        const size_t encrypted_size = apdu->datalen > 0 ? (apdu->datalen + 1 + 7) / 8 * 8 : 0;
        if (!sm_fits_apdu(apdu, encrypted_size + 8))
            SC_TEST_RET(ctx, SC_ERR_DATA_TOO_LONG,
                        "SM GP securize APDU: secured data needs an extended APDU");
        if (apdu->datalen > 0) {
            unsigned char plain[1 + mac_header_lc_max];
            plain[0] = static_cast<unsigned char>(apdu->datalen);
            memcpy(plain + 1, apdu->data, apdu->datalen);
            int rv = sm_encrypt_des_cbc3(ctx, gp->session_enc, plain, apdu->datalen + 1, &encrypted,
                                         &encrypted_len, 1);
            OPENSSL_cleanse(plain, sizeof plain);
            if (rv < 0)
                SC_TEST_RET(ctx, SC_ERR_SM_ENCRYPT_FAILED, "SM GP securize APDU: data encryption error");
        }
        new_len = encrypted_len + 8;
        if (new_len > secured_data_max) {
            free(encrypted);
            SC_TEST_RET(ctx, SC_ERR_BUFFER_TOO_SMALL,
                        "SM GP securize APDU: not enough place for encrypted data");
        }
    } else {
        SC_TEST_RET(ctx, SC_ERR_SM_LEVEL_NOT_SUPPORTED, "SM GP securize APDU: invalid SM level");
    }

    // Without a MAC key the channel was never opened; there is nothing to compute with.
    if (gp->session_mac == nullptr) {
        free(encrypted);
        SC_TEST_RET(ctx, SC_ERR_SM_NO_SESSION_KEY, "SM GP securize APDU: no MAC session key found");
    }
    // The secured data is written in place: never beyond the room the caller gave.
    if (new_len > apdu->data_room || apdu->data == nullptr) {
        free(encrypted);
        SC_TEST_RET(ctx, SC_ERR_BUFFER_TOO_SMALL, "SM GP securize APDU: no room for the secured data");
    }

    unsigned char mac_input[5 + mac_header_lc_max];
    mac_input[0] = static_cast<unsigned char>(apdu->cla | 0x04);
    mac_input[1] = apdu->ins;
    mac_input[2] = apdu->p1;
    mac_input[3] = apdu->p2;
    mac_input[4] = static_cast<unsigned char>(apdu->datalen + 8);
    if (apdu->datalen > 0) memcpy(mac_input + 5, apdu->data, apdu->datalen);
    unsigned char mac[8];
    int rv = sm_gp_get_mac(gp->session_mac, gp->mac_icv, mac_input, 5 + apdu->datalen, mac);
    OPENSSL_cleanse(mac_input, sizeof mac_input);
    if (rv < 0) {
        free(encrypted);
        SC_TEST_RET(ctx, rv, "SM GP securize APDU: get MAC error");
    }

    if (gp->level == SM_GP_LEVEL_CMAC) {
        memcpy(apdu->data + apdu->datalen, mac, 8);
    } else {
        if (encrypted_len > 0) memcpy(apdu->data, encrypted, encrypted_len);
        memcpy(apdu->data + encrypted_len, mac, 8);
        free(encrypted);
    }
    apdu->lc = apdu->datalen = new_len;
    apdu->cla |= 0x04;
    const int ext = apdu->cse & SC_APDU_EXT;
    if ((apdu->cse & ~SC_APDU_EXT) == SC_APDU_CASE_2) apdu->cse = SC_APDU_CASE_4 | ext;
    if ((apdu->cse & ~SC_APDU_EXT) == SC_APDU_CASE_1) apdu->cse = SC_APDU_CASE_3 | ext;

    memcpy(gp->mac_icv, mac, 8);
    SC_FUNC_RETURN(ctx, SC_SUCCESS);
}

extern "C" void sm_gp_close_session(sc_context_t *ctx, struct gp_session_state *session)
{
    if (session == nullptr) return;
    release_session_keys(session);
}

extern "C" int sm_gp_decode_card_answer(sc_context_t *ctx, struct remote_apdu_list *rdata, unsigned char *out,
                                        size_t out_len)
{
    SC_FUNC_CALLED(ctx);
    SC_FUNC_RETURN(ctx, SC_ERR_NOT_SUPPORTED);
}
