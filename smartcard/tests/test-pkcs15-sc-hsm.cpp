// The SC-HSM personalisation table over a simulated card's files and a driver double that
// reads the key-generation request with its own TLV parser and answers for an OpenSSL key.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>

#include "harness.h"
#include "key-object.h"
#include "pkcs15-sc-hsm.h"

namespace
{

using namespace harness;

// The test's own BER-TLV reader: tag (one to two bytes), content.
std::map<unsigned int, bytes> tlvs(const bytes &d)
{
    // Reads one level only. Callers pass a constructed value to the function again to reach its
    // inner tags, as with 7F49. The input must be complete TLV data, and a repeated tag keeps its
    // last value.
    std::map<unsigned int, bytes> out;
    size_t i = 0;
    while (i < d.size()) {
        unsigned int tag = d[i++];
        // Five low bits set announce a second tag byte: 7F is followed by 49, giving 0x7F49, while
        // 42 stands alone.
        if ((tag & 0x1F) == 0x1F) tag = tag << 8 | d[i++];
        size_t len = d[i++];
        // Below 0x80 the byte is the length itself. 81 puts it in the next byte and 82 in the next
        // two, high byte first, so 82 01 00 means 256.
        if (len == 0x81)
            len = d[i++];
        else if (len == 0x82)
            len = static_cast<size_t>(d[i] << 8 | d[i + 1]), i += 2;
        out[tag] = sim::slice(d, i, len);
        i += len;
    }
    return out;
}

using sim::tlv;

EVP_PKEY *card_key()
{
    // The same key feeds both the simulated answer and the expected values, so the modulus can be
    // compared exactly.
    return fixed_rsa_key();
}

bytes key_param(const char *name, size_t size)
{
    // Starts as null so that OpenSSL allocates the number; it is freed below once its bytes are
    // copied out.
    BIGNUM *bn = nullptr;
    EVP_PKEY_get_bn_param(card_key(), name, &bn);
    bytes out(size);
    // Pads with leading zeros up to the requested size, so the result has a fixed width whatever
    // the number's own length.
    BN_bn2binpad(bn, out.data(), static_cast<int>(size));
    BN_free(bn);
    return out;
}

// Fixture for the SC-HSM table. File operations reach icc, while key generation goes to the lambda
// in SetUp, which records the request and builds a certificate-like answer around a fixed RSA key.
// Tests add files under the master file first, then call ops and inspect both files and request.
// Setting keygen_result to a negative value makes the driver fail after the request has been
// recorded.
struct sc_hsm : framework {
    sim::fs_card icc;
    sim::driver_double driver;
    sc_pkcs15_card *p15 = nullptr;
    struct sc_pkcs15init_operations *ops = sc_pkcs15init_get_sc_hsm_ops();
    sc_cardctl_sc_hsm_keygen_info asked{};
    bytes request, response;
    int keygen_result = 0;

    void SetUp() override
    {
        framework::SetUp();
        // Announces extended-length commands, since certificates and key generation answers here
        // are longer than a short command can carry.
        card.caps |= SC_CARD_CAP_APDU_EXT;
        icc.insert(&card);
        driver.install(&card);
        driver.ctl = [this](unsigned long cmd, void *arg) {
            if (cmd != SC_CARDCTL_SC_HSM_GENERATE_KEY) return SC_ERR_NOT_SUPPORTED;
            auto *k = static_cast<sc_cardctl_sc_hsm_keygen_info *>(arg);
            asked = *k;
            // Copied before the possible failure below, so a test can still examine a request that
            // the card refused.
            request.assign(k->gakprequest, k->gakprequest + k->gakprequest_len);
            if (keygen_result < 0) return keygen_result;
            auto fields = tlvs(request);
            // The algorithm identifier is taken from the request and echoed, followed by the
            // modulus and exponent of the fixed key.
            bytes key = tlv(0x06, tlvs(fields[0x7F49])[0x06]);
            key = sim::cat(
                {key, tlv(0x81, key_param(OSSL_PKEY_PARAM_RSA_N, 256)), tlv(0x82, from_hex("010001"))});
            bytes body = sim::cat({tlv(0x5F29, {0x00}), tlv(0x42, fields[0x42]), tlv(0x7F49, key),
                                   tlv(0x5F20, fields[0x5F20])});
            // Random bytes fill the signature field, so the answer has a signature's size but
            // nothing could verify it.
            response = tlv(0x7F21, sim::cat({tlv(0x7F4E, body), tlv(0x5F37, sim::random_bytes(256))}));
            // Allocated with malloc and not freed here: ownership goes to the requester along with
            // the pointer.
            k->gakpresponse = static_cast<u8 *>(malloc(response.size()));
            memcpy(k->gakpresponse, response.data(), response.size());
            k->gakpresponse_len = response.size();
            return 0;
        };
        p15 = sc_pkcs15_card_new(&card);
    }
    void TearDown() override
    {
        sc_pkcs15_card_free(p15);
        framework::TearDown();
    }

