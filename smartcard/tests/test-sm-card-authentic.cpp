// sm-card-authentic over the GlobalPlatform channel, against a simulated AuthentIC card that
// diversifies its own keys from the master key with EVP.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "harness.h"
#include "sm-card-authentic.h"
#include "sm-global-platform.h"

namespace
{

using namespace harness;

// Fixture in which host and card reach the same keys separately: the host from the configured
// master key and the card's answer, the simulated card from the master key given to open().
struct authentic : secure_messaging {
    bytes kmc = sim::random_bytes(16);
    bytes div = from_hex("A0A1A2A3A4A5112233449F"); // bytes 6 to 9: 11 22 33 44
    std::unique_ptr<sim::scp01_card> icc;
    gp_session_state &g = sm.session.gp;

    void SetUp() override
    {
        secure_messaging::SetUp();
        // Drops the trailing 9F and leaves ten bytes, of which the last four, 11 22 33 44, enter
        // the key derivation.
        div.resize(10);
    }
    void TearDown() override
    {
        // The session is closed before the base class tears down, because closing it still needs
        // ctx and the session inside sm.
        sm_gp_close_session(ctx, &g);
        secure_messaging::TearDown();
    }

    // The card knows its keys as diversified from `master`.
    bytes open(const bytes &master, unsigned int cmd)
    {
        // Indexes 1, 2 and 3 give the encryption, MAC and key-encryption keys in the order the
        // card takes them. DerivationBlocksCarryBytesSixToNine checks the same numbering on the
        // host side.
        icc = std::make_unique<sim::scp01_card>(sim::scp01_card::diversify(master, div, 1),
                                                sim::scp01_card::diversify(master, div, 2),
                                                sim::scp01_card::diversify(master, div, 3), div);
        icc->insert(&card);
        EXPECT_EQ(sc_sm_gp_session_open(ctx, &sm, SM_AUTHENTIC_CONF_BLOCK), SC_SUCCESS);
        sm.cmd = cmd;
        EXPECT_EQ(sm_gp_initialize(ctx, &sm, &list), SC_SUCCESS);
        EXPECT_EQ(send_all(list), 0x9000u);
        // The answer to the first APDU is what the host needs to diversify its keys, so tests hand
        // it on to sm_authentic_get_apdus.
        return span_bytes(list.head->apdu.resp, list.head->apdu.resplen);
    }

