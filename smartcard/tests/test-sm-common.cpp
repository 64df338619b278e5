// sm-common against published vectors (FIPS 81, ICAO Doc 9303) and an EVP oracle.
#include <cstdlib>

#include "harness.h"
#include "sm-common.h"
#include "sm-cwa14890.h"

namespace
{

using namespace harness;

// Key schedules for two-key triple DES from a 16-byte key; a shorter key would be read past its
// end. The unchecked setter accepts any parity, which the random test keys need.
struct schedules {
    DES_key_schedule k1, k2;
    explicit schedules(const bytes &key)
    {
        DES_set_key_unchecked(sm_cblock(key.data()), &k1);
        DES_set_key_unchecked(sm_cblock(key.data() + 8), &k2);
    }
};

using mac_fn = unsigned long (*)(const unsigned char *, DES_cblock *, size_t, DES_key_schedule *,
                                 DES_key_schedule *, const_DES_cblock *);

// Runs either MAC function with the same setup so that the tests can compare them. The optional
// word receives the function's return value, which is separate from the 8-byte MAC.
bytes run_mac(mac_fn fn, const bytes &key, const bytes &icv, const bytes &in, unsigned long *word = nullptr)
{
    schedules ks(key);
    DES_cblock out;
    unsigned long w = fn(in.data(), &out, in.size(), &ks.k1, &ks.k2, sm_cblock(icv.data()));
    if (word != nullptr) *word = w;
    return bytes(out, out + 8);
}

// Triple DES encrypts with K1, decrypts with K2 and encrypts with K1 again. With equal halves the
// first two steps cancel out, so published single-DES results apply.
const bytes fips_key = from_hex("0123456789ABCDEF0123456789ABCDEF"); // K1 = K2: single DES
const bytes fips_iv = from_hex("1234567890ABCDEF");
const bytes fips_text(reinterpret_cast<const u8 *>("Now is the time for all "),
                      reinterpret_cast<const u8 *>("Now is the time for all ") + 24);
const bytes zero8(8, 0);

struct sm_common : framework {
    // A null in stands for absent input, passed on as a null pointer with length 0. The output
    // buffer belongs to the caller and is released with free.
    bytes encrypt(const bytes &key, const bytes *in, int not_force_pad)
    {
        // Starting from null and 0 keeps the copy and the free below valid when the call produces
        // no output.
        unsigned char *out = nullptr;
        size_t len = 0;
        EXPECT_EQ(sm_encrypt_des_cbc3(ctx, key.data(), in ? in->data() : nullptr, in ? in->size() : 0, &out,
                                      &len, not_force_pad),
                  SC_SUCCESS);
        bytes result(out, out + len);
        free(out);
        return result;
    }
};

TEST_F(sm_common, MacsMatchTheFips81CbcExampleWithEqualHalves)
{
    // With K1 = K2 both MACs are the single-DES CBC chain of the FIPS 81 example.
    EXPECT_EQ(to_hex(run_mac(DES_cbc_cksum_3des, fips_key, fips_iv, fips_text)), "683788499A7C05F6");
    EXPECT_EQ(to_hex(run_mac(DES_cbc_cksum_3des_emv96, fips_key, fips_iv, fips_text)), "683788499A7C05F6");
    bytes first8(fips_text.begin(), fips_text.begin() + 8);
    EXPECT_EQ(to_hex(run_mac(DES_cbc_cksum_3des, fips_key, fips_iv, first8)), "E5C7CDDE872BF27C");
}

TEST_F(sm_common, EcbMatchesFips81)
{
    bytes in(fips_text.begin(), fips_text.begin() + 8);
    unsigned char *out = nullptr;
    size_t len = 0;
    ASSERT_EQ(sm_encrypt_des_ecb3(fips_key.data(), in.data(), in.size(), &out, &len), 0);
    EXPECT_EQ(to_hex(span_bytes(out, len)), "3FA40E8A984D4815");
    free(out);
}

TEST_F(sm_common, RetailMacAndCbcMatchIcao9303)
{
    // Doc 9303 part 11 worked example: MAC algorithm 3 with a full padding block.
    bytes kmac = from_hex("7962D9ECE03D1ACD4C76089DCE131543");
    bytes eifd = from_hex("72C29C2371CC9BDB65B779B8E8D37B29ECC154AA56A8799FAE2F498F76ED92F2");
    unsigned char mac[8];
    // The last argument forces padding. The 32 bytes already fill four blocks, so a fifth, 80
    // followed by zeros, is added; the next check builds that padding itself and calls the bare
    // MAC.
    ASSERT_EQ(sm_cwa_get_mac(ctx, kmac.data(), zero8.data(), eifd.data(), eifd.size(), mac, 1), SC_SUCCESS);
    EXPECT_EQ(to_hex(span_bytes(mac, 8)), "5F1448EEA8AD90A7");
    EXPECT_EQ(to_hex(run_mac(DES_cbc_cksum_3des_emv96, kmac, zero8, sim::pad80(eifd, true))),
              "5F1448EEA8AD90A7");

    bytes kenc = from_hex("979EC13B1CBFE9DCD01AB0FED307EAE5");
    bytes select_data = from_hex("011E");
    // The two bytes are padded to 011E800000000000, so the result is a single block. Those same 8
    // bytes end the MAC input n below.
    EXPECT_EQ(to_hex(encrypt(kenc, &select_data, 0)), "6375432908C044F6");

    bytes kmac2 = from_hex("F1CB1F1FB5ADF208806B89DC579DC1F8");
    bytes n = from_hex("887022120C06C2270CA4020C800000008709016375432908C044F6");
    // Padding is not forced here, but 27 bytes do not fill whole blocks, so 80 and four zeros
    // still bring the input to 32.
    ASSERT_EQ(sm_cwa_get_mac(ctx, kmac2.data(), zero8.data(), n.data(), n.size(), mac, 0), SC_SUCCESS);
    EXPECT_EQ(to_hex(span_bytes(mac, 8)), "BF8B92D635FF24F8");
}

TEST_F(sm_common, MacsFollowTheirConstructionsOnRandomKeys)
{
    bytes key = sim::random_bytes(16), icv = sim::random_bytes(8);
    bytes b1 = sim::random_bytes(8), b2 = sim::random_bytes(8);
    bytes k1(key.begin(), key.begin() + 8);
    // One block: 3DES(B ^ ICV). Two: 3DES(B2 ^ DES_K1(B1 ^ ICV)).
    EXPECT_EQ(run_mac(DES_cbc_cksum_3des_emv96, key, icv, b1),
              sim::ecb_encrypt(key, sim::xor_bytes(b1, icv)));
    // k1 is only 8 bytes long, so this step is single DES. The EMV96 variant uses the full key on
    // the last block alone.
    bytes x = sim::ecb_encrypt(k1, sim::xor_bytes(b1, icv));
    unsigned long word = 0;
    bytes two = run_mac(DES_cbc_cksum_3des_emv96, key, icv, sim::cat({b1, b2}), &word);
    EXPECT_EQ(two, sim::ecb_encrypt(key, sim::xor_bytes(b2, x)));
    // The returned word is the last four MAC bytes read as a big-endian number.
    EXPECT_EQ(word, static_cast<unsigned long>(two[4]) << 24 | two[5] << 16 | two[6] << 8 | two[7]);

    bytes data = sim::random_bytes(40);
    // This variant applies triple DES to every block, here five of them. With no input there is
    // nothing to chain, and the initial value comes back unchanged.
    EXPECT_EQ(run_mac(DES_cbc_cksum_3des, key, icv, data), sim::cbc_mac(key, icv, data));
    EXPECT_EQ(run_mac(DES_cbc_cksum_3des, key, icv, {}), icv);
}

TEST_F(sm_common, ShortInputsAreZeroFilledAndNeverOverRead)
{
    // Exact-size heap buffers: reading past them is an ASan failure.
    bytes key = sim::random_bytes(16), icv = sim::random_bytes(8);
    for (size_t len : {1u, 5u, 13u, 21u}) {
        SCOPED_TRACE(len);
        bytes in = sim::random_bytes(len);
        bytes filled = in;
        // Rounds up to whole blocks: 13 becomes (13 + 7) / 8 * 8 = 16, so three zero bytes are
        // added. A length that is already a multiple of 8 would stay as it is.
        filled.resize((len + 7) / 8 * 8, 0);
        EXPECT_EQ(run_mac(DES_cbc_cksum_3des, key, icv, in), sim::cbc_mac(key, icv, filled));
        EXPECT_EQ(run_mac(DES_cbc_cksum_3des_emv96, key, icv, in), sim::retail_mac(key, icv, filled));

        unsigned char *out = nullptr;
        size_t out_len = 0;
        ASSERT_EQ(sm_encrypt_des_ecb3(key.data(), in.data(), in.size(), &out, &out_len), 0);
        EXPECT_EQ(span_bytes(out, out_len), sim::ecb_encrypt(key, filled));
        free(out);
        // Decryption fills a short last block with zeros too, so 13 bytes of input give 16 bytes
        // of output.
        ASSERT_EQ(sm_decrypt_des_cbc3(ctx, key.data(), in.data(), in.size(), &out, &out_len), SC_SUCCESS);
        EXPECT_EQ(span_bytes(out, out_len), sim::cbc_decrypt(key, zero8, filled));
        free(out);
    }
}

TEST_F(sm_common, CbcEncryptionPadsAsFlagged)
{
    bytes key = sim::random_bytes(16);
    bytes d16 = sim::random_bytes(16), d13 = sim::random_bytes(13);
    bytes pad_block = from_hex("8000000000000000");
    // The flag matters only when the input ends on a block boundary. 16 bytes stay 16 with flag 1
    // and grow to 24 with flag 0, while 13 bytes become 16 either way. Absent input gives one
    // padding block or nothing at all.
    struct row {
        const bytes *in;
        int not_force_pad;
        bytes plain; // what the oracle encrypts
    } rows[] = {
        {&d16, 1, d16},
        {&d16, 0, sim::cat({d16, pad_block})},
        {&d13, 1, sim::cat({d13, from_hex("800000")})},
        {&d13, 0, sim::cat({d13, from_hex("800000")})},
        {nullptr, 0, pad_block},
        {nullptr, 1, {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.plain.size());
        bytes got = encrypt(key, r.in, r.not_force_pad);
        EXPECT_EQ(got, r.plain.empty() ? bytes{} : sim::cbc_encrypt(key, zero8, r.plain));
    }
}

TEST_F(sm_common, DecryptionKeepsThePadding)
{
    bytes key = sim::random_bytes(16), in = sim::random_bytes(13);
    bytes enc = encrypt(key, &in, 0);
    unsigned char *out = nullptr;
    size_t len = 0;
    ASSERT_EQ(sm_decrypt_des_cbc3(ctx, key.data(), enc.data(), enc.size(), &out, &len), SC_SUCCESS);
    // For 13 bytes the output is 16, ending in 80 00 00. Removing the padding is left to the
    // caller.
    EXPECT_EQ(span_bytes(out, len), sim::pad80(in, true));
    free(out);
}

TEST_F(sm_common, MissingOutputAddressesFail)
{
    bytes key = sim::random_bytes(16), in = sim::random_bytes(8);
    unsigned char *out = nullptr;
    size_t len = 0;
    EXPECT_EQ(sm_encrypt_des_cbc3(ctx, key.data(), in.data(), 8, nullptr, &len, 0), SC_ERR_INVALID_ARGUMENTS);
    EXPECT_EQ(sm_encrypt_des_cbc3(ctx, key.data(), in.data(), 8, &out, nullptr, 0), SC_ERR_INVALID_ARGUMENTS);
    EXPECT_TRUE(logged("SM encrypt_des_cbc3: invalid input arguments"));
    EXPECT_EQ(sm_decrypt_des_cbc3(ctx, key.data(), in.data(), 8, nullptr, &len), SC_ERR_INVALID_ARGUMENTS);
    EXPECT_TRUE(logged("SM decrypt_des_cbc3: invalid input arguments"));
    // The ECB routine takes no context, so it reports a missing output address as -1 rather than
    // with an SC_ERR code.
    EXPECT_EQ(sm_encrypt_des_ecb3(key.data(), in.data(), 8, nullptr, &len), -1);
    EXPECT_EQ(sm_encrypt_des_ecb3(key.data(), in.data(), 8, &out, nullptr), -1);
}

TEST_F(sm_common, CbcRoutinesLogNeitherKeyNorData)
{
    bytes key = sim::random_bytes(16), in = sim::random_bytes(24);
    bytes enc = encrypt(key, &in, 1);
    unsigned char *out = nullptr;
    size_t len = 0;
    ASSERT_EQ(sm_decrypt_des_cbc3(ctx, key.data(), enc.data(), enc.size(), &out, &len), SC_SUCCESS);
    free(out);
    // The log may carry the flag, the length and the result, but none of the bytes. Flag 1 with 24
    // bytes adds no padding.
    EXPECT_TRUE(logged("not_force_pad 1, in_len 24"));
    EXPECT_TRUE(logged("returning with: 0 (Success)"));
    expect_not_logged(key);
    expect_not_logged(in);
    expect_not_logged(enc);
}

TEST(sm_incr_ssc, CountsBigEndianWithCarry)
{
    struct row {
        const char *before, *after;
    } rows[] = {
        {"0000000000000000", "0000000000000001"},
        {"00000000000000FF", "0000000000000100"},
        {"00FFFFFFFFFFFFFF", "0100000000000000"},
        {"FFFFFFFFFFFFFFFF", "0000000000000000"},
    };
    for (const auto &r : rows) {
        bytes ssc = from_hex(r.before);
        sm_incr_ssc(ssc.data(), ssc.size());
        EXPECT_EQ(to_hex(ssc), r.after);
    }
    bytes ssc = from_hex("00000000000000FF");
    // Length 0 changes nothing, and a null pointer is tolerated even with a length of 8.
    sm_incr_ssc(ssc.data(), 0);
    sm_incr_ssc(nullptr, 8);
    EXPECT_EQ(to_hex(ssc), "00000000000000FF");
}

} // namespace
