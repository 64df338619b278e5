// Rewriting of the history, password and shadow files by unixpass: content rules, owner and
// mode, a second writer, and writers killed or starved of space mid-way.
#include <dlfcn.h>
#include <fcntl.h>
#include <shadow.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "internal.h"
#include "sandbox.h"

namespace
{

const char kHistory[] = "/etc/security/opasswd";
// These only have the shape of MD5-crypt hashes. The rewrite moves them as text, so they need not
// belong to any password.
const std::string kE1 = "$1$aaaaaaaa$1111111111111111111111", kE2 = "$1$bbbbbbbb$2222222222222222222222",
                  kE3 = "$1$cccccccc$3333333333333333333333", kE4 = "$1$dddddddd$4444444444444444444444",
                  kE5 = "$1$eeeeeeee$5555555555555555555555";

// The expected text holds "NEW" where a fresh MD5-crypt of the old password must stand.
void expect_history(const std::string &got, const std::string &want, const char *oldpass)
{
    // The fresh hash has a salt that is not known beforehand, so the text is checked in three
    // parts: what stands before the hash, what stands after it, and the hash itself. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    const size_t at = want.find("NEW");
    ASSERT_NE(at, std::string::npos);
    const std::string head = want.substr(0, at), tail = want.substr(at + 3);
    // This length check must come first, as the subtractions below would wrap round on a text that
    // is too short. The 34 characters are "$1$", 8 of salt, "$" and 22 of digest.
    ASSERT_GE(got.size(), head.size() + tail.size() + 34) << got;
    EXPECT_EQ(got.substr(0, head.size()), head) << got;
    EXPECT_EQ(got.substr(got.size() - tail.size()), tail) << got;
    const std::string entry = got.substr(head.size(), got.size() - head.size() - tail.size());
    ASSERT_EQ(entry.size(), 34u) << entry;
    // The entry serves as its own salt, so equal text proves that it was made from the old
    // password. The result belongs to the caller and is freed here.
    char *again = Goodcrypt_md5(oldpass, entry.c_str());
    EXPECT_EQ(again, entry);
    free(again);
}

class Rewrite : public Sandboxed
{
  protected:
    void SetUp() override
    {
        Sandboxed::SetUp();
        // A skip in the base class leaves only the base's SetUp. Without this line the writes to
        // /etc/passwd and /etc/shadow would still take place.
        if (IsSkipped()) return;
        // The two users cover both places for a hash: alice's is in the shadow file, while bob has
        // his in passwd and no shadow entry.
        sandbox::write_file("/etc/passwd",
                            "root:x:0:0:root:/root:/bin/sh\nalice:x:1000:1000::/home/alice:/bin/sh\n"
                            "bob:$1$zz$hash:1001:1001::/home/bob:/bin/sh\n",
                            0644, 0, 0);
        sandbox::write_file("/etc/shadow", "root:*:19000:0:99999:7:::\nalice:$1$old$h:19000:0:99999:7:::\n",
                            0640, 0, 42);
    }
};

} // namespace

