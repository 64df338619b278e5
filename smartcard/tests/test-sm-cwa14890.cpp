// sm-cwa14890 driven as the framework drives it, against a simulated IAS/ECC card that
// checks every authentication block and secured command with its own EVP cryptography.
#include <memory>

#include "harness.h"
#include "sm-cwa14890.h"

namespace
{

using namespace harness;

// Reads the bytes as a big-endian number. Eight bytes fill the result exactly; in longer input the
// leading bytes would be shifted out.
uint64_t as_number(const bytes &b)
{
    uint64_t v = 0;
    for (u8 x : b)
        v = v << 8 | x;
    return v;
}

// Allocator that fails without touching its output pointer, used to see which error
// sm_cwa_initialize passes on.
int failing_alloc(remote_apdu_list *, remote_apdu **)
{
    return SC_ERR_OUT_OF_MEMORY;
}

// Fixture where host and card hold the same enc and mac keys: the card through its constructor,
// the host through the configuration. After authentication each side derives its own session keys
// and counter, which the tests compare.
struct cwa : secure_messaging {
    bytes enc = sim::random_bytes(16), mac = sim::random_bytes(16);
    bytes sn_ifd = from_hex("A1A2A3A4A5A6A7A8");
    bytes serial = from_hex("00112233445566778899");
    std::unique_ptr<sim::cwa_card> icc;
    cwa_session_state &s = sm.session.cwa;

    void SetUp() override
    {
        secure_messaging::SetUp();
        // Keys and terminal serial go in as hex text and must be set before open(), which builds
        // the session from this block.
        sc_conf_set(ctx, "iasecc", "enc", to_hex(enc).c_str());
        sc_conf_set(ctx, "iasecc", "mac", to_hex(mac).c_str());
        sc_conf_set(ctx, "iasecc", "sn_ifd", to_hex(sn_ifd).c_str());
    }

    // Session block from the configuration, then the card's challenge, as the framework does.
    void open(int mechanism, unsigned int cmd = 0)
    {
        // A new card is made on each call, with its own counter and an empty list of received
        // commands, so a test may open several sessions in turn.
        icc = std::make_unique<sim::cwa_card>(enc, mac, serial, mechanism);
        icc->insert(&card);
        ASSERT_EQ(sc_sm_cwa_session_open(ctx, &sm, "iasecc"), SC_SUCCESS);
        sm.cmd = cmd;
        sm.serialnr.len = serial.size();
        memcpy(sm.serialnr.value, serial.data(), serial.size());
        sc_apdu_t get_challenge;
        u8 challenge[8];
        sc_format_apdu(&card, &get_challenge, SC_APDU_CASE_2, 0x84, 0, 0);
        get_challenge.le = 8;
        get_challenge.resp = challenge;
        get_challenge.resplen = sizeof challenge;
        ASSERT_EQ(send(get_challenge), 0x9000u);
        memcpy(s.card_challenge, challenge, 8);
    }

    // Authentication APDU out, the card's answer stored as the framework stores it.
    unsigned int exchange_authentication()
    {
        EXPECT_EQ(sm_cwa_initialize(ctx, &sm, &list), SC_SUCCESS);
        EXPECT_EQ(list.count, 1u);
        unsigned int sw = send_all(list);
        const sc_apdu_t &answer = list.head->apdu;
        // The length is stored as the card reported it and only the copy is capped at the buffer.
        // The decoder can thus still notice an answer of the wrong size.
        s.mdata_len = answer.resplen;
        memcpy(s.mdata, answer.resp, answer.resplen < sizeof s.mdata ? answer.resplen : sizeof s.mdata);
        return sw;
    }

    // The order matters: decoding checks the card's answer and fills icc_k, which the session keys
    // need. The mechanism must be the one the card was created with, or the two sides derive
    // different keys.
    void establish(int mechanism)
    {
        open(mechanism);
        ASSERT_EQ(exchange_authentication(), 0x9000u);
        ASSERT_EQ(sm_cwa_decode_authentication_data(ctx, &s.cwa_keyset, &s), SC_SUCCESS);
        ASSERT_EQ(sm_cwa_init_session_keys(ctx, &s, static_cast<u8>(mechanism)), SC_SUCCESS);
    }

