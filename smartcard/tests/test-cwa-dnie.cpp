// cwa-dnie driven as the framework drives it: the identity-card driver bound to a simulated
// card whose certificate chain, keys and channel computations are OpenSSL's own.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "cwa-dnie.h"
#include "harness.h"

namespace
{

using namespace harness;

// Opens and uses the secure channel between the identity-card driver and a simulated card,
// checking both ends. The fixture generates a root, an intermediate, a card and a terminal key,
// writes the terminal's side into the configuration and puts the certificates on the card. It then
// binds the driver and attaches the channel provider. Tests that need a channel create it first
// and then send through dnie_transmit_apdu, which secures, splits and repeats commands as needed.
// What arrived is read from the card's wire and received lists, its files and its counters.
const char *const dnie_atr = "3B:88:80:01:49:44:2D:43:41:52:44:31:5B";

struct pkey_free {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using pkey = std::unique_ptr<EVP_PKEY, pkey_free>;

// Writes the number big-endian at a fixed width, with zeros on the left, so that a private
// exponent that happens to be short still fills the 128 bytes the profile demands. The public
// exponent 65537 becomes 01 00 01 in 3 bytes. size must be large enough for the number. OpenSSL
// allocates bn because it starts as null, and it is wiped when freed since it may be private.
bytes bn_param(EVP_PKEY *k, const char *name, size_t size)
{
    BIGNUM *bn = nullptr;
    EVP_PKEY_get_bn_param(k, name, &bn);
    bytes out(size);
    BN_bn2binpad(bn, out.data(), static_cast<int>(size));
    BN_clear_free(bn);
    return out;
}

// The root signs the intermediate certificate, and the intermediate key signs the card's. Members
// are initialised in the order they are declared, so the keys must stay above the certificates
// built from them. 1024-bit keys give the 128-byte moduli that the configuration holds.
struct keys {
    pkey root{EVP_RSA_gen(1024)}, ca{EVP_RSA_gen(1024)}, icc{EVP_RSA_gen(1024)}, ifd{EVP_RSA_gen(1024)};
    bytes ca_cert = sim::certificate(ca.get(), root.get(), "intermediate", "root");
    bytes icc_cert = sim::certificate(icc.get(), ca.get(), "card", "intermediate");
};

// The keys are generated on the first call and then shared by all tests of the run, because key
// generation is slow. They are const, so no test can change them for another.
const keys &pki()
{
    static const keys k;
    return k;
}

struct dnie : framework {
    bytes serial = from_hex("123456789ABCDEF0");
    bytes sn_ifd = from_hex("0102030405060708");
    // Random content is enough, because the simulated card opens the channel with it and the tests
    // compare byte for byte what was presented. The differing lengths help to tell the two apart.
    bytes cvc_ifd = sim::random_bytes(209), cvc_ca = sim::random_bytes(210);
    std::unique_ptr<sim::dnie_card> icc;

    void SetUp() override
    {
        framework::SetUp();
        const keys &k = pki();
        // Settings are stored as hex text, so every binary value goes through to_hex on its way
        // into the block.
        auto set = [&](const char *name, const bytes &value) {
            sc_conf_set(ctx, DNIE_CONF_BLOCK, name, to_hex(value).c_str());
        };
        set("ifd_modulus", bn_param(k.ifd.get(), OSSL_PKEY_PARAM_RSA_N, 128));
        set("ifd_public_exponent", bn_param(k.ifd.get(), OSSL_PKEY_PARAM_RSA_E, 3));
        set("ifd_private_exponent", bn_param(k.ifd.get(), OSSL_PKEY_PARAM_RSA_D, 128));
        set("icc_root_ca_modulus", bn_param(k.root.get(), OSSL_PKEY_PARAM_RSA_N, 128));
        set("icc_root_ca_public_exponent", bn_param(k.root.get(), OSSL_PKEY_PARAM_RSA_E, 3));
        set("C_CV_IFDUser_AUT_cert", cvc_ifd);
        set("C_CV_CA_CS_AUT_cert", cvc_ca);
        set("cvc_intca_keyref", from_hex("65730000000101FF"));
        set("sn_ifd", sn_ifd);

        // The card gets the terminal's key along with its own, since the authentication needs both
        // sides' keys.
        icc = std::make_unique<sim::dnie_card>(serial, k.icc.get(), k.ifd.get());
        icc->add("3F006020", false, k.ca_cert);
        icc->add("3F00601F", false, k.icc_cert);
        icc->insert(&card);
        set_atr(dnie_atr);
        ASSERT_EQ(sc_card_bind_driver(&card, sc_get_dnie_driver()), SC_SUCCESS);
        ASSERT_EQ(sc_dnie_attach(&card, dnie_get_cwa_provider(&card), dnie_transmit_apdu), SC_SUCCESS);
    }
    void TearDown() override
    {
        sc_card_unbind(&card);
        framework::TearDown();
    }

