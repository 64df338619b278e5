// The framework stand-in where the modules depend on its behaviour: APDU encoding on the
// wire, the operator's configuration and the remote-APDU list.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "harness.h"

namespace
{

using namespace harness;

// Echoes nothing; answers 90 00 with a fixed number of data bytes.
struct echo_card : sim::card {
    // Number of 0x5A bytes in each answer. At 0 the card answers with the status word alone.
    size_t answer_len = 0;
    bytes fixed; // this answer instead, when set
    sim::answer respond(const sim::command &) override
    {
        return {fixed.empty() ? bytes(answer_len, 0x5A) : fixed, 0x9000};
    }
};

// Puts the echoing card behind the framework without binding a driver, so the tests exercise the
// framework's own functions. A test that needs card operations sets card.ops itself.
struct cardfw : framework {
    echo_card icc;
    void SetUp() override
    {
        framework::SetUp();
        icc.insert(&card);
    }
};

TEST_F(cardfw, ApduCasesEncodeAsIso7816)
{
    u8 data[300];
    for (size_t i = 0; i < sizeof data; i++)
        data[i] = static_cast<u8>(i);
    // Lengths follow the ISO 7816-4 coding. A short Le of 256 is written as 00, and an extended Le
    // of 65536 as 00 00 00. An extended Lc of 300 is 00 01 2C, and the Le after it takes just two
    // bytes, giving 4 + 3 + 300 + 2 = 309. The prefixes of the rows with data end in 00 01, the
    // first two bytes of the counting pattern.
    struct row {
        int cse;
        size_t datalen, le;
        const char *wire_prefix;
        size_t wire_len;
    } rows[] = {
        {SC_APDU_CASE_1, 0, 0, "00A40000", 4},
        {SC_APDU_CASE_2, 0, 256, "00A4000000", 5},
        {SC_APDU_CASE_2, 0, 0x1C, "00A400001C", 5},
        {SC_APDU_CASE_3, 2, 0, "00A40000020001", 7},
        {SC_APDU_CASE_4, 2, 0x10, "00A4000002000110", 8},
        {SC_APDU_CASE_2 | SC_APDU_EXT, 0, 65536, "00A40000000000", 7},
        {SC_APDU_CASE_3 | SC_APDU_EXT, 300, 0, "00A4000000012C0001", 4 + 3 + 300},
        {SC_APDU_CASE_4 | SC_APDU_EXT, 300, 256, "00A4000000012C0001", 4 + 3 + 300 + 2},
    };
    // Without this capability the extended rows would be refused as unsupported before they are
    // encoded.
    card.caps |= SC_CARD_CAP_APDU_EXT;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.wire_prefix);
        sc_apdu_t apdu;
        sc_format_apdu(&card, &apdu, r.cse, 0xA4, 0, 0);
        apdu.data = data;
        apdu.datalen = apdu.lc = r.datalen;
        apdu.le = r.le;
        EXPECT_EQ(send(apdu), 0x9000u);
        bytes wire = icc.wire.back();
        EXPECT_EQ(wire.size(), r.wire_len);
        // Searching backwards from position 0 can only find a match at the start, so this is a
        // starts-with test.
        EXPECT_EQ(to_hex(wire).rfind(r.wire_prefix, 0), 0u);
        // In extended form 256 is written out as 01 00, unlike the short form, where it becomes
        // 00.
        if ((r.cse & SC_APDU_EXT) && r.le == 256) {
            EXPECT_EQ(to_hex(sim::slice(wire, wire.size() - 2, 2)), "0100");
        }
    }
}

