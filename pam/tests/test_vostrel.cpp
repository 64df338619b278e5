// vostrel loaded by libpam: stamps written by session opening, or crafted at chosen ages with
// our own HMAC unit, decide authentication on the same terminal.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "internal.h"
#include "login_records.h"
#include "sandbox.h"

namespace
{

// The double slash is kept because the module signs and logs the path in exactly this spelling.
// The kernel treats it as one slash, and the tests also reach the same directory as /run/vostrel.
const std::string kDir = "/var/run//vostrel";
const char kKeyFile[] = "/var/run//vostrel/_vostrel_key";

// Returns void because gtest's fatal assertions can only be used in functions that do.
void add_login(const char *user, time_t when)
{
    ASSERT_TRUE(add_login_record(user, when));
}

// Writes a stamp for path holding the given time, signed as the module signs it.
void craft(const std::string &path, int32_t stored, const std::string &inside = "")
{
    // A different inner name makes a stamp that is correctly signed but lies in a place it was not
    // signed for.
    const std::string name = inside.empty() ? path : inside;
    // The layout is the name, a zero byte, the time as 4 bytes in host order, then the 20-byte
    // MAC. For /var/run//vostrel/alice/3, which has 25 characters, that makes 25 + 1 + 4 + 20 = 50
    // bytes.
    std::string content = name + '\0' + std::string(reinterpret_cast<const char *>(&stored), 4);
    void *mac = nullptr;
    int len = 0;
    // The first call creates the key file if there is none, and the module later verifies with
    // that same key. The key's directory must already exist, because the loop below runs too late
    // to help.
    hmac_sha1_generate_file(nullptr, &mac, &len, kKeyFile, 0, 0, content.data(), content.size());
    ASSERT_EQ(len, 20);
    content.append(static_cast<const char *>(mac), 20);
    free(mac);
    // Creates each parent in turn, starting after the leading slash. Errors for directories that
    // already exist are ignored.
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
    sandbox::write_file(path, content, 0600);
}

// The defaults describe alice acting for herself on one terminal, so a test changes only what it
// is about. A null tty or ruser is not set on the handle at all.
struct Attempt {
    const char *user = "alice";
    const char *ruser = "alice";
    const char *tty = "/dev/pts/3";
    int flags = 0;
};

class Vostrel : public Sandboxed
{
  protected:
    void SetUp() override
    {
        Sandboxed::SetUp();
        if (IsSkipped()) return;
        sandbox::write_file(
            "/etc/passwd",
            "root:x:0:0::/root:/bin/sh\nalice:x:1000:1000::/:/bin/sh\nbob:x:1001:1001::/:/bin/sh\n"
            "carol:x:1002:1002::/:/bin/sh\namy:x:1003:1003::/:/bin/sh\n");
        ASSERT_EQ(mkdir("/run/vostrel", 0700), 0);
        // These logins are older than the stamps the tests craft, so the check against login time
        // passes for root and alice. Other users have no login until a test adds one.
        add_login("root", time(nullptr) - 100000);
        add_login("alice", time(nullptr) - 100000);
        args("");
    }
    // Both stacks get the same arguments, so session opening and authentication agree on directory
    // and timeout. The file is read when a handle starts, so a change applies from the next
    // attempt.
    void args(const std::string &a)
    {
        sandbox::write_service("ts", std::string("auth required ") + sandbox::kVostrel + " " + a +
                                         "\nsession required " + sandbox::kVostrel + " " + a + "\n");
    }
    // Each call is a complete transaction on its own handle, so only the files carry anything from
    // a session to a later authentication. The conversation is copied out because the handle is
    // gone on return.
    int run(const Attempt &at, bool session, sandbox::Conversation *conv = nullptr)
    {
        sandbox::Handle h("ts", at.user);
        if (at.tty) pam_set_item(h, PAM_TTY, at.tty);
        if (at.ruser) pam_set_item(h, PAM_RUSER, at.ruser);
        int rc = session ? pam_open_session(h, at.flags) : pam_authenticate(h, at.flags);
        if (conv) *conv = h.conv;
        return rc;
    }
    int auth(const Attempt &at = {}, sandbox::Conversation *conv = nullptr) { return run(at, false, conv); }
    int open_session(const Attempt &at = {}) { return run(at, true); }
};

} // namespace

