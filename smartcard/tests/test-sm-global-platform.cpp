// sm-global-platform driven as the framework drives it, against a simulated SCP01 card that
// computes its cryptograms and checks every C-MAC (and decrypts level-3 data) with EVP.
#include <memory>

#include "harness.h"
#include "sm-global-platform.h"

namespace
{

using namespace harness;

// Used as a list's alloc callback: it leaves the out pointer unset and reports a code that
// SmallEntryPoints expects sm_gp_initialize to hand back unchanged.
int failing_alloc(remote_apdu_list *, remote_apdu **)
{
    return SC_ERR_OUT_OF_MEMORY;
}
// Returns a code other than SC_ERR_SM_AUTH_FAILED, so a test can tell the callback's own error
// from a failed cryptogram check.
int refusing_diversifier(sc_context_t *, sm_context *, const u8 *, size_t)
{
    return SC_ERR_INVALID_DATA;
}

// The random keys go as hex into the configuration section named in sc_sm_gp_session_open and as
// bytes into the simulated card, so both sides start from the same keys. The order is open,
// initialize_update, external authentication, then secure_and_send; establish covers all but the
// last. Helpers with ASSERT must return void, and a failed ASSERT leaves the helper but not the
// test that called it.
struct gp : secure_messaging {
    bytes enc = sim::random_bytes(16), mac = sim::random_bytes(16), kek = sim::random_bytes(16);
    bytes div = from_hex("4D0011223344556677AB");
    std::unique_ptr<sim::scp01_card> icc;
    // A reference into sm, so tests read and change the very state that the functions under test
    // use.
    gp_session_state &g = sm.session.gp;

    void SetUp() override
    {
        secure_messaging::SetUp();
        sc_conf_set(ctx, "gp", "enc", to_hex(enc).c_str());
        sc_conf_set(ctx, "gp", "mac", to_hex(mac).c_str());
        sc_conf_set(ctx, "gp", "kek", to_hex(kek).c_str());
    }
    // The session is closed while ctx is still usable, before the base fixture is torn down. A
    // test may have closed it already, so closing twice must be harmless.
    void TearDown() override
    {
        sm_gp_close_session(ctx, &g);
        secure_messaging::TearDown();
    }

    // The level reaches the session through the configuration, so it has to be set before the
    // session is opened. Each call also puts in a new card, whose wire and received records start
    // afresh.
    void open(int level)
    {
        sc_conf_set(ctx, "gp", "level", std::to_string(level).c_str());
        ASSERT_EQ(sc_sm_gp_session_open(ctx, &sm, "gp"), SC_SUCCESS);
        icc = std::make_unique<sim::scp01_card>(enc, mac, kek, div);
        icc->insert(&card);
    }

    // Releasing the list first makes the new command its head, which is where the answer is read
    // from. The answer is returned as a separate value, so a test can resize it without touching
    // the list.
    bytes initialize_update()
    {
        sc_remote_apdu_list_release(&list);
        EXPECT_EQ(sm_gp_initialize(ctx, &sm, &list), SC_SUCCESS);
        EXPECT_EQ(send_all(list), 0x9000u);
        return span_bytes(list.head->apdu.resp, list.head->apdu.resplen);
    }

    // The list holds the first command and its answer when authentication appends the second,
    // hence a count of 2. Sending from index 1 keeps the first command from going out again, which
    // would start another session on the card.
    void establish(int level)
    {
        open(level);
        bytes answer = initialize_update();
        ASSERT_EQ(answer.size(), 28u);
        ASSERT_EQ(sm_gp_external_authentication(ctx, &sm, answer.data(), answer.size(), &list, nullptr), 1);
        ASSERT_EQ(list.count, 2u);
        ASSERT_EQ(send_all(list, 1), 0x9000u);
        ASSERT_EQ(icc->level, level);
    }

