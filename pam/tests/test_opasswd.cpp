// The password-history store of histguard: the reuse check and the recording rules, on real
// files in the sandbox, with hashes made by `openssl passwd` and the C library.
#include <crypt.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "internal.h"
#include "sandbox.h"

namespace
{

// The log checks in this suite spell the path out in full, so a new path here has to be changed
// there as well.
const char kHistory[] = "/etc/security/opasswd";

class Opasswd : public Sandboxed
{
};

} // namespace

// Each entry of the record is made by a different method with a different salt, so a match is
// found only if the candidate is hashed again with each entry as the setting.
TEST_F(Opasswd, CheckRefusesAnyEarlierPasswordUnderItsOwnSalt)
{
    // The hashes are joined with commas into one record below, so the code relies on shell()
    // giving back the output without its line end.
    const std::string md5 = sandbox::shell("openssl passwd -1 -stdin -salt Xy12Zw34", "md5-old\n");
    const std::string sha = sandbox::shell("openssl passwd -6 -stdin -salt Sa1tSa1t", "sha-old\n");
    // The empty braces zero the structure, which crypt_r needs before its first use.
    struct crypt_data data {
    };
    const std::string yes = crypt_r("yes-old", "$y$j9T$PLFJPJ/HdGSjlNfqLnjvF1", &data);
    // For a method it does not know, libxcrypt gives a string that starts with "*". The prefix
    // test ends the test there, before a useless entry goes into the history.
    ASSERT_EQ(yes.rfind("$y$", 0), 0u);
    // The record also covers the parser's edge cases: it follows a comment and a blank line,
    // starts with blanks and ends in a comment that must not become part of the last hash.
    sandbox::write_file(kHistory,
                        "# history\n\n   alice:1000:3:" + md5 + "," + sha + "," + yes +
                            "# trailing comment\nalice:1000:1:" +
                            sandbox::shell("openssl passwd -1 -stdin -salt later", "second-line\n") + "\n");
    sandbox::Handle h("unit", "alice");
    struct Row {
        const char *pw;
        int want;
    };
    const Row rows[] = {
        {"md5-old", PAM_AUTHTOK_ERR}, {"sha-old", PAM_AUTHTOK_ERR}, {"yes-old", PAM_AUTHTOK_ERR},
        {"fresh", PAM_SUCCESS},       {"second-line", PAM_SUCCESS}, // only the first parsable line of the
                                                                    // user counts
    };
    for (const Row &r : rows)
        EXPECT_EQ(check_old_pass(h, "alice", r.pw, 0), r.want) << r.pw;
    // The three refusals above ran with 0 as the last argument and must leave no message; the same
    // refusal with 1 logs one debug line.
    EXPECT_EQ(sandbox::count_logs("New password already used"), 0);
    EXPECT_EQ(check_old_pass(h, "alice", "md5-old", 1), PAM_AUTHTOK_ERR);
    EXPECT_EQ(sandbox::count_logs("New password already used", LOG_DEBUG), 1);
}

TEST_F(Opasswd, CheckPassesWhenTheHistoryCannotSpeak)
{
    sandbox::Handle h("unit", "alice");
    EXPECT_EQ(check_old_pass(h, "alice", "anything", 1), PAM_SUCCESS); // no file
    const std::string md5 = sandbox::shell("openssl passwd -1 -stdin -salt Xy12Zw34", "old\n");
    // The hash does match "old", so success here shows that the whole record was passed over
    // because of its count.
    sandbox::write_file(kHistory, "alice:1000:1a:" + md5 + "\n"); // count not a number
    EXPECT_EQ(check_old_pass(h, "alice", "old", 0), PAM_SUCCESS);
    unlink(kHistory);
    // The link points to itself, so opening it fails with ELOOP. The old file has to go first,
    // because symlink does not replace an existing name.
    ASSERT_EQ(symlink(kHistory, kHistory), 0); // cannot be opened, even by root
    EXPECT_EQ(check_old_pass(h, "alice", "old", 0), PAM_SUCCESS);
    EXPECT_EQ(
        sandbox::count_logs("Cannot open /etc/security/opasswd: Too many levels of symbolic links", LOG_ERR),
        1);
}