TEST_F(Vostrel, FreshnessAtTheBoundaries)
{
    struct Row {
        const char *args;
        long offset; // stored time minus now
        int want;
    };
    // A stamp is accepted while its age is below the timeout and while it lies less than twice the
    // timeout ahead. With 300 that means age 299 passes and 300 fails, and 599 seconds ahead
    // passes while 600 fails. 0x3c is read as hexadecimal, 60. With a timeout of 0, even a stamp
    // written this second is too old.
    const Row rows[] = {
        {"", -299, PAM_SUCCESS},
        {"", -300, PAM_AUTH_ERR},
        {"", 599, PAM_SUCCESS},
        {"", 600, PAM_AUTH_ERR},
        {"timestamp_timeout=0x3c", -59, PAM_SUCCESS},
        {"timestamp_timeout=0x3c", -60, PAM_AUTH_ERR},
        {"timestamp_timeout=12abc", -299, PAM_SUCCESS}, // not a number: stays 300
        {"timestamp_timeout=", 0, PAM_AUTH_ERR},        // empty reads as 0
        {"timestamp_timeout=-5", 0, PAM_AUTH_ERR},
        {"timestamp_timeout=-5", 3, PAM_AUTH_ERR},
        {"timestamp_timeout=0x7fffffffffffffff", 1000, PAM_SUCCESS}, // twice it does not overflow
    };
    const std::string path = kDir + "/alice/3";
    for (const Row &r : rows) {
        args(r.args);
        int rc;
        time_t t0;
        // Repeats the attempt if the clock moved to another second meanwhile. Otherwise a stamp
        // made 299 seconds old could be judged at 300, and the row would fail by chance.
        do {
            t0 = time(nullptr);
            craft(path, static_cast<int32_t>(t0 + r.offset));
            rc = auth();
        } while (time(nullptr) != t0);
        EXPECT_EQ(rc, r.want) << "'" << r.args << "' offset " << r.offset;
    }
}

TEST_F(Vostrel, SessionWritesTheStampThatAuthenticationThenAccepts)
{
    // Still empty at this point, so it can be removed, and session opening has to create both
    // directory levels itself.
    rmdir("/run/vostrel");
    args("verbose");
    ASSERT_EQ(open_session(), PAM_SUCCESS);
    const std::string path = kDir + "/alice/3";
    for (const std::string &d : {std::string("/run/vostrel"), std::string("/run/vostrel/alice")}) {
        struct stat st = sandbox::stat_of(d);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
        EXPECT_EQ(st.st_uid, 0u);
    }
    struct stat st = sandbox::stat_of(path);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The 25 bytes after the name are the zero byte, the 4-byte time and the 20-byte MAC.
    EXPECT_EQ(static_cast<size_t>(st.st_size), path.size() + 25);
    EXPECT_EQ(sandbox::read_file(path).substr(0, path.size() + 1), path + '\0');
    EXPECT_EQ(sandbox::stat_of(kKeyFile).st_size, 64);
    EXPECT_EQ(sandbox::count_logs("updated timestamp file `" + path + "'", LOG_DEBUG), 1);

    sandbox::Conversation conv;
    EXPECT_EQ(auth({}, &conv), PAM_SUCCESS);
    ASSERT_EQ(conv.messages.size(), 1u);
    EXPECT_EQ(conv.messages[0].first, PAM_TEXT_INFO);
    EXPECT_EQ(conv.messages[0].second.rfind("Access granted (last access was ", 0), 0u);
    EXPECT_EQ(sandbox::count_logs("timestamp file `" + path + "' is only ", LOG_NOTICE), 1);

    // The silent flag drops the message to the user but not the log line, so the count below rises
    // from 1 to 2.
    Attempt silent;
    silent.flags = PAM_SILENT;
    EXPECT_EQ(auth(silent, &conv), PAM_SUCCESS);
    EXPECT_TRUE(conv.messages.empty());
    EXPECT_EQ(sandbox::count_logs("timestamp file `" + path + "' is only ", LOG_NOTICE), 2);
    // Another terminal has no stamp.
    Attempt other;
    other.tty = "/dev/pts/4";
    EXPECT_EQ(auth(other), PAM_AUTH_ERR);
    sandbox::Handle h("ts", "alice");
    EXPECT_EQ(pam_setcred(h, PAM_ESTABLISH_CRED), PAM_SUCCESS);
    EXPECT_EQ(pam_close_session(h, 0), PAM_SUCCESS);
}

