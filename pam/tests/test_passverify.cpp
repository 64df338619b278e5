// Hash verification and creation, account lookup and shadow aging of unixpass, checked
// against the C library's crypt_r and `openssl passwd`.
#include <crypt.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "internal.h"
#include "sandbox.h"

namespace
{

// The result of crypt_r points into data, which ends with this call, so it is returned as a copy.
// A null result becomes an empty string, which the length and equality checks below then reject.
std::string libc_crypt(const std::string &pw, const std::string &setting)
{
    struct crypt_data data {
    };
    const char *r = crypt_r(pw.c_str(), setting.c_str(), &data);
    return r ? r : "";
}

// Takes the stored hash by value because verify_pwd_hash wants writable text and may shorten it;
// the caller's string stays whole for the next row and for the failure message.
int verify(const char *pw, std::string stored, unsigned nullok = 0)
{
    return verify_pwd_hash(pw, stored.data(), nullok);
}

bool all_salt_chars(const std::string &s)
{
    return s.find_first_not_of("./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") ==
           std::string::npos;
}

} // namespace

TEST(VerifyPwdHash, DecidesByTheStoredHashsMethod)
{
    const std::string md5 = sandbox::shell("openssl passwd -1 -stdin -salt Ab3dEf7h", "secret\n");
    const std::string sha256 = sandbox::shell("openssl passwd -5 -stdin -salt saltsalt", "secret\n");
    const std::string sha512 =
        sandbox::shell("openssl passwd -6 -stdin -salt 'rounds=5000$saltsalt'", "secret\n");
    const std::string bcrypt = libc_crypt("secret", "$2b$05$abcdefghijklmnopqrstuu");
    const std::string des = libc_crypt("password", "ab");
    // The length of the setting selects the long-password form: 2 salt characters and 11 for each
    // 8-character segment, so 22 dots ask for two segments and give a hash of 24 characters. Plain
    // DES gives 2 + 11 = 13.
    const std::string big = libc_crypt("password12345678", "ab" + std::string(22, '.'));
    // Stops here if the C library made neither form as expected, since the DES rows below would
    // then test something else.
    ASSERT_EQ(des.size(), 13u);
    ASSERT_EQ(big.size(), 24u);
    struct Row {
        const char *pw;
        std::string stored;
        unsigned nullok;
        int want;
    };
    // The hashes come from openssl or the C library, not from the code under test. A "*" or "!" in
    // front of a good MD5 hash must make the right password fail, and an empty hash is accepted
    // only with nullok set.
    const Row rows[] = {
        {"x", "", 0, PAM_AUTH_ERR},
        {"x", "", 1, PAM_SUCCESS},
        {nullptr, "", 1, PAM_SUCCESS}, // the empty-hash test comes before the password test
        {nullptr, md5, 0, PAM_AUTH_ERR},
        {"secret", "*" + md5, 0, PAM_AUTH_ERR},
        {"secret", "!" + md5, 0, PAM_AUTH_ERR},
        {"secret", md5, 0, PAM_SUCCESS},
        {"Secret", md5, 0, PAM_AUTH_ERR},
        {"secret", sha256, 0, PAM_SUCCESS},
        {"secret", sha512, 0, PAM_SUCCESS},
        {"secreT", sha512, 0, PAM_AUTH_ERR},
        {"secret", bcrypt, 0, PAM_SUCCESS},
        {"password", des, 0, PAM_SUCCESS},
        {"password-and-more", des, 0, PAM_SUCCESS}, // DES sees only the first 8 characters
        {"passwore", des, 0, PAM_AUTH_ERR},
        {"password12345678", big, 0, PAM_SUCCESS},
        {"password12345679", big, 0, PAM_AUTH_ERR}, // a long hash is compared in full
        {"password", des + ":rest of a line", 0, PAM_SUCCESS},
        {"secret", "$9$unknownmethod", 0, PAM_AUTH_ERR},
    };
    for (const Row &r : rows)
        EXPECT_EQ(verify(r.pw, r.stored, r.nullok), r.want)
            << (r.pw ? r.pw : "(none)") << " against '" << r.stored << "'";
}