    // Builds a plain command in an entry that the list owns. A nonzero le makes it case 4 even
    // when data is empty, so a caller that sends no data has to correct the case itself.
    remote_apdu *command(u8 ins, const bytes &data, size_t le)
    {
        remote_apdu *r = nullptr;
        EXPECT_EQ(list.alloc(&list, &r), SC_SUCCESS);
        r->apdu.cse = le ? SC_APDU_CASE_4 : SC_APDU_CASE_3;
        r->apdu.cla = 0x00, r->apdu.ins = ins, r->apdu.p1 = 0x04, r->apdu.p2 = 0x0C;
        if (!data.empty()) memcpy(r->sbuf, data.data(), data.size());
        r->apdu.datalen = r->apdu.lc = data.size();
        r->apdu.le = le;
        return r;
    }

    // resplen holds the answer's length after a send, so it is set back to the full buffer each
    // time. This lets a test send the same command twice.
    unsigned int send_one(remote_apdu *r)
    {
        r->apdu.resp = r->rbuf;
        r->apdu.resplen = sizeof r->rbuf;
        return send(r->apdu);
    }
};

TEST_F(cwa, MutualAuthenticationAgreesWithTheCardOnBothMechanisms)
{
    for (int mechanism : {SM_CWA_MECH_SHA1, SM_CWA_MECH_SHA256}) {
        SCOPED_TRACE(mechanism);
        // The list still holds the first round's commands, and exchange_authentication expects
        // exactly one entry.
        sc_remote_apdu_list_release(&list);
        establish(mechanism);
        // 48 hex is 72 data bytes: the 64-byte block, encrypted, and an 8-byte MAC. The size below
        // adds four header bytes, one length byte and one Le byte.
        EXPECT_EQ(to_hex(icc->wire.back()).substr(0, 10), "0082000048");
        EXPECT_EQ(icc->wire.back().size(), 4u + 1 + 72 + 1);
        EXPECT_EQ(span_bytes(s.icc_k, 32), icc->icc_k);
        EXPECT_EQ(span_bytes(s.session_enc, 16), icc->sk_enc);
        EXPECT_EQ(span_bytes(s.session_mac, 16), icc->sk_mac);
        EXPECT_EQ(span_bytes(s.ssc, 8), icc->ssc);

        // Secured commands in a row, each checked and decrypted by the card with its own counter.
        bytes seven = sim::random_bytes(7), none;
        ASSERT_EQ(sm_cwa_securize_apdu(ctx, &sm, command(0xA4, seven, 0)), SC_SUCCESS);
        // The authentication APDU is still the head of the list, so the command just created is
        // the next entry.
        ASSERT_EQ(send_one(list.head->next), 0x9000u);
        remote_apdu *read = command(0xB0, none, 0x20);
        // A read carries no data, but command() marks anything with an le as case 4.
        read->apdu.cse = SC_APDU_CASE_2;
        ASSERT_EQ(sm_cwa_securize_apdu(ctx, &sm, read), SC_SUCCESS);
        ASSERT_EQ(send_one(read), 0x9000u);
        ASSERT_EQ(icc->received.size(), 2u);
        EXPECT_EQ(icc->received[0].data, seven);
        EXPECT_EQ(icc->received[0].ins, 0xA4);
        EXPECT_EQ(icc->received[1].data, none);
        EXPECT_EQ(icc->received[1].le, 0x20u);
    }
    // This runs after the loop, so the card's secrets are those of the last mechanism; enc and mac
    // served both.
    for (const bytes &secret : {enc, mac, icc->icc_k, icc->sk_enc, icc->sk_mac, span_bytes(s.ifd_k, 32)})
        expect_not_logged(secret);
}

TEST_F(cwa, ExternalAuthenticationSendsChallengeAndSerialOnly)
{
    open(SM_CWA_MECH_SHA1, SM_CMD_INITIALIZE_EXTERNAL);
    EXPECT_EQ(exchange_authentication(), 0x9000u); // the card decrypted and matched RND.ICC, SN.ICC
    // Mutual authentication sends 72 bytes, whereas here there is neither a terminal challenge nor
    // key material to carry.
    EXPECT_EQ(list.head->apdu.datalen, 24u);
    EXPECT_EQ(list.head->apdu.le, 24u);
}

TEST_F(cwa, WrappedCommandsHaveTheirDataObjectShapes)
{
    establish(SM_CWA_MECH_SHA256);
    struct row {
        u8 ins;
        size_t len;
        const char *prefix;
        // Seven bytes pad to 8 and take an indicator byte: 87 09 01 and 8 bytes make 11, and the
        // 13-byte tail makes 24. The odd instruction B1 uses tag 85 without the indicator, and its
        // 120 bytes gain a full padding block to reach 128.
        size_t wrapped;
    } rows[] = {
        {0xA4, 7, "870901", 24},
        {0xB1, 120, "858180", 3 + 128 + 13},
        {0xD6, 127, "87818101", 4 + 128 + 13},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.prefix);
        bytes data = sim::random_bytes(r.len);
        bytes ssc_before = span_bytes(s.ssc, 8);
        remote_apdu *cmd = command(r.ins, data, 0x10);
        ASSERT_EQ(sm_cwa_securize_apdu(ctx, &sm, cmd), SC_SUCCESS);
        EXPECT_EQ(cmd->apdu.cla, 0x0C);
        EXPECT_EQ(cmd->apdu.cse, SC_APDU_CASE_4);
        EXPECT_EQ(cmd->apdu.le, 0x10u);
        ASSERT_EQ(cmd->apdu.datalen, r.wrapped);
        EXPECT_EQ(cmd->apdu.lc, r.wrapped);
        bytes wrapped = span_bytes(cmd->apdu.data, cmd->apdu.datalen);
        // rfind with position 0 matches only at the start, so this tests for a prefix.
        EXPECT_EQ(to_hex(wrapped).rfind(r.prefix, 0), 0u);
        // The tail is 97 01 10 for the expected length of 10 hex, then 8E 08 and the 8 MAC bytes,
        // which makes 13.
        EXPECT_EQ(to_hex(sim::slice(wrapped, r.wrapped - 13, 5)), "9701108E08");
        ASSERT_EQ(send_one(cmd), 0x9000u);
        EXPECT_EQ(icc->received.back().data, data);
        // One step for the command, one for its answer, in step with the card.
        EXPECT_EQ(as_number(span_bytes(s.ssc, 8)), as_number(ssc_before) + 2);
        EXPECT_EQ(span_bytes(s.ssc, 8), icc->ssc);
    }
}

