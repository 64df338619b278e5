// SHA-1 against FIPS 180-1, OpenSSL and Python's hashlib; HMAC-SHA1 against RFC 2202 and
// `openssl dgst -hmac`; the key file's life in the sandbox.
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <random>
#include <string>

#include "internal.h"
#include "sandbox.h"

namespace
{

// Writes two lower-case digits per byte, high half first, so byte 0xa9 becomes "a9" and the result
// compares directly with what hashlib and openssl print.
std::string hex(const void *p, size_t n)
{
    static const char x[] = "0123456789abcdef";
    const auto *d = static_cast<const unsigned char *>(p);
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += {x[d[i] >> 4], x[d[i] & 15]};
    return s;
}

// The cuts are absolute offsets into data, not piece lengths. They must rise and stay within
// data.size(), since cut - at is unsigned and would wrap. For the million-byte vector, {1, 63, 64,
// 1000, 99999} feeds pieces of 1, 62, 1, 936 and 98999 bytes, and the tail call adds the last
// 900001.
std::string sha1_hex(const std::string &data, const std::vector<size_t> &cuts = {})
{
    sha1_context ctx;
    sha1_init(&ctx);
    size_t at = 0;
    for (size_t cut : cuts) {
        sha1_update(&ctx, reinterpret_cast<const unsigned char *>(data.data()) + at,
                    static_cast<uint32_t>(cut - at));
        at = cut;
    }
    // With no cuts this call feeds the whole message; for an empty message it passes length 0.
    sha1_update(&ctx, reinterpret_cast<const unsigned char *>(data.data()) + at,
                static_cast<uint32_t>(data.size() - at));
    unsigned char out[20];
    EXPECT_EQ(sha1_output(&ctx, out), 20u);
    return hex(out, 20);
}

// Returns "none" when the generator leaves mac null, which is how the tests recognise a refused
// key. A buffer that was handed out belongs to the caller and is freed here; free accepts the null
// of a refusal.
std::string hmac_hex(const std::string &key, const std::string &data)
{
    void *mac = nullptr;
    int len = -1;
    hmac_sha1_generate(&mac, &len, key.data(), static_cast<unsigned>(key.size()), data.data(), data.size());
    std::string s = mac ? hex(mac, static_cast<size_t>(len)) : "none";
    free(mac);
    return s;
}

const char kKeyFile[] = "/var/run//vostrel/_vostrel_key";

} // namespace

TEST(Sha1, MatchesFips180Vectors)
{
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1_hex(std::string(1000000, 'a'), {1, 63, 64, 1000, 99999}),
              "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, AnyLengthAndSplitGivesTheReferenceDigest)
{
    // Padding needs one 0x80 byte and an 8-byte length. At 55 bytes they just fill the 64-byte
    // block (55 + 1 + 8), at 56 the length spills into a second block, at 63 only the 0x80 fits,
    // and at 64 the padding starts a block of its own.
    for (size_t len : {55, 56, 63, 64}) {
        const std::string data(len, 'q');
        EXPECT_EQ(sha1_hex(data), sandbox::shell("python3 -c \"import hashlib,sys; "
                                                 "print(hashlib.sha1(sys.stdin.buffer.read()).hexdigest())\"",
                                                 data))
            << len;
    }
    // The constant seed yields the same messages on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (int i = 0; i < 60; i++) {
        std::string data(rng() % 300, '\0');
        for (char &c : data)
            c = static_cast<char>(rng());
        std::vector<size_t> cuts;
        // Steps of 1 to 80 bytes give pieces shorter and longer than the 64-byte block, so partly
        // filled blocks carry over between updates. Messages of 0 or 1 byte get no cuts.
        for (size_t at = 1; at < data.size(); at += 1 + rng() % 80)
            cuts.push_back(at);
        unsigned char ref[20];
        unsigned n;
        EVP_Digest(data.data(), data.size(), ref, &n, EVP_sha1(), nullptr);
        EXPECT_EQ(sha1_hex(data, cuts), hex(ref, 20)) << data.size();
    }
}