TEST_F(Vostrel, NamesOfTheStampFile)
{
    // The login that counts is the requesting user's: carol has no record, yet her row passes
    // because bob asks for her.
    add_login("bob", time(nullptr) - 100000);
    struct Row {
        const char *user, *ruser, *tty;
        const char *file; // null: refused
    };
    // The requesting user names the directory and the terminal's last component names the file;
    // ":user" is added when the target is someone else. So bob asking for alice on /dev/tty1 gives
    // bob/tty1:alice. Refused are a relative name with a slash, an empty terminal name, and user
    // or terminal names such as ".." that would lead out of the directory.
    const Row rows[] = {
        {"alice", "alice", "/dev/pts/3", "/run/vostrel/alice/3"},
        {"alice", "alice", "tty1", "/run/vostrel/alice/tty1"},
        {"alice", "bob", "/dev/tty1", "/run/vostrel/bob/tty1:alice"},
        {"carol", "bob", "/dev/tty1", "/run/vostrel/bob/tty1:carol"},
        {"alice", "alice", "pts/3", nullptr},
        {"alice", "alice", "/dev/", nullptr},
        {"alice", "alice", "..", nullptr},
        {"alice", "..", "tty1", nullptr},
        {"alice", "a/b", "tty1", nullptr},
        {"..", "alice", "tty1", nullptr},
        {"a/b", "alice", "tty1", nullptr},
    };
    for (const Row &r : rows) {
        Attempt at;
        at.user = r.user;
        at.ruser = r.ruser;
        at.tty = r.tty;
        EXPECT_EQ(open_session(at), r.file ? PAM_SUCCESS : PAM_SESSION_ERR)
            << r.user << " " << r.ruser << " " << r.tty;
        if (r.file) {
            EXPECT_TRUE(sandbox::exists(r.file)) << r.file;
            // Authentication has to derive the same name as session opening did, or it would not
            // find the stamp just written.
            EXPECT_EQ(auth(at), PAM_SUCCESS) << r.file;
        } else {
            EXPECT_EQ(auth(at), PAM_AUTH_ERR);
        }
    }
}

TEST_F(Vostrel, ARequestingUserCountsOnlyWhenTheCallerMaySpeakForIt)
{
    add_login("bob", time(nullptr) - 100000);
    // A fresh, correctly signed stamp for bob asking as carol, so the two results below differ
    // only by who is calling.
    craft(kDir + "/bob/3:carol", static_cast<int32_t>(time(nullptr)));
    Attempt as_bob;
    as_bob.user = "carol";
    as_bob.ruser = "bob";
    EXPECT_EQ(auth(as_bob), PAM_SUCCESS); // the superuser may name anyone
    ASSERT_EQ(setresuid(1000, 0, 0), 0);  // alice's process claims to be bob
    // Kept in a variable so that the superuser's ID is restored before anything is checked.
    int rc = auth(as_bob);
    ASSERT_EQ(setresuid(0, 0, 0), 0);
    EXPECT_EQ(rc, PAM_AUTH_ERR);
    // A name that is no account fails, for the superuser too, rather than standing for the caller.
    craft(kDir + "/root/3:carol", static_cast<int32_t>(time(nullptr)));
    // If an unknown name fell back to the caller, root, this attempt would find the stamp just
    // crafted in root's directory and succeed.
    Attempt ghost = as_bob;
    ghost.ruser = "ghost";
    EXPECT_EQ(auth(ghost), PAM_AUTH_ERR);
    EXPECT_EQ(open_session(ghost), PAM_SESSION_ERR);
    EXPECT_FALSE(sandbox::exists("/run/vostrel/ghost"));
    // Shows that the root stamp itself is good, so the ghost attempt failed because of its name.
    Attempt as_root = as_bob;
    as_root.ruser = "root";
    EXPECT_EQ(auth(as_root), PAM_SUCCESS);
}