// Each row breaks one rule: data in a case without any, no data where some is due, datalen
// differing from lc, more than 255 bytes sent or 256 expected in short form, and an extended
// command on a card that lacks them.
TEST_F(cardfw, MalformedApdusAreRefusedBeforeTheWire)
{
    u8 data[300] = {0};
    struct row {
        int cse;
        size_t datalen, lc, le;
        int expected;
    } rows[] = {
        {SC_APDU_CASE_1, 1, 1, 0, SC_ERR_INVALID_ARGUMENTS},
        {SC_APDU_CASE_3, 0, 0, 0, SC_ERR_INVALID_ARGUMENTS},
        {SC_APDU_CASE_3, 4, 5, 0, SC_ERR_INVALID_ARGUMENTS},
        {SC_APDU_CASE_3, 256, 256, 0, SC_ERR_INVALID_ARGUMENTS}, // short APDUs carry 255 at most
        {SC_APDU_CASE_2, 0, 0, 257, SC_ERR_INVALID_ARGUMENTS},
        {SC_APDU_CASE_3 | SC_APDU_EXT, 4, 4, 0, SC_ERR_NOT_SUPPORTED}, // card without extended APDUs
    };
    for (const auto &r : rows) {
        sc_apdu_t apdu;
        sc_format_apdu(&card, &apdu, r.cse, 0xD6, 0, 0);
        apdu.data = data;
        apdu.datalen = r.datalen, apdu.lc = r.lc, apdu.le = r.le;
        EXPECT_EQ(sc_transmit_apdu(&card, &apdu), r.expected);
    }
    // The refusals are worth something only if none of these commands reached the card, and an
    // empty wire shows that.
    EXPECT_TRUE(icc.wire.empty());
}

