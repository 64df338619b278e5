// The OpenPGP personalisation table over a simulated card (DOs 7F21 and 0101 behind PINs)
// and a driver double that answers key generation with a modulus of the asked size.
#include <memory>

#include "harness.h"
#include "pkcs15-openpgp.h"

namespace
{

using namespace harness;

struct openpgp : framework {
    sim::fs_card icc;
    sim::driver_double driver;
    sc_pkcs15_card *p15 = nullptr;
    sc_profile_t *profile = nullptr;
    struct sc_pkcs15init_operations *ops = sc_pkcs15init_get_openpgp_ops();
    // Both are shallow copies of the last request. The pointers inside still refer to the
    // requester's buffers, which lets the import test compare addresses.
    sc_cardctl_openpgp_keygen_info asked{};
    sc_cardctl_openpgp_keystore_info stored{};
    bytes generated_n;
    size_t answer_bits = 0; // what the driver reports back; 0: the key's own size

    void SetUp() override
    {
        framework::SetUp();
        // Both files can be read freely but updated only after PIN 3 has been verified.
        icc.add("3F007F21", false)->update_pin = 3;
        icc.add("3F000101", false)->update_pin = 3;
        icc.pins[3] = {text("12345678")};
        icc.insert(&card);
        driver.install(&card);
        driver.ctl = [this](unsigned long cmd, void *arg) { return control(cmd, arg); };
        p15 = sc_pkcs15_card_new(&card);
        profile = sc_profile_new();
        bytes admin = text("12345678");
        sc_profile_set_pin(profile, 3, admin.data(), admin.size());
    }
    void TearDown() override
    {
        sc_profile_free(profile);
        sc_pkcs15_card_free(p15);
        framework::TearDown();
    }

    int control(unsigned long cmd, void *arg)
    {
        if (cmd == SC_CARDCTL_OPENPGP_STORE_KEY) {
            stored = *static_cast<sc_cardctl_openpgp_keystore_info *>(arg);
            return SC_SUCCESS;
        }
        if (cmd != SC_CARDCTL_OPENPGP_GENERATE_KEY) return SC_ERR_NOT_SUPPORTED;
        auto *k = static_cast<sc_cardctl_openpgp_keygen_info *>(arg);
        // Copied before the answer is written, so asked shows the lengths as requested (exponent
        // 32) and not those reported back (24).
        asked = *k;
        // The table only copies the modulus: any bytes of its size stand in for a generated one.
        generated_n = sim::random_bytes(k->modulus_len / 8);
        // The top bit makes the modulus use its full length, as a real one of that size does.
        generated_n[0] |= 0x80;
        memcpy(k->modulus, generated_n.data(), generated_n.size());
        memcpy(k->exponent, "\x01\x00\x01", 3); // left-aligned in the 4-byte buffer
        // Lengths are in bits here: 24 stands for the three bytes just written.
        k->exponent_len = 24;
        // Only the reported length changes. The buffer still holds the number of bytes that was
        // asked for.
        if (answer_bits != 0) k->modulus_len = answer_bits;
        return SC_SUCCESS;
    }

    // An object with the info record that matches its class. obj.data points into the same
    // instance, so it must be built in place and not copied, or the copy would point at the
    // original's record.
    struct object {
        sc_pkcs15_object obj{};
        sc_pkcs15_prkey_info key{};
        sc_pkcs15_cert_info cert{};
        sc_pkcs15_data_info data{};
        object(unsigned int type, const bytes &id)
        {
            obj.type = type;
            switch (type & SC_PKCS15_TYPE_CLASS_MASK) {
            case SC_PKCS15_TYPE_CERT:
                memcpy(cert.id.value, id.data(), id.size());
                cert.id.len = id.size();
                obj.data = &cert;
                break;
            case SC_PKCS15_TYPE_DATA_OBJECT:
                // This label turns up in the log, where the data object test looks for it.
                strcpy(data.app_label, "notes");
                obj.data = &data;
                break;
            // Every class other than certificates and data objects gets the private key record,
            // including the public key and PIN types used in the last test.
            default:
                memcpy(key.id.value, id.data(), id.size());
                key.id.len = id.size();
                key.modulus_length = 2048;
                obj.data = &key;
            }
        }
    };