TEST(VerifyPwdHash, CutsALongHashAtItsFirstNonSaltCharacter)
{
    // The hash has 13 characters and the tail starts with ':', which is no salt character, so the
    // cut falls at 13. The cut is a NUL written into the buffer, which leaves size() unchanged;
    // that is why strlen measures it.
    std::string stored = libc_crypt("password", "ab") + ":19000:0";
    verify_pwd_hash("password", stored.data(), 0);
    EXPECT_EQ(strlen(stored.c_str()), 13u);
}

TEST(Bigcrypt, AgreesWithTheCLibrarysLongPasswordDes)
{
    for (const char *pw : {"", "a", "password", "password1", "password12345678",
                           "a-very-long-password-of-many-segments-0123456789"}) {
        // Rounds up to whole segments of 8: "password1" has 9 characters, (9 + 7) / 8 = 2. The
        // empty password would come out as 0 segments, so everything up to 8 characters is set to
        // 1.
        const size_t segments = strlen(pw) <= 8 ? 1 : (strlen(pw) + 7) / 8;
        const std::string setting = "zZ" + std::string(11 * segments, '.');
        // The caller owns the returned hash. Both results are freed only after the second call,
        // which reads the first one as its salt.
        char *ours = bigcrypt(pw, "zZ");
        ASSERT_NE(ours, nullptr);
        EXPECT_EQ(ours, libc_crypt(pw, setting)) << pw;
        char *again = bigcrypt(pw, ours); // a stored hash as the salt reproduces it
        EXPECT_STREQ(again, ours);
        free(again);
        free(ours);
    }
    EXPECT_EQ(bigcrypt("pw", "!!"), nullptr); // not DES salt characters
}

TEST(CreatePasswordHash, MakesTheMethodTheControlWordAsksFor)
{
    // The captured log lines are shared between tests, so they are cleared before the count at the
    // end of the loop.
    sandbox::logs().clear();
    struct Row {
        unsigned ctrl;
        unsigned rounds;
        const char *prefix;
    };
    // For blowfish the rounds are the two-digit cost in the prefix, a power of two: 5 gives "05",
    // and 1 is raised to 4, the lowest cost bcrypt has. Without UNIX_ALGO_ROUNDS the cost is 10.
    const Row rows[] = {
        {UNIX_MD5_PASS | UNIX_SHA512_PASS, 0, "$1$"}, // MD5 comes first
        {UNIX_BLOWFISH_PASS | UNIX_SHA512_PASS, 0, "$2a$10$"},
        {UNIX_BLOWFISH_PASS | UNIX_ALGO_ROUNDS, 5, "$2a$05$"},
        {UNIX_BLOWFISH_PASS | UNIX_ALGO_ROUNDS, 99, "$2a$31$"},
        {UNIX_BLOWFISH_PASS | UNIX_ALGO_ROUNDS, 1, "$2a$04$"},
        {UNIX_SHA256_PASS | UNIX_SHA512_PASS, 0, "$5$"},
        {UNIX_SHA512_PASS, 0, "$6$"},
        {UNIX_SHA512_PASS | UNIX_ALGO_ROUNDS, 5000, "$6$rounds=5000$"},
    };
    for (const Row &r : rows) {
        if (std::string(r.prefix) == "$2a$31$") continue; // valid, but 2^31 rounds take hours
        char *h = create_password_hash(nullptr, "n3w-Password", r.ctrl, r.rounds);
        ASSERT_NE(h, nullptr);
        const std::string hash = h;
        free(h);
        EXPECT_EQ(hash.rfind(r.prefix, 0), 0u) << hash;
        // A finished hash carries its method, rounds and salt in front, so used as the setting it
        // must reproduce itself.
        EXPECT_EQ(libc_crypt("n3w-Password", hash), hash);
        if (std::string(r.prefix).rfind("$2a$", 0) == 0) {
            // 7 characters of prefix, 22 of salt and 31 of digest.
            EXPECT_EQ(hash.size(), 60u) << hash;
        }
    }
    EXPECT_EQ(sandbox::count_logs("falling back"), 0);

    // The salt text of a SHA-512 hash with rounds: prefix, rounds and 8 salt characters.
    char *h = create_password_hash(nullptr, "pw", UNIX_SHA512_PASS | UNIX_ALGO_ROUNDS, 5000);
    const std::string sha = h;
    free(h);
    // "$6$" is 3 characters, "rounds=5000" is 11 and the closing '$' is 1, so the salt starts at
    // 15.
    const std::string salt = sha.substr(15, 8);
    EXPECT_TRUE(all_salt_chars(salt));
    EXPECT_EQ(sha, sandbox::shell("openssl passwd -6 -stdin -salt 'rounds=5000$" + salt + "'", "pw\n"));
}

