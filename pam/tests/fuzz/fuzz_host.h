// What the PAM fuzz targets share: a private mount namespace with its own /etc and /run on a
// tmpfs, service files that name only our built modules, a conversation that answers from a
// queue, the modules' log lines dropped, and a check macro that aborts on a broken invariant.
#pragma once

#include "private_etc.h"
#include "testkit/fuzz_check.h"

#include <crypt.h>
#include <security/pam_appl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzhost
{

// Enters the private namespace once; false (with a note on standard error) when this process
// cannot have one, in which case the target runs nothing.
bool ready();
const std::string &confdir();

void write_file(const std::string &path, std::string_view content, unsigned mode = 0644, unsigned gid = 0);
// The file's bytes, or nullopt-like: exists is false when there is no file.
std::string read_file(const std::string &path, bool *exists = nullptr);
void remove_file(const std::string &path);
void write_service(const std::string &name, const std::string &lines);

// The input cut at each "\n%\n" into at most count parts; missing parts are empty.
std::vector<std::string> split(const uint8_t *data, size_t size, size_t count);
long number(const std::string &text, long min, long max);

// Lines of a text, each with its newline when it has one.
std::vector<std::string> lines_of(const std::string &text);

using private_etc::Conversation;

// A PAM handle on the private configuration directory; ended on destruction.
class Handle
{
  public:
    Handle(const char *service, const char *user);
    ~Handle();
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    operator pam_handle_t *() const { return h_; }
    Conversation conv;

  private:
    pam_handle_t *h_ = nullptr;
};

// Run by the probe module's steps inside libpam, where module-only items can be set.
extern std::function<int(pam_handle_t *)> hook;

// The moment every input is judged at: the program's time() stands in front of the C library's
// for the modules, so no verdict hangs on when an input runs.
constexpr int64_t kNow = 1700000000;

// The C library's crypt_r, as the modules reach it when no cost limit applies.
const char *real_crypt_r(const char *key, const char *setting, struct crypt_data *data);

extern const char *const kUnixpass;
extern const char *const kHistguard;
extern const char *const kVostrel;
extern const char *const kProbe;

} // namespace fuzzhost