    // Valid only while the identity-card driver is bound, because the cast takes drv_data for that
    // driver's own record.
    cwa_provider_t *provider() { return static_cast<dnie_driver_data *>(card.drv_data)->cwa_provider; }

    // Counts commands as the card understood them, after any securing has been removed, which the
    // raw bytes in wire wouldn't show.
    size_t count_ins(uint8_t ins)
    {
        size_t n = 0;
        for (const auto &c : icc->received)
            n += c.ins == ins;
        return n;
    }

    // Selects the file and writes data from offset 0 with UPDATE BINARY. It returns the first
    // failure, whether from selection, transmission or the card's status word, and otherwise the
    // mapped status, which is 0 for 90 00.
    int update(const std::string &path, const bytes &data)
    {
        sc_path_t p;
        sc_format_path(path.c_str(), &p);
        int r = sc_select_file(&card, &p, nullptr);
        if (r < 0) return r;
        // The APDU points at a copy, so the caller's payload stays untouched for the comparison
        // with what the card stored.
        bytes copy = data;
        sc_apdu_t apdu;
        sc_format_apdu(&card, &apdu, SC_APDU_CASE_3, 0xD6, 0x00, 0x00);
        apdu.data = copy.data();
        apdu.lc = apdu.datalen = apdu.data_room = copy.size();
        r = dnie_transmit_apdu(&card, &apdu);
        return r < 0 ? r : sc_check_sw(&card, apdu.sw1, apdu.sw2);
    }
};

TEST_F(dnie, ChannelOpensFromTheProfileAndCarriesFileReads)
{
    ASSERT_EQ(cwa_create_secure_channel(&card, provider(), 1), SC_SUCCESS);
    EXPECT_EQ(provider()->status, CWA_SM_ACTIVE);
    ASSERT_TRUE(icc->channel);
    EXPECT_EQ(icc->sn_ifd, sn_ifd);
    // The CA certificate has to be presented before the terminal's, since the card needs the CA's
    // key to check the second one.
    ASSERT_EQ(icc->presented.size(), 2u);
    EXPECT_EQ(icc->presented[0], cvc_ca);
    EXPECT_EQ(icc->presented[1], cvc_ifd);

    // 700 bytes exceed the 256 that one short answer can carry, so the file has to be put together
    // from several reads.
    bytes content = sim::random_bytes(700);
    icc->add("3F0050150001", false, content);
    size_t wire_before = icc->wire.size();
    sc_path_t path;
    sc_format_path("3F0050150001", &path);
    sc_file_t *file = nullptr;
    u8 *data = nullptr;
    size_t len = 0;
    // On success the caller owns both results: data is released with free, the file record with
    // sc_file_free.
    ASSERT_EQ(dnie_read_file(&card, &path, &file, &data, &len), SC_SUCCESS);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(span_bytes(data, len), content);
    free(data);
    sc_file_free(file);
    // Every command after the set-up went secured.
    for (size_t i = wire_before; i < icc->wire.size(); i++)
        EXPECT_EQ(icc->wire[i][0] & 0x0C, 0x0C) << to_hex(icc->wire[i]);
    for (const bytes &secret : {icc->kenc, icc->kmac, content})
        expect_not_logged(secret);
}

TEST_F(dnie, SecuredAnswerLandsInTheCallersOwnBuffer)
{
    ASSERT_EQ(cwa_create_secure_channel(&card, provider(), 1), SC_SUCCESS);
    u8 mine[16];
    sc_apdu_t apdu;
    sc_format_apdu(&card, &apdu, SC_APDU_CASE_2, 0xCA, 0x00, 0x5A);
    apdu.le = 8;
    apdu.resp = mine;
    apdu.resplen = sizeof mine;
    ASSERT_EQ(dnie_transmit_apdu(&card, &apdu), SC_SUCCESS);
    // Securing needs a larger answer than the plain one, but resp must still be the caller's
    // pointer afterwards, with the decrypted bytes copied into it and resplen set to their count.
    EXPECT_EQ(apdu.resp, mine);
    EXPECT_EQ(span_bytes(mine, apdu.resplen), serial);
    EXPECT_EQ(apdu.sw1 << 8 | apdu.sw2, 0x9000u);

    // A room too small for the answer is an error, not an overflow.
    u8 small[4];
    apdu.resp = small;
    apdu.resplen = sizeof small;
    EXPECT_EQ(dnie_transmit_apdu(&card, &apdu), SC_ERR_BUFFER_TOO_SMALL);
}

// The 300-byte update is encoded as 7 header bytes plus data, 307 in all, and cut into pieces of
// 255 and 52. The first envelope carries the header and 248 payload bytes, and the second, of
// length 0x34, carries the remaining 52. Once secured, the content is encrypted, so only the
// envelope header can be checked.
TEST_F(dnie, LongCommandsTravelInEnvelopes)
{
    for (bool secured : {false, true}) {
        SCOPED_TRACE(secured);
        if (secured) {
            ASSERT_EQ(cwa_create_secure_channel(&card, provider(), 1), SC_SUCCESS);
        }
        // Each round starts from an empty file, so the content found later must come from this
        // round's update.
        icc->add("3F000002", false, {});
        bytes payload = sim::random_bytes(300);
        size_t wire_before = icc->wire.size();
        ASSERT_EQ(update("3F000002", payload), SC_SUCCESS);
        EXPECT_EQ(icc->find("3F000002")->content, payload);
        if (!secured) {
            ASSERT_EQ(icc->wire.size(), wire_before + 3); // select, two envelopes
            const bytes &first = icc->wire[wire_before + 1], &second = icc->wire[wire_before + 2];
            EXPECT_EQ(to_hex(sim::slice(first, 0, 12)), "90C20000FF00D6000000012C");
            EXPECT_EQ(first.size(), 5u + 255u);
            EXPECT_EQ(to_hex(sim::slice(second, 0, 5)), "90C2000034");
            EXPECT_EQ(sim::slice(second, 5, 52), sim::slice(payload, 248, 52));
        } else {
            for (size_t i = wire_before + 1; i < icc->wire.size(); i++)
                EXPECT_EQ(to_hex(sim::slice(icc->wire[i], 0, 2)), "90C2");
        }
    }
    EXPECT_TRUE(logged("envelope tx required: lc:300"));
}

TEST_F(dnie, RefusedEnvelopePieceEndsTheMessageWithItsAnswer)
{
    // A refusal of the first piece is the command's answer; 61 xx goes on to the next piece.
    struct row {
        bool secured;
        uint16_t first_sw;
        int result;
        size_t envelopes;
    };
    // Taken from the same mapping that update() applies to the card's answer. It has to be
    // negative, because the table uses 0 for success.
    const int refused = sc_check_sw(&card, 0x6A, 0x80);
    ASSERT_LT(refused, 0);
    for (row r : {row{false, 0x6A80, refused, 1}, row{true, 0x6A80, refused, 1}, row{false, 0x6110, 0, 2},
                  row{true, 0x6110, 0, 2}}) {
        SCOPED_TRACE(testing::Message() << r.secured << " " << std::hex << r.first_sw);
        if (r.secured && provider()->status != CWA_SM_ACTIVE) {
            ASSERT_EQ(cwa_create_secure_channel(&card, provider(), 1), SC_SUCCESS);
        }
        icc->add("3F000006", false, {});
        bytes payload = sim::random_bytes(300);
        icc->envelopes = 0;
        icc->envelope_sw = r.first_sw;
        EXPECT_EQ(update("3F000006", payload), r.result);
        // The count separates the two cases: after 6A 80 the second piece is never sent, after 61
        // 10 it is.
        EXPECT_EQ(icc->envelopes, r.envelopes);
        // A refused message leaves the file as empty as it was added; half a payload must not show
        // up.
        EXPECT_EQ(icc->find("3F000006")->content, r.result == 0 ? payload : bytes{});
    }
    EXPECT_TRUE(logged("envelope piece refused: 6A 80"));
}

// A limit of 0 leaves no room for any piece of a command, so the call is rejected before the card
// sees a byte.
TEST_F(dnie, MaximumCommandSizeOfZeroIsRefused)
{
    card.max_send_size = 0;
    bytes data(4, 0x11);
    sc_apdu_t apdu;
    sc_format_apdu(&card, &apdu, SC_APDU_CASE_3, 0xD6, 0x00, 0x00);
    apdu.data = data.data();
    apdu.lc = apdu.datalen = apdu.data_room = data.size();
    EXPECT_EQ(dnie_transmit_apdu(&card, &apdu), SC_ERR_INVALID_ARGUMENTS);
    EXPECT_TRUE(icc->wire.empty());
}

TEST_F(dnie, SecureMessagingErrorsReopenTheChannelAndRetry)
{
    ASSERT_EQ(cwa_create_secure_channel(&card, provider(), 1), SC_SUCCESS);
    icc->add("3F000003", false, {});
    icc->sm_errors = 1;
    ASSERT_EQ(update("3F000003", from_hex("AABB")), SC_SUCCESS);
    EXPECT_EQ(icc->find("3F000003")->content, from_hex("AABB"));
    // Instruction 0x86 goes out once per channel set-up, so 2 means the first opening and one
    // reopening after the error.
    EXPECT_EQ(count_ins(0x86), 2u);
    EXPECT_TRUE(logged("Detected SM error/collision. Try 3"));

    // The log is emptied so that the "Try 3" found below belongs to the second part and not to the
    // single error above.
    log.clear();
    // Three errors in a row use up all the tries. The channel is reopened after each of them,
    // which raises the count from 2 to 5, and then the call gives up.
    icc->sm_errors = 3;
    sc_apdu_t apdu;
    sc_format_apdu(&card, &apdu, SC_APDU_CASE_1, 0x20, 0x00, 0x01);
    EXPECT_EQ(dnie_transmit_apdu(&card, &apdu), SC_ERR_INTERNAL);
    EXPECT_EQ(count_ins(0x86), 5u);
    for (const char *line : {"Try 3", "Try 2", "Try 1", "Too many retransmissions. Abort and return"})
        EXPECT_TRUE(logged(line)) << line;
}

// With the channel in state CWA_SM_NONE a 69 88 leads to one plain repeat, which succeeds because
// the forced status word applies to a single answer. In state 3 the error is returned after one
// command, with the card's status word left in the APDU. Neither case sets up a channel.
TEST_F(dnie, SecureMessagingErrorOutsideTheChannelByState)
{
    struct row {
        int state;
        int result;
        size_t sent;
    };
    for (row r : {row{CWA_SM_NONE, SC_SUCCESS, 2}, row{3, SC_ERR_SM, 1}}) {
        SCOPED_TRACE(r.state);
        provider()->status = r.state;
        // Emptied for each row, so that r.sent counts this row's commands alone.
        icc->wire.clear();
        icc->force_sw = 0x6988;
        u8 resp[16];
        sc_apdu_t apdu;
        sc_format_apdu(&card, &apdu, SC_APDU_CASE_2, 0xCA, 0x00, 0x5A);
        apdu.le = 8;
        apdu.resp = resp;
        apdu.resplen = sizeof resp;
        EXPECT_EQ(dnie_transmit_apdu(&card, &apdu), r.result);
        EXPECT_EQ(icc->wire.size(), r.sent);
        EXPECT_EQ(count_ins(0x86), 0u);
        if (r.state == 3) {
            EXPECT_EQ(apdu.sw1 << 8 | apdu.sw2, 0x6988u);
        }
    }
}

TEST_F(dnie, ProviderSlotsHandOutTheCardsAndTerminalsData)
{
    cwa_provider_t *p = provider();
    EXPECT_EQ(p->cwa_create_post_ops, nullptr);
    for (auto slot : p->cwa_reserved)
        EXPECT_EQ(slot, nullptr);
    // Copies the bytes out at once, so a result stays good when a later slot call or a changed
    // setting alters what the provider hands out. The pointer itself is not freed here.
    auto get = [&](cwa_buf_fn fn) {
        u8 *b = nullptr;
        size_t n = 0;
        EXPECT_EQ(fn(&card, &b, &n), SC_SUCCESS);
        return span_bytes(b, n);
    };
    EXPECT_EQ(to_hex(get(p->cwa_get_root_ca_pubkey_ref)), "020F");
    EXPECT_EQ(to_hex(get(p->cwa_get_icc_privkey_ref)), "021F");
    EXPECT_EQ(to_hex(get(p->cwa_get_intermediate_ca_pubkey_ref)), "65730000000101FF");
    // Twelve bytes: four zeros followed by the eight of sn_ifd.
    EXPECT_EQ(to_hex(get(p->cwa_get_ifd_pubkey_ref)), "000000000102030405060708");
    // The terminal key reference follows the serial number; a setting of that name is no source.
    sc_conf_set(ctx, DNIE_CONF_BLOCK, "cvc_ifd_keyref", "FFFFFFFF0102030405060708");
    sc_conf_set(ctx, DNIE_CONF_BLOCK, "sn_ifd", "1112131415161718");
    EXPECT_EQ(to_hex(get(p->cwa_get_ifd_pubkey_ref)), "000000001112131415161718");
    // The original serial number is put back because the next check compares against it.
    sc_conf_set(ctx, DNIE_CONF_BLOCK, "sn_ifd", to_hex(sn_ifd).c_str());
    EXPECT_EQ(get(p->cwa_get_sn_ifd), sn_ifd);
    EXPECT_EQ(get(p->cwa_get_cvc_ifd_cert), cvc_ifd);
    EXPECT_EQ(get(p->cwa_get_cvc_ca_cert), cvc_ca);
    // A zero byte followed by the first seven of the card's eight serial bytes, so the final F0
    // drops out.
    EXPECT_EQ(to_hex(get(p->cwa_get_sn_icc)), "00123456789ABCDE");
    // A shorter serial leaves zeros, not the previous card's bytes.
    icc->serial = from_hex("A1A2A3");
    EXPECT_EQ(to_hex(get(p->cwa_get_sn_icc)), "00A1A2A300000000");
    icc->serial = serial;

    EVP_PKEY *root = nullptr, *ifd = nullptr;
    // Both keys come back as objects owned by the caller and are freed below.
    ASSERT_EQ(p->cwa_get_root_ca_pubkey(&card, &root), SC_SUCCESS);
    ASSERT_EQ(p->cwa_get_ifd_privkey(&card, &ifd), SC_SUCCESS);
    EXPECT_EQ(EVP_PKEY_eq(root, pki().root.get()), 1);
    // The terminal key signs what the configured public key verifies.
    const unsigned char msg[] = "terminal";
    unsigned char sig[256];
    size_t sig_len = sizeof sig;
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    // Signing with the provider's key and verifying with the generated one shows that the
    // configured modulus and private exponent were put together as one working pair.
    ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, ifd), 1);
    ASSERT_EQ(EVP_DigestSign(md, sig, &sig_len, msg, sizeof msg), 1);
    EVP_MD_CTX_free(md);
    md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pki().ifd.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(md, sig, sig_len, msg, sizeof msg), 1);
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(root);
    EVP_PKEY_free(ifd);

    X509 *cert = nullptr;
    ASSERT_EQ(p->cwa_get_icc_cert(&card, &cert), SC_SUCCESS);
    EXPECT_EQ(X509_verify(cert, pki().ca.get()), 1);
    X509_free(cert);
    // The outer length announces 3 bytes but only 2 follow, so the file can be read but not parsed
    // as a certificate.
    icc->add("3F00601F", false, from_hex("30031234"));
    EXPECT_EQ(p->cwa_get_icc_cert(&card, &cert), SC_ERR_WRONG_KIND);
    EXPECT_TRUE(logged("Readed data is not a certificate"));

    // The preparation step goes by the card type and turns this one away before any channel work.
    card.type = 29001;
    EXPECT_EQ(p->cwa_create_pre_ops(&card, p), SC_ERR_CARD_NOT_SUPPORTED);
    for (const bytes &secret : {bn_param(pki().ifd.get(), OSSL_PKEY_PARAM_RSA_D, 128)})
        expect_not_logged(secret);
}