TEST(CreatePasswordHash, RoundsTheBackendRefusesFallBackToMd5WithOneMessage)
{
    // Needed for the last check, which wants the fallback message to be the only line logged.
    sandbox::logs().clear();
    char *h = create_password_hash(nullptr, "pw", UNIX_SHA256_PASS | UNIX_ALGO_ROUNDS, 500);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h).rfind("$1$", 0), 0u) << h;
    EXPECT_EQ(verify("pw", h), PAM_SUCCESS);
    free(h);
    EXPECT_EQ(sandbox::count_logs("Algo sha256 not supported by the crypto backend, falling back to MD5\n",
                                  LOG_ERR),
              1);
    EXPECT_EQ(sandbox::logs().size(), 1u);
}

TEST(CreatePasswordHash, DesUsesEightCharactersUnlessLongPasswordsAreOn)
{
    // "password-long" has 13 characters. Without UNIX_BIGCRYPT only "password" counts and the hash
    // has 13 characters; with it there are two segments and 2 + 22 = 24.
    char *shortened = create_password_hash(nullptr, "password-long", 0, 0);
    char *whole = create_password_hash(nullptr, "password-long", UNIX_BIGCRYPT, 0);
    ASSERT_TRUE(shortened && whole);
    EXPECT_EQ(strlen(shortened), 13u);
    EXPECT_EQ(strlen(whole), 24u);
    EXPECT_EQ(verify("password", shortened), PAM_SUCCESS);
    EXPECT_EQ(verify("password-long", whole), PAM_SUCCESS);
    // The changed letter lies in the second segment, so this fails only if that segment is
    // compared too.
    EXPECT_EQ(verify("password-lonG", whole), PAM_AUTH_ERR);
    EXPECT_EQ(libc_crypt("password-long", whole), whole);
    free(shortened);
    free(whole);
}

TEST(CheckShadowExpiry, AppliesTheFirstAgingRuleThatHolds)
{
    struct Row {
        const char *what;
        long lstchg_ago;                       // days before today; LONG_MIN: unset, LONG_MAX: day 0
        long min, max, warn, inact, expire_in; // expire_in: days from today, or N for unset
        int want;
        long daysleft;
    };
    // -1 is the shadow file's own mark for an unset field. The expiry column needs a different
    // mark, because there -1 means yesterday.
    const long U = -1, N = LONG_MIN;
    // Example: changed 200 days ago with a maximum of 90 and 10 days of inactivity, 200 is past 90
    // + 10, so the password is expired with 90 - 200 = -110 days left. Changed 85 days ago, 5 days
    // are left, which is inside the warning period of 7; a minimum of 100 then turns the result
    // into an error but the 5 is still reported.
    const Row rows[] = {
        {"changed on day 0", LONG_MAX, U, 90, U, U, N, PAM_NEW_AUTHTOK_REQD, 0},
        {"expired account beats day 0", LONG_MAX, U, U, U, U, 0, PAM_ACCT_EXPIRED, -1},
        {"expired yesterday", 10, U, U, U, U, -1, PAM_ACCT_EXPIRED, -1},
        {"expires tomorrow", 10, U, U, U, U, 1, PAM_SUCCESS, -1},
        {"changed in the future", -3, U, 90, U, U, N, PAM_SUCCESS, -1},
        {"inactive too long", 200, U, 90, U, 10, N, PAM_AUTHTOK_EXPIRED, -110},
        {"past maximum, no inactivity", 200, U, 90, U, U, N, PAM_NEW_AUTHTOK_REQD, -1},
        {"within the warning period", 85, U, 90, 7, U, N, PAM_SUCCESS, 5},
        {"warning and too recent", 85, 100, 90, 7, U, N, PAM_AUTHTOK_ERR, 5},
        {"too recent to change", 1, 5, U, U, U, N, PAM_AUTHTOK_ERR, -1},
        {"plain", 10, 0, 99999, 7, U, N, PAM_SUCCESS, -1},
        {"empty last change: aging off", LONG_MIN, 5, 1, 7, 1, N, PAM_SUCCESS, -1},
        {"32-bit limits do not overflow", 200, U, INT32_MAX, INT32_MAX, INT32_MAX, N, PAM_SUCCESS,
         INT32_MAX - 200},
    };
    for (const Row &r : rows) {
        // The days start at 0, so an expected -1 shows that the function set them. The checks
        // stand after the loop so that a reading spoilt by midnight is repeated and not reported.
        long t0, got_days = 0;
        int got;
        do { // a day boundary between the two readings would shift every number
            t0 = sandbox::today();
            struct spwd sp {
            };
            sp.sp_namp = const_cast<char *>("u");
            sp.sp_lstchg = r.lstchg_ago == LONG_MIN ? -1 : r.lstchg_ago == LONG_MAX ? 0 : t0 - r.lstchg_ago;
            sp.sp_min = r.min;
            sp.sp_max = r.max;
            sp.sp_warn = r.warn;
            sp.sp_inact = r.inact;
            sp.sp_expire = r.expire_in == N ? -1 : t0 + r.expire_in;
            got = check_shadow_expiry(nullptr, &sp, &got_days);
        } while (t0 != sandbox::today());
        EXPECT_EQ(got, r.want) << r.what;
        EXPECT_EQ(got_days, r.daysleft) << r.what;
    }
}

