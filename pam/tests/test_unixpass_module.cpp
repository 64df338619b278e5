// unixpass loaded by libpam from a service file: login, account aging and password change,
// and the history it writes refusing an old password in histguard.
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "internal.h"
#include "sandbox.h"

namespace
{

// Three kinds of account are set up: alice has her hash in shadow, bob has the same hash directly
// in passwd, and empty has no hash at all. So "alice-pw" is the right password for both alice and
// bob.
class UnixpassModule : public Sandboxed
{
  protected:
    void SetUp() override
    {
        Sandboxed::SetUp();
        // Without a sandbox the writes below must not happen, and the base set-up can only return
        // from itself.
        if (IsSkipped()) return;
        // The salt is given, so the hash is the same on each run; the returned string is heap
        // memory that is freed below.
        char *md5 = Goodcrypt_md5("alice-pw", "$1$AbCdEfGh");
        alice_hash_ = md5;
        free(md5);
        sandbox::write_file("/etc/passwd",
                            "root:x:0:0:root:/root:/bin/sh\nalice:x:1000:1000::/home/alice:/bin/sh\n"
                            "bob:" +
                                alice_hash_ +
                                ":1001:1001::/home/bob:/bin/sh\n"
                                "empty::1002:1002::/:/bin/sh\n");
        // The last change is set to yesterday, so a successful password change is visible as
        // today's day number in that field.
        shadow("alice:" + alice_hash_ + ":" + std::to_string(sandbox::today() - 1) + ":0:99999:7:::\n");
    }
    // Replaces the whole file, leaving entries for root and one line from the caller; bob and
    // empty are known from passwd only. Mode 0640 and group 42 are distinctive values that a later
    // test expects to survive a password change.
    void shadow(const std::string &alice_line)
    {
        sandbox::write_file("/etc/shadow", "root:*:19000:0:99999:7:::\n" + alice_line, 0640, 0, 42);
    }
    std::string alice_hash_;
};

// Returns the line without its newline, or "" if the user is missing. The search is not tied to
// the start of a line, so the name must not also end an earlier field or user name in the file.
std::string line_of(const std::string &file, const std::string &user)
{
    const std::string text = sandbox::read_file(file);
    size_t at = text.find(user + ":");
    return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

} // namespace

TEST_F(UnixpassModule, AuthenticatesAgainstShadowAndPasswdHashes)
{
    sandbox::write_service("login", std::string("auth required ") + sandbox::kUnixpass + "\n");
    struct Row {
        const char *user, *password;
        int want;
    };
    const Row rows[] = {
        {"alice", "alice-pw", PAM_SUCCESS}, {"alice", "wrong", PAM_AUTH_ERR},
        {"bob", "alice-pw", PAM_SUCCESS},   {"nobody", "x", PAM_USER_UNKNOWN},
        {"empty", "", PAM_AUTH_ERR}, // an empty hash needs nullok
    };
    for (const Row &r : rows) {
        // A new handle for each row starts a new transaction, so no password entered for one row
        // is remembered for the next.
        sandbox::Handle h("login", r.user);
        h.conv.answers = {r.password};
        EXPECT_EQ(pam_authenticate(h, 0), r.want) << r.user << "/" << r.password;
    }
    sandbox::write_service("login", std::string("auth required ") + sandbox::kUnixpass + " nullok\n");
    sandbox::Handle h("login", "empty");
    EXPECT_EQ(pam_authenticate(h, 0), PAM_SUCCESS);
    EXPECT_TRUE(h.conv.prompts.empty()); // nothing to ask for
    EXPECT_EQ(pam_setcred(h, PAM_ESTABLISH_CRED), PAM_SUCCESS);
    // An application that refuses empty passwords overrides the nullok argument.
    for (const char *answer : {"", "anything"}) {
        // Both an empty and a non-empty answer must fail, so the refusal does not hang on what was
        // typed.
        sandbox::Handle strict("login", "empty");
        strict.conv.answers = {answer};
        EXPECT_EQ(pam_authenticate(strict, PAM_DISALLOW_NULL_AUTHTOK), PAM_AUTH_ERR) << answer;
    }
}

TEST_F(UnixpassModule, AccountAgingThroughLibpam)
{
    sandbox::write_service("login", std::string("account required ") + sandbox::kUnixpass + "\n");
    const std::string t = std::to_string(sandbox::today());
    struct Row {
        std::string fields; // after the hash
        int want;
    };
    // The fields are last change, minimum, maximum, warning, inactivity and expiry. A last change
    // of 0 demands a new password at once. In the third row the password is 200 days old, with 90
    // allowed and 10 of grace, so the time for changing it ended at day 100. The fourth fails on
    // the account's own expiry day, yesterday, although the password is still valid.
    const Row rows[] = {
        {std::to_string(sandbox::today() - 1) + ":0:99999:7:::", PAM_SUCCESS},
        {"0:0:99999:7:::", PAM_NEW_AUTHTOK_REQD},
        {std::to_string(sandbox::today() - 200) + ":0:90:7:10::", PAM_AUTHTOK_EXPIRED},
        {std::to_string(sandbox::today() - 10) + ":0:99999:7::" + std::to_string(sandbox::today() - 1) + ":",
         PAM_ACCT_EXPIRED},
        {":0:1:7:1::", PAM_SUCCESS}, // no last change: aging is off
    };
    for (const Row &r : rows) {
        shadow("alice:" + alice_hash_ + ":" + r.fields + "\n");
        sandbox::Handle h("login", "alice");
        EXPECT_EQ(pam_acct_mgmt(h, 0), r.want) << r.fields;
    }
    // Changed 85 days ago with 90 allowed, 5 days remain; that is within the 7-day warning period,
    // so login succeeds with a message.
    shadow("alice:" + alice_hash_ + ":" + std::to_string(sandbox::today() - 85) + ":0:90:7:::\n");
    sandbox::Handle h("login", "alice");
    EXPECT_EQ(pam_acct_mgmt(h, 0), PAM_SUCCESS);
    // Fatal on failure, because the next line indexes the list.
    ASSERT_EQ(h.conv.messages.size(), 1u);
    EXPECT_EQ(h.conv.messages[0].second, "Warning: your password will expire in 5 days.");
}

TEST_F(UnixpassModule, ChangesAPasswordAndTheHistoryRefusesTheOldOneInHistguard)
{
    sandbox::write_file("/etc/security/opasswd", "", 0600);
    // histguard runs first and is requisite, so its refusal ends the stack before unixpass can
    // store anything. The new password is answered only twice, prompt and repeat, although both
    // modules need it.
    sandbox::write_service("passwd", std::string("password requisite ") + sandbox::kHistguard +
                                         " remember=5\npassword required " + sandbox::kUnixpass +
                                         " sha512 remember=5\n");
    // A user changing their own password gives the old one first.
    ASSERT_EQ(setresuid(1000, 0, 0), 0);
    {
        sandbox::Handle h("passwd", "alice");
        h.conv.answers = {"alice-pw", "new-Pass-1", "new-Pass-1"};
        EXPECT_EQ(pam_chauthtok(h, 0), PAM_SUCCESS);
    }
    ASSERT_EQ(setresuid(0, 0, 0), 0);
    const std::string line = line_of("/etc/shadow", "alice");
    // rfind with position 0 is a starts-with test. The $6$ prefix marks SHA-512 crypt, which the
    // sha512 argument selects.
    EXPECT_EQ(line.rfind("alice:$6$", 0), 0u) << line;
    EXPECT_NE(line.find(":" + std::to_string(sandbox::today()) + ":0:99999:7:::"), std::string::npos) << line;
    // An entry reads name, user ID, number of hashes, then the hashes separated by commas, so two
    // records for alice begin "alice:1000:2:".
    const std::string history = line_of("/etc/security/opasswd", "alice");
    // Both modules record the old password: histguard its stored hash, unixpass a fresh MD5-crypt.
    EXPECT_EQ(history.rfind("alice:1000:2:" + alice_hash_ + ",$1$", 0), 0u) << history;
    EXPECT_EQ(sandbox::count_logs("password changed for alice", LOG_NOTICE), 1); // from the loaded module
    struct stat st = sandbox::stat_of("/etc/shadow");
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, 42u);