    // Securing rewrites cmd.apdu in place, so after the call a test can inspect the case, class
    // byte and length that were actually sent.
    unsigned int secure_and_send(command_buffer &cmd)
    {
        EXPECT_EQ(sm_gp_securize_apdu(ctx, &sm, nullptr, &cmd.apdu), SC_SUCCESS);
        u8 resp[258];
        cmd.apdu.resp = resp;
        cmd.apdu.resplen = sizeof resp;
        return send(cmd.apdu);
    }
};

TEST_F(gp, ChannelOpensAndCarriesChainedCommandsAtBothLevels)
{
    for (int level : {SM_GP_LEVEL_CMAC, SM_GP_LEVEL_CMAC_ENC}) {
        SCOPED_TRACE(level);
        // The second round starts from a closed session; establish then opens one at the new level
        // with a new card, so wire[0] and wire[1] are again the two opening commands.
        sm_gp_close_session(ctx, &g);
        establish(level);
        // Lc is 08 for the host challenge, and the final 1C is 28, the length that the card's
        // answer must have.
        EXPECT_EQ(to_hex(icc->wire[0]), "8050000008" + to_hex(icc->host_challenge) + "1C");
        // P1 carries the level: at level 3 the first five bytes are 84 82 03 00 10. Lc 10 is 16,
        // an 8-byte host cryptogram followed by an 8-byte C-MAC.
        EXPECT_EQ(to_hex(icc->wire[1]).substr(0, 10),
                  "848" + std::string("2") + "0" + std::to_string(level) + "0010");
        EXPECT_EQ(g.key_version, icc->key_version);
        EXPECT_EQ(g.key_index, icc->key_index);
        EXPECT_EQ(span_bytes(g.session_kek, 16), kek);

        // Each C-MAC chains from the one before; the card checks them in order.
        bytes first = sim::random_bytes(20), second = sim::random_bytes(5);
        command_buffer a(SC_APDU_CASE_3, 0x00, 0xD6, 0x00, 0x00, first);
        command_buffer b(SC_APDU_CASE_4, 0x00, 0xB0, 0x00, 0x10, second, 0x20);
        EXPECT_EQ(secure_and_send(a), 0x9000u);
        EXPECT_EQ(secure_and_send(b), 0x9000u);
        // Must stop the test when it fails, since size() - 2 below would wrap around for a shorter
        // vector.
        ASSERT_GE(icc->received.size(), 2u);
        EXPECT_EQ(icc->received[icc->received.size() - 2].data, first);
        EXPECT_EQ(icc->received.back().data, second);
        // Both sides must end on the same chaining value, or the next command's C-MAC would be
        // refused.
        EXPECT_EQ(span_bytes(g.mac_icv, 8), icc->icv);
    }
    // icc is the card of the last round here, so the session keys searched for in the log are
    // those of level 3.
    for (const bytes &secret : {enc, mac, kek, icc->s_enc, icc->s_mac})
        expect_not_logged(secret);
}

// One byte too few and one too many. The 29-byte answer is a valid one with a zero appended, so
// nothing but an exact length check can refuse it. No key may be derived and no command appended
// in either case.
TEST_F(gp, CardAnswerMustBe28Bytes)
{
    open(SM_GP_LEVEL_CMAC);
    bytes answer = initialize_update();
    for (size_t len : {27u, 29u}) {
        bytes wrong = answer;
        wrong.resize(len, 0);
        EXPECT_EQ(sm_gp_external_authentication(ctx, &sm, wrong.data(), wrong.size(), &list, nullptr),
                  SC_ERR_INCORRECT_DATA);
        EXPECT_EQ(g.session_enc, nullptr);
    }
    EXPECT_TRUE(logged("SM GP authentication: invalid auth data length"));
    EXPECT_EQ(list.count, 1u);
}

TEST_F(gp, WrongCardCryptogramAllocatesNoApdu)
{
    open(SM_GP_LEVEL_CMAC);
    // Set before the card answers, because the cryptogram is part of that answer.
    icc->corrupt_cryptogram = true;
    bytes answer = initialize_update();
    EXPECT_EQ(sm_gp_external_authentication(ctx, &sm, answer.data(), answer.size(), &list, nullptr),
              SC_ERR_SM_AUTH_FAILED);
    // The one command is the first of the exchange; a failed check must not append the second.
    EXPECT_EQ(list.count, 1u);
    EXPECT_TRUE(logged("SM GP authentication: init session error"));
}

// The card's answer is valid here, so the callback is the sole cause of failure, and its code has
// to come through unchanged.
TEST_F(gp, DiversifierFailureIsReturned)
{
    open(SM_GP_LEVEL_CMAC);
    bytes answer = initialize_update();
    EXPECT_EQ(
        sm_gp_external_authentication(ctx, &sm, answer.data(), answer.size(), &list, refusing_diversifier),
        SC_ERR_INVALID_DATA);
    EXPECT_TRUE(logged("SM GP authentication: keyset diversification error"));
}

// The 8-byte C-MAC becomes command data. A case 2 command, which expects an answer but has no
// data, therefore turns into case 4, and a case 1 command into case 3. The class byte gains the
// secure messaging bit: 0x00 becomes 0x04.
TEST_F(gp, CommandsWithoutDataGainACmacAndACase)
{
    establish(SM_GP_LEVEL_CMAC);
    command_buffer read(SC_APDU_CASE_2, 0x00, 0xCA, 0x00, 0x66, {}, 0x20);
    EXPECT_EQ(secure_and_send(read), 0x9000u);
    EXPECT_EQ(read.apdu.cse, SC_APDU_CASE_4);
    EXPECT_EQ(read.apdu.lc, 8u);
    EXPECT_EQ(read.apdu.cla, 0x04);
    command_buffer bare(SC_APDU_CASE_1, 0x00, 0x44, 0x00, 0x00, {});
    EXPECT_EQ(secure_and_send(bare), 0x9000u);
    EXPECT_EQ(bare.apdu.cse, SC_APDU_CASE_3);
    EXPECT_EQ(bare.apdu.datalen, 8u);
    // The card counts just the two secured commands here, not those that opened the channel.
    EXPECT_EQ(icc->received.size(), 2u);
}

// With 7 bytes, 1 + 7 fills one block of 8, and the C-MAC makes 16. With 8 bytes, 9 are padded to
// 16, which makes 24. Without data nothing is encrypted and the C-MAC stands alone, 8 bytes.
TEST_F(gp, Level3EncryptsTheLcByteWithTheData)
{
    establish(SM_GP_LEVEL_CMAC_ENC);
    // 7 bytes and the Lc byte fill one block unpadded; 8 bytes need a padded second block.
    for (auto [len, sent] : {std::pair<size_t, size_t>{7, 16}, {8, 24}, {0, 8}}) {
        SCOPED_TRACE(len);
        bytes data = sim::random_bytes(len);
        command_buffer cmd(len ? SC_APDU_CASE_3 : SC_APDU_CASE_1, 0x00, 0xDA, 0x01, 0x02, data);
        EXPECT_EQ(secure_and_send(cmd), 0x9000u);
        EXPECT_EQ(cmd.apdu.datalen, sent);
        EXPECT_EQ(icc->received.back().data, data);
    }
}

TEST_F(gp, SecuredDataBeyondAShortApduIsRefused)
{
    // Lc + 8 in the C-MAC header is one byte: 248 bytes and more are always refused. At level 3
    // the encrypted data of 240 bytes and more exceeds 255: only when the command asks for an
    // extended APDU.
    struct row {
        int level;
        size_t len;
        bool ext_apdu;
        size_t secured; // 0: refused
    };
    // clang-format off
    const row rows[] = {
        {1, 247, false, 255}, {1, 248, true, 0},   {3, 239, false, 248},
        {3, 240, false, 0},   {3, 247, false, 0}, {3, 240, true, 256}, {3, 247, true, 256}, {3, 248, true, 0},
    };
    // clang-format on
    int level = -1;
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.level << " " << r.len << " " << r.ext_apdu);
        if (r.level != level) {
            sm_gp_close_session(ctx, &g);
            establish(level = r.level);
        }
        bytes icv_before = span_bytes(g.mac_icv, 8);
        bytes data = sim::random_bytes(r.len);
        command_buffer cmd(SC_APDU_CASE_3 | (r.ext_apdu ? SC_APDU_EXT : 0), 0x00, 0xD6, 0x00, 0x00, data);
        if (r.secured == 0) {
            EXPECT_EQ(sm_gp_securize_apdu(ctx, &sm, nullptr, &cmd.apdu), SC_ERR_DATA_TOO_LONG);
            EXPECT_EQ(span_bytes(cmd.apdu.data, cmd.apdu.datalen), data);
            EXPECT_EQ(span_bytes(g.mac_icv, 8), icv_before);
            continue;
        }
        ASSERT_EQ(sm_gp_securize_apdu(ctx, &sm, nullptr, &cmd.apdu), SC_SUCCESS);
        EXPECT_EQ(cmd.apdu.datalen, r.secured);
        // The framework knows the card: an extended APDU goes only to one that takes them.
        card.caps = 0;
        if (r.ext_apdu) {
            EXPECT_EQ(sc_transmit_apdu(&card, &cmd.apdu), SC_ERR_NOT_SUPPORTED);
        }
        card.caps = SC_CARD_CAP_APDU_EXT;
        EXPECT_EQ(send(cmd.apdu), 0x9000u);
        EXPECT_EQ(icc->received.back().data, data);
    }
}

