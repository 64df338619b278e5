#include "cardmods-paths.h"

#include "testkit/fuzz_check.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cwa-dnie.h"
#include "key-object.h"
#include "pkcs15-dnie.h"
#include "pkcs15-openpgp.h"
#include "pkcs15-sc-hsm.h"
#include "pkcs15-westcos.h"
#include "simcard.h"
#include "sm-card-authentic.h"
#include "sm-cwa14890.h"
#include "sm-global-platform.h"

namespace cardfuzz
{

const char *const dnie_atr = "3B:88:80:01:49:44:2D:43:41:52:44:31:5B";

namespace
{

const char *const key_pem = "-----BEGIN PRIVATE KEY-----\n"
                            "MIICdQIBADANBgkqhkiG9w0BAQEFAASCAl8wggJbAgEAAoGBAJ7DTSBJKBU4K+UY\n"
                            "Jk8t5wPqkWYKTPjHzejobdpLIfeVLv6l7PBPQN0apOlYK/j4IyLdfMavEdJAoYh8\n"
                            "HqAFLkP0A2QZQnlAtTwjKH1Ylp5TlLUiNnRFaRLRMyO4fe5yjv/tnVlv01z7JDVN\n"
                            "nHYzlERX2oD4+/qOA76DoGz+4gblAgMBAAECgYBfsXw1b6L3V0ot5iaBJzvNgn9t\n"
                            "L9xBP71/G0nLf+nTX1paJwzvs/V2z+6Cr6Chin8zLqlc4H0va8FxkM6syTKe08n7\n"
                            "Indew/19AUtFOzrgDpLoQruxXVSkDSQMb/QJqPiYEZSpkwoVQJ2ag2To44a/upzm\n"
                            "EY+EJecdM8ZwzfETwQJBAM3S18Rld2aeWcdEhe0tJlKT/8d5Fpq0voTaybhXxGUA\n"
                            "ltPucMW3Dh3Ds0ANXuf+F3LXeVNtQTpJJGdA4BnSN+0CQQDFd3d/6u7G5FdlIVJ7\n"
                            "oD+Fl2EBEsE3abpHmcHizSyMRye42Be0BzsiDcFc35D5SMZf0RXWIF9q9eFQmM9Y\n"
                            "YTvZAkBqAPIhc0SodFu2tkLnoT5Af3rXaDTNHtOUpv4HVCSRBFmp8v7fxWSezcDO\n"
                            "91Pu1b2L5w/UeMuEUlFOYGpKwisNAkBkEQ1qsmg8PByZsBA3e9aU4UiUHafyZ86x\n"
                            "WBar02N+1tQnVMJ2Ra/Oqv/RC65Q1XNJvQ/+ybrw3hdHG5j/ZY7JAkAkdCL6DPRw\n"
                            "+7blsMlHFL3FtzqveakqGqPYsywHDEAiRYyXzX3RmdJeLwbafFyC9T3Em53a/Mj8\n"
                            "Ct+8rW+Ypai2\n"
                            "-----END PRIVATE KEY-----\n";

const char *const gp_kmc = "404142434445464748494A4B4C4D4E4F";
const char *const cwa_enc = "0123456789ABCDEFFEDCBA9876543210";
const char *const cwa_mac = "F1E2D3C4B5A69788796A5B4C3D2E1F00";
const char *const sn_ifd = "0102030405060708";

std::string key_hex(const char *name, size_t size)
{
    BIGNUM *bn = nullptr;
    EVP_PKEY_get_bn_param(fixed_key(), name, &bn);
    bytes out(size);
    BN_bn2binpad(bn, out.data(), static_cast<int>(size));
    BN_clear_free(bn);
    return sim::to_hex(out);
}

// A failure is a negative framework code; the AuthentIC path may pass up the ECB routine's -1.
void check_result(int r, bool ecb = false)
{
    FUZZ_CHECK(r >= 0 || (r <= -1200 && r >= -1999) || (ecb && r == -1));
}

// A caller's buffer with a guard behind it: nothing may be written past the room it gives.
struct guarded {
    std::vector<u8> bytes_;
    size_t room;
    explicit guarded(size_t n) : bytes_(n + 16, 0xA5), room(n) {}
    u8 *data() { return bytes_.data(); }
    void check() const
    {
        for (size_t i = room; i < bytes_.size(); i++)
            FUZZ_CHECK(bytes_[i] == 0xA5);
    }
};

unsigned int send(sc_card_t *card, sc_apdu_t &apdu)
{
    int r = sc_transmit_apdu(card, &apdu);
    return r < 0 ? 0 : (apdu.sw1 << 8 | apdu.sw2);
}

// The framework sends a remote APDU into its own receive buffer.
void send_remote(sc_card_t *card, remote_apdu *r)
{
    r->apdu.resp = r->rbuf;
    r->apdu.resplen = sizeof r->rbuf;
    send(card, r->apdu);
    FUZZ_CHECK(r->apdu.resplen <= sizeof r->rbuf);
}

// A command to secure: a data length, a case and whether it asks for an extended APDU.
struct command {
    std::vector<u8> data;
    sc_apdu_t apdu{};
    command(size_t len, size_t room, const uint8_t *param, u8 ins) : data(room)
    {
        for (size_t i = 0; i < len; i++)
            data[i] = static_cast<u8>(i * 7 + param[0]);
        apdu.cse = (len > 0 ? SC_APDU_CASE_3 : SC_APDU_CASE_1) + ((param[1] & 1) ? 1 : 0);
        if (param[1] & 2) apdu.cse |= SC_APDU_EXT;
        apdu.ins = ins;
        apdu.p1 = param[2];
        apdu.le = (param[1] & 1) ? param[3] : 0;
        apdu.data = data.data();
        apdu.data_room = room;
        apdu.lc = apdu.datalen = len;
    }
    // Secured data past a short APDU only when the command asked for an extended one.
    bool fits_short_or_extended(const sc_apdu_t &secured) const
    {
        return secured.datalen <= 255 || (apdu.cse & SC_APDU_EXT) != 0;
    }
};

void gp_authentic_path(sc_card_t *card, inputs &in)
{
    sc_context_t *ctx = card->ctx;
    sm_context sm{};
    remote_apdu_list list;
    sc_remote_apdu_list_init(&list);
    FUZZ_CHECK(sc_sm_gp_session_open(ctx, &sm, SM_AUTHENTIC_CONF_BLOCK) == 0);
    gp_session_state &g = sm.session.gp;
    g.level = in.param[0] & 3;
    sm.cmd = SM_CMD_EXTERNAL_AUTH;
    FUZZ_CHECK(sm_gp_initialize(ctx, &sm, &list) == 0);
    send_remote(card, list.head);
    int r = sm_authentic_get_apdus(ctx, &sm, list.head->apdu.resp, list.head->apdu.resplen, &list);
    check_result(r, true);
    FUZZ_CHECK(r <= 1);
    if (r == 1) {
        FUZZ_CHECK(list.count == 2 && list.head->next->apdu.datalen == 16);
        send_remote(card, list.head->next);
    }

    // Whatever the card answered, securing keeps within the command's room and a short APDU.
    card->caps = (in.param[1] & 0x80) ? SC_CARD_CAP_APDU_EXT : 0;
    size_t len = in.param[4] | (in.param[5] & 1) << 8;
    if (len > SC_MAX_APDU_BUFFER_SIZE) len = SC_MAX_APDU_BUFFER_SIZE;
    command cmd(len, SC_MAX_APDU_BUFFER_SIZE, in.param + 1, 0xD6);
    u8 icv[8];
    memcpy(icv, g.mac_icv, 8);
    sm.cmd = SM_CMD_APDU_WRAP;
    sm.cmd_data = &cmd.apdu;
    r = sm_authentic_get_apdus(ctx, &sm, nullptr, 0, &list);
    check_result(r);
    if (r < 0) {
        FUZZ_CHECK(memcmp(icv, g.mac_icv, 8) == 0 && cmd.apdu.datalen == len);
    } else {
        // Level 0 leaves the command as the caller made it; a secured one carries CLA bit 04.
        FUZZ_CHECK(r == 0 && cmd.apdu.datalen <= cmd.apdu.data_room);
        if (cmd.apdu.cla & 0x04) FUZZ_CHECK(cmd.fits_short_or_extended(cmd.apdu));
        send(card, cmd.apdu);
    }
    sm_gp_close_session(ctx, &g);
    FUZZ_CHECK(g.session_enc == nullptr && g.session_mac == nullptr && g.session_kek == nullptr);
    sc_remote_apdu_list_release(&list);
    sc_sm_session_wipe(&sm);
}

void cwa_path(sc_card_t *card, inputs &in)
{
    sc_context_t *ctx = card->ctx;
    sm_context sm{};
    remote_apdu_list list;
    sc_remote_apdu_list_init(&list);
    FUZZ_CHECK(sc_sm_cwa_session_open(ctx, &sm, "iasecc") == 0);
    cwa_session_state &s = sm.session.cwa;
    sm.cmd = (in.param[0] & 1) ? SM_CMD_INITIALIZE_EXTERNAL : 0;
    const bytes serial = sim::from_hex("00112233445566778899");
    memcpy(sm.serialnr.value, serial.data(), serial.size());
    sm.serialnr.len = serial.size();

    // The framework asks for the challenge and records the card's answer as it came.
    sc_apdu_t challenge;
    u8 rnd[8] = {};
    sc_format_apdu(card, &challenge, SC_APDU_CASE_2, 0x84, 0, 0);
    challenge.le = 8;
    challenge.resp = rnd;
    challenge.resplen = sizeof rnd;
    send(card, challenge);
    memcpy(s.card_challenge, rnd, 8);
    FUZZ_CHECK(sm_cwa_initialize(ctx, &sm, &list) == 0);
    send_remote(card, list.head);
    const sc_apdu_t &answer = list.head->apdu;
    s.mdata_len = answer.resplen;
    memcpy(s.mdata, answer.resp, answer.resplen < sizeof s.mdata ? answer.resplen : sizeof s.mdata);
    int r = sm_cwa_decode_authentication_data(ctx, &s.cwa_keyset, &s);
    check_result(r);
    if (r == 0) FUZZ_CHECK(sm_cwa_init_session_keys(ctx, &s, (in.param[1] & 1) ? 0x8C : 0x0C) == 0);

    card->caps = (in.param[1] & 0x80) ? SC_CARD_CAP_APDU_EXT : 0;
    remote_apdu *rapdu = nullptr;
    FUZZ_CHECK(list.alloc(&list, &rapdu) == 0);
    size_t len = in.param[4] | (in.param[5] & 1) << 8;
    command cmd(len, sizeof rapdu->sbuf, in.param + 1, in.param[6]);
    memcpy(rapdu->sbuf, cmd.data.data(), len);
    rapdu->apdu = cmd.apdu;
    rapdu->apdu.data = rapdu->sbuf;
    u8 ssc[8];
    memcpy(ssc, s.ssc, 8);
    r = sm_cwa_securize_apdu(ctx, &sm, rapdu);
    check_result(r);
    if (r == SC_ERR_DATA_TOO_LONG) FUZZ_CHECK(memcmp(ssc, s.ssc, 8) == 0);
    if (r < 0) {
        FUZZ_CHECK(rapdu->apdu.datalen == len && memcmp(rapdu->sbuf, cmd.data.data(), len) == 0);
    } else {
        FUZZ_CHECK(rapdu->apdu.datalen <= sizeof rapdu->sbuf && cmd.fits_short_or_extended(rapdu->apdu));
        FUZZ_CHECK((rapdu->apdu.cse & SC_APDU_EXT) == (cmd.apdu.cse & SC_APDU_EXT));
        send_remote(card, rapdu);
    }
    sc_remote_apdu_list_release(&list);
    sc_sm_session_wipe(&sm);
}

bool bind_identity_card(sc_card_t *card)
{
    bytes atr = sim::from_hex(dnie_atr);
    memcpy(card->atr.value, atr.data(), atr.size());
    card->atr.len = atr.size();
    if (sc_card_bind_driver(card, sc_get_dnie_driver()) != 0) return false;
    FUZZ_CHECK(sc_dnie_attach(card, dnie_get_cwa_provider(card), dnie_transmit_apdu) == 0);
    return true;
}

cwa_provider_t *provider(sc_card_t *card)
{
    return static_cast<dnie_driver_data *>(card->drv_data)->cwa_provider;
}

void dnie_channel_path(sc_card_t *card, inputs &in)
{
    if (!bind_identity_card(card)) return;
    if (in.param[0] & 1) check_result(cwa_create_secure_channel(card, provider(card), 1));

    // A command long enough for ENVELOPE pieces or not, its answer in the caller's own room.
    size_t len = in.param[1] | (in.param[2] & 3) << 8;
    std::vector<u8> data(len + 1, 0x5A);
    guarded resp(in.param[3]);
    sc_apdu_t apdu;
    sc_format_apdu(card, &apdu, len > 0 ? SC_APDU_CASE_4 : SC_APDU_CASE_2, 0xD6, 0x00, 0x00);
    apdu.data = data.data();
    apdu.lc = apdu.datalen = apdu.data_room = len;
    apdu.le = in.param[4];
    apdu.resp = resp.room > 0 ? resp.data() : nullptr;
    apdu.resplen = resp.room;
    int r = dnie_transmit_apdu(card, &apdu);
    check_result(r);
    FUZZ_CHECK(r <= 0);
    resp.check();
    if (r == 0 && resp.room > 0) FUZZ_CHECK(apdu.resp == resp.data() && apdu.resplen <= resp.room);

    sc_path_t path;
    sc_format_path((in.param[5] & 1) ? "3F005015" : "3F0050150001", &path);
    sc_file_t *file = nullptr;
    u8 *content = nullptr;
    size_t content_len = 0;
    r = dnie_read_file(card, &path, &file, &content, &content_len);
    check_result(r);
    if (r == 0) FUZZ_CHECK(file != nullptr && (content != nullptr || content_len == 0));
    if (r < 0) FUZZ_CHECK(file == nullptr);
    free(content);
    sc_file_free(file);

    X509 *cert = nullptr;
    r = provider(card)->cwa_get_icc_cert(card, &cert);
    check_result(r);
    FUZZ_CHECK((r == 0) == (cert != nullptr));
    X509_free(cert);
    u8 *sn = nullptr;
    size_t sn_len = 0;
    r = provider(card)->cwa_get_sn_icc(card, &sn, &sn_len);
    check_result(r);
    if (r == 0) FUZZ_CHECK(sn_len == 8 && sn[0] == 0);
    sc_card_unbind(card);
}

void dnie_emulator_path(sc_card_t *card, inputs &in)
{
    if (!bind_identity_card(card)) return;
    sc_pkcs15_card *p15 = sc_pkcs15_card_new(card);
    FUZZ_CHECK(p15 != nullptr);
    sc_pkcs15emu_opt opts{static_cast<unsigned long>(in.param[0] & 1)};
    check_result(sc_pkcs15emu_dnie_init_ex(p15, &opts));
    for (auto *o = p15->obj_list; o != nullptr; o = o->next)
        FUZZ_CHECK(memchr(o->label, 0, sizeof o->label) != nullptr);
    sc_pkcs15_card_free(p15);
    sc_card_unbind(card);
}

void sc_hsm_path(sc_card_t *card, inputs &in)
{
    sim::driver_double driver;
    driver.install(card);
    card->caps |= SC_CARD_CAP_APDU_EXT;
    driver.ctl = [&in](unsigned long cmd, void *arg) {
        if (cmd != SC_CARDCTL_SC_HSM_GENERATE_KEY) return SC_ERR_NOT_SUPPORTED;
        bytes answer;
        if (!in.driver_answer(answer)) return SC_ERR_CARD_COMMAND_FAILED;
        auto *k = static_cast<sc_cardctl_sc_hsm_keygen_info *>(arg);
        k->gakpresponse = static_cast<u8 *>(malloc(answer.size() + 1));
        if (!answer.empty()) memcpy(k->gakpresponse, answer.data(), answer.size());
        k->gakpresponse_len = answer.size();
        return SC_SUCCESS;
    };
    sc_pkcs15_card *p15 = sc_pkcs15_card_new(card);
    FUZZ_CHECK(p15 != nullptr);
    sc_pkcs15init_operations *ops = sc_pkcs15init_get_sc_hsm_ops();
    switch (in.param[0] % 3) {
    case 0:
    case 1: {
        bool ec = in.param[0] % 3 == 1;
        key_object key(ec ? SC_PKCS15_TYPE_PRKEY_EC : SC_PKCS15_TYPE_PRKEY_RSA, ec ? 256 : 2048,
                       ec ? sim::from_hex("06082A8648CE3D030107") : bytes{});
        key.info.id.value[0] = 0x45;
        key.info.id.len = 1;
        sc_pkcs15_pubkey pub{};
        int r = ops->generate_key(nullptr, p15, &key.obj, (in.param[1] & 1) ? &pub : nullptr);
        check_result(r);
        sc_pkcs15_erase_pubkey(&pub);
        if (r >= 0) check_result(ops->emu_update_any_df(nullptr, p15, SC_AC_OP_CREATE, &key.obj));
        break;
    }
    default: {
        sc_pkcs15_object obj{};
        sc_pkcs15_cert_info info{};
        obj.type = SC_PKCS15_TYPE_CERT_X509;
        obj.data = &info;
        info.id.value[0] = in.param[2];
        info.id.len = 1;
        bytes cert(300, 0x30);
        sc_pkcs15_der der{cert.data(), cert.size()};
        int r = ops->emu_store_data(p15, nullptr, &obj, &der, nullptr);
        check_result(r);
        if (r >= 0) check_result(ops->emu_update_any_df(nullptr, p15, SC_AC_OP_CREATE, &obj));
    }
    }
    sc_pkcs15_card_free(p15);
}

void openpgp_path(sc_card_t *card, inputs &in)
{
    sim::driver_double driver;
    driver.install(card);
    // The driver keeps within the buffers it is given and reports the lengths the card gave.
    driver.ctl = [&in](unsigned long cmd, void *arg) {
        if (cmd == SC_CARDCTL_OPENPGP_STORE_KEY) return SC_SUCCESS;
        if (cmd != SC_CARDCTL_OPENPGP_GENERATE_KEY) return SC_ERR_NOT_SUPPORTED;
        bytes answer;
        if (!in.driver_answer(answer) || answer.size() < 3) return SC_ERR_CARD_COMMAND_FAILED;
        auto *k = static_cast<sc_cardctl_openpgp_keygen_info *>(arg);
        size_t room = k->modulus_len / 8, n = answer.size() - 3 < room ? answer.size() - 3 : room;
        if (n > 0) memcpy(k->modulus, answer.data() + 3, n);
        memcpy(k->exponent, "\x01\x00\x01", 3);
        k->modulus_len = static_cast<size_t>(answer[0]) << 8 | answer[1];
        k->exponent_len = answer[2];
        return SC_SUCCESS;
    };
    sc_pkcs15_card *p15 = sc_pkcs15_card_new(card);
    sc_profile_t *profile = sc_profile_new();
    FUZZ_CHECK(p15 != nullptr && profile != nullptr);
    const u8 admin[] = "12345678";
    sc_profile_set_pin(profile, 3, admin, 8);
    sc_pkcs15init_operations *ops = sc_pkcs15init_get_openpgp_ops();
    if (in.param[0] & 1) {
        key_object key(SC_PKCS15_TYPE_PRKEY_RSA, (in.param[1] & 1) ? 1024 : 2048);
        key.info.id.value[0] = in.param[2] % 5;
        key.info.id.len = 1;
        sc_pkcs15_pubkey pub{};
        int r = ops->generate_key(profile, p15, &key.obj, &pub);
        check_result(r);
        if (r == 0)
            FUZZ_CHECK(pub.u.rsa.modulus.len <= key.info.modulus_length / 8 && pub.u.rsa.exponent.len <= 4);
        sc_pkcs15_erase_pubkey(&pub);
    } else {
        sc_pkcs15_object obj{};
        sc_pkcs15_data_info info{};
        obj.type = SC_PKCS15_TYPE_DATA_OBJECT;
        obj.data = &info;
        strcpy(info.app_label, "notes");
        bytes notes(in.param[3], 0x6E);
        sc_pkcs15_der der{notes.empty() ? nullptr : notes.data(), notes.size()};
        sc_path_t path{};
        check_result(ops->emu_store_data(p15, profile, &obj, &der, &path));
    }
    sc_profile_free(profile);
    sc_pkcs15_card_free(p15);
}

// The PIN file made or found again and the card finalised (software key generation, the
// rest of the table, asks nothing of the card that these do not).
void westcos_path(sc_card_t *card, inputs &in)
{
    sim::driver_double driver;
    driver.install(card);
    driver.ctl = [](unsigned long cmd, void *) {
        return cmd == SC_CARDCTL_WESTCOS_SET_PIN || cmd == SC_CARDCTL_WESTCOS_AUT_KEY ? SC_SUCCESS
                                                                                      : SC_ERR_NOT_SUPPORTED;
    };
    sc_pkcs15_card *p15 = sc_pkcs15_card_new(card);
    sc_profile_t *profile = sc_profile_new();
    FUZZ_CHECK(p15 != nullptr && profile != nullptr);
    sc_file_t pin_file{};
    sc_format_path("3F000010", &pin_file.path);
    pin_file.id = 0x0010;
    pin_file.type = SC_FILE_TYPE_WORKING_EF;
    pin_file.ef_structure = SC_EF_TRANSPARENT;
    sc_profile_add_file(profile, "PINFILE", &pin_file);
    sc_pkcs15init_operations *ops = sc_pkcs15init_get_westcos_ops();
    const u8 pin[] = "123456789", puk[] = "0042";
    const bool with_puk = (in.param[1] & 1) != 0;
    check_result(ops->create_pin(profile, p15, nullptr, nullptr, pin, in.param[0] % 10,
                                 with_puk ? puk : nullptr, with_puk ? 4 : 0));
    check_result(ops->finalize_card(card));
    sc_profile_free(profile);
    sc_pkcs15_card_free(p15);
}

} // namespace

EVP_PKEY *fixed_key()
{
    static EVP_PKEY *key = sim::pem_key(key_pem);
    return key;
}

void configure(sc_context_t *ctx)
{
    sc_conf_set(ctx, SM_AUTHENTIC_CONF_BLOCK, "kmc", gp_kmc);
    sc_conf_set(ctx, "iasecc", "enc", cwa_enc);
    sc_conf_set(ctx, "iasecc", "mac", cwa_mac);
    sc_conf_set(ctx, "iasecc", "sn_ifd", sn_ifd);
    const std::string n = key_hex(OSSL_PKEY_PARAM_RSA_N, 128), e = key_hex(OSSL_PKEY_PARAM_RSA_E, 3);
    sc_conf_set(ctx, DNIE_CONF_BLOCK, "ifd_modulus", n.c_str());
    sc_conf_set(ctx, DNIE_CONF_BLOCK, "ifd_public_exponent", e.c_str());
    sc_conf_set(ctx, DNIE_CONF_BLOCK, "ifd_private_exponent", key_hex(OSSL_PKEY_PARAM_RSA_D, 128).c_str());
    sc_conf_set(ctx, DNIE_CONF_BLOCK, "icc_root_ca_modulus", n.c_str());
    sc_conf_set(ctx, DNIE_CONF_BLOCK, "icc_root_ca_public_exponent", e.c_str());
    sc_conf_set(ctx, DNIE_CONF_BLOCK, "C_CV_IFDUser_AUT_cert", std::string(418, 'C').c_str());
    sc_conf_set(ctx, DNIE_CONF_BLOCK, "C_CV_CA_CS_AUT_cert", std::string(420, 'A').c_str());
    sc_conf_set(ctx, DNIE_CONF_BLOCK, "cvc_intca_keyref", "65730000000101FF");
    sc_conf_set(ctx, DNIE_CONF_BLOCK, "sn_ifd", sn_ifd);
}

void run(path p, sc_card_t *card, inputs &in)
{
    switch (p) {
    case gp_authentic:
        return gp_authentic_path(card, in);
    case cwa14890:
        return cwa_path(card, in);
    case dnie_channel:
        return dnie_channel_path(card, in);
    case dnie_emulator:
        return dnie_emulator_path(card, in);
    case sc_hsm_perso:
        return sc_hsm_path(card, in);
    case openpgp_perso:
        return openpgp_path(card, in);
    case westcos_perso:
        return westcos_path(card, in);
    case path_count:
        break;
    }
}

} // namespace cardfuzz
