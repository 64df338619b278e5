// unixpass through libpam, on password, shadow and history files from the input: a login, the
// account check and a password change by root with the old password set by a probe step.
// Input: parts cut at "\n%\n": user, old password, new password, "remember rounds bits",
// passwd, shadow, history. Bits: 1 md5, 2 sha256, 4 sha512, 8 blowfish, 16 bigcrypt,
// 32 nullok, 64 rounds given, 128 the login disallows empty passwords, 256 no history file.
// Invariants: no crash, leak or undefined behaviour; a failed change leaves all three files
// byte for byte; a change rewrites passwd or shadow with only the user's entries changed (by
// the C library's parsing of both files) to a hash the C library verifies; the history keeps
// every line of other users byte for byte and in order, and each line of the user it wrote
// ends with an MD5-crypt of the old password. The clock stands still at fuzzhost::kNow.
#include <crypt.h>
#include <pwd.h>
#include <shadow.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "fuzz_host.h"

namespace
{

const char kPasswd[] = "/etc/passwd", kShadow[] = "/etc/shadow", kHistory[] = "/etc/security/opasswd";

// The C library's crypt_r takes passwords shorter than 512 bytes; longer ones it cannot check.
constexpr size_t kOracleMaxPassword = 511;

bool verifies(const std::string &password, const std::string &hash)
{
    if (password.size() > kOracleMaxPassword) return true;
    struct crypt_data data {
    };
    const char *r = fuzzhost::real_crypt_r(password.c_str(), hash.c_str(), &data);
    return r && r[0] != '*' && hash == r;
}

// The history's rule for a line of the user: the name, then ':', ',', the line's end or a NUL.
bool mine(const std::string &line, const std::string &user)
{
    if (line.compare(0, user.size(), user) != 0) return false;
    if (line.size() == user.size()) return true;
    return strchr(":,\n", line[user.size()]) != nullptr; // also matches a NUL
}

std::vector<std::string> others(const std::string &text, const std::string &user)
{
    std::vector<std::string> out;
    for (std::string line : fuzzhost::lines_of(text)) {
        if (mine(line, user)) continue;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        out.push_back(line);
    }
    return out;
}

void check_history(const std::string &before, const std::string &after, const std::string &user,
                   const std::string &oldpass)
{
    FUZZ_CHECK(others(before, user) == others(after, user));
    if (before == after) return;
    for (std::string line : fuzzhost::lines_of(after)) {
        if (!mine(line, user)) continue;
        if (line.back() == '\n') line.pop_back();
        const size_t cut = line.find_last_of(",:");
        FUZZ_CHECK(cut != std::string::npos);
        const std::string entry = line.substr(cut + 1);
        FUZZ_CHECK(entry.rfind("$1$", 0) == 0 && verifies(oldpass, entry));
    }
}

// The C library leaves the missing fields of its compatibility entries ("+name", "-name") null
// and writes them back empty, and it writes such entries without the user and group ids, which
// they do not use: what it keeps of them is the same entry.
std::string text_of(const char *field)
{
    return field ? field : "";
}

bool compat(const std::string &name)
{
    return !name.empty() && (name[0] == '+' || name[0] == '-');
}

struct PwEntry {
    std::string name, passwd, gecos, dir, shell;
    uid_t uid;
    gid_t gid;
    bool operator==(const PwEntry &) const = default;
};

std::vector<PwEntry> parse_passwd(const std::string &text)
{
    std::vector<PwEntry> out;
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (!f) return out; // an empty text
    while (struct passwd *p = fgetpwent(f)) {
        out.push_back({text_of(p->pw_name), text_of(p->pw_passwd), text_of(p->pw_gecos), text_of(p->pw_dir),
                       text_of(p->pw_shell), p->pw_uid, p->pw_gid});
        if (compat(out.back().name)) out.back().uid = out.back().gid = 0;
    }
    fclose(f);
    return out;
}

struct SpEntry {
    std::string name, pwdp;
    long lstchg, min, max, warn, inact, expire;
    unsigned long flag;
    bool operator==(const SpEntry &) const = default;
};

std::vector<SpEntry> parse_shadow(const std::string &text)
{
    std::vector<SpEntry> out;
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (!f) return out;
    while (struct spwd *s = fgetspent(f))
        out.push_back({text_of(s->sp_namp), text_of(s->sp_pwdp), s->sp_lstchg, s->sp_min, s->sp_max,
                       s->sp_warn, s->sp_inact, s->sp_expire, s->sp_flag});
    fclose(f);
    return out;
}

void check_passwd(const std::string &before, const std::string &after, const std::string &user,
                  const std::string &newpass)
{
    std::vector<PwEntry> was = parse_passwd(before), now = parse_passwd(after);
    FUZZ_CHECK(was.size() == now.size());
    bool changed = false;
    for (size_t i = 0; i < was.size(); i++) {
        if (was[i].name == user) {
            FUZZ_CHECK(now[i].name == user && verifies(newpass, now[i].passwd));
            now[i].passwd = was[i].passwd;
            changed = true;
        }
        FUZZ_CHECK(was[i] == now[i]);
    }
    FUZZ_CHECK(changed);
}

void check_shadow(const std::string &before, const std::string &after, const std::string &user,
                  const std::string &newpass, long today)
{
    std::vector<SpEntry> was = parse_shadow(before), now = parse_shadow(after);
    bool changed = false;
    auto take = [&](SpEntry &e) {
        FUZZ_CHECK(e.name == user && verifies(newpass, e.pwdp));
        FUZZ_CHECK(e.lstchg == today);
        changed = true;
    };
    if (now.size() == was.size() + 1) {
        take(now.back());
        now.pop_back();
        for (const SpEntry &e : was)
            FUZZ_CHECK(e.name != user);
    }
    FUZZ_CHECK(was.size() == now.size());
    for (size_t i = 0; i < was.size(); i++) {
        if (was[i].name == user) {
            take(now[i]);
            now[i].pwdp = was[i].pwdp;
            now[i].lstchg = was[i].lstchg;
        }
        FUZZ_CHECK(was[i] == now[i]);
    }
    FUZZ_CHECK(changed);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzhost::ready();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzzhost::ready()) return 0;
    const std::vector<std::string> part = fuzzhost::split(data, size, 7);
    const std::string user = part[0].c_str(), oldpass = part[1].c_str(), newpass = part[2].c_str();
    const std::vector<std::string> opts = [&] {
        std::vector<std::string> w;
        size_t start = 0;
        for (int i = 0; i < 3; i++) {
            size_t sp = part[3].find(' ', start);
            w.push_back(part[3].substr(start, sp == std::string::npos ? std::string::npos : sp - start));
            start = sp == std::string::npos ? part[3].size() : sp + 1;
        }
        return w;
    }();
    const long remember = fuzzhost::number(opts[0], -1, 500);
    const long rounds = fuzzhost::number(opts[1], 0, 2000000000);
    const long bits = fuzzhost::number(opts[2], 0, 1023);

