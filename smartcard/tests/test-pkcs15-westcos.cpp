// The WESTCOS personalisation table over a simulated card and a driver double; generated
// keys are checked with OpenSSL and with the openssl tool.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "harness.h"
#include "pkcs15-westcos.h"

namespace
{

using namespace harness;

// Fixture for the driver's operation table, which is called straight through ops. PIN blocks and
// finalisation go through the driver double, while the files the operations create can be looked
// up on icc.
struct westcos : framework {
    sim::fs_card icc;
    sim::driver_double driver;
    sc_pkcs15_card *p15 = nullptr;
    sc_profile_t *profile = nullptr;
    struct sc_pkcs15init_operations *ops = sc_pkcs15init_get_westcos_ops();
    std::vector<sc_westcos_pin_info> pins;
    int finalize_result = 0;

    void SetUp() override
    {
        framework::SetUp();
        icc.add("3F005015", true);
        icc.insert(&card);
        driver.install(&card);
        // SET_PIN stores a copy of the whole structure, so the tests can inspect it after
        // create_pin has returned. AUT_KEY counts as finalisation just when its argument is null
        // and then gives finalize_result; other requests are answered as unsupported.
        driver.ctl = [this](unsigned long cmd, void *arg) {
            if (cmd == SC_CARDCTL_WESTCOS_SET_PIN) {
                pins.push_back(*static_cast<sc_westcos_pin_info *>(arg));
                return 0;
            }
            return cmd == SC_CARDCTL_WESTCOS_AUT_KEY && arg == nullptr ? finalize_result
                                                                       : SC_ERR_NOT_SUPPORTED;
        };
        p15 = sc_pkcs15_card_new(&card);
        profile = sc_profile_new();
        add_profile_file("PINFILE", "3F000010", 0x0010);
        add_profile_file("private-key", "3F0050150030", 0x0030);
    }
    void TearDown() override
    {
        sc_profile_free(profile);
        sc_pkcs15_card_free(p15);
        framework::TearDown();
    }
    // The name is the key under which the operations look a file up in the profile, and the path
    // decides where it lands on the card. Tests rely on both paths registered in SetUp.
    void add_profile_file(const char *name, const char *path, int id)
    {
        sc_file_t f{};
        sc_format_path(path, &f.path);
        f.id = id;
        f.type = SC_FILE_TYPE_WORKING_EF;
        f.ef_structure = SC_EF_TRANSPARENT;
        sc_profile_add_file(profile, name, &f);
    }
    // An empty vector goes in as a null pointer with length 0, so {} in a test row means that the
    // value is absent.
    int create_pin(const bytes &pin, const bytes &puk)
    {
        return ops->create_pin(profile, p15, nullptr, nullptr, pin.empty() ? nullptr : pin.data(), pin.size(),
                               puk.empty() ? nullptr : puk.data(), puk.size());
    }
};

TEST_F(westcos, PinLengthsAndBlocks)
{
    struct row {
        bytes pin, puk;
        int result;
        std::vector<uint32_t> keywords;
    };
    // Nine digits are accepted and ten are refused before any block reaches the driver. A PIN
    // yields keyword 0x1000001E and a PUK adds 0x2000001E after it. With neither value the call
    // succeeds and sends no block.
    for (const row &r : {row{text("123456789"), {}, SC_SUCCESS, {0x1000001E}},
                         row{text("1234567890"), {}, SC_ERR_INVALID_ARGUMENTS, {}},
                         row{{}, text("1234567890"), SC_ERR_INVALID_ARGUMENTS, {}},
                         row{text("1234"), text("87654321"), SC_SUCCESS, {0x1000001E, 0x2000001E}},
                         row{{}, {}, SC_SUCCESS, {}}}) {
        SCOPED_TRACE(to_hex(r.pin) + "/" + to_hex(r.puk));
        // The rows share one fixture, so blocks recorded for the previous row have to go first.
        // The card is not reset: a PIN file made by one row is still there for the next.
        pins.clear();
        EXPECT_EQ(create_pin(r.pin, r.puk), r.result);
        std::vector<uint32_t> keywords;
        for (const auto &p : pins)
            keywords.push_back(p.keyword);
        EXPECT_EQ(keywords, r.keywords);
        if (r.result == SC_SUCCESS) {
            EXPECT_NE(icc.find("3F000010"), nullptr);
        }
    }
    // Format-2 blocks: 2L, BCD digits, F padding.
    pins.clear();
    ASSERT_EQ(create_pin(text("123456789"), text("0042")), SC_SUCCESS);
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0].key2.reference, 0u);
    EXPECT_EQ(pins[0].key2.len, 8u);
    // Nine digits give the nibbles 2 and 9, the digits, then five F to fill 16 nibbles. The PUK
    // 0042 gives 2 and 4, keeps its leading zeros and takes ten F.
    EXPECT_EQ(to_hex(span_bytes(pins[0].key2.value, 8)), "29123456789FFFFF");
    EXPECT_EQ(to_hex(span_bytes(pins[1].key2.value, 8)), "240042FFFFFFFFFF");
    EXPECT_EQ(pins[0].key1.len, 0u);
    EXPECT_EQ(pins[0].final, 0u);
    // A value the block cannot carry.
    EXPECT_EQ(create_pin(text("12a4"), {}), SC_ERR_CARD_COMMAND_FAILED);
}