TEST_F(Vostrel, SessionOpeningDoesNotWriteThroughALinkInTheStampsPlace)
{
    const std::string victim = "/etc/victim";
    sandbox::write_file(victim, "keep me\n", 0644);
    // The user's directory is created with proper mode and owner, so the link is the only
    // obstacle.
    mkdir("/run/vostrel/alice", 0700);
    ASSERT_EQ(symlink(victim.c_str(), "/run/vostrel/alice/3"), 0);
    // The logged text is the error open gives when told not to follow a link in the last
    // component.
    EXPECT_EQ(open_session(), PAM_SESSION_ERR);
    EXPECT_EQ(sandbox::count_logs(
                  "unable to open `/var/run//vostrel/alice/3': Too many levels of symbolic links", LOG_ERR),
              1);
    EXPECT_EQ(sandbox::read_file(victim), "keep me\n");
    // The mode is checked as well as the content, since changing permissions through the link
    // would also alter the victim.
    EXPECT_EQ(sandbox::stat_of(victim).st_mode & 07777, 0644u);
}

TEST_F(Vostrel, DamagedOrForeignStampsAreRefused)
{
    const std::string path = kDir + "/alice/3";
    struct Row {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing; they get the
        // path as an argument.
        void (*make)(const std::string &path);
        const char *log; // expected message, or null for none
    };
    const Row rows[] = {
        {"copied from another terminal",
         [](const std::string &p) { craft(p, static_cast<int32_t>(time(nullptr)), kDir + "/alice/4"); },
         "is corrupted"},
        {"time changed",
         [](const std::string &p) {
             craft(p, static_cast<int32_t>(time(nullptr)));
             std::string s = sandbox::read_file(p);
             // The index skips the name and the zero byte and hits the first byte of the time. On
             // a little-endian machine flipping its lowest bit moves the time by one second, so
             // the stamp is still fresh and only the MAC gives the change away.
             s[p.size() + 1] ^= 1;
             sandbox::write_file(p, s, 0600);
         },
         "is corrupted"},
        {"wrong size",
         [](const std::string &p) {
             craft(p, static_cast<int32_t>(time(nullptr)));
             // The first bytes are still a valid stamp; the extra one is caught by the size check,
             // which has its own message.
             sandbox::write_file(p, sandbox::read_file(p) + "x", 0600);
         },
         "appears to be corrupted"},
        {"owned by a user",
         [](const std::string &p) {
             craft(p, static_cast<int32_t>(time(nullptr)));
             ASSERT_EQ(chown(p.c_str(), 1000, 0), 0);
         },
         "is not owned by root"},
        {"a symbolic link",
         [](const std::string &p) {
             // The target is signed for the link's name, so its content would pass, and it is
             // refused only for being reached through a link.
             craft(p + "-real", static_cast<int32_t>(time(nullptr)), p);
             ASSERT_EQ(symlink((p + "-real").c_str(), p.c_str()), 0);
         },
         nullptr},
        {"empty", [](const std::string &p) { sandbox::write_file(p, "", 0600); }, nullptr},
        {"a directory", [](const std::string &p) { mkdir(p.c_str(), 0700); }, "is not a regular file"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The previous row leaves a file, a link or a directory; whichever of the two calls does
        // not apply fails without effect.
        unlink(path.c_str());
        rmdir(path.c_str());
        // Cleared so that the counts below cover this row alone.
        sandbox::logs().clear();
        r.make(path);
        EXPECT_EQ(auth(), PAM_AUTH_ERR);
        if (r.log) {
            EXPECT_EQ(sandbox::count_logs("timestamp file `" + path + "' " + r.log), 1);
        } else {
            // Rows without a message must log nothing at all about a timestamp file.
            EXPECT_EQ(sandbox::count_logs("timestamp file"), 0);
        }
    }
}

TEST_F(Vostrel, OnlyStampsFromTheCurrentLoginsCount)
{
    const std::string path = kDir + "/amy/3";
    Attempt amy;
    amy.user = amy.ruser = "amy";
    craft(path, static_cast<int32_t>(time(nullptr)));
    EXPECT_EQ(auth(amy), PAM_AUTH_ERR); // not logged in; alice shares only the first letter
    EXPECT_EQ(sandbox::count_logs("is older than oldest login, disallowing access to ts for user amy"), 1);
    // With a login 50 seconds ago, a stamp of 60 seconds predates it and is refused although well
    // below the 300-second timeout, while one of 40 seconds is accepted.
    add_login("amy", time(nullptr) - 50);
    craft(path, static_cast<int32_t>(time(nullptr) - 60));
    EXPECT_EQ(auth(amy), PAM_AUTH_ERR); // written before that login
    craft(path, static_cast<int32_t>(time(nullptr) - 40));
    EXPECT_EQ(auth(amy), PAM_SUCCESS);
}

TEST_F(Vostrel, LaxDirectoriesRefuseEverything)
{
    struct Row {
        void (*make)();
        const char *log;
    };
    // Each row spoils one property: group access, owner, group, or being a directory at all.
    const Row rows[] = {
        {[] { chmod("/run/vostrel", 0770); }, "`/var/run//vostrel' permissions are lax"},
        {[] { ASSERT_EQ(chown("/run/vostrel", 1000, 0), 0); }, "`/var/run//vostrel' owner UID != 0"},
        {[] { ASSERT_EQ(chown("/run/vostrel", 0, 1000), 0); }, "`/var/run//vostrel' owner GID != 0"},
        {[] {
             sandbox::shell("rm -rf /run/vostrel");
             sandbox::write_file("/run/vostrel", "");
         },
         "`/var/run//vostrel' is not a directory"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.log);
        unlink("/run/vostrel");
        rmdir("/run/vostrel");
        mkdir("/run/vostrel", 0700);
        craft(kDir + "/alice/3", static_cast<int32_t>(time(nullptr)));
        unlink((kDir + "/alice/3").c_str()); // only the directory check stands in the way
        // Writes a genuine stamp while the directory is still in order, so the refusal after
        // make() comes from the directory alone.
        open_session();
        r.make();
        sandbox::logs().clear();
        EXPECT_EQ(auth(), PAM_AUTH_ERR);
        EXPECT_EQ(open_session(), PAM_SESSION_ERR);
        // One message from the authentication and one from the session.
        EXPECT_EQ(sandbox::count_logs(r.log, LOG_ERR), 2);
        rmdir("/run/vostrel/alice");
        // Puts owner and mode back so the next row starts from a proper directory and differs in a
        // single property.
        chown("/run/vostrel", 0, 0);
        chmod("/run/vostrel", 0700);
    }
}

TEST_F(Vostrel, ADirectoryOfItsOwnStillNeedsTheKeyDirectory)
{
    rmdir("/run/vostrel");
    mkdir("/run/other", 0700);
    // The argument moves the stamps only. The key stays in its usual directory, which the module
    // does not create when stamps live elsewhere, so no stamp can be signed.
    args("timestampdir=/run/other");
    EXPECT_EQ(open_session(), PAM_SESSION_ERR);
    EXPECT_EQ(sandbox::count_logs("failure generating MAC: ", LOG_ERR), 1);
    EXPECT_FALSE(sandbox::exists("/run/vostrel"));
    mkdir("/run/other/alice", 0700);
    const std::string stamp = "/run/other/alice/3";
    // Right length, owner and mode, so the file gets past those checks and is refused when its MAC
    // is to be verified without a key.
    sandbox::write_file(stamp, std::string(stamp.size() + 25, 'z'), 0600);
    EXPECT_EQ(auth(), PAM_AUTH_ERR);
    EXPECT_EQ(sandbox::count_logs("timestamp file `/run/other/alice/3' is corrupted", LOG_NOTICE), 1);
}

namespace
{
// With no PAM_TTY and no terminal on the standard descriptors.
void without_terminal(void *)
{
    // Runs in a child process because it replaces descriptors 0 to 2, which would otherwise cut
    // off the test program's own input and output.
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; fd++)
        dup2(null, fd);
    sandbox::Handle h("ts", "alice");
    // Authentication is tried before the session is opened, so it cannot meet a stamp from that
    // session. Exit status 0 needs both a refused login and a successful session; any other
    // outcome gives 3.
    _exit(pam_authenticate(h, 0) == PAM_AUTH_ERR && pam_open_session(h, 0) == PAM_SUCCESS ? 0 : 3);
}
} // namespace

TEST_F(Vostrel, WithoutAnyTerminalThereIsNoStampToReuse)
{
    craft(kDir + "/root/unknown:alice", static_cast<int32_t>(time(nullptr)));
    EXPECT_EQ(sandbox::in_child(without_terminal, nullptr), 0);
}