TEST_F(cwa, CardRejectsATamperedOrReplayedCommand)
{
    establish(SM_CWA_MECH_SHA1);
    remote_apdu *cmd = command(0xA4, sim::random_bytes(7), 0);
    ASSERT_EQ(sm_cwa_securize_apdu(ctx, &sm, cmd), SC_SUCCESS);
    // Bytes 0 to 2 are 87 09 01, so index 4 lies in the encrypted data. One flipped bit is enough
    // for the card's MAC check to fail.
    cmd->apdu.data[4] ^= 0x01;
    EXPECT_EQ(send_one(cmd), 0x6988u);
    // The second flip restores the command exactly, so this refusal comes from the counter alone:
    // the MAC was made for a value that the card has already passed.
    cmd->apdu.data[4] ^= 0x01;
    EXPECT_EQ(send_one(cmd), 0x6988u); // the card's counter has moved on
    EXPECT_TRUE(icc->received.empty());
}

TEST_F(cwa, WrappedDataBeyondAShortApduIsRefusedBeforeTheCounterMoves)
{
    establish(SM_CWA_MECH_SHA1);
    // From 232 bytes the wrapped data exceeds 255 bytes: it goes only when the command asks for
    // an extended APDU. From 248 the object length needs two bytes: always refused.
    struct row {
        u8 ins;
        size_t len;
        bool ext_apdu;
        size_t wrapped; // 0: refused
    };
    // clang-format off
    const row rows[] = {
        {0xD6, 231, false, 4 + 232 + 13}, {0xD6, 232, false, 0},           {0xD7, 232, false, 0},
        {0xD6, 247, false, 0},            {0xD6, 232, true, 4 + 240 + 13}, {0xD7, 247, true, 3 + 248 + 13},
        {0xD6, 248, true, 0},
    };
    // clang-format on
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << int(r.ins) << std::dec << " " << r.len << " " << r.ext_apdu);
        bytes data = sim::random_bytes(r.len);
        remote_apdu *cmd = command(r.ins, data, 0);
        if (r.ext_apdu) cmd->apdu.cse |= SC_APDU_EXT;
        bytes ssc_before = span_bytes(s.ssc, 8);
        if (r.wrapped == 0) {
            EXPECT_EQ(sm_cwa_securize_apdu(ctx, &sm, cmd), SC_ERR_DATA_TOO_LONG);
            EXPECT_EQ(span_bytes(cmd->apdu.data, cmd->apdu.datalen), data);
            EXPECT_EQ(cmd->apdu.cla, 0x00);
            EXPECT_EQ(span_bytes(s.ssc, 8), ssc_before);
            continue;
        }
        ASSERT_EQ(sm_cwa_securize_apdu(ctx, &sm, cmd), SC_SUCCESS);
        EXPECT_EQ(cmd->apdu.datalen, r.wrapped);
        EXPECT_EQ(cmd->apdu.cse & SC_APDU_EXT, r.ext_apdu ? SC_APDU_EXT : 0);
        // The framework knows the card: an extended APDU goes only to one that takes them.
        card.caps = 0;
        if (r.ext_apdu) {
            EXPECT_EQ(sc_transmit_apdu(&card, &cmd->apdu), SC_ERR_NOT_SUPPORTED);
        }
        card.caps = SC_CARD_CAP_APDU_EXT;
        ASSERT_EQ(send_one(cmd), 0x9000u);
        EXPECT_EQ(icc->received.back().data, data);
        EXPECT_EQ(span_bytes(s.ssc, 8), icc->ssc);
    }
}