TEST_F(Rewrite, HistoryKeepsTheNewestEntriesUpToTheKeepCount)
{
    const std::string long_list = [] {
        std::string s;
        for (int i = 0; i < 600; i++)
            s += (i ? "," : "") + kE1; // a line of about 20 KiB
        return s;
    }();
    struct Row {
        const char *what;
        std::string before;
        int keep;
        std::string after;
    };
    // The new count is the old one plus one, but no more than keep: 5 with keep 1 gives 1, and 600
    // with keep 1000 gives 601. It is not taken from the list, so a count of 1 in front of three
    // entries becomes 2 while all four hashes stay.
    const Row rows[] = {
        {"keep 3, three entries", "alice:1000:3:" + kE1 + "," + kE2 + "," + kE3 + "\n", 3,
         "alice:1000:3:" + kE2 + "," + kE3 + ",NEW\n"},
        {"keep 1, five entries", "alice:1000:5:" + kE1 + "," + kE2 + "," + kE3 + "," + kE4 + "," + kE5 + "\n",
         1, "alice:1000:1:NEW\n"},
        {"count 1 but three entries, keep 5", "alice:1000:1:" + kE1 + "," + kE2 + "," + kE3 + "\n", 5,
         "alice:1000:2:" + kE1 + "," + kE2 + "," + kE3 + ",NEW\n"},
        {"no line yet: appended with the uid", "bob:1001:1:" + kE1 + "\n", 3,
         "bob:1001:1:" + kE1 + "\nalice:1000:1:NEW\n"},
        {"no line yet after a last line without newline", "bob:1001:1:" + kE1, 3,
         "bob:1001:1:" + kE1 + "\nalice:1000:1:NEW\n"},
        {"a longer name is another user", "alicex:7:1:" + kE1 + "\n", 2,
         "alicex:7:1:" + kE1 + "\nalice:1000:1:NEW\n"},
        {"last line without newline", "bob:1001:1:" + kE1 + "\nalice:1000:1:" + kE2, 3,
         "bob:1001:1:" + kE1 + "\nalice:1000:2:" + kE2 + ",NEW\n"},
        {"a line longer than 16 KiB stays whole",
         "alice:1000:600:" + long_list + "\nbob:1001:1:" + kE2 + "\n", 1000,
         "alice:1000:601:" + long_list + ",NEW\nbob:1001:1:" + kE2 + "\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        sandbox::write_file(kHistory, r.before, 0640, 0, 42);
        sandbox::Handle h("unit", "alice");
        ASSERT_EQ(
            h.as_module([&](pam_handle_t *m) { return save_old_password(m, "alice", "old-secret", r.keep); }),
            PAM_SUCCESS);
        expect_history(sandbox::read_file(kHistory), r.after, "old-secret");
        struct stat st = sandbox::stat_of(kHistory);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_gid, 42u);
        // The new text is built in this second file, which must be gone once the change is done.
        EXPECT_FALSE(sandbox::exists("/etc/security/nopasswd"));
    }
}

// Keep 0 clears the user's history and adds nothing, and it must reach the second alice line as
// well. In save_old_pass the same value leaves the file alone.
TEST_F(Rewrite, HistoryKeepZeroRemovesEveryLineOfTheUser)
{
    sandbox::write_file(kHistory, "bob:1001:1:" + kE1 + "\nalice:1000:2:" + kE2 + "," + kE3 +
                                      "\nalice:1000:1:" + kE4 + "\n");
    sandbox::Handle h("unit", "alice");
    ASSERT_EQ(save_old_password(h, "alice", "old", 0), PAM_SUCCESS);
    EXPECT_EQ(sandbox::read_file(kHistory), "bob:1001:1:" + kE1 + "\n");
}

TEST_F(Rewrite, HistoryOfANameLongerThanEveryLineLeavesTheOtherLinesAlone)
{
    // At 200 characters the name is longer than either line of the history, and the user "n" is a
    // prefix of it. A comparison that ignored the line's length or the closing ":" could go wrong
    // on these lines.
    const std::string name(200, 'n');
    sandbox::write_file("/etc/passwd",
                        "root:x:0:0:root:/root:/bin/sh\n" + name + ":x:1200:1200::/:/bin/sh\n");
    const std::string before = "bob:1001:1:" + kE1 + "\nn:1:1:" + kE2 + "\n";
    sandbox::write_file(kHistory, before);
    sandbox::Handle h("unit", name.c_str());
    ASSERT_EQ(h.as_module([&](pam_handle_t *m) { return save_old_password(m, name.c_str(), "old", 3); }),
              PAM_SUCCESS);
    expect_history(sandbox::read_file(kHistory), before + name + ":1200:1:NEW\n", "old");
}

// Unlike save_old_pass, this function needs an existing history file and reports an error when
// there is none.
TEST_F(Rewrite, HistoryFailuresLeaveTheFileAsItWas)
{
    sandbox::Handle h("unit", "alice");
    // No history file: never created here.
    EXPECT_EQ(save_old_password(h, "alice", "old", 3), PAM_AUTHTOK_ERR);
    EXPECT_FALSE(sandbox::exists(kHistory));
    EXPECT_FALSE(sandbox::exists("/etc/security/nopasswd"));
    // Nothing asked for: success without touching anything.
    EXPECT_EQ(save_old_password(h, "alice", nullptr, 3), PAM_SUCCESS);
    // A negative keep value means that no history is wanted, which is not the same as 0, where the
    // user's lines are removed.
    EXPECT_EQ(save_old_password(h, "alice", "old", -1), PAM_SUCCESS);
    EXPECT_FALSE(sandbox::exists(kHistory));
    // A user unknown to the password database cannot be appended.
    const std::string before = "bob:1001:1:" + kE1 + "\n";
    sandbox::write_file(kHistory, before);
    // A new record needs the uid from the password database, so without an entry there the append
    // has to fail and the half-made copy has to go.
    EXPECT_EQ(h.as_module([](pam_handle_t *m) { return save_old_password(m, "nosuchuser", "old", 3); }),
              PAM_AUTHTOK_ERR);
    EXPECT_EQ(sandbox::read_file(kHistory), before);
    EXPECT_FALSE(sandbox::exists("/etc/security/nopasswd"));
}

