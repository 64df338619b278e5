// histguard through libpam, on password, shadow and history files from the input: a password
// change whose new password the history may refuse and whose replaced hash it records.
// Input: parts cut at "\n%\n": user, new password, "remember bits", passwd, shadow, history.
// Bits: 1 debug, 2 no history file.
// Invariants: no crash, leak or undefined behaviour; a failed change leaves the history byte
// for byte; a change keeps every line that is no record of the user byte for byte and in
// order, keeps the old file as the backup, and leaves a line of the user ending with the
// account's current hash whenever there was one to record.
#include <pwd.h>
#include <shadow.h>
#include <string.h>
#include <unistd.h>

#include "fuzz_host.h"

namespace
{

const char kPasswd[] = "/etc/passwd", kShadow[] = "/etc/shadow", kHistory[] = "/etc/security/opasswd";

// The history's rule: after a comment is cut and leading blanks skipped, the record begins
// with the user's name and a ':'.
bool record_of(const std::string &line, const std::string &user)
{
    std::string text = line.c_str();
    text = text.substr(0, text.find('#'));
    const size_t start = text.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string::npos) return false;
    return text.compare(start, user.size(), user) == 0 && text.size() > start + user.size() &&
           text[start + user.size()] == ':';
}

std::vector<std::string> others(const std::string &text, const std::string &user)
{
    std::vector<std::string> out;
    for (std::string line : fuzzhost::lines_of(text)) {
        if (record_of(line, user)) continue;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// The account's current hash as the C library's account lookup gives it (its parser of single
// lookups takes entries that its file reader skips).
std::string current_hash(const std::string &user, bool *known)
{
    struct passwd *p = getpwnam(user.c_str());
    *known = p != nullptr;
    if (!p || !p->pw_passwd) return "";
    const std::string hash = p->pw_passwd;
    if (!(hash == "x" || hash == "##" + user)) return hash;
    struct spwd *s = getspnam(user.c_str());
    return s && s->sp_pwdp ? s->sp_pwdp : "";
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
    const std::vector<std::string> part = fuzzhost::split(data, size, 6);
    const std::string user = part[0].c_str(), newpass = part[1].c_str();
    const size_t sp = part[2].find(' ');
    const long remember = fuzzhost::number(part[2].substr(0, sp), -5, 500);
    const long bits = sp == std::string::npos ? 0 : fuzzhost::number(part[2].substr(sp + 1), 0, 3);

    fuzzhost::write_file(kPasswd, part[3]);
    fuzzhost::write_file(kShadow, part[4], 0640, 42);
    fuzzhost::remove_file(std::string(kHistory) + ".old");
    if (bits & 2)
        fuzzhost::remove_file(kHistory);
    else
        fuzzhost::write_file(kHistory, part[5], 0640, 42);
    fuzzhost::write_service("fz", std::string("password required ") + fuzzhost::kHistguard + " remember=" +
                                      std::to_string(remember) + ((bits & 1) ? " debug\n" : "\n"));

    bool had = false;
    const std::string before = fuzzhost::read_file(kHistory, &had);
    int rc;
    {
        fuzzhost::Handle h("fz", user.c_str());
        h.conv.answers = {newpass, newpass};
        rc = pam_chauthtok(h, 0);
    }
    bool has = false;
    const std::string after = fuzzhost::read_file(kHistory, &has);
    if (rc != PAM_SUCCESS) {
        FUZZ_CHECK(has == had && after == before);
        return 0;
    }
    FUZZ_CHECK(others(before, user) == others(after, user));
    bool known = false;
    const std::string previous = current_hash(user, &known);
    FUZZ_CHECK(known);
    if (remember <= 0 || previous.empty()) {
        FUZZ_CHECK(has == had && after == before);
        return 0;
    }
    FUZZ_CHECK(has);
    if (had) FUZZ_CHECK(fuzzhost::read_file(std::string(kHistory) + ".old") == before);
    bool recorded = false;
    if (previous.find('#') != std::string::npos) return 0; // no hash has one; the record would end there
    for (const std::string &whole : fuzzhost::lines_of(after)) {
        if (!record_of(whole, user)) continue;
        // The entry list is the fourth field of the record, up to a further ':'.
        std::string text = whole.c_str();
        text = text.substr(0, text.find('#'));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        size_t at = 0; // where the field after the next ':' begins
        for (int colons = 0; colons < 3 && at != std::string::npos; colons++) {
            at = text.find(':', at);
            if (at != std::string::npos) at++;
        }
        if (at == std::string::npos) continue;
        const std::string list = text.substr(at, text.find(':', at) - at);
        if (list == previous ||
            (list.size() > previous.size() &&
             list.compare(list.size() - previous.size(), std::string::npos, previous) == 0 &&
             list[list.size() - previous.size() - 1] == ','))
            recorded = true;
    }
    FUZZ_CHECK(recorded);
    return 0;
}
