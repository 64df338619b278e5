// The two MD5 variants against RFC 1321 and OpenSSL's digest, and MD5-crypt against
// `openssl passwd -1`.
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include "internal.h"
#include "sandbox.h"

namespace
{

// Checks two MD5 implementations and the MD5-crypt functions built on them against known digests
// and OpenSSL. Each implementation is a row of function pointers, so one helper can drive either
// through init, update and final and return the digest as hex text, which compares directly with
// the published strings or with OpenSSL's result. The crypt tests compare whole hash strings with
// the output of the openssl command, run through the sandbox's shell helper, and need no sandbox
// mounts.
std::string hex(const unsigned char *d, size_t n)
{
    static const char x[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += {x[d[i] >> 4], x[d[i] & 15]};
    return s;
}

using InitFn = void (*)(MD5Context *);
using UpdateFn = void (*)(MD5Context *, const unsigned char *, unsigned);
using FinalFn = void (*)(unsigned char *, MD5Context *);
struct Variant {
    const char *name;
    InitFn init;
    UpdateFn update;
    FinalFn final;
};
const Variant kVariants[] = {{"good", GoodMD5Init, GoodMD5Update, GoodMD5Final},
                             {"broken", BrokenMD5Init, BrokenMD5Update, BrokenMD5Final}};

// The cuts are ascending offsets into the data, and whatever follows the last one goes into a
// final update. Ten bytes with cuts 0 and 4 are fed as 0, 4 and 6 bytes; with no cuts, one update
// takes everything.
std::string digest_in_pieces(const Variant &v, const std::string &data, const std::vector<size_t> &cuts)
{
    MD5Context ctx;
    v.init(&ctx);
    size_t at = 0;
    for (size_t cut : cuts) {
        v.update(&ctx, reinterpret_cast<const unsigned char *>(data.data()) + at,
                 static_cast<unsigned>(cut - at));
        at = cut;
    }
    v.update(&ctx, reinterpret_cast<const unsigned char *>(data.data()) + at,
             static_cast<unsigned>(data.size() - at));
    unsigned char d[16];
    v.final(d, &ctx);
    return hex(d, 16);
}

std::string openssl_md5(const std::string &data)
{
    unsigned char d[16];
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
    return hex(d, n);
}

char *md5crypt(bool good, const char *pw, const char *salt)
{
    return good ? Goodcrypt_md5(pw, salt) : Brokencrypt_md5(pw, salt);
}

} // namespace

TEST(Md5, MatchesTheRfc1321SuiteInBothVariants)
{
    const std::pair<const char *, const char *> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Variant &v : kVariants)
        for (auto [text, want] : suite)
            EXPECT_EQ(digest_in_pieces(v, text, {}), want) << v.name << " " << text;
}

TEST(Md5, GivesOpenSslsDigestForAnyLengthAndAnySplit)
{
    std::mt19937 rng(7);
    // These lengths sit at the edges of the padding, which needs one byte plus an 8-byte length in
    // the last 64-byte block. 55 bytes still fit in one block (55 + 1 + 8 = 64), while 56 need a
    // second; 119 and 120 repeat this one block later.
    std::vector<size_t> lengths = {55, 56, 63, 64, 65, 119, 120, 127, 128, 129};
    for (int i = 0; i < 40; i++)
        lengths.push_back(rng() % 300);
    for (size_t len : lengths) {
        std::string data(len, '\0');
        for (char &c : data)
            c = static_cast<char>(rng());
        std::vector<size_t> cuts;
        // The first cut is at 0, so an empty update is tried too. The steps run from 1 to 70
        // bytes, so pieces can be shorter or longer than a block.
        for (size_t at = 0; len && at < len; at += 1 + rng() % 70)
            cuts.push_back(at);
        const std::string want = openssl_md5(data);
        for (const Variant &v : kVariants) {
            EXPECT_EQ(digest_in_pieces(v, data, {}), want) << v.name << " len " << len;
            EXPECT_EQ(digest_in_pieces(v, data, cuts), want) << v.name << " split, len " << len;
        }
    }
}

TEST(Md5, FinalWipesTheContext)
{
    MD5Context ctx;
    GoodMD5Init(&ctx);
    // Six bytes do not fill a block, so the context has to hold them until the final call.
    GoodMD5Update(&ctx, reinterpret_cast<const unsigned char *>("secret"), 6);
    unsigned char d[16];
    GoodMD5Final(d, &ctx);
    MD5Context zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(Md5Crypt, MatchesOpenSslPasswdAndBothVariantsAgree)
{
    // salt_arg goes to the functions under test, and bare_salt is the salt they should extract
    // from it, which is what openssl is given.
    struct Row {
        std::string password, salt_arg, bare_salt;
    };
    const std::string hundred(100, 'x');
    // Passwords of 16 and 17 characters lie on either side of the 16-byte digest that MD5-crypt
    // repeats over the password's length.
    const Row rows[] = {
        {"", "saltsalt", "saltsalt"},
        {"password", "", ""},
        {"password", "$1$abcdefgh", "abcdefgh"},
        {"password", "abcdefghijk", "abcdefgh"}, // cut to 8
        {"p", "$1$ab$whatever", "ab"},           // a stored hash as the salt
        {"sixteen-chars-pw", "12345678", "12345678"},
        {"seventeen-chars-p", "./AZaz09", "./AZaz09"},
        {hundred, "s", "s"},
    };
    for (const Row &r : rows) {
        // The newline ends the password on standard input and is not part of it. The shell helper
        // strips the one after the hash, so the texts compare directly.
        const std::string want =
            sandbox::shell("openssl passwd -1 -stdin -salt '" + r.bare_salt + "'", r.password + "\n");
        for (bool good : {true, false}) {
            char *got = md5crypt(good, r.password.c_str(), r.salt_arg.c_str());
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got, want) << "password '" << r.password << "' salt '" << r.salt_arg << "'";
            free(got);
        }
    }
}

TEST(Md5Crypt, AStoredHashAsSaltReproducesTheHash)
{
    char *stored = Goodcrypt_md5("hunter2", "$1$XyZ12345");
    ASSERT_NE(stored, nullptr);
    // 3 for "$1$", 8 for the salt, 1 for the "$" after it and 22 for the encoded digest.
    EXPECT_EQ(strlen(stored), 34u);
    // This is how a password is verified: the whole stored hash is passed as the salt, and only
    // the part up to its third "$" may count.
    char *again = Goodcrypt_md5("hunter2", stored);
    EXPECT_STREQ(again, stored);
    free(again);
    free(stored);
}