TEST_F(Opasswd, RecordingRules)
{
    // The keep value counts the new hash too: a1 to a4 with keep 3 drop a1 and a2, and PREV takes
    // the third place.
    struct Row {
        const char *what;
        std::string before;
        int keep;
        std::string after;
    };
    // A rewritten record gets the number of entries it really holds, so 77 with one old hash
    // becomes 2. If PREV is already listed the record stays as it is, even with a count of 7 for
    // two entries.
    const Row rows[] = {
        {"comments and blank lines stay; a comment on a rewritten record goes",
         "# head\n\nbob:1:1:b1\nalice:1000:2:a1,a2# note\n", 5,
         "# head\n\nbob:1:1:b1\nalice:1000:3:a1,a2,PREV\n"},
        {"leading blanks", "  \talice:1000:1:a1\n", 5, "alice:1000:2:a1,PREV\n"},
        {"keep 3 with four entries", "alice:1000:9:a1,a2,a3,a4\n", 3, "alice:1000:3:a3,a4,PREV\n"},
        {"keep 1", "alice:1000:2:a1,a2\n", 1, "alice:1000:1:PREV\n"},
        {"same hash twice: unchanged", "alice:1000:7:a1,PREV\n", 5, "alice:1000:7:a1,PREV\n"},
        {"count is recomputed", "alice:1000:77:a1\n", 5, "alice:1000:2:a1,PREV\n"},
        {"empty list", "alice:1000:0:\n", 5, "alice:1000:1:PREV\n"},
        {"unparsable record of the user is dropped", "alice:1000:1a:a1\nbob:1:1:b1\n", 5,
         "bob:1:1:b1\nalice:1000:1:PREV\n"},
        {"a longer name is another user", "alicex:5:1:x1\n", 5, "alicex:5:1:x1\nalice:1000:1:PREV\n"},
        {"last line without newline", "bob:1:1:b1", 5, "bob:1:1:b1\nalice:1000:1:PREV\n"},
        {"unparsable last record of the user without newline", "bob:1:1:b1\nalice:1000:1a:a1", 5,
         "bob:1:1:b1\nalice:1000:1:PREV\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Mode 0640 and group 42 differ from the 0600 and group 0 of a newly created history, so
        // the checks below can tell kept attributes from default ones.
        sandbox::write_file(kHistory, r.before, 0640, 0, 42);
        sandbox::Handle h("unit", "alice");
        ASSERT_EQ(save_old_pass(h, "alice", 1000, "PREV", r.keep), PAM_SUCCESS);
        EXPECT_EQ(sandbox::read_file(kHistory), r.after);
        // No two rows start with the same text, so a backup left by the row before would fail
        // here. The row whose record stays unchanged needs a fresh backup too.
        EXPECT_EQ(sandbox::read_file("/etc/security/opasswd.old"), r.before);
        struct stat st = sandbox::stat_of(kHistory);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_gid, 42u);
    }
}

TEST_F(Opasswd, RecordingCreatesAMissingFileAndDoesNothingWhenNotAsked)
{
    sandbox::Handle h("unit", "alice");
    EXPECT_EQ(save_old_pass(h, "alice", 1000, "PREV", 0), PAM_SUCCESS);
    EXPECT_EQ(save_old_pass(h, "alice", 1000, "", 5), PAM_SUCCESS);
    // Both calls above, with keep 0 and with an empty hash, must return before the file is
    // created.
    EXPECT_FALSE(sandbox::exists(kHistory));
    ASSERT_EQ(save_old_pass(h, "alice", 1000, "PREV", 5), PAM_SUCCESS);
    EXPECT_EQ(sandbox::read_file(kHistory), "alice:1000:1:PREV\n");
    struct stat st = sandbox::stat_of(kHistory);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(sandbox::count_logs("Creating /etc/security/opasswd", LOG_NOTICE), 1);

    // Keep 0 leaves an existing file alone, inode and all.
    const ino_t inode = st.st_ino;
    EXPECT_EQ(save_old_pass(h, "alice", 1000, "OTHER", 0), PAM_SUCCESS);
    // A new copy renamed over the history would bring another inode, so an equal number shows more
    // than equal content would.
    EXPECT_EQ(sandbox::stat_of(kHistory).st_ino, inode);
}

TEST_F(Opasswd, TheModuleRecordsTheAccountsHashAndRefusesForgedNames)
{
    sandbox::write_file("/etc/passwd", "root:x:0:0::/:/bin/sh\nalice:x:1000:1000::/:/bin/sh\n");
    // "$1$cur$rent" need not be a real hash, as the test only follows it from the shadow entry
    // into the history.
    sandbox::write_file("/etc/shadow", "root:*:1:::::::\nalice:$1$cur$rent:19000:0:99999:7:::\n", 0640, 0,
                        42);
    sandbox::write_service("passwd",
                           std::string("password required ") + sandbox::kHistguard + " remember=3\n");
    {
        sandbox::Handle h("passwd", "alice");
        h.conv.answers = {"new-one", "new-one"};
        EXPECT_EQ(pam_chauthtok(h, 0), PAM_SUCCESS);
    }
    // The record holds the hash the account had before the change, with the uid from the passwd
    // entry, and nothing made from "new-one".
    EXPECT_EQ(sandbox::read_file(kHistory), "alice:1000:1:$1$cur$rent\n");
    // The first two names contain the separators of the history format, and "alice:0:1:x" would
    // even read as a record of alice. The third is well formed but has no passwd entry here.
    for (const char *forged : {"alice:0:1:x", "a,b", "nobody"}) {
        sandbox::Handle h("passwd", forged);
        h.conv.answers = {"n", "n"};
        EXPECT_EQ(pam_chauthtok(h, 0), PAM_USER_UNKNOWN) << forged;
    }
    EXPECT_EQ(sandbox::read_file(kHistory), "alice:1000:1:$1$cur$rent\n");
}