TEST_F(cwa, ExtendedCommandReadsNothingPastTheFrameworksRecord)
{
    establish(SM_CWA_MECH_SHA1);
    guarded_sm_context guarded(sm);
    ASSERT_NE(guarded.sm, nullptr);
    bytes data = sim::random_bytes(240);
    remote_apdu *cmd = command(0xD6, data, 0);
    cmd->apdu.cse |= SC_APDU_EXT;
    ASSERT_EQ(sm_cwa_securize_apdu(ctx, guarded.sm, cmd), SC_SUCCESS);
    EXPECT_EQ(cmd->apdu.datalen, 4u + 248 + 13);
    card.caps = SC_CARD_CAP_APDU_EXT;
    ASSERT_EQ(send_one(cmd), 0x9000u);
    EXPECT_EQ(icc->received.back().data, data);
}

TEST_F(cwa, CardAnswerOfAnyOtherLengthIsIncorrectData)
{
    open(SM_CWA_MECH_SHA1);
    ASSERT_EQ(exchange_authentication(), 0x9000u);
    for (size_t len : {0u, 8u, 64u, 71u, 73u, 1000u}) {
        SCOPED_TRACE(len);
        // Only the recorded length changes while the stored answer stays valid, so the length
        // alone causes each refusal. 72 is then accepted with the same bytes.
        s.mdata_len = len;
        EXPECT_EQ(sm_cwa_decode_authentication_data(ctx, &s.cwa_keyset, &s), SC_ERR_INCORRECT_DATA);
        EXPECT_EQ(span_bytes(s.icc_k, 32), bytes(32, 0));
    }
    s.mdata_len = 72;
    EXPECT_EQ(sm_cwa_decode_authentication_data(ctx, &s.cwa_keyset, &s), SC_SUCCESS);
}