TEST_F(Rewrite, PasswdChangesOnlyTheUsersFieldAndKeepsOwnerAndMode)
{
    // The fixture's file is replaced by one with mode 0640 and group 42, so that keeping the
    // attributes can be told from setting the usual 0644 and group 0.
    sandbox::write_file("/etc/passwd",
                        "root:x:0:0:root:/root:/bin/sh\nbob:$1$zz$hash:1001:1001:Bob:/home/bob:/bin/sh\n",
                        0640, 0, 42);
    sandbox::Handle h("unit", "bob");
    ASSERT_EQ(unix_update_passwd(h, "bob", "$6$new$hash"), PAM_SUCCESS);
    EXPECT_EQ(sandbox::read_file("/etc/passwd"),
              "root:x:0:0:root:/root:/bin/sh\nbob:$6$new$hash:1001:1001:Bob:/home/bob:/bin/sh\n");
    struct stat st = sandbox::stat_of("/etc/passwd");
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, 42u);
    EXPECT_EQ(sandbox::count_logs("password changed for bob", LOG_NOTICE), 1);

    const std::string before = sandbox::read_file("/etc/passwd");
    // A user who is missing from passwd is an error and adds no line, whereas the shadow update
    // appends one.
    EXPECT_EQ(unix_update_passwd(h, "carol", "$6$new$hash"), PAM_AUTHTOK_ERR);
    EXPECT_EQ(sandbox::read_file("/etc/passwd"), before);
    EXPECT_FALSE(sandbox::exists("/etc/npasswd"));
}

TEST_F(Rewrite, LinesTheCLibraryCannotParseAreNotCarriedOver)
{
    // Pins what the C library's entry readers do with odd lines: comments and lines without
    // enough fields are dropped from the new copy.
    sandbox::write_file("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n# a comment\nbroken-line\n"
                                       "bob:old:1001:1001::/:/bin/sh\n");
    sandbox::Handle h("unit", "bob");
    ASSERT_EQ(unix_update_passwd(h, "bob", "new"), PAM_SUCCESS);
    EXPECT_EQ(sandbox::read_file("/etc/passwd"),
              "root:x:0:0:root:/root:/bin/sh\nbob:new:1001:1001::/:/bin/sh\n");
}

TEST_F(Rewrite, ShadowGetsTheHashAndTodayAndAppendsAnUnknownUser)
{
    sandbox::Handle h("unit", "alice");
    long t0;
    std::string got;
    // The day is part of the expected text, so a run that crosses midnight is repeated. Each round
    // has to start from the original file, or carol would already be there and not be appended.
    do {
        sandbox::write_file("/etc/shadow", "root:*:19000:0:99999:7:::\nalice:$1$old$h:19000:0:99999:7:::\n",
                            0640, 0, 42);
        t0 = sandbox::today();
        ASSERT_EQ(unix_update_shadow(h, "alice", "$6$new$h"), PAM_SUCCESS);
        ASSERT_EQ(unix_update_shadow(h, "carol", "$5$c$h"), PAM_SUCCESS);
        got = sandbox::read_file("/etc/shadow");
    } while (t0 != sandbox::today());
    const std::string day = std::to_string(t0);
    // The day of the change replaces alice's 19000 while her other aging fields stay. The appended
    // line for carol has only name, hash and day, and its remaining fields are empty.
    EXPECT_EQ(got, "root:*:19000:0:99999:7:::\nalice:$6$new$h:" + day + ":0:99999:7:::\ncarol:$5$c$h:" + day +
                       "::::::\n");
    struct stat st = sandbox::stat_of("/etc/shadow");
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, 42u);
    EXPECT_EQ(sandbox::count_logs("password changed for alice", LOG_NOTICE), 1);
}

