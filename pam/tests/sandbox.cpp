// The sandbox's mounts, files, conversation and log capture; see sandbox.h.
#include "sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "testkit/command.h"

namespace sandbox
{

// Gives a test its own system files and services to run PAM modules against, and collects what the
// modules log. Entering mounts the private directories, empties the log list and writes the
// account files and two services; a Handle then starts libpam on the private service directory.
// Log calls end in the exported pam_vsyslog, which appends to the list that the log queries read.
// To run test code in module context, as_module stores a closure in g_hook and authenticates, and
// the probe module calls back through pam_sandbox_hook.
const char *const kUnixpass = UNIXPASS_SO;
const char *const kHistguard = HISTGUARD_SO;
const char *const kVostrel = VOSTREL_SO;

namespace
{

const std::string kScratch = std::string(ADDONS_BINARY_DIR) + "/pam/tests/sandbox";
std::string g_confdir = kScratch + "/pam.d";
std::vector<LogLine> g_logs;
std::function<int(pam_handle_t *)> g_hook;

} // namespace

bool enter(std::string *why)
{
    if (!private_etc::mount(kScratch, {"16m", "4m"}, why)) return false;
    g_logs.clear();
    write_file("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\nhosts: files\n");
    mkdir("/etc/security", 0755);
    // The overlay lets the host's own file show through. Unlinking hides it in the upper layer and
    // leaves the host's copy alone.
    unlink("/etc/security/opasswd");
    unlink("/etc/security/opasswd.old");
    write_file("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
    // Group 42 is the shadow group in the /etc/group written below.
    write_file("/etc/shadow", "root:*:19000:0:99999:7:::\n", 0640, 0, 42);
    write_file("/etc/group", "root:x:0:\nshadow:x:42:\n");
    // Every service without a file of its own falls back to this one: ours only.
    write_service("other", std::string("auth required ") + kUnixpass + "\naccount required " + kUnixpass +
                               "\npassword required " + kUnixpass + "\nsession required " + kVostrel + "\n");
    write_service("unit", std::string("auth required ") + PROBE_SO + "\n");
    return true;
}

void leave()
{
    private_etc::unmount(kScratch);
}

const std::string &confdir()
{
    return g_confdir;
}

void write_file(const std::string &path, const std::string &content, mode_t mode, uid_t uid, gid_t gid)
{
    // Removing the old name first means a new file is created, so an existing symlink or hard link
    // is not written through.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(fchown(fd, uid, gid), 0);
    // The umask may have cut the mode given to open, so it is set again, and after fchown because
    // a change of owner can clear the set-user-ID and set-group-ID bits.
    ASSERT_EQ(fchmod(fd, mode), 0);
    close(fd);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

struct stat stat_of(const std::string &path)
{
    struct stat st {
    };
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

void write_service(const std::string &name, const std::string &lines)
{
    write_file(g_confdir + "/" + name, lines);
}

std::vector<LogLine> &logs()
{
    return g_logs;
}

int count_logs(const std::string &text, int priority)
{
    int n = 0;
    for (const LogLine &l : g_logs)
        if (l.text.find(text) != std::string::npos && (priority < 0 || l.priority == priority)) n++;
    return n;
}

Handle::Handle(const char *service, const char *user)
{
    // libpam keeps the pointer to conv for the life of the handle. The destructor ends the handle
    // before the member is destroyed.
    struct pam_conv c = {private_etc::converse, &conv};
    int rc = pam_start_confdir(service, user, &c, g_confdir.c_str(), &h_);
    EXPECT_EQ(rc, PAM_SUCCESS);
}

Handle::~Handle()
{
    if (h_) pam_end(h_, PAM_SUCCESS);
}

int Handle::as_module(const std::function<int(pam_handle_t *)> &fn)
{
    int result = -1;
    // The module step reports success whatever fn returns, so the check below only shows that the
    // hook was reached. The result of fn travels through the captured variable, which stays -1 if
    // fn never ran.
    g_hook = [&](pam_handle_t *h) {
        result = fn(h);
        return PAM_SUCCESS;
    };
    EXPECT_EQ(pam_authenticate(h_, 0), PAM_SUCCESS);
    // The closure refers to locals of this call, so it must not outlive it.
    g_hook = nullptr;
    return result;
}

int in_child(void (*fn)(void *), void *arg)
{
    // Unflushed output would be copied into the child and could be printed twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        fn(arg);
        // Failures recorded in the child vanish with its memory, so they are passed on as exit
        // status 1. _exit skips the exit handlers and static destructors inherited from the
        // parent.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit with 3 gives 3, and a death by SIGKILL gives -9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

} // namespace sandbox

extern "C" __attribute__((visibility("default"))) int pam_sandbox_hook(pam_handle_t *pamh)
{
    return sandbox::g_hook ? sandbox::g_hook(pamh) : PAM_SERVICE_ERR;
}

// The modules' log lines land here instead of in syslog: the test program exports these two,
// and the dynamic linker binds the modules' calls to them before libpam's.
extern "C" __attribute__((visibility("default"))) void pam_vsyslog(const pam_handle_t *, int priority,
                                                                   const char *fmt, va_list args)
{
    char *text = nullptr;
    if (vasprintf(&text, fmt, args) >= 0) {
        sandbox::logs().push_back({priority, text});
        free(text);
    }
}

extern "C" __attribute__((visibility("default"))) void pam_syslog(const pam_handle_t *pamh, int priority,
                                                                  const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    pam_vsyslog(pamh, priority, fmt, ap);
    va_end(ap);
}

namespace sandbox
{
std::string shell(const std::string &command, const std::string &input)
{
    char path[] = "/tmp/pam-test-inXXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd < 0) return "";
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    // The parentheses make the redirection cover the whole command, so in "a; b" both parts read
    // from the file.
    std::string out = testkit::command_output("(" + command + ") < " + path);
    unlink(path);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}
} // namespace sandbox
