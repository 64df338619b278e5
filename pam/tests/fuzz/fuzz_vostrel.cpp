// vostrel through libpam, with the key file, the timestamp file and the terminal from the input,
// and optionally a session opening before the authentication.
// Input: parts cut at "\n%\n": key file, stamp, "bits timeout offset flip", terminal.
// Bits: 1 the stamp is built from the offset (stored time minus now) and signed with the key by
// OpenSSL, 2 one byte of it is then flipped (at flip), 4 no key file, 8 a session opens first,
// 16 the requesting user has no login, 32 silent and verbose, 64 no stamp file, and bits 7-9
// choose the requesting user (none, alice, bob, ghost, "..").
// Invariants: no crash, leak or undefined behaviour; the session opens exactly when the names
// are sound and a key can be had; the authentication succeeds exactly when the stamp holds its
// own name, a time and OpenSSL's HMAC-SHA1 of both under a key of 20 bytes or more, and that
// time is fresh and no older than the requesting user's oldest login. The clock stands still
// at fuzzhost::kNow.
#include <algorithm>
#include <ftw.h>
#include <limits.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "fuzz_host.h"
#include "login_records.h"

namespace
{

const std::string kDir = "/var/run//vostrel";
const std::string kKey = kDir + "/_vostrel_key";
constexpr time_t kLoginAge = 100000;
// libpam reads a service line into 1,024 bytes and cuts what is longer, arguments and all.
constexpr size_t kLineMax = 1000;

std::string hmac(const std::string &key, const std::string &text)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    FUZZ_CHECK(HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
                    reinterpret_cast<const unsigned char *>(text.data()), text.size(), out, &len));
    return std::string(reinterpret_cast<char *>(out), len);
}

// The terminal part of the stamp's name, or empty when the terminal is refused.
std::string terminal(const std::string &tty)
{
    std::string t = tty;
    if (t.empty()) return "";
    if (t.find('/') != std::string::npos) {
        if (t.rfind("/dev/", 0) != 0) return "";
        t = t.substr(t.rfind('/') + 1);
    }
    return t == "." || t == ".." ? "" : t;
}