TEST_F(Rewrite, ASecondWriterFailsCleanlyWhileTheFirstHoldsTheFile)
{
    const std::string before = sandbox::read_file("/etc/shadow");
    // A flock belongs to the open file and not to the process, so a lock through this descriptor
    // also shuts out a separate open of /etc made by the calls below.
    int lock = open("/etc", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(lock, LOCK_EX), 0); // what a writer in another process holds
    sandbox::Handle h("unit", "alice");
    // Both updates have to give up by themselves: the lock is released only after they return, so
    // waiting for it without limit would hang the test.
    EXPECT_EQ(unix_update_shadow(h, "alice", "$6$new$h"), PAM_AUTHTOK_ERR);
    EXPECT_EQ(unix_update_passwd(h, "alice", "$6$new$h"), PAM_AUTHTOK_ERR);
    close(lock);
    EXPECT_EQ(sandbox::read_file("/etc/shadow"), before);
    EXPECT_FALSE(sandbox::exists("/etc/nshadow"));
    // The copy a killed writer left behind does not block the next change.
    sandbox::write_file("/etc/nshadow", "half a fi");
    // The lock decides who may write, not the presence of the copy. The leftover text must be
    // replaced, as it would otherwise end up in the new shadow file.
    EXPECT_EQ(unix_update_shadow(h, "alice", "$6$new$h"), PAM_SUCCESS);
    EXPECT_NE(sandbox::read_file("/etc/shadow").find("alice:$6$new$h:"), std::string::npos);
    EXPECT_FALSE(sandbox::exists("/etc/nshadow"));
}

namespace
{
struct Racer {
    int index;
    int fd; // where the child reports its last hash that was written
};

// Runs in a child process. An update may fail because another child holds the lock, so only the
// last hash that was reported as written is remembered, or "none" if there was no such hash.
void race(void *arg)
{
    auto *r = static_cast<Racer *>(arg);
    const std::string user = "user" + std::to_string(r->index);
    std::string last = "none";
    sandbox::Handle h("unit", user.c_str());
    for (int i = 0; i < 30; i++) {
        // The user name is part of the hash, for example "$6$user0$7", so the parent can tell from
        // the report alone whose line to look for.
        const std::string hash = "$6$" + user + "$" + std::to_string(i);
        if (unix_update_shadow(h, user.c_str(), hash.c_str()) == PAM_SUCCESS) last = hash;
    }
    last += "\n";
    // The report goes out in a single short write, which a pipe does not mix with those of other
    // writers, so the parent can split the stream at line ends.
    if (write(r->fd, last.data(), last.size()) != static_cast<ssize_t>(last.size())) _exit(2);
}
} // namespace

TEST_F(Rewrite, ConcurrentWritersLoseNoChangeThatSucceeded)
{
    std::string shadow;
    for (int i = 0; i < 4; i++)
        shadow += "user" + std::to_string(i) + ":start:19000:0:99999:7:::\n";
    // The extra lines make each rewrite take longer, so the four writers are more likely to get in
    // each other's way.
    for (int i = 0; i < 2000; i++)
        shadow += "filler" + std::to_string(i) + ":*:19000:0:99999:7:::\n";
    sandbox::write_file("/etc/shadow", shadow, 0640, 0, 42);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    std::vector<pid_t> kids;
    for (int i = 0; i < 4; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            Racer r{i, pipefd[1]};
            race(&r);
            // The child must end here with _exit; otherwise it would go on with the loop and the
            // rest of the test as a second test runner.
            _exit(0);
        }
        kids.push_back(pid);
    }
    // The parent's own writing end has to be closed, or the read loop below would never see the
    // end of the pipe.
    close(pipefd[1]);
    // The children can be waited for before anything is read, because four short lines fit into
    // the pipe and nobody blocks on writing.
    for (pid_t pid : kids) {
        int status;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string reports;
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        reports.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);

    const std::string after = sandbox::read_file("/etc/shadow");
    std::istringstream lines(after);
    std::string line;
    int count = 0;
    while (std::getline(lines, line))
        count++;
    // 4 users and 2000 fillers: a rewrite that dropped lines or appended a user twice would change
    // the sum.
    EXPECT_EQ(count, 2004);
    std::istringstream rep(reports);
    while (std::getline(rep, line)) {
        if (line == "none") continue;
        // In "$6$user0$7" the name starts at offset 3 and the next "$" is at 8, so 5 characters
        // are taken.
        const std::string user = line.substr(3, line.find('$', 3) - 3);
        // Only one child writes each user, so its last successful hash must still be there. If
        // another writer had worked from an older copy of the file, it would have put an earlier
        // hash back. The final ":" keeps "$2" from matching "$29".
        EXPECT_NE(after.find(user + ":" + line + ":"), std::string::npos) << line;
    }
}