TEST_F(westcos, PinReferenceByKind)
{
    struct row {
        unsigned int type, flags;
        int result, reference;
    };
    // The SO flag selects reference 1 and its absence reference 0. The preset 7 matches neither,
    // so the last row shows that a refused authentication type leaves the caller's reference as it
    // was.
    for (row r : {row{SC_PKCS15_PIN_AUTH_TYPE_PIN, SC_PKCS15_PIN_FLAG_SO_PIN, 0, 1},
                  row{SC_PKCS15_PIN_AUTH_TYPE_PIN, 0x10, 0, 0},
                  row{1, SC_PKCS15_PIN_FLAG_SO_PIN, SC_ERR_WRONG_KIND, 7}}) {
        sc_pkcs15_auth_info info{};
        info.auth_type = r.type;
        info.pin.flags = r.flags;
        info.pin.reference = 7;
        EXPECT_EQ(ops->select_pin_reference(profile, p15, &info), r.result);
        EXPECT_EQ(info.pin.reference, r.reference);
    }
}

TEST_F(westcos, GeneratedKeyGoesToTheProfilesFile)
{
    sc_pkcs15_prkey_info info{};
    info.modulus_length = 1024;
    sc_format_path("3F0050150030", &info.path);
    sc_pkcs15_object obj{};
    obj.type = SC_PKCS15_TYPE_PRKEY_RSA;
    obj.data = &info;
    sc_pkcs15_pubkey pub{};
    // Success is a positive value here, not SC_SUCCESS, so a comparison with zero would reject a
    // good result.
    ASSERT_GT(ops->generate_key(profile, p15, &obj, &pub), 0);
    EXPECT_EQ(pub.algorithm, static_cast<unsigned>(SC_ALGORITHM_RSA));
    // 1024 bits are 128 bytes, and 010001 is the public exponent 65537.
    EXPECT_EQ(pub.u.rsa.modulus.len, 128u);
    EXPECT_EQ(to_hex(span_bytes(pub.u.rsa.exponent.data, pub.u.rsa.exponent.len)), "010001");

    sim::fs_node *file = icc.find("3F0050150030");
    ASSERT_NE(file, nullptr);
    // The file must be exactly as large as the encoded key, with no unused bytes after it.
    EXPECT_EQ(file->declared_size, file->content.size());
    // d2i_PrivateKey advances the pointer it is given, so it works on this separate one and the
    // file's content stays reachable from its start.
    const u8 *p = file->content.data();
    EVP_PKEY *key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(file->content.size()));
    ASSERT_NE(key, nullptr);
    BIGNUM *n = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    // BN_bn2binpad writes a fixed 128 bytes with leading zeros if needed, which makes the result
    // directly comparable with the modulus returned in pub.
    bytes modulus(128);
    BN_bn2binpad(n, modulus.data(), 128);
    EXPECT_EQ(modulus, span_bytes(pub.u.rsa.modulus.data, pub.u.rsa.modulus.len));
    BN_free(n);
    EVP_PKEY_free(key);

    // mkstemp rewrites the X characters in place, so name must be a writable array, and it is the
    // final path that the openssl command and unlink use.
    char name[] = "/tmp/westcos-key-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, file->content.data(), file->content.size()),
              static_cast<ssize_t>(file->content.size()));
    close(fd);
    EXPECT_EQ(
        system(
            ("openssl rsa -inform DER -in " + std::string(name) + " -check -noout >/dev/null 2>&1").c_str()),
        0);
    unlink(name);
    sc_pkcs15_erase_pubkey(&pub);
}