    // Runs the whole channel: authentication first, then one wrapped command. The ASSERT macros
    // return from this helper only, so a caller's later checks still run after a failure here.
    void authenticate_and_use(const bytes &master)
    {
        bytes answer = open(master, SM_CMD_EXTERNAL_AUTH);
        ASSERT_EQ(sm_authentic_get_apdus(ctx, &sm, answer.data(), answer.size(), &list), 1);
        ASSERT_EQ(send_all(list, 1), 0x9000u);

        bytes data = sim::random_bytes(12);
        command_buffer cmd(SC_APDU_CASE_3, 0x00, 0xDB, 0x3F, 0xFF, data);
        sm.cmd = SM_CMD_APDU_WRAP;
        // Wrapping changes the APDU in place through sm.cmd_data, which is why the same cmd.apdu
        // is sent next. The card must recover the original 12 bytes from it.
        sm.cmd_data = &cmd.apdu;
        ASSERT_EQ(sm_authentic_get_apdus(ctx, &sm, nullptr, 0, &list), SC_SUCCESS);
        EXPECT_EQ(send(cmd.apdu), 0x9000u);
        ASSERT_EQ(icc->received.size(), 1u);
        EXPECT_EQ(icc->received[0].data, data);
    }
};

TEST_F(authentic, SessionMasterKeyDiversifiesTheChannelKeys)
{
    // The master key has to be configured before open(), which starts the session from this
    // configuration block.
    sc_conf_set(ctx, SM_AUTHENTIC_CONF_BLOCK, "kmc", to_hex(kmc).c_str());
    authenticate_and_use(kmc);
    // The card's copies serve as the search values: after a successful authentication they equal
    // the host's keys, so this covers the master, static and session keys alike.
    for (const bytes &secret :
         {kmc, icc->static_enc, icc->static_mac, icc->static_kek, icc->s_enc, icc->s_mac})
        expect_not_logged(secret);
}

TEST_F(authentic, DefaultMasterKeyComesFromTheOperatorsFile)
{
    char path[] = "/tmp/cardfw-conf-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The stream is a temporary that is destroyed at the end of this statement. That flushes and
    // closes the file before it is loaded below.
    std::ofstream(path) << "# operator keys\n[" SM_AUTHENTIC_CONF_BLOCK "]\n" SM_AUTHENTIC_CONF_DEFAULT_KMC
                           " = "
                        << to_hex(kmc) << "\n";
    ASSERT_EQ(chmod(path, 0600), 0);
    ASSERT_EQ(sc_conf_load_file(ctx, path), SC_SUCCESS);
    // The settings are already in ctx, so the file can go before the key is used.
    unlink(path);
    authenticate_and_use(kmc);
    expect_not_logged(kmc);
}

TEST_F(authentic, NoMasterKeyAnywhereFailsClearly)
{
    // The first exchange needs no master key and succeeds. The missing key shows only when the
    // host must authenticate, and then the static keys stay zero and no second APDU joins the
    // list.
    bytes answer = open(kmc, SM_CMD_EXTERNAL_AUTH);
    EXPECT_EQ(sm_authentic_get_apdus(ctx, &sm, answer.data(), answer.size(), &list), SC_ERR_INVALID_DATA);
    EXPECT_TRUE(logged("no default KMC configured"));
    EXPECT_TRUE(logged("SM get APDUs: cannot authenticate card"));
    EXPECT_EQ(span_bytes(g.static_enc, 16), bytes(16, 0));
    EXPECT_EQ(list.count, 1u);
}

TEST_F(authentic, MasterKeyOfOtherLengthIsInvalid)
{
    // A master key is either 16 bytes, to be diversified, or 48 bytes, to be split. 32 bytes fit
    // neither and leave all three static keys zero.
    sc_conf_set(ctx, SM_AUTHENTIC_CONF_BLOCK, "kmc", to_hex(sim::random_bytes(32)).c_str());
    bytes answer = open(kmc, SM_CMD_EXTERNAL_AUTH);
    EXPECT_EQ(sm_oberthur_diversify_keyset(ctx, &sm, answer.data(), answer.size()), SC_ERR_INVALID_DATA);
    EXPECT_TRUE(logged("GP init session: invalid KMC data"));
    for (const u8 *key : {g.static_enc, g.static_mac, g.static_kek})
        EXPECT_EQ(span_bytes(key, 16), bytes(16, 0));
}

TEST_F(authentic, KeysetOf48BytesIsSplitAsItIs)
{
    bytes keyset = sim::random_bytes(48);
    sc_conf_set(ctx, SM_AUTHENTIC_CONF_BLOCK, "kmc", to_hex(keyset).c_str());
    ASSERT_EQ(sc_sm_gp_session_open(ctx, &sm, SM_AUTHENTIC_CONF_BLOCK), SC_SUCCESS);
    // No card answer is passed, since a full keyset needs no diversification: bytes 0 to 15 become
    // the encryption key, 16 to 31 the MAC key and 32 to 47 the key-encryption key.
    EXPECT_EQ(sm_oberthur_diversify_keyset(ctx, &sm, nullptr, 0), SC_SUCCESS);
    EXPECT_EQ(span_bytes(g.static_enc, 16), sim::slice(keyset, 0, 16));
    EXPECT_EQ(span_bytes(g.static_mac, 16), sim::slice(keyset, 16, 16));
    EXPECT_EQ(span_bytes(g.static_kek, 16), sim::slice(keyset, 32, 16));
}

TEST_F(authentic, DerivationBlocksCarryBytesSixToNine)
{
    sc_conf_set(ctx, SM_AUTHENTIC_CONF_BLOCK, "kmc", to_hex(kmc).c_str());
    ASSERT_EQ(sc_sm_gp_session_open(ctx, &sm, SM_AUTHENTIC_CONF_BLOCK), SC_SUCCESS);
    ASSERT_EQ(sm_oberthur_diversify_keyset(ctx, &sm, div.data(), div.size()), SC_SUCCESS);
    // Each key is a 16-byte block encrypted under the master key. Both halves hold two zero bytes,
    // 11 22 33 44, then F0 or 0F and the key number, so only bytes 7 and 15 differ between the
    // three.
    EXPECT_EQ(span_bytes(g.static_enc, 16),
              sim::ecb_encrypt(kmc, from_hex("0000112233 44F00100 00112233440F01")));
    EXPECT_EQ(span_bytes(g.static_mac, 16),
              sim::ecb_encrypt(kmc, from_hex("0000112233 44F00200 00112233440F02")));
    EXPECT_EQ(span_bytes(g.static_kek, 16),
              sim::ecb_encrypt(kmc, from_hex("0000112233 44F00300 00112233440F03")));
}

TEST_F(authentic, CommandCodes)
{
    sc_conf_set(ctx, SM_AUTHENTIC_CONF_BLOCK, "kmc", to_hex(kmc).c_str());
    bytes answer = open(kmc, SM_CMD_EXTERNAL_AUTH);
    // Without a card answer there is nothing to authenticate yet: the call returns 0 and the list
    // keeps its single entry.
    EXPECT_EQ(sm_authentic_get_apdus(ctx, &sm, nullptr, 0, &list), 0);
    EXPECT_EQ(list.count, 1u);

    sm.cmd = 0x20;
    // The authentication APDU is added before the command code is judged, so an error return does
    // not mean an unchanged list.
    EXPECT_EQ(sm_authentic_get_apdus(ctx, &sm, answer.data(), answer.size(), &list), SC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(list.count, 2u); // the EXTERNAL AUTHENTICATE was still produced
    EXPECT_TRUE(logged("unsupported SM command"));

    sm.cmd = SM_CMD_APDU_WRAP;
    sm.cmd_data = nullptr;
    EXPECT_EQ(sm_authentic_get_apdus(ctx, &sm, nullptr, 0, &list), SC_ERR_INVALID_ARGUMENTS);
    EXPECT_EQ(sm_authentic_get_apdus(ctx, nullptr, nullptr, 0, &list), SC_ERR_INVALID_ARGUMENTS);
}

} // namespace