TEST_F(dnie, MissingProfileSettingKeepsTheChannelClosed)
{
    // Two bytes where 128 are required. The opening has to fail with both sides closed: the
    // provider's status is back at none and the card has no channel.
    sc_conf_set(ctx, DNIE_CONF_BLOCK, "ifd_private_exponent", "0102");
    EXPECT_EQ(cwa_create_secure_channel(&card, provider(), 1), SC_ERR_INVALID_DATA);
    EXPECT_EQ(provider()->status, CWA_SM_NONE);
    EXPECT_FALSE(icc->channel);
    EXPECT_TRUE(logged("ifd_private_exponent missing or not 128 bytes"));
}

TEST_F(dnie, ReadFileOfDirectoriesEmptyAndMissingFiles)
{
    icc->add("3F005015", true);
    icc->add("3F000004", false, {});
    struct row {
        const char *path;
        int result;
        bool file;
    };
    // A directory is a success with a file record and no data. An empty file and a missing one are
    // errors, told apart by their codes, and neither leaves a file record behind.
    for (row r : {row{"3F005015", SC_SUCCESS, true}, row{"3F000004", SC_ERR_UNUSABLE_SIZE, false},
                  row{"3F000005", SC_ERR_FILE_NOT_FOUND, false}}) {
        SCOPED_TRACE(r.path);
        sc_path_t path;
        sc_format_path(r.path, &path);
        // Both pointers and the length start with leftover values on purpose. dnie_read_file has
        // to overwrite them itself, and on failure file must become null, or the release at the
        // end of the loop would be given a pointer that was never allocated.
        sc_file_t *file = reinterpret_cast<sc_file_t *>(&path);
        u8 *data = reinterpret_cast<u8 *>(&path);
        size_t len = 99;
        EXPECT_EQ(dnie_read_file(&card, &path, &file, &data, &len), r.result);
        EXPECT_EQ(file != nullptr, r.file);
        if (r.result == SC_SUCCESS) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(len, 0u);
        }
        sc_file_free(file);
    }
    EXPECT_TRUE(logged("File is a DF: no need to read_binary()"));
    EXPECT_TRUE(logged("provided buffer size is too small"));
}

} // namespace