void make_dirs(const std::string &path)
{
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzzhost::ready())
        fuzzhost::write_file("/etc/passwd", "root:x:0:0::/root:/bin/sh\nalice:x:1000:1000::/:/bin/sh\n"
                                            "bob:x:1001:1001::/:/bin/sh\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzzhost::ready()) return 0;
    const std::vector<std::string> part = fuzzhost::split(data, size, 4);
    std::vector<std::string> w(4);
    for (size_t i = 0, start = 0; i < 4 && start <= part[2].size(); i++) {
        const size_t sp = part[2].find(' ', start);
        w[i] = part[2].substr(start, sp == std::string::npos ? std::string::npos : sp - start);
        start = sp == std::string::npos ? part[2].size() + 1 : sp + 1;
    }
    const long bits = fuzzhost::number(w[0], 0, 1023);
    // The timeout as the module reads it: strtol with base 0, taken when the whole text is a number.
    std::string timeout_text;
    // Only characters of a number reach the service file (strchr would also match a NUL, which
    // ends a line there).
    for (char c : w[1])
        if (c != '\0' && strchr("0123456789abcdefABCDEFxX+-", c)) timeout_text += c;
    const char *const verbose = (bits & 32) ? " verbose" : "";
    const size_t fixed = strlen("session required ") + strlen(fuzzhost::kVostrel) +
                         strlen(" timestamp_timeout=") + strlen(verbose);
    FUZZ_CHECK(fixed < kLineMax);
    timeout_text.resize(std::min(timeout_text.size(), kLineMax - fixed));
    long timeout = 300;
    {
        char *end;
        long v = strtol(timeout_text.c_str(), &end, 0);
        if (*end == '\0') timeout = v;
    }
    const long offset = fuzzhost::number(w[2], -100000000, 100000000);
    const long flip = fuzzhost::number(w[3], 0, 1L << 20);
    // An empty terminal item would make the module ask the standard descriptors instead.
    const std::string tty = *part[3].c_str() ? part[3].c_str() : "tty1";

    static const char *const kRusers[] = {nullptr, "alice", "bob", "ghost", "..", nullptr, nullptr, nullptr};
    const char *ruser_item = kRusers[(bits >> 7) & 7];
    const std::string ruser = ruser_item ? ruser_item : "root";
    const bool ruser_ok = ruser == "alice" || ruser == "bob" || ruser == "root";
    const std::string term = terminal(tty);
    const std::string path = kDir + "/" + ruser + "/" + term + (ruser == "alice" ? "" : ":alice");
    const size_t leaf = path.size() - path.rfind('/') - 1;
    const bool names_ok = ruser_ok && !term.empty() && path.size() < 4096 && leaf <= NAME_MAX;

    // A fresh /run/vostrel, key file and login records for every input.
    nftw(
        "/run/vostrel", [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 8,
        FTW_DEPTH | FTW_PHYS);
    unlink("/run/utmp");
    FUZZ_CHECK(mkdir("/run/vostrel", 0700) == 0);
    const time_t login = fuzzhost::kNow - kLoginAge;
    FUZZ_CHECK(add_login_record("root", login));
    FUZZ_CHECK(add_login_record("alice", login));
    if (!(bits & 16)) FUZZ_CHECK(add_login_record("bob", login));
    const bool key_given = !(bits & 4);
    if (key_given) fuzzhost::write_file(kKey, part[0], 0600);

    std::string stamp = part[1];
    const time_t now = fuzzhost::kNow;
    if (names_ok && (bits & 1)) {
        const int32_t stored = static_cast<int32_t>(now + offset);
        stamp = path + '\0' + std::string(reinterpret_cast<const char *>(&stored), sizeof stored);
        stamp += hmac(part[0], stamp);
        if ((bits & 2) && !stamp.empty()) stamp[static_cast<size_t>(flip) % stamp.size()] ^= 1;
    }
    if (names_ok && !(bits & 64)) {
        make_dirs(path);
        fuzzhost::write_file(path, stamp, 0600);
    }

    const std::string args = " timestamp_timeout=" + timeout_text + verbose;
    fuzzhost::write_service("fz", std::string("auth required ") + fuzzhost::kVostrel + args +
                                      "\nsession required " + fuzzhost::kVostrel + args + "\n");
    fuzzhost::Handle h("fz", "alice");
    pam_set_item(h, PAM_TTY, tty.c_str());
    if (ruser_item) pam_set_item(h, PAM_RUSER, ruser_item);
    const int flags = (bits & 32) ? PAM_SILENT : 0;

    const bool key_usable = !key_given || part[0].size() >= 20;
    bool session = false;
    if (bits & 8) {
        const int rc = pam_open_session(h, flags);
        session = rc == PAM_SUCCESS;
        FUZZ_CHECK(session == (names_ok && key_usable));
    }
    const int rc = pam_authenticate(h, flags);

    const bool logged_in = ruser != "bob" || !(bits & 16);
    bool want;
    if (session) {
        want = logged_in && timeout > 0;
    } else {
        const std::string key = key_given ? part[0] : "";
        const std::string got = names_ok && !(bits & 64) ? fuzzhost::read_file(path) : "";
        const size_t len = path.size();
        want = names_ok && !(bits & 64) && key.size() >= 20 && logged_in && got.size() == len + 25 &&
               got.compare(0, len, path) == 0 && hmac(key, got.substr(0, len + 5)) == got.substr(len + 5);
        if (want) {
            int32_t stored;
            memcpy(&stored, got.data() + len + 1, sizeof stored);
            const int64_t s = stored, n = now;
            int64_t twice;
            if (__builtin_mul_overflow(static_cast<int64_t>(timeout), 2, &twice)) twice = INT64_MAX;
            const bool fresh = timeout >= 0 && (s > n ? s - n < twice : n - s < timeout);
            want = s >= static_cast<int64_t>(login) && fresh;
        }
    }
    FUZZ_CHECK((rc == PAM_SUCCESS) == want);
    return 0;
}