    // Takes the two-byte identifier alone and looks it up under the master file. The tests read
    // null as "no such file".
    sim::fs_node *file(const char *fid) { return icc.find(std::string("3F00") + fid); }
    void add(const char *fid, const bytes &content = {0x01})
    {
        icc.add(std::string("3F00") + fid, false, content);
    }
    // An RSA key already on the card, known to the emulator; p15 owns and frees the object.
    void add_card_key(u8 id, int key_reference)
    {
        auto *key = static_cast<sc_pkcs15_object *>(calloc(1, sizeof(sc_pkcs15_object)));
        auto *key_info = static_cast<sc_pkcs15_prkey_info *>(calloc(1, sizeof(sc_pkcs15_prkey_info)));
        key->type = SC_PKCS15_TYPE_PRKEY_RSA;
        key->data = key_info;
        // Gives the key a one-byte identifier. Certificates with the same identifier are matched
        // to this key, and its key reference then decides their file name.
        key_info->id.value[0] = id;
        key_info->id.len = 1;
        key_info->key_reference = key_reference;
        sc_pkcs15_add_object(p15, key);
    }
};

TEST_F(sc_hsm, TableSlots)
{
    // The refusal must come before any argument is used, because profile, object and key are all
    // null.
    EXPECT_EQ(ops->store_key(nullptr, p15, nullptr, nullptr), SC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(ops->create_key(nullptr, p15, nullptr), SC_SUCCESS);
    // The slots have different function types; casting them to void pointers lets one loop check
    // them all.
    for (auto slot : {(void *)ops->erase_card, (void *)ops->init_card, (void *)ops->create_dir,
                      (void *)ops->create_pin, (void *)ops->select_pin_reference, (void *)ops->finalize_card,
                      (void *)ops->emu_update_tokeninfo, (void *)ops->sanity_check})
        EXPECT_EQ(slot, nullptr);
}

TEST_F(sc_hsm, RsaGenerationRequestAndItsStoredAnswer)
{
    // CC00, CC01 and CC03 are taken, so the first free reference is 2, in the gap and not after
    // the last file.
    add("CC00");
    add("CC01");
    add("CC03");
    add("CE02", bytes(600, 0xEE)); // a longer earlier request: replaced whole
    key_object key(SC_PKCS15_TYPE_PRKEY_RSA, 2048);
    sc_pkcs15_pubkey pub{};
    ASSERT_EQ(ops->generate_key(nullptr, p15, &key.obj, &pub), SC_SUCCESS);
    EXPECT_EQ(key.info.key_reference, 2);
    EXPECT_EQ(asked.key_id, 2);
    EXPECT_EQ(asked.auth_key_id, 0);

    auto fields = tlvs(request);
    EXPECT_EQ(to_hex(fields[0x5F29]), "00");
    EXPECT_EQ(fields[0x42], text("UTCA00001"));
    EXPECT_EQ(fields[0x5F20], text("UTTM00001"));
    auto key_fields = tlvs(fields[0x7F49]);
    EXPECT_EQ(to_hex(key_fields[0x06]), "04007F00070202020102");
    EXPECT_EQ(to_hex(key_fields[0x82]), "010001");
    // 0x0800 is the requested modulus size, 2048 bits.
    EXPECT_EQ(to_hex(key_fields[0x02]), "0800");
    // Tag 81 holds the modulus in an RSA answer. A request has none, as the card has yet to
    // generate it.
    EXPECT_EQ(key_fields.count(0x81), 0u);

    ASSERT_NE(file("CE02"), nullptr);
    // Matches the whole answer, so nothing of the 600 earlier bytes may remain behind it.
    EXPECT_EQ(file("CE02")->content, response);
    EXPECT_EQ(span_bytes(pub.u.rsa.modulus.data, pub.u.rsa.modulus.len),
              key_param(OSSL_PKEY_PARAM_RSA_N, 256));
    EXPECT_EQ(to_hex(span_bytes(pub.u.rsa.exponent.data, pub.u.rsa.exponent.len)), "010001");
    sc_pkcs15_erase_pubkey(&pub);

    // Without a public-key record: the byte count of the stored answer.
    key_object second(SC_PKCS15_TYPE_PRKEY_RSA, 2048);
    // With nowhere to return a public key, the result of the file write comes back, so success is
    // a positive number and not zero.
    EXPECT_EQ(ops->generate_key(nullptr, p15, &second.obj, nullptr), static_cast<int>(response.size()));
    EXPECT_EQ(second.info.key_reference, 2); // CC02 is the card driver's to create
}

TEST_F(sc_hsm, KeyReferenceIsTheFirstFreeNumber)
{
    struct row {
        const char *name;
        int files;
        int result;
    };
    for (row r : {row{"empty card", 0, 0}, row{"all 256 taken", 256, SC_ERR_NO_ROOM}}) {
        SCOPED_TRACE(r.name);
        icc.root->children.clear();
        // Creates CC00 up to CCFF, which covers every value a one-byte key reference can take.
        for (int i = 0; i < r.files; i++)
            add(("CC" + to_hex(bytes{static_cast<uint8_t>(i)})).c_str());
        key_object key(SC_PKCS15_TYPE_PRKEY_RSA, 1024);
        int got = ops->generate_key(nullptr, p15, &key.obj, nullptr);
        if (r.result < 0) {
            EXPECT_EQ(got, r.result);
            EXPECT_TRUE(logged("Could not determine key reference"));
        } else {
            // A positive result is the number of bytes stored, so the reference itself is read
            // from the key record.
            EXPECT_GT(got, 0);
            EXPECT_EQ(key.info.key_reference, r.result);
        }
    }
    // A listing that fills its buffer may hide taken numbers: refused, nothing overwritten.
    icc.root->children.clear();
    // The filler identifiers run from B000 to B1FA, so none of them counts as a key file. CC00 and
    // CE00 are added after them and come last, where a cut-off listing would lose them.
    for (int i = 0; i < 507; i++) {
        auto node = std::make_unique<sim::fs_node>();
        node->fid = static_cast<uint16_t>(0xB000 + i);
        node->parent = icc.root.get();
        icc.root->children.push_back(std::move(node));
    }
    add("CC00", text("existing key"));
    add("CE00", text("existing certificate"));
    // Discards the request recorded for the empty card row, so that the final check sees only what
    // the call below sends.
    driver.controls.clear();
    key_object key(SC_PKCS15_TYPE_PRKEY_RSA, 1024);
    EXPECT_EQ(ops->generate_key(nullptr, p15, &key.obj, nullptr), SC_ERR_NO_ROOM);
    EXPECT_EQ(file("CE00")->content, text("existing certificate"));
    EXPECT_TRUE(driver.controls.empty());
}

TEST_F(sc_hsm, EcParametersMustNameACurve)
{
    // A DER object identifier: tag 06, length 08 and eight bytes of content.
    const bytes p256 = from_hex("06082A8648CE3D030107");
    struct row {
        const char *name;
        bytes params;
        int result;
        const char *message;
    };
    // The first row starts with a SEQUENCE instead of an identifier. The second claims 0x20 (32)
    // bytes where eight follow. The third has the right curve but writes its length as 81 08, a
    // form that is not accepted. The last is a well-formed identifier for a curve outside the
    // supported ones.
    for (const row &r :
         {row{"explicit curve", from_hex("3081F70201"), SC_ERR_INVALID_DATA,
              "EC_PARAMS does not contain curve object identifier"},
          row{"length past the end", from_hex("06202A8648CE3D030107"), SC_ERR_INVALID_DATA,
              "EC_PARAMS does not contain curve object identifier"},
          row{"long-form length", from_hex("0681082A8648CE3D030107"), SC_ERR_INVALID_DATA,
              "EC_PARAMS does not contain curve object identifier"},
          row{"unknown curve", from_hex("06052B81040022"), SC_ERR_INVALID_DATA, "Unsupported named curve"}}) {
        SCOPED_TRACE(r.name);
        // Clears the previous row's messages, since several rows expect the same text.
        log.clear();
        key_object key(SC_PKCS15_TYPE_PRKEY_EC, 256, r.params);
        EXPECT_EQ(ops->generate_key(nullptr, p15, &key.obj, nullptr), r.result);
        EXPECT_TRUE(logged(r.message));
        EXPECT_TRUE(logged("Could not encode GAKP cdata"));
        // The error has to stop generation before the driver is called.
        EXPECT_TRUE(driver.controls.empty());
    }
    // A named curve: its domain parameters go into the request; the card's refusal leaves
    // the key reference set and no file written.
    keygen_result = SC_ERR_CARD_COMMAND_FAILED;
    key_object key(SC_PKCS15_TYPE_PRKEY_EC, 256, p256);
    EXPECT_EQ(ops->generate_key(nullptr, p15, &key.obj, nullptr), SC_ERR_CARD_COMMAND_FAILED);
    EXPECT_EQ(key.info.key_reference, 0);
    EXPECT_EQ(file("CE00"), nullptr);
    auto key_fields = tlvs(tlvs(request)[0x7F49]);
    EXPECT_EQ(to_hex(key_fields[0x06]), "04007F00070202020203");
    // The prime field's modulus. In an EC request tag 81 carries this, whereas in an RSA answer it
    // carries the key's modulus.
    EXPECT_EQ(to_hex(key_fields[0x81]), "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
    EXPECT_EQ(to_hex(key_fields[0x85]), "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    EXPECT_EQ(to_hex(key_fields[0x87]), "01");
    // An uncompressed base point: one format byte and two coordinates of 32 bytes each.
    EXPECT_EQ(key_fields[0x84].size(), 65u);
    // Tag 86 would hold the public point, which does not exist before the card has made the key.
    EXPECT_EQ(key_fields.count(0x86), 0u);

    // A private key type that is neither the RSA nor the EC one is refused by its type.
    key_object other(0x102, 1024);
    EXPECT_EQ(ops->generate_key(nullptr, p15, &other.obj, nullptr), SC_ERR_CLASS_NOT_SUPPORTED);
}

// A certificate object with a one-byte identifier. obj.data points at the info member of the same
// instance, so it must stay where it was built.
struct stored_cert {
    sc_pkcs15_object obj{};
    sc_pkcs15_cert_info info{};
    explicit stored_cert(uint8_t id)
    {
        obj.type = SC_PKCS15_TYPE_CERT_X509;
        obj.data = &info;
        info.id.value[0] = id;
        info.id.len = 1;
        strcpy(obj.label, "cert");
    }
};

TEST_F(sc_hsm, CertificatesGoBesideTheirKeyOrToAFreeCaFile)
{
    // Identifier 45 belongs to the key with reference 5, so its certificate goes to CE05.
    // Identifier 46 has no key and takes the first free CA number, which is 01 because CA00
    // exists.
    add_card_key(0x45, 5);
    add("CE05", bytes(400, 0xEE));
    add("CA00");

    bytes cert = sim::random_bytes(300);
    sc_pkcs15_der der{cert.data(), cert.size()};
    stored_cert mine(0x45), other(0x46);
    // The profile and path arguments are null: the name of the file is returned through the
    // certificate's own info record.
    EXPECT_EQ(ops->emu_store_data(p15, nullptr, &mine.obj, &der, nullptr), 300);
    // The earlier file was 400 bytes and the certificate is 300, so equality shows that the old
    // file was replaced, tail included.
    EXPECT_EQ(file("CE05")->content, cert);
    EXPECT_STREQ(sc_print_path(&mine.info.path), "CE05");
    EXPECT_EQ(mine.info.path.type, SC_PATH_TYPE_FILE_ID);
    EXPECT_EQ(ops->emu_store_data(p15, nullptr, &other.obj, &der, nullptr), 300);
    EXPECT_STREQ(sc_print_path(&other.info.path), "CA01");
    EXPECT_EQ(file("CA01")->content, cert);

    // Descriptions: none for a certificate beside its key, C8nn for a CA file.
    size_t sent = icc.wire.size();
    EXPECT_EQ(ops->emu_update_any_df(nullptr, p15, SC_AC_OP_CREATE, &mine.obj), SC_SUCCESS);
    EXPECT_EQ(icc.wire.size(), sent);
    // The description takes its number from the path set by the store call, CA01 giving C801, so
    // the certificate has to be stored first.
    EXPECT_GT(ops->emu_update_any_df(nullptr, p15, SC_AC_OP_UPDATE, &other.obj), 0);
    ASSERT_NE(file("C801"), nullptr);
    // 0x30 is the DER tag of a SEQUENCE, the outer element of a description.
    EXPECT_EQ(file("C801")->content[0], 0x30);
    EXPECT_EQ(ops->emu_update_any_df(nullptr, p15, SC_AC_OP_ERASE, &other.obj), SC_SUCCESS);
    EXPECT_EQ(file("C801"), nullptr);

    // Deleting the certificate deletes the file its path names.
    EXPECT_EQ(ops->delete_object(nullptr, p15, &other.obj, nullptr), SC_SUCCESS);
    EXPECT_EQ(file("CA01"), nullptr);
}

TEST_F(sc_hsm, FailedSelectionWritesNothing)
{
    add_card_key(0x45, 5);
    // Selected beforehand so that it is the card's current file. If the failed selection were
    // ignored, the write would land here and change its text.
    add("C100", text("another file"));
    sc_path_t other;
    sc_format_path("C100", &other);
    ASSERT_EQ(sc_select_file(&card, &other, nullptr), SC_SUCCESS);

    bytes cert = sim::random_bytes(40);
    sc_pkcs15_der der{cert.data(), cert.size()};
    stored_cert mine(0x45);
    icc.force_sw = 0x6F00; // the card fails the selection of CE05
    EXPECT_LT(ops->emu_store_data(p15, nullptr, &mine.obj, &der, nullptr), 0);
    EXPECT_EQ(file("C100")->content, text("another file"));
    // The second byte of a command is its instruction, and D6 is UPDATE BINARY: the last command
    // sent must not be a write.
    EXPECT_NE(icc.wire.back()[1], 0xD6);
}

TEST_F(sc_hsm, KeyAndDataDescriptions)
{
    sc_pkcs15_object obj{};
    sc_pkcs15_prkey_info info{};
    obj.type = SC_PKCS15_TYPE_PRKEY_RSA;
    obj.data = &info;
    strcpy(obj.label, "signing key");
    // The reference gives the description file its number: 5 leads to C405, and to CC05 when the
    // key is deleted further down.
    info.key_reference = 5;
    info.id.value[0] = 0x45;
    info.id.len = 1;
    add("C405", bytes(200, 0xAA));
    int written = ops->emu_update_any_df(nullptr, p15, SC_AC_OP_CREATE, &obj);
    ASSERT_GT(written, 0);
    // Needed for the next two checks: a tail can remain only if the new entry is shorter than the
    // 200 bytes already there.
    ASSERT_LT(written, 200);
    // Written over without erasing: the tail of the longer earlier entry stays.
    EXPECT_EQ(file("C405")->content.size(), 200u);
    EXPECT_EQ(file("C405")->content.back(), 0xAA);
    // The entry reads back through the framework's own parser.
    sc_pkcs15_df df{};
    sc_format_path("3F00C405", &df.path);
    df.type = SC_PKCS15_PRKDF;
    // Cuts off the leftover tail, which the parser would otherwise meet as a further entry after
    // the real one.
    file("C405")->content.resize(static_cast<size_t>(written));
    ASSERT_EQ(sc_pkcs15_parse_df(p15, &df), SC_SUCCESS);
    ASSERT_NE(p15->obj_list, nullptr);
    EXPECT_STREQ(p15->obj_list->label, "signing key");
    EXPECT_EQ(static_cast<sc_pkcs15_prkey_info *>(p15->obj_list->data)->key_reference, 5);

    EXPECT_EQ(ops->emu_update_any_df(nullptr, p15, SC_AC_OP_ERASE, &obj), SC_SUCCESS);
    EXPECT_EQ(file("C405"), nullptr);
    EXPECT_TRUE(logged("Update DF; erase object('signing key',type:101)"));
    // 7 is none of the create, update and erase operations that the slot handles.
    EXPECT_EQ(ops->emu_update_any_df(nullptr, p15, 7, &obj), SC_ERR_NOT_SUPPORTED);
    obj.type = SC_PKCS15_TYPE_AUTH_PIN;
    EXPECT_EQ(ops->emu_update_any_df(nullptr, p15, SC_AC_OP_CREATE, &obj), SC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(ops->delete_object(nullptr, p15, &obj, nullptr), SC_ERR_CLASS_NOT_SUPPORTED);
    // Public keys have no file of their own here: deleting and storing both succeed without a
    // single command, even with a null DER record.
    obj.type = SC_PKCS15_TYPE_PUBKEY_RSA;
    size_t sent = icc.wire.size();
    EXPECT_EQ(ops->delete_object(nullptr, p15, &obj, nullptr), SC_SUCCESS);
    EXPECT_EQ(ops->emu_store_data(p15, nullptr, &obj, nullptr, nullptr), SC_SUCCESS);
    EXPECT_EQ(icc.wire.size(), sent);
    // Deleting a private key removes the CC file named by its reference, which is still 5.
    obj.type = SC_PKCS15_TYPE_PRKEY_RSA;
    add("CC05");
    EXPECT_EQ(ops->delete_object(nullptr, p15, &obj, nullptr), SC_SUCCESS);
    EXPECT_EQ(file("CC05"), nullptr);

    // Data objects: the first free C9 number names the content file.
    add("C900");
    // Descriptions C900 and C901 are taken, so the next data object gets number 02.
    add("C901");
    bytes content = text("private data");
    sc_pkcs15_der der{content.data(), content.size()};
    sc_pkcs15_object data{};
    sc_pkcs15_data_info data_info{};
    data.type = SC_PKCS15_TYPE_DATA_OBJECT;
    // The private flag selects the CD prefix for the content file. Clearing it further down
    // selects CF.
    data.flags = SC_PKCS15_CO_FLAG_PRIVATE;
    data.data = &data_info;
    EXPECT_EQ(ops->emu_store_data(p15, nullptr, &data, &der, nullptr), static_cast<int>(content.size()));
    EXPECT_STREQ(sc_print_path(&data_info.path), "CD02");
    EXPECT_EQ(file("CD02")->content, content);
    EXPECT_GT(ops->emu_update_any_df(nullptr, p15, SC_AC_OP_CREATE, &data), 0);
    // Writing this description is what claims number 02. That is why the next store below moves on
    // to 03.
    EXPECT_NE(file("C902"), nullptr);
    data.flags = 0;
    EXPECT_GT(ops->emu_store_data(p15, nullptr, &data, &der, nullptr), 0);
    EXPECT_STREQ(sc_print_path(&data_info.path), "CF03");
    // Data objects are deleted here with an explicit path, whereas the certificate test passes
    // null and relies on the path in the info record.
    sc_path_t path = data_info.path;
    EXPECT_EQ(ops->delete_object(nullptr, p15, &data, &path), SC_SUCCESS);
    EXPECT_EQ(file("CF03"), nullptr);
}

} // namespace
