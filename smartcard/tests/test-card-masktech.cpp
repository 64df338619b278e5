// The MaskTech driver bound by the framework to a simulated MTCOS card with a real RSA key;
// signatures and plaintexts are checked with OpenSSL directly.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "card-masktech.h"
#include "harness.h"

namespace
{

using namespace harness;

// Drives the MaskTech driver through its ops table and the framework's PIN and card-control calls,
// and judges it by three things: the return code, the bytes the simulated card saw, and the log.
// Every test starts with a fresh card that holds one RSA key and has the driver already bound. A
// signing test first picks a key with set_key and then calls sign, since the chosen key reference
// stays in the driver's data between the two calls. The result is then checked with OpenSSL under
// the same key, so the driver's formatting and the card's computation must agree.
const char *const atr_one = "3B:89:80:01:4D:54:43:4F:53:70:02:02:05:3B";
const char *const atr_two = "3B:9D:13:81:31:60:37:80:31:C0:69:4D:54:43:4F:53:73:02:02:05:41";

// The card signs and deciphers with this key, and the tests verify and encrypt with it. The
// pointer is borrowed: callers here don't free it. Its signatures are 256 bytes long.
EVP_PKEY *card_key()
{
    return fixed_rsa_key();
}

// The characters without the terminating zero, as PINs travel on the wire. The signing tests also
// use it for their messages.
bytes pin(const char *text)
{
    return bytes(text, text + strlen(text));
}

struct masktech : framework {
    std::unique_ptr<sim::mtcos_card> icc;

