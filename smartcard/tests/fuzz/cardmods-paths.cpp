#include "cardmods-paths.h"

#include "testkit/fuzz_check.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "card-masktech.h"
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
    // Card answers under this channel are left to the framework: always "not supported".
    u8 plain[SM_MAX_DATA_SIZE];
    FUZZ_CHECK(sm_gp_decode_card_answer(ctx, &list, plain, sizeof plain) == SC_ERR_NOT_SUPPORTED);

    // Whatever the card answered, securing keeps within the command's room and within a short
    // APDU unless the command asked for an extended one; the framework judges the card.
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
    if (r == 0) {
        if (in.param[7] != 0 && in.param[7] != SM_CWA_MECH_SHA1 && in.param[7] != SM_CWA_MECH_SHA256) {
            // Another mechanism derives nothing.
            u8 before[16 + 16 + 8];
            memcpy(before, s.session_enc, 16);
            memcpy(before + 16, s.session_mac, 16);
            memcpy(before + 32, s.ssc, 8);
            FUZZ_CHECK(sm_cwa_init_session_keys(ctx, &s, in.param[7]) == SC_ERR_INVALID_ARGUMENTS);
            FUZZ_CHECK(memcmp(before, s.session_enc, 16) == 0 &&
                       memcmp(before + 16, s.session_mac, 16) == 0 && memcmp(before + 32, s.ssc, 8) == 0);
        }
        FUZZ_CHECK(sm_cwa_init_session_keys(ctx, &s, (in.param[1] & 1) ? 0x8C : 0x0C) == 0);
    }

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