TEST_F(gp, ExtendedCommandReadsNothingPastTheFrameworksRecord)
{
    establish(SM_GP_LEVEL_CMAC_ENC);
    guarded_sm_context guarded(sm);
    ASSERT_NE(guarded.sm, nullptr);
    bytes data = sim::random_bytes(240);
    command_buffer cmd(SC_APDU_CASE_3 | SC_APDU_EXT, 0x00, 0xD6, 0x00, 0x00, data);
    ASSERT_EQ(sm_gp_securize_apdu(ctx, guarded.sm, nullptr, &cmd.apdu), SC_SUCCESS);
    EXPECT_EQ(cmd.apdu.datalen, 256u);
    card.caps = SC_CARD_CAP_APDU_EXT;
    EXPECT_EQ(send(cmd.apdu), 0x9000u);
    EXPECT_EQ(icc->received.back().data, data);
}

// The 16 bytes need 24 at level 1 (16 + 8) and 32 at level 3 (1 + 16 padded to 24, then 8), so 23
// and 31 are one short.
TEST_F(gp, NothingIsWrittenPastTheDataRoom)
{
    for (int level : {SM_GP_LEVEL_CMAC, SM_GP_LEVEL_CMAC_ENC}) {
        SCOPED_TRACE(level);
        sm_gp_close_session(ctx, &g);
        establish(level);
        bytes data = sim::random_bytes(16), icv_before = span_bytes(g.mac_icv, 8);
        command_buffer cmd(SC_APDU_CASE_3, 0x00, 0xD6, 0x00, 0x00, data);
        // The fill pattern makes any write behind the 16 data bytes visible, even one made before
        // the refusal.
        memset(cmd.data + 16, 0xA5, sizeof cmd.data - 16);
        cmd.apdu.data_room = level == 1 ? 23 : 31; // one byte short
        EXPECT_EQ(sm_gp_securize_apdu(ctx, &sm, nullptr, &cmd.apdu), SC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(span_bytes(cmd.data, 16), data);
        EXPECT_EQ(span_bytes(cmd.data + 16, 40), bytes(40, 0xA5));
        EXPECT_EQ(span_bytes(g.mac_icv, 8), icv_before);
        // The exact room must be enough, and the refused command must still be usable as it
        // stands.
        cmd.apdu.data_room++;
        EXPECT_EQ(sm_gp_securize_apdu(ctx, &sm, nullptr, &cmd.apdu), SC_SUCCESS);
    }
}

// A class byte that already has the 0x04 bit, as 0x84 does, is taken as secured and passed
// through. Level 0 passes the command through as well, so the same cmd can be reused to show that
// level 2 is refused.
TEST_F(gp, LevelsAndMarkedCommands)
{
    establish(SM_GP_LEVEL_CMAC);
    bytes data = sim::random_bytes(4);
    command_buffer marked(SC_APDU_CASE_3, 0x84, 0xD6, 0x00, 0x00, data);
    EXPECT_EQ(sm_gp_securize_apdu(ctx, &sm, nullptr, &marked.apdu), SC_SUCCESS);
    EXPECT_EQ(span_bytes(marked.apdu.data, marked.apdu.datalen), data);
    EXPECT_EQ(marked.apdu.cse, SC_APDU_CASE_3);

    command_buffer cmd(SC_APDU_CASE_3, 0x00, 0xD6, 0x00, 0x00, data);
    g.level = 0;
    EXPECT_EQ(sm_gp_securize_apdu(ctx, &sm, nullptr, &cmd.apdu), SC_SUCCESS);
    EXPECT_EQ(cmd.apdu.datalen, 4u);
    g.level = 2;
    EXPECT_EQ(sm_gp_securize_apdu(ctx, &sm, nullptr, &cmd.apdu), SC_ERR_SM_LEVEL_NOT_SUPPORTED);
    EXPECT_TRUE(logged("SM GP securize APDU: invalid SM level"));
}

// An opened session has no session keys until authentication. Both levels must refuse, and the
// command must keep its 4 bytes so that it does not look secured.
TEST_F(gp, SecuringBeforeAuthenticationFails)
{
    open(SM_GP_LEVEL_CMAC_ENC);
    command_buffer cmd(SC_APDU_CASE_3, 0x00, 0xD6, 0x00, 0x00, sim::random_bytes(4));
    EXPECT_EQ(sm_gp_securize_apdu(ctx, &sm, nullptr, &cmd.apdu), SC_ERR_SM_NO_SESSION_KEY);
    EXPECT_TRUE(logged("SM GP securize APDU: no ENC session key found"));
    g.level = SM_GP_LEVEL_CMAC;
    EXPECT_EQ(sm_gp_securize_apdu(ctx, &sm, nullptr, &cmd.apdu), SC_ERR_SM_NO_SESSION_KEY);
    EXPECT_EQ(cmd.apdu.datalen, 4u);
}

TEST_F(gp, AuthenticatingAgainReplacesTheSessionKeys)
{
    // The keys of the first session are released (a leak fails the sanitizer build).
    establish(SM_GP_LEVEL_CMAC);
    bytes answer = initialize_update();
    memset(g.mac_icv, 0, 8); // a new session chains from zero; the framework sets it
    ASSERT_EQ(sm_gp_external_authentication(ctx, &sm, answer.data(), answer.size(), &list, nullptr), 1);
    ASSERT_EQ(send_all(list, 1), 0x9000u);
    // The card derived new keys for the second exchange; equality shows that the session no longer
    // holds the first ones.
    EXPECT_EQ(span_bytes(g.session_mac, 16), icc->s_mac);
    command_buffer cmd(SC_APDU_CASE_3, 0x00, 0xD6, 0x00, 0x00, sim::random_bytes(9));
    EXPECT_EQ(secure_and_send(cmd), 0x9000u);
    sm_gp_close_session(ctx, &g);
    EXPECT_EQ(g.session_enc, nullptr);
    EXPECT_EQ(g.session_mac, nullptr);
    EXPECT_EQ(g.session_kek, nullptr);
}

// The challenges are whatever the state holds, since no exchange took place; the expected value is
// built from the same bytes. The input is 8 + 8 + 8 bytes, the last block being the padding, with
// a zero initial value. An output size of 7 cannot hold the 8-byte result.
TEST_F(gp, SmallEntryPoints)
{
    open(SM_GP_LEVEL_CMAC);
    EXPECT_EQ(sm_gp_initialize(ctx, &sm, nullptr), SC_ERR_INVALID_ARGUMENTS);
    remote_apdu_list failing{};
    failing.alloc = failing_alloc;
    EXPECT_EQ(sm_gp_initialize(ctx, &sm, &failing), SC_ERR_OUT_OF_MEMORY);
    u8 out[8];
    EXPECT_EQ(sm_gp_get_cryptogram(enc.data(), g.host_challenge, g.card_challenge, out, 7),
              SC_ERR_INVALID_ARGUMENTS);
    ASSERT_EQ(sm_gp_get_cryptogram(enc.data(), g.host_challenge, g.card_challenge, out, 8), SC_SUCCESS);
    bytes block = sim::cat(
        {span_bytes(g.host_challenge, 8), span_bytes(g.card_challenge, 8), from_hex("8000000000000000")});
    EXPECT_EQ(span_bytes(out, 8), sim::cbc_mac(enc, bytes(8, 0), block));
    EXPECT_EQ(sm_gp_decode_card_answer(ctx, nullptr, nullptr, 0), SC_ERR_NOT_SUPPORTED);
}

} // namespace
