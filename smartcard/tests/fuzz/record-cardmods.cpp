// Writes the seed corpus of fuzz_cardmods: each path run against the simulated cards of the
// tests, with the cards' answers (and the driver's answers to card controls) recorded as the
// target reads them.  Usage: record-cardmods DIR
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "answers.h"
#include "cardmods-paths.h"
#include "simcard.h"

namespace
{

using sim::bytes;

// A reader in front of the card's own that keeps every answer.
struct recording_reader {
    sc_reader_t reader{};
    sc_reader_operations ops{};
    sc_reader_t *inner = nullptr;
    bytes *out = nullptr;

    void insert(sc_card_t *card, bytes *record)
    {
        inner = card->reader;
        out = record;
        ops.transmit = &recording_reader::transmit;
        reader = *inner;
        reader.ops = &ops;
        reader.drv_data = this;
        card->reader = &reader;
    }
    static int transmit(sc_reader_t *r, const u8 *capdu, size_t clen, u8 *rapdu, size_t *rlen)
    {
        auto *self = static_cast<recording_reader *>(r->drv_data);
        // The card's own draws would otherwise shift what the modules draw after them.
        sim::card_side_random card_side;
        int rv = self->inner->ops->transmit(self->inner, capdu, clen, rapdu, rlen);
        if (rv == 0 && *rlen >= 2)
            cardfuzz::put_answer(*self->out, rapdu, *rlen - 2,
                                 static_cast<uint16_t>(rapdu[*rlen - 2] << 8 | rapdu[*rlen - 1]));
        return rv;
    }
};

using sim::tlv;

bytes text(const char *s)
{
    return bytes(s, s + strlen(s));
}

bytes self_signed(const char *cn)
{
    return sim::certificate(cardfuzz::fixed_key(), cardfuzz::fixed_key(), cn, cn);
}

bytes modulus()
{
    BIGNUM *bn = nullptr;
    EVP_PKEY_get_bn_param(cardfuzz::fixed_key(), OSSL_PKEY_PARAM_RSA_N, &bn);
    bytes out(128);
    BN_bn2binpad(bn, out.data(), 128);
    BN_free(bn);
    return out;
}

std::unique_ptr<sim::card> card_for(cardfuzz::path p, const bytes &params)
{
    using namespace cardfuzz;
    switch (p) {
    case gp_authentic: {
        bytes kmc = sim::from_hex("404142434445464748494A4B4C4D4E4F"),
              div = sim::from_hex("A0A1A2A3A4A511223344");
        return std::make_unique<sim::scp01_card>(sim::scp01_card::diversify(kmc, div, 1),
                                                 sim::scp01_card::diversify(kmc, div, 2),
                                                 sim::scp01_card::diversify(kmc, div, 3), div);
    }
    case cwa14890:
        return std::make_unique<sim::cwa_card>(sim::from_hex("0123456789ABCDEFFEDCBA9876543210"),
                                               sim::from_hex("F1E2D3C4B5A69788796A5B4C3D2E1F00"),
                                               sim::from_hex("00112233445566778899"),
                                               (params[1] & 1) ? 0x8C : 0x0C);
    case dnie_channel: {
        auto c =
            std::make_unique<sim::dnie_card>(sim::from_hex("123456789ABCDEF0"), fixed_key(), fixed_key());
        c->add("3F006020", false, self_signed("intermediate"));
        c->add("3F00601F", false, self_signed("card"));
        c->add("3F0050150001", false, sim::random_bytes(300));
        return c;
    }
    case dnie_emulator: {
        auto c = std::make_unique<sim::dnie_card>(sim::from_hex("0102030405060708"), nullptr, nullptr);
        bytes tokeninfo =
            tlv(0x30, sim::cat({tlv(0x02, {0x00}), tlv(0x04, {0x01, 0x02}), tlv(0x0C, text("DGP-FNMT")),
                                tlv(0x80, text("DNI")), tlv(0x03, {0x00, 0x00})}));
        auto odf = [](unsigned int choice, const char *fid) {
            return tlv(0xA0 + choice, tlv(0x30, tlv(0x04, sim::from_hex(fid))));
        };
        auto entry = [](const char *label, bool priv, const char *path) {
            bytes common = tlv(0x0C, text(label));
            if (priv) common = sim::cat({common, tlv(0x03, {0x07, 0x80})});
            bytes type =
                tlv(0xA1, tlv(0x30, tlv(0x30, sim::cat({tlv(0x04, sim::from_hex(path)), tlv(0x02, {0x00}),
                                                        tlv(0x80, {0x04, 0x00})}))));
            return tlv(0x30, sim::cat({tlv(0x30, common), tlv(0x30, tlv(0x04, {0x45})), type}));
        };
        c->add("3F0050155032", false, tokeninfo);
        c->add("3F0050155031", false, sim::cat({odf(0, "4401"), odf(4, "4404"), odf(7, "4403")}));
        c->add("3F0050154401", false, entry("KprivAutenticacion", true, "3F0050154B01"));
        c->add("3F0050154404", false, entry("CertAutenticacion", false, "3F006004"));
        c->add("3F0050154403", false, entry("Datos", false, "3F006100"));
        return c;
    }
    case sc_hsm_perso: {
        auto c = std::make_unique<sim::fs_card>();
        for (const char *f : {"3F00CC00", "3F00CC01", "3F00CE05", "3F00CA00"})
            c->add(f, false, {0x01});
        return c;
    }
    case openpgp_perso: {
        auto c = std::make_unique<sim::fs_card>();
        c->add("3F007F21", false)->update_pin = 3;
        c->add("3F000101", false)->update_pin = 3;
        c->pins[3] = {text("12345678")};
        return c;
    }
    case westcos_perso: {
        auto c = std::make_unique<sim::fs_card>();
        c->add("3F005015", true);
        return c;
    }
    case masktech_driver: {
        auto c = std::make_unique<sim::mtcos_card>(fixed_key());
        c->serial = sim::from_hex("4D54000102030405");
        c->pins[0x81] = {text("1234")};
        c->pins[0x83] = {text("99999999")};
        c->pins[0x91] = {text("1234")};
        c->unblock_needs = 0x83;
        c->decipher_raw = true;
        return c;
    }
    case path_count:
        break;
    }
    return nullptr;
}

// What a working driver answers to the card controls of the personalisation paths.
bool driver_answer(cardfuzz::path p, bytes &answer)
{
    sim::card_side_random card_side;
    if (p == cardfuzz::sc_hsm_perso) {
        bytes key = sim::cat({tlv(0x06, sim::from_hex("04007F00070202020102")), tlv(0x81, modulus()),
                              tlv(0x82, {0x01, 0x00, 0x01})});
        bytes body = sim::cat({tlv(0x5F29, {0x00}), tlv(0x42, text("UTCA00001")), tlv(0x7F49, key),
                               tlv(0x5F20, text("UTTM00001"))});
        answer = tlv(0x7F21, sim::cat({tlv(0x7F4E, body), tlv(0x5F37, sim::random_bytes(128))}));
        return true;
    }
    answer = sim::cat({bytes{0x04, 0x00, 0x18}, modulus(), modulus()});
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: record-cardmods DIR\n");
        return 2;
    }
    struct seed {
        cardfuzz::path path;
        const char *name;
        bytes params;
    };
    const seed seeds[] = {
        {cardfuzz::gp_authentic, "gp-level3-ext", sim::from_hex("03800200F0000000")},
        {cardfuzz::gp_authentic, "gp-level1", sim::from_hex("0100000010000000")},
        {cardfuzz::cwa14890, "cwa-mutual-sha1", sim::from_hex("0000000020000000")},
        {cardfuzz::cwa14890, "cwa-external-sha256-ext", sim::from_hex("01830200E800D600")},
        {cardfuzz::dnie_channel, "dnie-plain-envelope", sim::from_hex("002C014010000000")},
        {cardfuzz::dnie_channel, "dnie-secured", sim::from_hex("0110004008010000")},
        {cardfuzz::dnie_emulator, "dnie-emulator", sim::from_hex("0000000000000000")},
        {cardfuzz::sc_hsm_perso, "sc-hsm-rsa", sim::from_hex("0001000000000000")},
        {cardfuzz::sc_hsm_perso, "sc-hsm-ec", sim::from_hex("0100000000000000")},
        {cardfuzz::sc_hsm_perso, "sc-hsm-cert", sim::from_hex("0200450000000000")},
        {cardfuzz::openpgp_perso, "openpgp-generate", sim::from_hex("0100010000000000")},
        {cardfuzz::openpgp_perso, "openpgp-data", sim::from_hex("0000000800000000")},
        {cardfuzz::westcos_perso, "westcos-pin-puk", sim::from_hex("0901000000000000")},
        {cardfuzz::westcos_perso, "westcos-generate", sim::from_hex("0400018000000000")},
        {cardfuzz::cwa14890, "cwa-mutual-sha256-unknown-mechanism", sim::from_hex("000100002000000D")},
        {cardfuzz::sc_hsm_perso, "sc-hsm-data-object", sim::from_hex("0301000200400000")},
        {cardfuzz::sc_hsm_perso, "sc-hsm-delete-cert", sim::from_hex("0480CA0200000200")},
        {cardfuzz::sc_hsm_perso, "sc-hsm-erase-data", sim::from_hex("0500010200000301")},
        {cardfuzz::openpgp_perso, "openpgp-certificate", sim::from_hex("0200030000400000")},
        {cardfuzz::openpgp_perso, "openpgp-import", sim::from_hex("0300020000000000")},
        {cardfuzz::masktech_driver, "masktech-key88-change", sim::from_hex("0088010040000001")},
        {cardfuzz::masktech_driver, "masktech-row-two-unblock", sim::from_hex("0181014040028002")},
    };
    for (const seed &s : seeds) {
        sc_context_t *ctx = nullptr;
        sc_context_create(&ctx);
        cardfuzz::configure(ctx);
        sc_card_t card{};
        card.ctx = ctx;
        card.max_send_size = 255;
        card.max_recv_size = 256;
        std::unique_ptr<sim::card> icc = card_for(s.path, s.params);
        icc->insert(&card);
        bytes record = sim::cat({bytes(1, static_cast<uint8_t>(s.path)), s.params});
        recording_reader reader;
        reader.insert(&card, &record);
        cardfuzz::inputs in;
        memcpy(in.param, s.params.data(), 8);
        in.driver_answer = [&](bytes &answer) {
            if (!driver_answer(s.path, answer)) return false;
            cardfuzz::put_answer(record, answer.data(), answer.size(), 0x9000);
            return true;
        };
        cardfuzz::run(s.path, &card, in);
        sc_context_release(ctx);
        std::ofstream(std::string(argv[1]) + "/" + s.name, std::ios::binary)
            .write(reinterpret_cast<const char *>(record.data()),
                   static_cast<std::streamsize>(record.size()));
        printf("%s: %zu bytes\n", s.name, record.size());
    }
    return 0;
}