    int store(unsigned int type, const bytes &id, const bytes &content, sc_path_t *path)
    {
        object o(type, id);
        // The DER record needs a writable pointer, and content is const.
        bytes copy = content;
        // Empty content is passed as a null pointer with length 0, the form the empty certificate
        // case relies on.
        sc_pkcs15_der der{copy.empty() ? nullptr : copy.data(), copy.size()};
        return ops->emu_store_data(p15, profile, &o.obj, &der, path);
    }
};

TEST_F(openpgp, TableSlots)
{
    EXPECT_EQ(ops->erase_card(profile, p15), SC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(ops->create_dir(profile, p15, nullptr), SC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(ops->select_pin_reference(profile, p15, nullptr), SC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(ops->create_pin(profile, p15, nullptr, nullptr, nullptr, 0, nullptr, 0), SC_ERR_NOT_SUPPORTED);
    // The four unsupported slots refuse without logging. The three successful calls that follow
    // account for all six entries counted below, and they accept null or unused arguments.
    EXPECT_TRUE(log.empty());
    object key(SC_PKCS15_TYPE_PRKEY_RSA, {0x01});
    EXPECT_EQ(ops->create_key(profile, p15, &key.obj), SC_SUCCESS);
    EXPECT_EQ(ops->emu_update_any_df(profile, p15, SC_AC_OP_CREATE, &key.obj), SC_SUCCESS);
    EXPECT_EQ(ops->emu_update_tokeninfo(profile, p15, nullptr), SC_SUCCESS);
    EXPECT_EQ(log.size(), 6u);
    // These slots are left null, so a caller has to test them before calling.
    EXPECT_EQ(ops->init_card, nullptr);
    EXPECT_EQ(ops->create_domain, nullptr);
    EXPECT_EQ(ops->select_key_reference, nullptr);
    EXPECT_EQ(ops->finalize_card, nullptr);
    EXPECT_EQ(ops->delete_object, nullptr);
    EXPECT_EQ(ops->sanity_check, nullptr);
}

TEST_F(openpgp, GenerationKeyIdentifiers)
{
    struct row {
        bytes id;
        int result;
        int key;
    };
    // 01 to 03 map to themselves and 45 maps to key 3. 00 and 04 lie just outside the range, and a
    // two-byte identifier is refused even though its first byte would be valid.
    for (const row &r : {row{{0x01}, 0, 1}, row{{0x02}, 0, 2}, row{{0x03}, 0, 3}, row{{0x45}, 0, 3},
                         row{{0x00}, SC_ERR_INVALID_ARGUMENTS, 0}, row{{0x04}, SC_ERR_INVALID_ARGUMENTS, 0},
                         row{{0x01, 0x02}, SC_ERR_INVALID_ARGUMENTS, 0}}) {
        SCOPED_TRACE(to_hex(r.id));
        driver.controls.clear();
        asked = {};
        object key(SC_PKCS15_TYPE_PRKEY_RSA, r.id);
        EXPECT_EQ(ops->generate_key(profile, p15, &key.obj, nullptr), r.result);
        // A refused identifier must be caught before the driver is asked: one control for a good
        // row, none for a bad one.
        EXPECT_EQ(driver.controls.size(), r.result == 0 ? 1u : 0u);
        if (r.result == 0) {
            EXPECT_EQ(asked.key_id, r.key);
            EXPECT_EQ(asked.modulus_len, 2048u);
            // The request states the size of the whole four-byte exponent buffer in bits; the
            // driver then lowers it to what it used.
            EXPECT_EQ(asked.exponent_len, 32u);
        }
    }
    EXPECT_TRUE(logged("Authentication key is to be generated."));
    EXPECT_TRUE(logged("Key ID must be 1, 2 or 3!"));

    // A modulus length that gives no whole buffer reaches no driver.
    driver.controls.clear();
    // 0 bits would need no buffer at all, and 1020 bits is 127.5 bytes.
    for (size_t bits : {0u, 1020u}) {
        object key(SC_PKCS15_TYPE_PRKEY_RSA, {0x01});
        key.key.modulus_length = bits;
        EXPECT_EQ(ops->generate_key(profile, p15, &key.obj, nullptr), SC_ERR_INVALID_ARGUMENTS) << bits;
    }
    EXPECT_TRUE(driver.controls.empty());
}

TEST_F(openpgp, GeneratedPublicKeyTakesTheLengthsTheDriverLeft)
{
    object key(SC_PKCS15_TYPE_PRKEY_RSA, {0x01});
    sc_pkcs15_pubkey pub{};
    ASSERT_EQ(ops->generate_key(profile, p15, &key.obj, &pub), SC_SUCCESS);
    EXPECT_EQ(span_bytes(pub.u.rsa.modulus.data, pub.u.rsa.modulus.len), generated_n);
    // The exponent length of 24 bits becomes three bytes, so the unused fourth byte of the buffer
    // is not copied.
    EXPECT_EQ(to_hex(span_bytes(pub.u.rsa.exponent.data, pub.u.rsa.exponent.len)), "010001");
    // Frees the modulus and exponent so that the same record can take the second result without
    // leaking the first.
    sc_pkcs15_erase_pubkey(&pub);

    // A driver that reports more than the buffer held: the copy stays within it.
    answer_bits = 4096;
    ASSERT_EQ(ops->generate_key(profile, p15, &key.obj, &pub), SC_SUCCESS);
    // 4096 reported bits would be 512 bytes, but the buffer was made for 2048 bits, so the copy
    // ends at 256.
    EXPECT_EQ(pub.u.rsa.modulus.len, 256u);
    sc_pkcs15_erase_pubkey(&pub);
}

TEST_F(openpgp, ImportPassesTheCallersParts)
{
    // The modulus is not the product of p and q. That is enough here, since the parts are only
    // handed on and nothing computes with them.
    bytes e = from_hex("010001"), p = sim::random_bytes(128), q = sim::random_bytes(128),
          n = sim::random_bytes(256);
    sc_pkcs15_prkey prkey{};
    prkey.u.rsa.exponent = {e.data(), e.size()};
    prkey.u.rsa.p = {p.data(), p.size()};
    prkey.u.rsa.q = {q.data(), q.size()};
    prkey.u.rsa.modulus = {n.data(), n.size()};
    object key(SC_PKCS15_TYPE_PRKEY_RSA, {0x02});
    ASSERT_EQ(ops->store_key(profile, p15, &key.obj, &prkey), SC_SUCCESS);
    EXPECT_EQ(stored.key_id, 2);
    // Compares addresses, not contents: the request must point at the caller's own buffers.
    EXPECT_EQ(stored.e, e.data());
    EXPECT_EQ(stored.p, p.data());
    EXPECT_EQ(stored.q_len, 128u);
    EXPECT_EQ(stored.n, n.data());
    EXPECT_EQ(stored.keyformat, 0);

    // The same key parts under an EC type: the refusal depends on the object's type alone.
    object ec(SC_PKCS15_TYPE_PRKEY_EC, {0x02});
    EXPECT_EQ(ops->store_key(profile, p15, &ec.obj, &prkey), SC_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(logged("only RSA is currently supported"));
}

TEST_F(openpgp, CertificateGoesToItsDataObject)
{
    bytes cert = sim::random_bytes(200);
    sc_path_t path{};
    // Success is reported as the number of bytes written, not as SC_SUCCESS.
    ASSERT_EQ(store(SC_PKCS15_TYPE_CERT_X509, {0x03}, cert, &path), static_cast<int>(cert.size()));
    EXPECT_EQ(icc.find("3F007F21")->content, cert);
    EXPECT_STREQ(sc_print_path(&path), "7F21");
    // The last two commands are VERIFY for PIN 3 and then PUT DATA to 7F21. The order matters
    // because the card refuses the update until the PIN has been verified.
    EXPECT_EQ(to_hex(sim::slice(icc.wire[icc.wire.size() - 2], 0, 4)), "00200003");
    EXPECT_EQ(to_hex(sim::slice(icc.wire.back(), 0, 4)), "00DA7F21");
    EXPECT_TRUE(logged("Data to write is 200 long"));

    struct row {
        bytes id;
        int result;
        const char *message;
    };
    // A well-formed identifier for another key is reported as unsupported, a two-byte one as an
    // invalid argument.
    for (const row &r : {row{{0x01},
                             SC_ERR_NOT_SUPPORTED,
                             "This version does not support certificate ID = 1 (only ID=3 is supported)."},
                         row{{0x03, 0x03}, SC_ERR_INVALID_ARGUMENTS, "ID=03 03 is not valid."}}) {
        size_t sent = icc.wire.size();
        EXPECT_EQ(store(SC_PKCS15_TYPE_CERT_X509, r.id, cert, &path), r.result);
        EXPECT_TRUE(logged(r.message)) << r.message;
        // Both identifiers are rejected before any command goes to the card.
        EXPECT_EQ(icc.wire.size(), sent);
    }

    // An empty certificate: selected and authenticated, nothing written.
    size_t sent = icc.wire.size();
    EXPECT_EQ(store(SC_PKCS15_TYPE_CERT_X509, {0x03}, {}, &path), SC_SUCCESS);
    // The two commands are the selection and the PIN verification; with nothing to write, PUT DATA
    // is left out.
    EXPECT_EQ(icc.wire.size(), sent + 2);
    EXPECT_EQ(icc.find("3F007F21")->content, cert);

    // Without the right PIN nothing is written and the card's refusal comes back.
    sc_profile_free(profile);
    profile = sc_profile_new();
    bytes wrong = text("00000000");
    sc_profile_set_pin(profile, 3, wrong.data(), wrong.size());
    // The card remembers the earlier verification. Without this reset the update could succeed in
    // spite of the wrong PIN.
    icc.pins[3].verified = false;
    EXPECT_EQ(store(SC_PKCS15_TYPE_CERT_X509, {0x03}, sim::random_bytes(10), &path), SC_ERR_PIN_INCORRECT);
    EXPECT_EQ(icc.find("3F007F21")->content, cert);
}

TEST_F(openpgp, PrivateDataObjectIsWrittenOnlyWhenEmpty)
{
    bytes notes = text("my notes");
    sc_path_t path{};
    // The identifier is empty because the constructor does not use it for data objects.
    ASSERT_EQ(store(SC_PKCS15_TYPE_DATA_OBJECT, {}, notes, &path), static_cast<int>(notes.size()));
    EXPECT_EQ(icc.find("3F000101")->content, notes);
    EXPECT_STREQ(sc_print_path(&path), "0101");
    EXPECT_TRUE(logged("===== App label notes"));

    // One zero byte is enough to count as full: what decides is the length of the content, not its
    // value.
    icc.find("3F000101")->content = {0x00};
    EXPECT_EQ(store(SC_PKCS15_TYPE_DATA_OBJECT, {}, notes, &path), SC_ERR_FULL);
    EXPECT_TRUE(logged("DO 0101 is full."));
    EXPECT_EQ(icc.find("3F000101")->content, bytes{0x00});

    size_t sent = icc.wire.size();
    // Storing keys through this slot does nothing and reports success, as the unchanged command
    // count below confirms.
    EXPECT_EQ(store(SC_PKCS15_TYPE_PRKEY_RSA, {0x01}, notes, &path), SC_SUCCESS);
    EXPECT_EQ(store(SC_PKCS15_TYPE_PUBKEY_RSA, {0x01}, notes, &path), SC_SUCCESS);
    EXPECT_EQ(icc.wire.size(), sent);
    EXPECT_EQ(store(SC_PKCS15_TYPE_AUTH_PIN, {0x01}, notes, &path), SC_ERR_CLASS_NOT_SUPPORTED);
}

} // namespace