// Day numbers at the ends of what a long holds, given as they stand in the shadow file: the
// answers (days left saturated to 32 bits) are the same on a 64-bit and on a 32-bit long.
TEST(CheckShadowExpiry, ExtremeDayNumbersGiveTheSameAnswerOnEveryWordSize)
{
    struct Row {
        const char *what;
        long lstchg, min, max, warn, inact;
        int want;
        long daysleft;
    };
    // Close to the lowest 32-bit number: once today's day number is above 3647, the days since
    // this change no longer fit in 32 signed bits.
    const long U = -1, far = -2147480000;
    // With a 64-bit long, a change on day LONG_MIN lies 2^63 + today days back. That is past the
    // largest maximum, 2^63 - 1, but not past maximum plus inactivity, 2^64 - 2, so a new password
    // is required and the old one is not yet expired. This holds only if neither the difference
    // nor the sum wraps.
    const Row rows[] = {
        {"long ago, past maximum", far, U, 90, U, U, PAM_NEW_AUTHTOK_REQD, -1},
        {"long ago, inactive too long", far, U, 90, U, 10, PAM_AUTHTOK_EXPIRED, INT32_MIN},
        {"long ago, past maximum before the minimum", far, 5, 90, 7, U, PAM_NEW_AUTHTOK_REQD, -1},
        {"long ago, only a minimum", far, 5, U, U, U, PAM_SUCCESS, -1},
        {"long ago, maximum 2^31-1", far, U, INT32_MAX, 7, U, PAM_NEW_AUTHTOK_REQD, -1},
        {"first day a long holds", LONG_MIN, U, 90, U, 10, PAM_AUTHTOK_EXPIRED, INT32_MIN},
        {"first day, largest maximum and inactivity", LONG_MIN, U, LONG_MAX, U, LONG_MAX,
         PAM_NEW_AUTHTOK_REQD, -1},
        {"first day, largest minimum", LONG_MIN, LONG_MAX, U, U, U, PAM_SUCCESS, -1},
        {"last day a long holds", LONG_MAX, 5, 90, 7, 10, PAM_SUCCESS, -1},
        {"smallest maximum", 1, U, LONG_MIN, U, 0, PAM_AUTHTOK_EXPIRED, INT32_MIN},
        {"smallest warning", 1, U, LONG_MAX, LONG_MIN, U, PAM_SUCCESS, -1},
    };
    // Needs no guard against midnight, since one day more or less changes none of these answers.
    for (const Row &r : rows) {
        struct spwd sp {
        };
        sp.sp_namp = const_cast<char *>("u");
        sp.sp_lstchg = r.lstchg;
        sp.sp_min = r.min;
        sp.sp_max = r.max;
        sp.sp_warn = r.warn;
        sp.sp_inact = r.inact;
        // Account expiry is switched off because it is tested before the password's age and would
        // hide the other rules.
        sp.sp_expire = -1;
        long days = 0;
        EXPECT_EQ(check_shadow_expiry(nullptr, &sp, &days), r.want) << r.what;
        EXPECT_EQ(days, r.daysleft) << r.what;
    }
}

class Accounts : public Sandboxed
{
};