TEST(Sha1, OutputLeavesTheMessageOpen)
{
    sha1_context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, reinterpret_cast<const unsigned char *>("ab"), 2);
    sha1_context before = ctx;
    // A null output buffer asks only for the digest length, and the byte comparison with the saved
    // copy shows the context is untouched.
    EXPECT_EQ(sha1_output(&ctx, nullptr), 20u);
    EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0);
    unsigned char a[20], b[20];
    sha1_output(&ctx, a);
    sha1_output(&ctx, b);
    EXPECT_EQ(hex(a, 20), hex(b, 20));
    // Had either earlier output left the padding for "ab" in the context, adding "c" could not
    // give the digest of "abc".
    sha1_update(&ctx, reinterpret_cast<const unsigned char *>("c"), 1);
    sha1_output(&ctx, a);
    EXPECT_EQ(hex(a, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(HmacSha1, MatchesRfc2202AndRefusesShortKeys)
{
    // Builds the 25-byte key 01 02 ... 19 (hex) used by one of the vectors.
    std::string key4;
    for (int i = 1; i <= 25; i++)
        key4 += static_cast<char>(i);
    EXPECT_EQ(hmac_hex(std::string(20, '\x0b'), "Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(hmac_hex("Jefe", "what do ya want for nothing?"), "none"); // 4-byte key
    EXPECT_EQ(hmac_hex(std::string(20, '\xaa'), std::string(50, '\xdd')),
              "125d7342b9ac11cd91a39af48aa17b4f63f175d3");
    EXPECT_EQ(hmac_hex(key4, std::string(50, '\xcd')), "4c9007f4026250c6bc8414f9bf50c86c2d7235da");
    // All 20 bytes are compared here, not the shortened MAC that the text of the message suggests.
    EXPECT_EQ(hmac_hex(std::string(20, '\x0c'), "Test With Truncation"),
              "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04");
    // An 80-byte key exceeds the 64-byte block, so HMAC replaces it by its SHA-1 digest before
    // padding.
    EXPECT_EQ(hmac_hex(std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
              "aa4ae5e15272d00e95705637ce8a3b55ed402112");
    EXPECT_EQ(hmac_hex(std::string(80, '\xaa'),
                       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
              "e8e99d0f45237d786d6bbaa7965c7808bbff1a91");
    // One byte below the 20-byte keys accepted above, which pins the lower limit from both sides.
    EXPECT_EQ(hmac_hex(std::string(19, 'k'), "data"), "none");
}

TEST(HmacSha1, AgreesWithOpenSslForKeysOfManySizes)
{
    std::mt19937 rng(5);
    // 20 is the shortest accepted key; 63, 64 and 65 surround the block size, where HMAC changes
    // from zero-padding the key to hashing it first.
    for (size_t len : {20, 21, 63, 64, 65, 100, 200}) {
        std::string key(len, '\0');
        for (char &c : key)
            c = static_cast<char>(rng());
        const std::string data = "timestamp data " + std::to_string(len);
        // The key goes over as hex because random bytes may include zeros or quotes that a command
        // line cannot carry. The sed step drops the label that openssl prints before the digest.
        const std::string want = sandbox::shell(
            "openssl dgst -sha1 -mac HMAC -macopt hexkey:" + hex(key.data(), len) + " | sed 's/.*= //'",
            data);
        EXPECT_EQ(hmac_hex(key, data), want) << len;
    }
}

class KeyFile : public Sandboxed
{
  protected:
    void SetUp() override
    {
        Sandboxed::SetUp();
        // A skip in the base set-up returns only from that function, so it has to be checked here
        // before /run is touched. The directory is made by hand because creating the key does not
        // create its parent, as the last test shows.
        if (!IsSkipped()) mkdir("/run/vostrel", 0700);
    }
    // The owner given matters only when the call has to create the key file; with an existing file
    // the MAC depends on the stored bytes and the data.
    std::string mac_of(const std::string &data, uid_t uid = 0, gid_t gid = 0)
    {
        void *mac = nullptr;
        int len = 0;
        hmac_sha1_generate_file(nullptr, &mac, &len, kKeyFile, uid, gid, data.data(), data.size());
        std::string s = mac ? hex(mac, static_cast<size_t>(len)) : "none";
        free(mac);
        return s;
    }
};

TEST_F(KeyFile, IsCreatedOnceWithRandomBytesAndTheOwnerGiven)
{
    const std::string first = mac_of("data", 1234, 5678);
    ASSERT_NE(first, "none");
    struct stat st = sandbox::stat_of(kKeyFile);
    EXPECT_EQ(st.st_size, 64);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    // This call names owner 0:0 instead of 1234:5678, yet the same MAC must come back, so the key
    // was read again and not replaced.
    EXPECT_EQ(mac_of("data"), first);
    // Feeding the file's bytes to the in-memory function ties the two together: the whole file,
    // unprocessed, is the key.
    EXPECT_EQ(hmac_hex(sandbox::read_file(kKeyFile), "data"), first);
}

TEST_F(KeyFile, AnExistingKeyIsUsedWholeAndAShortOneGivesNoMac)
{
    std::string key(100, '\0');
    // The first byte is 0 and later ones pass 0x7f, so treating the key as a C string would change
    // the MAC. At 100 bytes it is also longer than the 64 a created key has, which catches a read
    // of fixed size.
    for (size_t i = 0; i < key.size(); i++)
        key[i] = static_cast<char>(i * 7);
    sandbox::write_file(kKeyFile, key, 0600);
    EXPECT_EQ(mac_of("data"), sandbox::shell("openssl dgst -sha1 -mac HMAC -macopt hexkey:" +
                                                 hex(key.data(), 100) + " | sed 's/.*= //'",
                                             "data"));
    sandbox::write_file(kKeyFile, "0123456789", 0600);
    EXPECT_EQ(mac_of("data"), "none");
}

TEST_F(KeyFile, AFailedCreationLeavesNoKeyBehind)
{
    // Reads from /dev/null end at once, so the random device still opens but delivers no bytes.
    ASSERT_EQ(mount("/dev/null", "/dev/urandom", nullptr, MS_BIND, nullptr), 0);
    EXPECT_EQ(mac_of("data"), "none");
    // The real device has to be back before the retry below, which needs random bytes.
    umount2("/dev/urandom", MNT_DETACH);
    EXPECT_EQ(sandbox::count_logs("Short read on random device", LOG_ERR), 1);
    // A leftover short file would be taken as an existing key and refuse later callers too.
    EXPECT_FALSE(sandbox::exists(kKeyFile));
    EXPECT_NE(mac_of("data"), "none"); // the next caller creates a good key

    rmdir("/run/vostrel");
    // The directory can go only once the key inside it is deleted; after that, creation fails on
    // the missing parent.
    unlink(kKeyFile);
    rmdir("/run/vostrel");
    EXPECT_EQ(mac_of("data"), "none");
    EXPECT_EQ(sandbox::count_logs("Cannot create /var/run//vostrel/_vostrel_key: No such file or directory",
                                  LOG_ERR),
              1);
}