TEST_F(cwa, CardAnswerIsCheckedByMacThenByChallenge)
{
    open(SM_CWA_MECH_SHA1);
    ASSERT_EQ(exchange_authentication(), 0x9000u);
    // Bytes 64 to 71 of the answer are its MAC, so this damages the MAC and not the encrypted
    // block.
    s.mdata[70] ^= 0x01;
    EXPECT_EQ(sm_cwa_decode_authentication_data(ctx, &s.cwa_keyset, &s), SC_ERR_SM_AUTH_FAILED);
    s.mdata[70] ^= 0x01;
    // The answer is intact again and passes the MAC check. It then fails because the terminal
    // challenge inside no longer equals the session's, and the card's key material is not stored.
    s.ifd_rnd[0] ^= 0x01; // an answer to another terminal challenge
    EXPECT_EQ(sm_cwa_decode_authentication_data(ctx, &s.cwa_keyset, &s), SC_ERR_INCORRECT_DATA);
    EXPECT_EQ(span_bytes(s.icc_k, 32), bytes(32, 0));
}

TEST_F(cwa, UnknownMechanismDerivesNothing)
{
    establish(SM_CWA_MECH_SHA1);
    bytes enc_before = span_bytes(s.session_enc, 16), ssc_before = span_bytes(s.ssc, 8);
    // 0D is neither of the two mechanisms used here. The keys and counter of the running session
    // must survive the refusal.
    EXPECT_EQ(sm_cwa_init_session_keys(ctx, &s, 0x0D), SC_ERR_INVALID_ARGUMENTS);
    EXPECT_EQ(span_bytes(s.session_enc, 16), enc_before);
    EXPECT_EQ(span_bytes(s.ssc, 8), ssc_before);
}

TEST_F(cwa, IccSerialIsTheLastEightBytes)
{
    open(SM_CWA_MECH_SHA1);
    ASSERT_EQ(sm_cwa_initialize(ctx, &sm, &list), SC_SUCCESS);
    // The serial has ten bytes, so the first two, 00 and 11, are dropped.
    EXPECT_EQ(to_hex(span_bytes(s.icc_sn, 8)), "2233445566778899");

    // The filler shows which bytes get written. A 7-byte serial is aligned to the right, so the
    // first byte keeps its old EE.
    memset(s.icc_sn, 0xEE, 8);
    sm.serialnr.len = 7;
    ASSERT_EQ(sm_cwa_initialize(ctx, &sm, &list), SC_SUCCESS);
    EXPECT_EQ(to_hex(span_bytes(s.icc_sn, 8)), "EE00112233445566");
}

TEST_F(cwa, InitializeNeedsAListThatAllocates)
{
    open(SM_CWA_MECH_SHA1);
    EXPECT_EQ(sm_cwa_initialize(ctx, &sm, nullptr), SC_ERR_INVALID_ARGUMENTS);
    // A zeroed list has no allocator, which is reported as a bad argument. An allocator that fails
    // is different: its own error code comes back.
    remote_apdu_list no_alloc{};
    EXPECT_EQ(sm_cwa_initialize(ctx, &sm, &no_alloc), SC_ERR_INVALID_ARGUMENTS);
    remote_apdu_list failing{};
    failing.alloc = failing_alloc;
    EXPECT_EQ(sm_cwa_initialize(ctx, &sm, &failing), SC_ERR_OUT_OF_MEMORY);
}

TEST_F(cwa, MutualBlockOrderAndRoom)
{
    open(SM_CWA_MECH_SHA1);
    // Recognisable text replaces the card's random and serial, so that two fields in the wrong
    // order could not pass unnoticed.
    memcpy(s.icc_rnd, "RNDICC..", 8);
    memcpy(s.icc_sn, "SNICC...", 8);
    u8 out[64];
    // The block needs 8 + 8 + 8 + 8 + 32 = 64 bytes, so 63 is one too few. On success the return
    // value is the length written, not SC_SUCCESS.
    EXPECT_EQ(sm_cwa_encode_mutual_auth_data(ctx, &s, out, 63), SC_ERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(sm_cwa_encode_mutual_auth_data(ctx, &s, out, 64), 64);
    EXPECT_EQ(span_bytes(out, 64), sim::cat({span_bytes(s.ifd_rnd, 8), sn_ifd, span_bytes(s.icc_rnd, 8),
                                             span_bytes(s.icc_sn, 8), span_bytes(s.ifd_k, 32)}));
}

} // namespace