    // Going back to the first password is refused by histguard from unixpass's entry.
    {
        sandbox::Handle h("passwd", "alice");
        // The real user is root again, so no old password is asked for and both answers are the
        // new one.
        h.conv.answers = {"alice-pw", "alice-pw"};
        EXPECT_EQ(pam_chauthtok(h, 0), PAM_AUTHTOK_ERR);
        ASSERT_FALSE(h.conv.messages.empty());
        EXPECT_EQ(h.conv.messages.back().second, "Password has been already used. Choose another.");
    }
    // The unchanged line shows that the refusal came before unixpass updated shadow.
    EXPECT_EQ(line_of("/etc/shadow", "alice"), line);
    // And a fresh one is taken.
    {
        sandbox::Handle h("passwd", "alice");
        h.conv.answers = {"third-Pass", "third-Pass"};
        EXPECT_EQ(pam_chauthtok(h, 0), PAM_SUCCESS);
    }
    EXPECT_NE(line_of("/etc/shadow", "alice"), line);
}

TEST_F(UnixpassModule, HistguardBeforeUnixpassRecordsTheHashBeingReplaced)
{
    // Only histguard has remember here, so what appears in opasswd is its record alone.
    const std::string histguard = std::string("password required ") + sandbox::kHistguard + " remember=5\n";
    const std::string unixpass = std::string("password required ") + sandbox::kUnixpass + " sha512\n";
    struct Row {
        const char *what;
        std::string stack;
        bool records_old;
    };
    const Row rows[] = {
        {"histguard first, as documented", histguard + unixpass, true},
        {"histguard after unixpass", unixpass + histguard, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Hash, history and service file are reset for each row, so neither order sees what the
        // other left behind. Deleting the history may fail when there is none, which does no harm.
        shadow("alice:" + alice_hash_ + ":" + std::to_string(sandbox::today() - 1) + ":0:99999:7:::\n");
        unlink("/etc/security/opasswd");
        sandbox::write_service("passwd", r.stack);
        {
            sandbox::Handle h("passwd", "alice");
            h.conv.answers = {"new-Pass-1", "new-Pass-1"};
            ASSERT_EQ(pam_chauthtok(h, 0), PAM_SUCCESS);
        }
        const std::string line = line_of("/etc/shadow", "alice");
        // "alice:" is 6 characters long, so the hash starts at index 6 and runs to the next colon.
        const std::string new_hash = line.substr(6, line.find(':', 6) - 6);
        ASSERT_EQ(new_hash.rfind("$6$", 0), 0u) << line;
        // histguard records whatever hash shadow holds when it runs. After unixpass that is
        // already the new one, so the replaced password never enters the history.
        EXPECT_EQ(line_of("/etc/security/opasswd", "alice"),
                  "alice:1000:1:" + (r.records_old ? alice_hash_ : new_hash));
        // Only the documented order refuses going back to the replaced password.
        sandbox::Handle h("passwd", "alice");
        h.conv.answers = {"alice-pw", "alice-pw"};
        EXPECT_EQ(pam_chauthtok(h, 0), r.records_old ? PAM_AUTHTOK_ERR : PAM_SUCCESS);
    }
}

TEST_F(UnixpassModule, AWrongOldPasswordChangesNothing)
{
    sandbox::write_service("passwd", std::string("password required ") + sandbox::kUnixpass + "\n");
    const std::string before = sandbox::read_file("/etc/shadow");
    ASSERT_EQ(setresuid(1000, 0, 0), 0);
    // Declared outside the block so the result can be checked after the user ID is back to 0.
    int rc;
    {
        sandbox::Handle h("passwd", "alice");
        // The two spare answers would serve as a new password if the module went on after the
        // failed check, and the file comparison at the end would then show the change.
        h.conv.answers = {"not-the-password", "x", "x"};
        rc = pam_chauthtok(h, 0);
    }
    ASSERT_EQ(setresuid(0, 0, 0), 0);
    EXPECT_EQ(rc, PAM_AUTHTOK_ERR);
    EXPECT_EQ(sandbox::read_file("/etc/shadow"), before);
}

TEST_F(UnixpassModule, ChangesAnUnshadowedPasswordInPasswd)
{
    sandbox::write_service("passwd", std::string("password required ") + sandbox::kUnixpass + " md5\n");
    sandbox::Handle h("passwd", "bob");
    h.conv.answers = {"bobs-new", "bobs-new"};
    ASSERT_EQ(pam_chauthtok(h, 0), PAM_SUCCESS);
    const std::string line = line_of("/etc/passwd", "bob");
    // Skips the 4 characters of "bob:" and stops at the next colon.
    const std::string hash = line.substr(4, line.find(':', 4) - 4);
    // verify_pwd_hash takes a writable buffer, so it gets a copy and the original stays intact for
    // the prefix check.
    std::string copy = hash;
    EXPECT_EQ(verify_pwd_hash("bobs-new", copy.data(), 0), PAM_SUCCESS) << line;
    EXPECT_EQ(hash.rfind("$1$", 0), 0u);
}