    fuzzhost::write_file(kPasswd, part[4]);
    fuzzhost::write_file(kShadow, part[5], 0640, 42);
    if (bits & 256)
        fuzzhost::remove_file(kHistory);
    else
        fuzzhost::write_file(kHistory, part[6], 0600);

    std::string args;
    static const char *const kMethods[] = {"md5", "sha256", "sha512", "blowfish", "bigcrypt", "nullok"};
    for (int i = 0; i < 6; i++)
        if (bits & (1 << i)) args += std::string(" ") + kMethods[i];
    if (bits & 64) args += " rounds=" + std::to_string(rounds);
    if (remember >= 0) args += " remember=" + std::to_string(remember);
    fuzzhost::write_service("fz", std::string("auth required ") + fuzzhost::kUnixpass + args +
                                      "\naccount required " + fuzzhost::kUnixpass + args +
                                      "\npassword required " + fuzzhost::kProbe + "\npassword required " +
                                      fuzzhost::kUnixpass + args + "\n");
    {
        fuzzhost::Handle h("fz", user.c_str());
        h.conv.answers = {oldpass};
        pam_authenticate(h, (bits & 128) ? PAM_DISALLOW_NULL_AUTHTOK : 0);
        pam_acct_mgmt(h, 0);
    }

    const std::string passwd = fuzzhost::read_file(kPasswd), shadow = fuzzhost::read_file(kShadow);
    bool had_history = false;
    const std::string history = fuzzhost::read_file(kHistory, &had_history);
    int rc;
    {
        fuzzhost::Handle h("fz", user.c_str());
        h.conv.answers = {newpass, newpass};
        fuzzhost::hook = [&](pam_handle_t *m) { return pam_set_item(m, PAM_OLDAUTHTOK, oldpass.c_str()); };
        rc = pam_chauthtok(h, 0);
        fuzzhost::hook = nullptr;
    }
    const std::string passwd2 = fuzzhost::read_file(kPasswd), shadow2 = fuzzhost::read_file(kShadow);
    bool has_history = false;
    const std::string history2 = fuzzhost::read_file(kHistory, &has_history);
    FUZZ_CHECK(has_history == had_history);
    for (const char *tmp : {"/etc/npasswd", "/etc/nshadow", "/etc/security/nopasswd"})
        FUZZ_CHECK(access(tmp, F_OK) != 0);

    if (rc != PAM_SUCCESS) {
        FUZZ_CHECK(passwd2 == passwd && shadow2 == shadow);
        check_history(history, history2, user, oldpass);
        return 0;
    }
    check_history(history, history2, user, oldpass);
    FUZZ_CHECK((passwd2 == passwd) != (shadow2 == shadow));
    if (passwd2 != passwd)
        check_passwd(passwd, passwd2, user, newpass);
    else
        check_shadow(shadow, shadow2, user, newpass, static_cast<long>(fuzzhost::kNow / 86400));
    return 0;
}