TEST_F(westcos, KeyOutsideTheProfileChangesNothing)
{
    sc_pkcs15_prkey_info info{};
    info.modulus_length = 1024;
    // The path ends in 31 while the profile holds only 30, so the lookup by path has nothing to
    // find.
    sc_format_path("3F0050150031", &info.path);
    sc_pkcs15_object obj{};
    obj.type = SC_PKCS15_TYPE_PRKEY_RSA;
    obj.data = &info;
    // The count of commands on the wire is taken beforehand, to prove that the refusal comes
    // before any exchange with the card.
    size_t sent = icc.wire.size();
    EXPECT_EQ(ops->generate_key(profile, p15, &obj, nullptr), SC_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(icc.wire.size(), sent);
    EXPECT_EQ(icc.find("3F0050150031"), nullptr);

    obj.type = SC_PKCS15_TYPE_PRKEY_EC;
    EXPECT_EQ(ops->generate_key(profile, p15, &obj, nullptr), SC_ERR_NOT_SUPPORTED);
    // create_key only judges the key type: EC is refused and RSA accepted. store_key refuses even
    // RSA, so a key gets onto this card by generation alone.
    EXPECT_EQ(ops->create_key(profile, p15, &obj), SC_ERR_NOT_SUPPORTED);
    obj.type = SC_PKCS15_TYPE_PRKEY_RSA;
    EXPECT_EQ(ops->create_key(profile, p15, &obj), SC_SUCCESS);
    EXPECT_EQ(ops->store_key(profile, p15, &obj, nullptr), SC_ERR_NOT_SUPPORTED);
}

TEST_F(westcos, DirectoriesAndFinalisation)
{
    EXPECT_EQ(ops->init_card(profile, p15), SC_SUCCESS);
    // init_card leaves the root selected, whatever was current before.
    EXPECT_EQ(icc.cur_df, icc.root.get());
    sc_file_t dir{};
    sc_format_path("3F005016", &dir.path);
    dir.type = SC_FILE_TYPE_DF;
    EXPECT_EQ(ops->create_dir(profile, p15, &dir), SC_SUCCESS);
    ASSERT_NE(icc.find("3F005016"), nullptr);
    EXPECT_TRUE(icc.find("3F005016")->df);
    EXPECT_EQ(ops->create_dir(profile, p15, &dir), SC_SUCCESS); // exists: selected

    // Lifecycle moves to 1 only after the driver has accepted the request. The failing call comes
    // first because it has to show the value still at 0.
    finalize_result = SC_ERR_CARD_COMMAND_FAILED;
    EXPECT_EQ(ops->finalize_card(&card), SC_ERR_CARD_COMMAND_FAILED);
    EXPECT_EQ(card.lifecycle, 0);
    finalize_result = 0;
    EXPECT_EQ(ops->finalize_card(&card), SC_SUCCESS);
    EXPECT_EQ(card.lifecycle, 1);

    // These slots have different function types, so each is cast to void * to fit in one list.
    // Null marks an operation that the table does not offer.
    for (auto slot : {(void *)ops->erase_card, (void *)ops->delete_object, (void *)ops->emu_store_data,
                      (void *)ops->emu_update_any_df})
        EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(log.empty());
}

} // namespace
