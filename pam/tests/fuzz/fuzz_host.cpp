// The fuzz targets' private namespace, files, PAM handles and seams; see fuzz_host.h.
#include "fuzz_host.h"

#include <crypt.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdarg.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace fuzzhost
{

const char *const kUnixpass = UNIXPASS_SO;
const char *const kHistguard = HISTGUARD_SO;
const char *const kVostrel = VOSTREL_SO;
const char *const kProbe = PROBE_SO;

std::function<int(pam_handle_t *)> hook;

namespace
{

const std::string kScratch = std::string(ADDONS_BINARY_DIR) + "/pam/tests/fuzz-sandbox";
const std::string kConfdir = kScratch + "/pam.d";

bool enter()
{
    std::string why;
    if (!private_etc::mount(kScratch, {"64m", "16m"}, &why)) {
        fprintf(stderr, "fuzz: no private /etc and /run (%s); running nothing\n", why.c_str());
        return false;
    }
    write_file("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\nhosts: files\n");
    mkdir("/etc/security", 0755);
    remove_file("/etc/security/opasswd");
    write_file("/etc/group", "root:x:0:\nshadow:x:42:\n");
    // A service without a file of its own falls back to this one: our modules only.
    write_service("other", std::string("auth required ") + kProbe + "\n");
    // Loaded once and kept, so that libpam's loading per handle only counts references.
    for (const char *so : {kUnixpass, kHistguard, kVostrel, kProbe})
        if (!dlopen(so, RTLD_NOW | RTLD_NODELETE)) {
            fprintf(stderr, "fuzz: %s\n", dlerror());
            return false;
        }
    return true;
}

} // namespace

bool ready()
{
    static const bool ok = enter();
    return ok;
}

const std::string &confdir()
{
    return kConfdir;
}

void write_file(const std::string &path, std::string_view content, unsigned mode, unsigned gid)
{
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()));
    FUZZ_CHECK(fchown(fd, 0, gid) == 0 && fchmod(fd, mode) == 0);
    close(fd);
}

std::string read_file(const std::string &path, bool *exists)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (exists) *exists = fd >= 0;
    if (fd < 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

void remove_file(const std::string &path)
{
    unlink(path.c_str());
}

void write_service(const std::string &name, const std::string &lines)
{
    write_file(kConfdir + "/" + name, lines);
}

std::vector<std::string> split(const uint8_t *data, size_t size, size_t count)
{
    std::string_view all(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> parts;
    while (parts.size() + 1 < count) {
        const size_t at = all.find("\n%\n");
        if (at == std::string_view::npos) break;
        parts.emplace_back(all.substr(0, at));
        all.remove_prefix(at + 3);
    }
    parts.emplace_back(all);
    parts.resize(count);
    return parts;
}

long number(const std::string &text, long min, long max)
{
    long v = strtol(text.c_str(), nullptr, 10);
    return v < min ? min : v > max ? max : v;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

Handle::Handle(const char *service, const char *user)
{
    struct pam_conv c = {private_etc::converse, &conv};
    FUZZ_CHECK(pam_start_confdir(service, user, &c, kConfdir.c_str(), &h_) == PAM_SUCCESS);
}

Handle::~Handle()
{
    if (h_) pam_end(h_, PAM_SUCCESS);
}

const char *real_crypt_r(const char *key, const char *setting, struct crypt_data *data)
{
    using Fn = char *(*)(const char *, const char *, struct crypt_data *);
    // The program's own crypt_r stands in front, so the library's is looked up in it by name.
    static void *const lib = dlopen("libcrypt.so.1", RTLD_NOW);
    static const Fn next = lib ? reinterpret_cast<Fn>(dlsym(lib, "crypt_r")) : nullptr;
    FUZZ_CHECK(next != nullptr);
    return next(key, setting, data);
}

} // namespace fuzzhost

namespace
{

// Settings whose cost is part of the setting (bcrypt's cost, SHA-crypt's rounds, the BSDi count,
// yescrypt's and scrypt's parameters) can ask for minutes per call; a fuzz input that asks for
// more than a small cost gets the C library's failure answer instead.
bool too_costly(const char *s)
{
    if (s[0] == '_') return true;
    if (s[0] != '$') return false;
    if (s[1] == '2') {
        const char *cost = strchr(s + 2, '$');
        return !cost || atoi(cost + 1) > 6;
    }
    if (strncmp(s, "$5$", 3) == 0 || strncmp(s, "$6$", 3) == 0) {
        const char *r = strstr(s, "rounds=");
        return r && strtoul(r + 7, nullptr, 10) > 5000;
    }
    return strncmp(s, "$1$", 3) != 0 && strncmp(s, "$3$", 3) != 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) char *crypt_r(const char *key, const char *setting,
                                                     struct crypt_data *data)
{
    if (setting && too_costly(setting)) {
        strcpy(data->output, setting[0] == '*' && setting[1] == '0' ? "*1" : "*0");
        return data->output;
    }
    return const_cast<char *>(fuzzhost::real_crypt_r(key, setting, data));
}

__attribute__((visibility("default"))) time_t time(time_t *t) noexcept
{
    const time_t now = static_cast<time_t>(fuzzhost::kNow);
    if (t) *t = now;
    return now;
}

__attribute__((visibility("default"))) int pam_sandbox_hook(pam_handle_t *pamh)
{
    return fuzzhost::hook ? fuzzhost::hook(pamh) : PAM_SUCCESS;
}

// The modules' log lines are formatted, so that a bad argument shows, and then dropped.
__attribute__((visibility("default"))) void pam_vsyslog(const pam_handle_t *, int, const char *fmt,
                                                        va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof line, fmt, args);
}

__attribute__((visibility("default"))) void pam_syslog(const pam_handle_t *pamh, int priority,
                                                       const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    pam_vsyslog(pamh, priority, fmt, ap);
    va_end(ap);
}

} // extern "C"