// The card answers 20 bytes into a room of 16. Le is 20 as well, so the command itself is in order
// and the error comes from the room alone. resplen stays at 16, so it never claims more than resp
// can hold.
TEST_F(cardfw, AnswerLongerThanTheRoomIsReportedNotDropped)
{
    icc.answer_len = 20;
    u8 resp[16];
    sc_apdu_t apdu;
    sc_format_apdu(&card, &apdu, SC_APDU_CASE_2, 0xB0, 0, 0);
    apdu.le = 20;
    apdu.resp = resp;
    apdu.resplen = sizeof resp;
    EXPECT_EQ(sc_transmit_apdu(&card, &apdu), SC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(apdu.resplen, 16u);
    icc.fail_transport = 1;
    EXPECT_EQ(sc_transmit_apdu(&card, &apdu), SC_ERR_CARD_COMMAND_FAILED);
}

TEST_F(cardfw, FileSizeBeyondTwoBytesFailsTheSelection)
{
    // SetUp binds no driver, so the ISO 7816 operations are put in directly to give sc_select_file
    // something to call.
    card.ops = sc_get_iso7816_driver()->ops;
    struct row {
        const char *fcp;
        int result;
        size_t size;
    };
    // Tag 80 inside the 62 template holds the file size. One byte gives 0x40 and two give 0x400,
    // while three or eight are refused. In the last row the low four bytes alone would read as
    // 0xFF, so a parser that kept only those would report a believable but wrong size.
    for (row r : {row{"6203800140", SC_SUCCESS, 0x40}, row{"620480020400", SC_SUCCESS, 0x400},
                  row{"62058003010000", SC_ERR_INVALID_DATA, 0},
                  row{"620A800800000002000000FF", SC_ERR_INVALID_DATA, 0}}) {
        SCOPED_TRACE(r.fcp);
        icc.fixed = from_hex(r.fcp);
        sc_path_t path;
        sc_format_path("3F0050155031", &path);
        sc_file_t *file = nullptr;
        EXPECT_EQ(sc_select_file(&card, &path, &file), r.result);
        // The caller gets a file record only on success. After a failed selection the pointer is
        // still null.
        EXPECT_EQ(file != nullptr, r.result == SC_SUCCESS);
        if (file != nullptr) {
            EXPECT_EQ(file->size, r.size);
        }
        sc_file_free(file);
    }
}

TEST_F(cardfw, RepeatedCvcSignatureKeepsTheFirst)
{
    // 7F21 { 7F4E { 5F29 00 }, 5F37 AA, 5F37 BBBB }
    bytes der = from_hex("7F21107F4E045F2901005F3701AA5F3702BBBB");
    // The decoder takes the position and length by address, so it works on these copies while der
    // keeps the bytes alive.
    const u8 *p = der.data();
    size_t len = der.size();
    sc_cvc cvc;
    ASSERT_EQ(sc_pkcs15emu_sc_hsm_decode_cvc(nullptr, &p, &len, &cvc), SC_SUCCESS);
    // The second 5F37 has a different length as well as different content, so both value and
    // length show which one was kept.
    EXPECT_EQ(to_hex(span_bytes(cvc.signature, cvc.signatureLen)), "AA");
    sc_pkcs15emu_sc_hsm_free_cvc(&cvc);
}

TEST_F(cardfw, StatusWordsMapToCodes)
{
    EXPECT_EQ(sc_check_sw(&card, 0x90, 0x00), SC_SUCCESS);
    EXPECT_EQ(sc_check_sw(&card, 0x6A, 0x82), SC_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(sc_check_sw(&card, 0x69, 0x88), SC_ERR_SM);
    // A status word without a code of its own falls back to the general card failure.
    EXPECT_EQ(sc_check_sw(&card, 0x6F, 0x00), SC_ERR_CARD_COMMAND_FAILED);
    EXPECT_STREQ(sc_strerror(SC_ERR_SM_AUTH_FAILED), "Secure messaging authentication failed");
    EXPECT_STREQ(sc_strerror(-1), "Unknown error");
}

TEST_F(cardfw, ConfigurationFileOpenToOthersIsRefused)
{
    char path[] = "/tmp/cardfw-conf-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp is used just for a unique name; the stream below opens the file again by its path.
    close(fd);
    std::ofstream(path) << "[authentic]\ndefault_kmc = 00112233445566778899AABBCCDDEEFF\nlevel = 3\n";
    // Readable by group and others, which is enough for the loader to refuse the file as a whole:
    // the lookup after it finds no setting. With 0600 the same content loads.
    ASSERT_EQ(chmod(path, 0644), 0);
    EXPECT_EQ(sc_conf_load_file(ctx, path), SC_ERR_INVALID_DATA);
    EXPECT_EQ(sc_conf_get_str(ctx, "authentic", "default_kmc"), nullptr);
    ASSERT_EQ(chmod(path, 0600), 0);
    ASSERT_EQ(sc_conf_load_file(ctx, path), SC_SUCCESS);
    // The settings now live in the context, so the file can go before they are looked up.
    unlink(path);
    u8 key[16];
    size_t len = 0;
    ASSERT_EQ(sc_conf_get_bytes(ctx, "authentic", "default_kmc", key, sizeof key, &len), SC_SUCCESS);
    EXPECT_EQ(to_hex(span_bytes(key, len)), "00112233445566778899AABBCCDDEEFF");
    // The 16-byte value doesn't fit into 8, and the lookup reports this instead of handing out a
    // shortened key.
    EXPECT_EQ(sc_conf_get_bytes(ctx, "authentic", "default_kmc", key, 8, &len), SC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(sc_conf_get_int(ctx, "authentic", "level", 0), 3);
    EXPECT_EQ(sc_conf_get_bytes(ctx, "authentic", "kmc", key, sizeof key, &len), SC_ERR_OBJECT_NOT_FOUND);
    expect_not_logged(from_hex("00112233445566778899AABBCCDDEEFF"));
}

TEST_F(cardfw, CwaSessionNeedsItsConfiguredKeys)
{
    sm_context sm{};
    EXPECT_EQ(sc_sm_cwa_session_open(ctx, &sm, "iasecc"), SC_ERR_OBJECT_NOT_FOUND);
    // Two bytes are too short for this key, while mac and sn_ifd are well formed. The error thus
    // changes from "not found" to "invalid data".
    sc_conf_set(ctx, "iasecc", "enc", "0011");
    sc_conf_set(ctx, "iasecc", "mac", "00112233445566778899AABBCCDDEEFF");
    sc_conf_set(ctx, "iasecc", "sn_ifd", "0011223344556677");
    EXPECT_EQ(sc_sm_cwa_session_open(ctx, &sm, "iasecc"), SC_ERR_INVALID_DATA);
    // The valid mac key must not be left in the context after a failed opening, so the key set is
    // still all zeros.
    EXPECT_EQ(span_bytes(sm.session.cwa.cwa_keyset.mac, 16), bytes(16, 0));
}

// Each entry carries its own send and receive buffers, and alloc points the APDU at them and
// appends it at the tail. Two entries are the fewest that can show both the order and that b
// doesn't share the buffers of a.
TEST_F(cardfw, RemoteApdusComeOutInOrderOnTheirOwnBuffers)
{
    remote_apdu_list list;
    sc_remote_apdu_list_init(&list);
    remote_apdu *a = nullptr, *b = nullptr;
    ASSERT_EQ(list.alloc(&list, &a), SC_SUCCESS);
    ASSERT_EQ(list.alloc(&list, &b), SC_SUCCESS);
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(list.head, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->apdu.data, b->sbuf);
    EXPECT_EQ(b->apdu.data_room, sizeof b->sbuf);
    EXPECT_EQ(b->apdu.resp, b->rbuf);
    sc_remote_apdu_list_release(&list);
    EXPECT_EQ(list.head, nullptr);
}

} // namespace
