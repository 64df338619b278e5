// Test sandbox for the PAM modules: a private mount namespace with its own /etc (an overlay over
// a tmpfs) and /run, service files that name only our built modules, a scripted conversation and
// the modules' log lines captured instead of sent to syslog.
#pragma once

#include <security/pam_appl.h>
#include <sys/types.h>
#include <time.h>

#include "private_etc.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sandbox
{

// Absolute paths of the modules under test.
extern const char *const kUnixpass;
extern const char *const kHistguard;
extern const char *const kVostrel;

// Enters a fresh sandbox; false with the reason when this process cannot have one.
bool enter(std::string *why);
void leave();
const std::string &confdir();

void write_file(const std::string &path, const std::string &content, mode_t mode = 0644, uid_t uid = 0,
                gid_t gid = 0);
std::string read_file(const std::string &path);
bool exists(const std::string &path);
struct stat stat_of(const std::string &path);
// Writes a service file in the private configuration directory.
void write_service(const std::string &name, const std::string &lines);

struct LogLine {
    int priority;
    std::string text;
};
std::vector<LogLine> &logs();
// Number of captured lines containing the text (at the priority, when one is given).
int count_logs(const std::string &text, int priority = -1);

using private_etc::Conversation;

// A PAM handle on the private configuration directory; ended on destruction.
class Handle
{
  public:
    Handle(const char *service, const char *user);
    ~Handle();
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    pam_handle_t *get() const { return h_; }
    operator pam_handle_t *() const { return h_; }
    // Runs fn inside a module call on this handle (a handle of the "unit" service) and returns its
    // result: libpam's lookups for modules refuse to work from the application's side.
    int as_module(const std::function<int(pam_handle_t *)> &fn);
    Conversation conv;

  private:
    pam_handle_t *h_ = nullptr;
};

// Runs fn in a child process inside the same sandbox; returns its exit status (or -signal).
int in_child(void (*fn)(void *), void *arg);

// Today as the shadow file counts days: whole days since the epoch.
inline long today()
{
    return static_cast<long>(time(nullptr) / 86400);
}

} // namespace sandbox

// Base fixture: every test runs in a sandbox of its own, or is skipped with the reason.
class Sandboxed : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::string why;
        if (!sandbox::enter(&why)) GTEST_SKIP() << "no private mount namespace: " << why;
        entered_ = true;
    }
    void TearDown() override
    {
        if (entered_) sandbox::leave();
    }

  private:
    bool entered_ = false;
};

namespace sandbox
{
// Runs a shell command with the given standard input; returns its standard output.
std::string shell(const std::string &command, const std::string &input = "");
} // namespace sandbox