// A data-object or certificate record as an application hands it to a table, with its path.
struct described_object {
    sc_pkcs15_object obj{};
    sc_pkcs15_cert_info cert{};
    sc_pkcs15_data_info data{};
    described_object(unsigned int type, const uint8_t *param)
    {
        obj.type = type;
        obj.flags = (param[1] & 1) ? SC_PKCS15_CO_FLAG_PRIVATE : 0;
        const bool is_cert = (type & SC_PKCS15_TYPE_CLASS_MASK) == SC_PKCS15_TYPE_CERT;
        obj.data = is_cert ? static_cast<void *>(&cert) : static_cast<void *>(&data);
        cert.id.value[0] = param[2];
        cert.id.value[1] = param[2];
        cert.id.len = (param[1] & 2) ? 2 : 1;
        // A path of 0 to 3 bytes: a prefix and a number, or shorter than the tables expect.
        sc_path_t &path = is_cert ? cert.path : data.path;
        path.len = param[3] % 4;
        const u8 bytes_[3] = {static_cast<u8>(param[1] & 0x80 ? 0xCA : 0xCE), param[2], param[4]};
        memcpy(path.value, bytes_, path.len);
        strcpy(data.app_label, "notes");
    }
};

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
    switch (in.param[0] % 6) {
    case 0:
    case 1: {
        bool ec = in.param[0] % 6 == 1;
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
    case 2: {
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
        break;
    }
    case 3: {
        // A data object stored, described, and its description erased again.
        described_object d(SC_PKCS15_TYPE_DATA_OBJECT, in.param);
        bytes content(in.param[5], 0x44);
        sc_pkcs15_der der{content.empty() ? nullptr : content.data(), content.size()};
        int r = ops->emu_store_data(p15, nullptr, &d.obj, &der, nullptr);
        check_result(r);
        if (r >= 0) {
            FUZZ_CHECK(d.data.path.len == 2);
            check_result(ops->emu_update_any_df(nullptr, p15, SC_AC_OP_UPDATE, &d.obj));
            check_result(ops->emu_update_any_df(nullptr, p15, SC_AC_OP_ERASE, &d.obj));
        }
        break;
    }
    default: {
        // Objects of every class deleted, or their descriptions erased.
        static const unsigned int types[] = {SC_PKCS15_TYPE_PRKEY_RSA, SC_PKCS15_TYPE_PUBKEY_RSA,
                                             SC_PKCS15_TYPE_CERT_X509, SC_PKCS15_TYPE_DATA_OBJECT,
                                             SC_PKCS15_TYPE_AUTH_PIN};
        const unsigned int type = types[in.param[6] % 5];
        described_object d(type, in.param);
        key_object key(type, 2048);
        key.info.key_reference = in.param[2];
        sc_pkcs15_object *obj =
            (type & SC_PKCS15_TYPE_CLASS_MASK) == SC_PKCS15_TYPE_PRKEY ? &key.obj : &d.obj;
        int r;
        if (in.param[0] % 6 == 4) {
            sc_path_t path;
            sc_format_path("3F00CD01", &path);
            r = ops->delete_object(nullptr, p15, obj, &path);
        } else {
            FUZZ_CHECK(ops->create_key(nullptr, p15, obj) == SC_SUCCESS);
            FUZZ_CHECK(ops->store_key(nullptr, p15, obj, nullptr) == SC_ERR_NOT_SUPPORTED);
            r = ops->emu_update_any_df(nullptr, p15, in.param[7] & 1 ? SC_AC_OP_ERASE : 0, obj);
        }
        check_result(r);
        if (type == SC_PKCS15_TYPE_AUTH_PIN) FUZZ_CHECK(r < 0);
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
    switch (in.param[0] % 4) {
    case 1: {
        key_object key(SC_PKCS15_TYPE_PRKEY_RSA, (in.param[1] & 1) ? 1024 : 2048);
        key.info.id.value[0] = in.param[2] % 5;
        key.info.id.len = 1;
        sc_pkcs15_pubkey pub{};
        int r = ops->generate_key(profile, p15, &key.obj, &pub);
        check_result(r);
        if (r == 0)
            FUZZ_CHECK(pub.u.rsa.modulus.len <= key.info.modulus_length / 8 && pub.u.rsa.exponent.len <= 4);
        sc_pkcs15_erase_pubkey(&pub);
        break;
    }
    case 2: {
        // A certificate goes to DO 7F21, and only as the third key's.
        described_object d(SC_PKCS15_TYPE_CERT_X509, in.param);
        d.cert.id.value[0] = in.param[2] % 5;
        bytes cert(in.param[5], 0x30);
        sc_pkcs15_der der{cert.empty() ? nullptr : cert.data(), cert.size()};
        sc_path_t path{};
        int r = ops->emu_store_data(p15, profile, &d.obj, &der, &path);
        check_result(r);
        if (d.cert.id.len != 1) FUZZ_CHECK(r == SC_ERR_INVALID_ARGUMENTS);
        break;
    }
    case 3: {
        // The slots that do not talk to the card, and a key import through the driver.
        FUZZ_CHECK(ops->erase_card(profile, p15) == SC_ERR_NOT_SUPPORTED);
        FUZZ_CHECK(ops->create_dir(profile, p15, nullptr) == SC_ERR_NOT_SUPPORTED);
        sc_pkcs15_auth_info auth{};
        FUZZ_CHECK(ops->select_pin_reference(profile, p15, &auth) == SC_ERR_NOT_SUPPORTED);
        FUZZ_CHECK(ops->create_pin(profile, p15, nullptr, nullptr, admin, 8, nullptr, 0) ==
                   SC_ERR_NOT_SUPPORTED);
        key_object key((in.param[1] & 1) ? SC_PKCS15_TYPE_PRKEY_EC : SC_PKCS15_TYPE_PRKEY_RSA, 1024);
        key.info.id.value[0] = in.param[2];
        key.info.id.len = 1;
        FUZZ_CHECK(ops->create_key(profile, p15, &key.obj) == SC_SUCCESS);
        FUZZ_CHECK(ops->emu_update_any_df(profile, p15, SC_AC_OP_CREATE, &key.obj) == SC_SUCCESS);
        FUZZ_CHECK(ops->emu_update_tokeninfo(profile, p15, nullptr) == SC_SUCCESS);
        u8 n[128], e[3] = {1, 0, 1}, pq[64];
        memset(n, 0xC5, sizeof n);
        memset(pq, 0xB3, sizeof pq);
        sc_pkcs15_prkey prkey{};
        prkey.u.rsa.modulus = {n, sizeof n};
        prkey.u.rsa.exponent = {e, sizeof e};
        prkey.u.rsa.p = {pq, sizeof pq};
        prkey.u.rsa.q = {pq, sizeof pq};
        int r = ops->store_key(profile, p15, &key.obj, &prkey);
        check_result(r);
        if (in.param[1] & 1) FUZZ_CHECK(r == SC_ERR_NOT_SUPPORTED);
        break;
    }
    default: {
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
    }
    sc_profile_free(profile);
    sc_pkcs15_card_free(p15);
}
// A transparent working EF of a profile, at a path given as hex.
sc_file_t transparent_ef(const char *path, unsigned id)
{
    sc_file_t file{};
    sc_format_path(path, &file.path);
    file.id = static_cast<int>(id);
    file.type = SC_FILE_TYPE_WORKING_EF;
    file.ef_structure = SC_EF_TRANSPARENT;
    return file;
}

// The PIN file made or found again and the card finalised; with a parameter bit, the card
// and a directory set up first and a small key generated in software and written to the card.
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
    sc_file_t pin_file = transparent_ef("3F000010", 0x0010);
    sc_profile_add_file(profile, "PINFILE", &pin_file);
    sc_pkcs15init_operations *ops = sc_pkcs15init_get_westcos_ops();
    if (in.param[2] & 1) {
        check_result(ops->init_card(profile, p15));
        sc_file_t df{};
        sc_format_path("3F005015", &df.path);
        df.id = 0x5015;
        df.type = SC_FILE_TYPE_DF;
        check_result(ops->create_dir(profile, p15, &df));
        sc_pkcs15_auth_info auth{};
        auth.auth_type = in.param[3] & 1;
        auth.pin.flags = in.param[3] & SC_PKCS15_PIN_FLAG_SO_PIN;
        auth.pin.reference = 7;
        int r = ops->select_pin_reference(profile, p15, &auth);
        FUZZ_CHECK(auth.auth_type != SC_PKCS15_PIN_AUTH_TYPE_PIN
                       ? r == SC_ERR_WRONG_KIND && auth.pin.reference == 7
                       : r == 0 && auth.pin.reference == ((in.param[3] & SC_PKCS15_PIN_FLAG_SO_PIN) ? 1 : 0));
    }
    const u8 pin[] = "123456789", puk[] = "0042";
    const bool with_puk = (in.param[1] & 1) != 0;
    check_result(ops->create_pin(profile, p15, nullptr, nullptr, pin, in.param[0] % 10,
                                 with_puk ? puk : nullptr, with_puk ? 4 : 0));
    if (in.param[2] & 1) {
        sc_file_t key_file = transparent_ef("3F0050150020", 0x0020);
        sc_profile_add_file(profile, "PRIVATE-KEY", &key_file);
        key_object key(SC_PKCS15_TYPE_PRKEY_RSA, 512);
        key.info.path = key_file.path;
        FUZZ_CHECK(ops->create_key(profile, p15, &key.obj) == SC_SUCCESS);
        FUZZ_CHECK(ops->store_key(profile, p15, &key.obj, nullptr) == SC_ERR_NOT_SUPPORTED);
        sc_pkcs15_pubkey pub{};
        int r = ops->generate_key(profile, p15, &key.obj, &pub);
        check_result(r);
        if (r == 0) FUZZ_CHECK(pub.u.rsa.modulus.len == 64);
        sc_pkcs15_erase_pubkey(&pub);
    }
    check_result(ops->finalize_card(card));
    sc_profile_free(profile);
    sc_pkcs15_card_free(p15);
}

// A reader in front of the card's own that notes the instruction byte of every command.
struct counting_reader {
    sc_reader_t reader{};
    sc_reader_operations ops{};
    sc_reader_t *inner = nullptr;
    std::vector<u8> ins;

    explicit counting_reader(sc_card_t *card)
    {
        inner = card->reader;
        ops.transmit = &counting_reader::transmit;
        reader = *inner;
        reader.ops = &ops;
        reader.drv_data = this;
        card->reader = &reader;
    }
    static int transmit(sc_reader_t *r, const u8 *capdu, size_t clen, u8 *rapdu, size_t *rlen)
    {
        auto *self = static_cast<counting_reader *>(r->drv_data);
        if (clen >= 2) self->ins.push_back(capdu[1]);
        return self->inner->ops->transmit(self->inner, capdu, clen, rapdu, rlen);
    }
};

const u8 hdr_sha256[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                         0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// The MaskTech driver over a card that answers whatever the input says: the security
// environment, a signature, a decipherment, the serial number and the PIN commands.
void masktech_path(sc_card_t *card, inputs &in)
{
    static const char *const atrs[] = {"3B:89:80:01:4D:54:43:4F:53:70:02:02:05:3B",
                                       "3B:9D:13:81:31:60:37:80:31:C0:69:4D:54:43:4F:53:73:02:02:05:41",
                                       "3B:89:80:01:4D:54:43:4F:53:70:02:02:05:3C"};
    bytes atr = sim::from_hex(atrs[in.param[0] % 3]);
    memcpy(card->atr.value, atr.data(), atr.size());
    card->atr.len = atr.size();
    counting_reader counter(card);
    int r = sc_card_bind_driver(card, sc_get_masktech_driver());
    if (in.param[0] % 3 == 2) {
        FUZZ_CHECK(r == SC_ERR_WRONG_CARD);
        return;
    }
    FUZZ_CHECK(r == 0 && card->type == SC_CARD_TYPE_MASKTECH_GENERIC && (card->caps & SC_CARD_CAP_APDU_EXT));
    const sc_card_operations *ops = card->ops;

    sc_security_env_t env{};
    env.flags = (in.param[2] & 1) ? SC_SEC_ENV_KEY_REF_PRESENT : 0;
    env.operation = SC_SEC_OPERATION_SIGN;
    env.key_ref[0] = in.param[1];
    env.key_ref[1] = in.param[1];
    env.key_ref_len = (in.param[2] & 2) ? 2 : 1;
    r = ops->set_security_env(card, &env, 0);
    check_result(r);
    if ((in.param[2] & 3) == 3) FUZZ_CHECK(r == SC_ERR_NOT_SUPPORTED);

    // Key 0x88 takes a SHA-256 DigestInfo only, and sends its bare hash.
    bytes tbs(in.param[5] % 3 == 0 ? 51 : in.param[5] % 3 == 1 ? 35 : in.param[5], 0x11);
    if (tbs.size() >= sizeof hdr_sha256 && in.param[5] % 3 != 1)
        memcpy(tbs.data(), hdr_sha256, sizeof hdr_sha256);
    guarded sig(256);
    size_t sent = counter.ins.size();
    r = ops->compute_signature(card, tbs.data(), tbs.size(), sig.data(), sig.room);
    check_result(r);
    sig.check();
    const bool key88 = (in.param[2] & 3) == 1 && in.param[1] == 0x88;
    if (key88 && !(tbs.size() == 51 && memcmp(tbs.data(), hdr_sha256, sizeof hdr_sha256) == 0))
        FUZZ_CHECK(r == SC_ERR_NOT_SUPPORTED && counter.ins.size() == sent);

    // A whole 2048-bit block, or any shorter length.
    bytes cryptogram(in.param[3] == 0 ? 256 : in.param[3], 0x7C);
    guarded plain(in.param[4]);
    r = ops->decipher(card, cryptogram.data(), cryptogram.size(), plain.data(), plain.room);
    check_result(r);
    FUZZ_CHECK(r <= static_cast<int>(plain.room));
    plain.check();

    sc_serial_number_t serial{};
    const sc_serial_number_t before = card->serialnr;
    card->cla = in.param[6];
    r = sc_card_ctl(card, SC_CARDCTL_GET_SERIALNR, &serial);
    check_result(r);
    FUZZ_CHECK(card->cla == 0x00);
    if (r == 0)
        FUZZ_CHECK(serial.len <= SC_MAX_SERIALNR && memcmp(&serial, &card->serialnr, sizeof serial) == 0);
    else
        FUZZ_CHECK(memcmp(&before, &card->serialnr, sizeof before) == 0);
    FUZZ_CHECK(sc_card_ctl(card, SC_CARDCTL_GET_SERIALNR, nullptr) == SC_ERR_INVALID_ARGUMENTS);
    FUZZ_CHECK(sc_card_ctl(card, 0x4D54, &serial) == SC_ERR_NOT_SUPPORTED);

    // Change and unblock verify first and send the second command only after that passed.
    const u8 old_pin[] = "1234", new_pin[] = "87654321";
    struct sc_pin_cmd_data pin {
    };
    pin.cmd = in.param[7] % 3;
    pin.pin_type = SC_AC_CHV_PIN;
    pin.pin_reference = 0x81;
    pin.pin1.data = old_pin;
    pin.pin1.len = 4;
    pin.pin2.data = new_pin;
    pin.pin2.len = 8;
    int tries = -1;
    sent = counter.ins.size();
    r = ops->pin_cmd(card, &pin, &tries);
    check_result(r);
    if (pin.cmd != SC_PIN_CMD_VERIFY) {
        const size_t n = counter.ins.size() - sent;
        FUZZ_CHECK(n <= 2 && (n == 0 || counter.ins[sent] == 0x20));
        if (n == 2) FUZZ_CHECK(counter.ins[sent + 1] == (pin.cmd == SC_PIN_CMD_CHANGE ? 0x24 : 0x2C));
        if (r == 0) FUZZ_CHECK(n == 2);
    }
    sc_card_unbind(card);
    FUZZ_CHECK(card->drv_data == nullptr);
    card->reader = counter.inner;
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
    // Challenges, terminal secrets and OpenSSL's own draws: the same for every run of an input,
    // so a recorded card answer still matches.
    sim::fixed_random_restart(0);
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
    case masktech_driver:
        return masktech_path(card, in);
    case path_count:
        break;
    }
}

} // namespace cardfuzz