namespace
{
// Kill points for a writer: a child counts its steps (each entry written, the sync, the rename
// and the moment after it) and dies at the chosen one, the same step on every machine.
long g_die_at = -1, g_steps = 0;

void step()
{
    if (++g_steps == g_die_at) kill(getpid(), SIGKILL);
}

template <typename Fn> Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" int putspent(const struct spwd *p, FILE *f)
{
    static const auto real = next<int (*)(const struct spwd *, FILE *)>("putspent");
    step();
    return real(p, f);
}

extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    step();
    return real(fd);
}

extern "C" int rename(const char *from, const char *to) noexcept
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    step();
    const int rc = real(from, to);
    step();
    return rc;
}

TEST_F(Rewrite, AWriterKilledAtAnyStepLeavesTheOldOrTheNewFileWhole)
{
    std::string shadow = "target:$1$old$h:19000:0:99999:7:::\n";
    const long entries = 20001;
    for (long i = 1; i < entries; i++)
        shadow += "filler" + std::to_string(i) + ":*:19000:0:99999:7:::\n";
    sandbox::write_file("/etc/shadow", shadow, 0640, 0, 42);
    const size_t tail = shadow.find('\n') + 1;
    // Steps: entries 1 to 20001, the sync, the rename, the moment after the rename.
    const long sync = entries + 1, rename_step = entries + 2, renamed = entries + 3;
    for (long die_at : {1L, 2L, entries / 2, entries, sync, rename_step, renamed}) {
        SCOPED_TRACE(die_at);
        const std::string hash = "$6$step$" + std::to_string(die_at);
        pid_t pid = fork();
        if (pid == 0) {
            g_die_at = die_at;
            g_steps = 0;
            sandbox::Handle h("unit", "target");
            _exit(unix_update_shadow(h, "target", hash.c_str()) == PAM_SUCCESS ? 0 : 1);
        }
        int status;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const std::string now = sandbox::read_file("/etc/shadow");
        const size_t first = now.find('\n') + 1;
        ASSERT_EQ(now.substr(first), shadow.substr(tail));
        const std::string head = now.substr(0, first);
        EXPECT_EQ(head.rfind(die_at == renamed ? "target:" + hash + ":" : "target:$1$old$h:", 0), 0u) << head;
        struct stat st = sandbox::stat_of("/etc/shadow");
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_gid, 42u);
        sandbox::write_file("/etc/shadow", shadow, 0640, 0, 42);
    }
    // The copy a killed writer left does not stand in the way of the next change.
    sandbox::Handle h("unit", "target");
    EXPECT_EQ(unix_update_shadow(h, "target", "$6$after$h"), PAM_SUCCESS);
    EXPECT_FALSE(sandbox::exists("/etc/nshadow"));
}

TEST_F(Rewrite, AFullFileSystemFailsTheChangeAndKeepsTheOldFile)
{
    sandbox::write_file(kHistory, "alice:1000:1:" + kE1 + "\n");
    const std::string shadow = sandbox::read_file("/etc/shadow");
    const std::string passwd = sandbox::read_file("/etc/passwd");
    int fd = open("/etc/filler", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    std::string block(65536, 'f');
    // The loop ends only when a write fails, so /etc has to be on a file system of limited size.
    // The blocks of 64 KiB fill it quickly, and the single bytes that follow use up the rest.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    sandbox::Handle h("unit", "alice");
    // Both users have an entry in the file that is changed, so the errors come from the missing
    // space and not from an unknown name.
    EXPECT_EQ(unix_update_shadow(h, "alice", "$6$new$h"), PAM_AUTHTOK_ERR);
    EXPECT_EQ(unix_update_passwd(h, "bob", "$6$new$h"), PAM_AUTHTOK_ERR);
    EXPECT_EQ(save_old_password(h, "alice", "old", 3), PAM_AUTHTOK_ERR);
    close(fd);
    unlink("/etc/filler");
    EXPECT_EQ(sandbox::read_file("/etc/shadow"), shadow);
    EXPECT_EQ(sandbox::read_file("/etc/passwd"), passwd);
    EXPECT_EQ(sandbox::read_file(kHistory), "alice:1000:1:" + kE1 + "\n");
    // A writer that fails has to remove its partial copy itself.
    for (const char *tmp : {"/etc/nshadow", "/etc/npasswd", "/etc/security/nopasswd"})
        EXPECT_FALSE(sandbox::exists(tmp)) << tmp;
}