TEST_F(Accounts, LookupGivesTheCodeForEachKindOfEntry)
{
    sandbox::write_file("/etc/passwd", "plain:$1$ab$cdefghijklmnopqrstuvwx:1000:1000::/:/bin/sh\n"
                                       "shad:x:1001:1001::/:/bin/sh\n"
                                       "hashes:##hashes:1002:1002::/:/bin/sh\n"
                                       "other:##someone:1003:1003::/:/bin/sh\n"
                                       "np:*NP*:1004:1004::/:/bin/sh\n"
                                       "noshadow:x:1005:1005::/:/bin/sh\n");
    // Mode 0640 gives others no access, which the lookup under another effective id below depends
    // on. "noshadow" is left out on purpose: its "x" points to an entry that does not exist.
    sandbox::write_file("/etc/shadow", "shad:$6$s$h:19000::::::\nhashes:$5$s$h:19000::::::\n", 0640, 0, 42);
    sandbox::Handle h("unit", "plain");
    struct Row {
        const char *user;
        int want;
        const char *hash;
    };
    const Row rows[] = {
        {"plain", PAM_SUCCESS, "$1$ab$cdefghijklmnopqrstuvwx"},
        {"shad", PAM_SUCCESS, "$6$s$h"},
        {"hashes", PAM_SUCCESS, "$5$s$h"},
        {"other", PAM_SUCCESS, "##someone"}, // "##" defers only with the entry's own name
        {"np", PAM_CRED_INSUFFICIENT, nullptr},
        {"noshadow", PAM_AUTHINFO_UNAVAIL, nullptr},
        {"nobody-here", PAM_USER_UNKNOWN, nullptr},
    };
    for (const Row &r : rows) {
        // Both are reset for each row, so a lookup that sets no hash leaves null for free(). A
        // hash that is set belongs to the caller.
        struct passwd *pw = nullptr;
        char *hash = nullptr;
        EXPECT_EQ(h.as_module([&](pam_handle_t *m) { return get_pwd_hash(m, r.user, &pw, &hash); }), r.want)
            << r.user;
        if (r.hash) {
            EXPECT_STREQ(hash, r.hash) << r.user;
        }
        free(hash);
    }
    // Without root's effective id the shadow file is out of reach.
    ASSERT_EQ(seteuid(1000), 0);
    struct passwd *pw;
    // A marker that is not null and must never be followed: the null check at the end can pass
    // only if a lookup wrote to sp.
    struct spwd *sp = reinterpret_cast<struct spwd *>(1);
    int code = h.as_module([&](pam_handle_t *m) { return get_account_info(m, "shad", &pw, &sp); });
    int plain = h.as_module([&](pam_handle_t *m) { return get_account_info(m, "plain", &pw, &sp); });
    // Root's id is taken back before the results are judged, so that the unmounting after the test
    // has its rights again. The real uid is still 0, which is what permits the return.
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_EQ(code, PAM_CRED_INSUFFICIENT);
    EXPECT_EQ(plain, PAM_SUCCESS);
    EXPECT_EQ(sp, nullptr);
}

TEST_F(Accounts, SaltsStayValidWithoutARandomDevice)
{
    // Reads from the masked device end at once with no bytes, so the salts have to come from
    // another source. The sandbox's private mount namespace keeps this from the rest of the
    // system.
    ASSERT_EQ(mount("/dev/null", "/dev/urandom", nullptr, MS_BIND, nullptr), 0);
    char *a = crypt_md5_wrapper("pw");
    char *b = create_password_hash(nullptr, "pw", UNIX_SHA512_PASS, 0);
    char *c = create_password_hash(nullptr, "pw", UNIX_BLOWFISH_PASS, 0);
    // Unmounted before the first check on the hashes, since a failing ASSERT returns at once and
    // would leave the device masked.
    umount2("/dev/urandom", MNT_DETACH);
    ASSERT_TRUE(a && b && c);
    // The 8 salt characters follow the 3 of "$1$".
    EXPECT_TRUE(all_salt_chars(std::string(a).substr(3, 8))) << a;
    EXPECT_EQ(verify("pw", a), PAM_SUCCESS);
    EXPECT_EQ(libc_crypt("pw", b), b);
    EXPECT_EQ(libc_crypt("pw", c), c);
    free(a);
    free(b);
    free(c);
}