    void SetUp() override
    {
        framework::SetUp();
        icc = std::make_unique<sim::mtcos_card>(card_key());
        icc->insert(&card);
        // match_card goes by the ATR, so the ATR has to be in place before the driver is bound.
        set_atr(atr_one);
        ASSERT_EQ(sc_card_bind_driver(&card, sc_get_masktech_driver()), SC_SUCCESS);
    }
    void TearDown() override
    {
        // Unbinding comes before the framework's own teardown, while the card it works on is still
        // set up.
        sc_card_unbind(&card);
        framework::TearDown();
    }
    // Copies the reference into the environment whatever the flags say. With flags of 0 the driver
    // therefore sees a key_ref that is filled in but not declared present, and has to go by the
    // flag.
    int set_key(const bytes &ref, unsigned long flags = SC_SEC_ENV_KEY_REF_PRESENT)
    {
        sc_security_env_t env{};
        env.flags = flags;
        env.operation = SC_SEC_OPERATION_SIGN;
        memcpy(env.key_ref, ref.data(), ref.size());
        env.key_ref_len = ref.size();
        return card.ops->set_security_env(&card, &env, 0);
    }
    // Offers room for 512 bytes and then cuts sig to the length returned, so 256 leaves a 256-byte
    // signature and an error code leaves it empty.
    int sign(const bytes &in, bytes &sig)
    {
        sig.assign(512, 0);
        int r = card.ops->compute_signature(&card, in.data(), in.size(), sig.data(), sig.size());
        sig.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return r;
    }
    // Hashes msg itself and checks the signature with OpenSSL's default RSA padding, PKCS#1 v1.5.
    // It passes only if the card signed a proper DigestInfo of that hash, whichever form the
    // driver sent.
    static bool verifies(const EVP_MD *md, const bytes &msg, const bytes &sig)
    {
        EVP_MD_CTX *c = EVP_MD_CTX_new();
        bool ok = EVP_DigestVerifyInit(c, nullptr, md, nullptr, card_key()) == 1 &&
                  EVP_DigestVerify(c, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
        EVP_MD_CTX_free(c);
        return ok;
    }
    // Joins the DER header and the hash into a DigestInfo. The prefix must belong to md, because
    // the header already states the hash length.
    static bytes digest_info(const EVP_MD *md, const char *prefix, const bytes &msg)
    {
        bytes h(EVP_MD_get_size(md));
        EVP_Digest(msg.data(), msg.size(), h.data(), nullptr, md, nullptr);
        return sim::cat({from_hex(prefix), h});
    }
};

// The last byte of each prefix is the hash length: 0x20 for 32 bytes here, 0x14 for 20 bytes in
// the SHA-1 one. The full DigestInfos are thus 19 + 32 = 51 and 15 + 20 = 35 bytes.
const char *const sha256_prefix = "3031300D060960864801650304020105000420";
const char *const sha1_prefix = "3021300906052B0E03021A05000414";

TEST_F(masktech, AtrTableClaimsBothRowsAndNothingElse)
{
    EXPECT_EQ(card.type, SC_CARD_TYPE_MASKTECH_GENERIC);
    EXPECT_STREQ(card.driver->name, "MaskTech Smart Card");
    EXPECT_STREQ(card.driver->short_name, "MaskTech");
    EXPECT_NE(card.caps & SC_CARD_CAP_APDU_EXT, 0u);
    // Three RSA sizes are registered in rising order: 1024, 2048 and 3072 bits, all with the same
    // flags.
    ASSERT_EQ(card.algorithm_count, 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(card.algorithms[i].key_length, 1024u * (i + 1));
        EXPECT_EQ(card.algorithms[i].flags, 0x12u);
    }
    struct row {
        const char *atr;
        int match;
    };
    // The last two rows are near misses of atr_one, one with a different final byte and one with
    // that byte cut off, so a match needs the whole ATR.
    for (row r : {row{atr_one, 1}, row{atr_two, 1}, row{"3B:89:80:01:4D:54:43:4F:53:70:02:02:05:3C", 0},
                  row{"3B:89:80:01:4D:54:43:4F:53:70:02:02:05", 0}}) {
        SCOPED_TRACE(r.atr);
        set_atr(r.atr);
        // Cleared for each row, so that a type left by an earlier match can't pass for one set by
        // this call.
        card.type = 0;
        EXPECT_EQ(card.ops->match_card(&card), r.match);
        EXPECT_EQ(card.type, r.match ? SC_CARD_TYPE_MASKTECH_GENERIC : 0);
    }
    // Repeated calls hand out the same record.
    EXPECT_EQ(sc_get_masktech_driver(), card.driver);
}

// Key 0x88 takes a bare SHA-256 hash, so the driver strips the 19-byte header and sends 32 of the
// 51 bytes. Other input is refused for that key, while key 0x81 gets its DigestInfo unchanged.
TEST_F(masktech, KeyEightyEightSignsTheBareHash)
{
    bytes msg = pin("document to sign"), sig;
    ASSERT_EQ(set_key({0x88}), SC_SUCCESS);
    ASSERT_EQ(sign(digest_info(EVP_sha256(), sha256_prefix, msg), sig), 256);
    EXPECT_EQ(icc->received.back().data.size(), 32u);
    EXPECT_TRUE(verifies(EVP_sha256(), msg, sig));

    // The count is taken before the refused call, to show that the SHA-1 input is turned down
    // without any command to the card.
    size_t sent = icc->wire.size();
    EXPECT_EQ(sign(digest_info(EVP_sha1(), sha1_prefix, msg), sig), SC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(icc->wire.size(), sent);
    EXPECT_TRUE(logged("It is not a SHA256 with digestinfo"));

    ASSERT_EQ(set_key({0x81}), SC_SUCCESS);
    bytes sha1_info = digest_info(EVP_sha1(), sha1_prefix, msg);
    ASSERT_EQ(sign(sha1_info, sig), 256);
    EXPECT_EQ(icc->received.back().data, sha1_info);
    EXPECT_TRUE(verifies(EVP_sha1(), msg, sig));
}

TEST_F(masktech, SecurityEnvironmentKeepsTheKeyUnlessOneIsNamed)
{
    bytes msg = pin("x"), sig;
    ASSERT_EQ(set_key({0x88}), SC_SUCCESS);
    ASSERT_EQ(set_key({0x81}, 0), SC_SUCCESS); // no key reference: 0x88 stays
    // A SHA-1 DigestInfo tells the two keys apart: 0x81 would sign it, 0x88 refuses it. The
    // refusal proves that 0x88 is still selected.
    EXPECT_EQ(sign(digest_info(EVP_sha1(), sha1_prefix, msg), sig), SC_ERR_NOT_SUPPORTED);
    // A reference of two bytes is refused, and the next signature shows that the earlier selection
    // survives the failed call.
    EXPECT_EQ(set_key({0x81, 0x01}), SC_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(logged("Invalid key reference supplied."));
    EXPECT_EQ(sign(digest_info(EVP_sha1(), sha1_prefix, msg), sig), SC_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(logged("masktech_set_security_env(), keyRef = 0x81, algo = 0x0"));

    // Without its private data the driver has to report an internal error rather than use the null
    // pointer. The data is put back afterwards so that TearDown unbinds a complete card.
    void *data = card.drv_data;
    card.drv_data = nullptr;
    EXPECT_EQ(set_key({0x81}), SC_ERR_INTERNAL);
    EXPECT_EQ(sign(msg, sig), SC_ERR_INTERNAL);
    card.drv_data = data;
}

TEST_F(masktech, DecipherSendsTheCryptogramExtended)
{
    bytes secret = sim::random_bytes(32), crypt(256);
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(card_key(), nullptr);
    size_t n = crypt.size();
    ASSERT_EQ(EVP_PKEY_encrypt_init(c), 1);
    ASSERT_EQ(EVP_PKEY_encrypt(c, crypt.data(), &n, secret.data(), secret.size()), 1);
    EVP_PKEY_CTX_free(c);

    u8 out[300];
    ASSERT_EQ(card.ops->decipher(&card, crypt.data(), crypt.size(), out, sizeof out), 32);
    EXPECT_EQ(span_bytes(out, 32), secret);
    // Header 00 2A 80 86, then 00 01 00 as the extended length 256, the cryptogram, and 00 00 as
    // the extended Le: 7 + 256 + 2 = 265 bytes.
    EXPECT_EQ(icc->wire.back(), sim::cat({from_hex("002A8086000100"), crypt, from_hex("0000")}));

    // A 256-byte answer into a room of 100.
    icc->decipher_raw = true;
    bytes plain = sim::random_bytes(256);
    // Raw RSA needs a number below the modulus, and a leading zero byte makes sure of that for
    // random data.
    plain[0] = 0;
    c = EVP_PKEY_CTX_new(card_key(), nullptr);
    n = crypt.size();
    ASSERT_EQ(EVP_PKEY_encrypt_init(c), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(c, RSA_NO_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_encrypt(c, crypt.data(), &n, plain.data(), plain.size()), 1);
    EVP_PKEY_CTX_free(c);
    // The driver cuts the answer to the caller's room and returns the number of bytes it stored,
    // here 100 of 256, instead of failing.
    ASSERT_EQ(card.ops->decipher(&card, crypt.data(), crypt.size(), out, 100), 100);
    EXPECT_EQ(span_bytes(out, 100), sim::slice(plain, 0, 100));

    icc->force_sw = 0x6A80;
    EXPECT_EQ(card.ops->decipher(&card, crypt.data(), crypt.size(), out, sizeof out),
              sc_check_sw(&card, 0x6A, 0x80));
    icc->fail_transport = 1;
    EXPECT_EQ(card.ops->decipher(&card, crypt.data(), crypt.size(), out, sizeof out),
              SC_ERR_CARD_COMMAND_FAILED);
    EXPECT_TRUE(logged("APDU transmit failed"));
}

TEST_F(masktech, SerialNumberAsksTheCardEachTime)
{
    struct row {
        size_t len;
        uint16_t sw;
        int result;
    };
    // 32 bytes is the longest serial accepted and 33 is refused. The last row has a serial of
    // fitting length but a failing status word, which ends in the same error.
    for (row r : {row{32, 0x9000, SC_SUCCESS}, row{8, 0x9000, SC_SUCCESS}, row{33, 0x9000, SC_ERR_INTERNAL},
                  row{8, 0x6A82, SC_ERR_INTERNAL}}) {
        SCOPED_TRACE(r.len);
        sc_serial_number_t before = card.serialnr, got{};
        // A new serial for each row means that an answer from the stored copy would be noticed.
        icc->serial = sim::random_bytes(r.len);
        if (r.sw != 0x9000) icc->force_sw = r.sw;
        // A class byte left over from earlier work must not leak into this command, which goes out
        // with 80, and the driver leaves card.cla at 00 on success and failure alike.
        card.cla = 0x0C;
        EXPECT_EQ(sc_card_ctl(&card, SC_CARDCTL_GET_SERIALNR, &got), r.result);
        EXPECT_EQ(card.cla, 0x00);
        EXPECT_EQ(to_hex(icc->wire.back()), "8008000000");
        if (r.result == SC_SUCCESS) {
            EXPECT_EQ(span_bytes(got.value, got.len), icc->serial);
            EXPECT_EQ(span_bytes(card.serialnr.value, card.serialnr.len), icc->serial);
        } else {
            EXPECT_EQ(span_bytes(card.serialnr.value, card.serialnr.len),
                      span_bytes(before.value, before.len));
        }
    }
    EXPECT_EQ(sc_card_ctl(&card, SC_CARDCTL_GET_SERIALNR, nullptr), SC_ERR_INVALID_ARGUMENTS);
    // The pointer is null here too, but an unknown control code is reported as unsupported, not as
    // a bad argument.
    EXPECT_EQ(sc_card_ctl(&card, 6, nullptr), SC_ERR_NOT_SUPPORTED);
}

// The driver turns each change or unblock into two commands: VERIFY with the old code, then the
// change or reset carrying only the new one.
TEST_F(masktech, ChangeAndUnblockVerifyFirst)
{
    icc->pins[0x81] = {pin("1234")};
    icc->pins[0x83] = {pin("87654321")};
    icc->pins[0x91] = {pin("0000"), 0};
    icc->unblock_needs = 0x83;
    bytes cur = pin("1234"), next = pin("5678"), puk = pin("87654321"), fresh = pin("4321");

    sc_pin_cmd_data change{};
    change.cmd = SC_PIN_CMD_CHANGE;
    change.pin_reference = 0x81;
    change.pin1 = {cur.data(), cur.size(), 0, 0, 0, 0, 0};
    change.pin2 = {next.data(), next.size(), 0, 0, 0, 0, 0};
    ASSERT_EQ(sc_pin_cmd(&card, &change, nullptr), SC_SUCCESS);
    ASSERT_GE(icc->wire.size(), 2u);
    EXPECT_EQ(to_hex(icc->wire[icc->wire.size() - 2]), "0020008104" + to_hex(cur));
    EXPECT_EQ(to_hex(icc->wire.back()), "0024018104" + to_hex(next));
    EXPECT_EQ(icc->pins[0x81].value, next);

    sc_pin_cmd_data unblock{};
    unblock.cmd = SC_PIN_CMD_UNBLOCK;
    // The driver uses its own references for unblocking: it verifies 0x83 and resets 0x91, so the
    // PIN at 0x81 keeps its value.
    unblock.pin_reference = 0x81; // not the one the card resets
    unblock.pin1 = {puk.data(), puk.size(), 0, 0, 0, 0, 0};
    unblock.pin2 = {fresh.data(), fresh.size(), 0, 0, 0, 0, 0};
    ASSERT_EQ(sc_pin_cmd(&card, &unblock, nullptr), SC_SUCCESS);
    EXPECT_EQ(to_hex(icc->wire[icc->wire.size() - 2]), "0020008308" + to_hex(puk));
    EXPECT_EQ(to_hex(icc->wire.back()), "002C029104" + to_hex(fresh));
    EXPECT_EQ(icc->pins[0x91].value, fresh);
    EXPECT_EQ(icc->pins[0x81].value, next);

    // A wrong unblocking code: the reset is never sent.
    bytes wrong = pin("11111111");
    unblock.pin1 = {wrong.data(), wrong.size(), 0, 0, 0, 0, 0};
    size_t sent = icc->wire.size();
    // Starts at a value no card would report, so the 2 checked below must come from the call.
    int tries = -1;
    EXPECT_EQ(sc_pin_cmd(&card, &unblock, &tries), SC_ERR_PIN_INCORRECT);
    EXPECT_EQ(icc->wire.size(), sent + 1);
    EXPECT_EQ(tries, 2);
    EXPECT_TRUE(logged("APDU transmit failed - verify unblock PIN"));

    // Verification passes straight to the base driver.
    sc_pin_cmd_data verify{};
    verify.cmd = SC_PIN_CMD_VERIFY;
    verify.pin_reference = 0x81;
    verify.pin1 = {next.data(), next.size(), 0, 0, 0, 0, 0};
    EXPECT_EQ(sc_pin_cmd(&card, &verify, nullptr), SC_SUCCESS);
    EXPECT_EQ(to_hex(icc->wire.back()), "0020008104" + to_hex(next));
    for (const bytes &secret : {cur, next, puk, fresh})
        expect_not_logged(secret);
}

} // namespace
