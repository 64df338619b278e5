// A "Static" table from the input, written as the identity-mapping library's configuration
// file; the library loads static.so for it and the target asks for principals through the
// method's record and through the library's own calls, as the library's callers do. Every
// answer must agree with the table and with a fixed user and group database of the target's
// own (in a private /etc of a mount namespace of its own); group arrays have exactly the room
// the count says, so the method must never write past it.
#include <nfsidmap/idmap.h>

#include "testkit/fuzz_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <memory>
#include <pwd.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

struct user {
    const char *name;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups; // every group it is in, the primary one included
};

// carol's long entry does not fit the size the C library suggests for getpwnam_r.
const std::vector<user> users = {
    {"root", 0, 0, {0}},
    {"alice", 2001, 2001, {2001, 3001, 3002, 3003}},
    {"bob", 2002, 2002, {2002, 3002}},
    {"carol", 2003, 2003, {2003, 3003}},
    {"dave", 2004, 3001, {3001}},
};

const char passwd_text[] = "root:x:0:0:root:/root:/bin/sh\n"
                           "alice:x:2001:2001:Alice:/home/alice:/bin/sh\n"
                           "bob:x:2002:2002:Bob:/home/bob:/bin/sh\n"
                           "carol:x:2003:2003:%s:/home/carol:/bin/sh\n"
                           "dave:x:2004:3001:Dave:/home/dave:/bin/sh\n";
const char group_text[] = "root:x:0:\n"
                          "alice:x:2001:\n"
                          "bob:x:2002:\n"
                          "carol:x:2003:\n"
                          "staff:x:3001:alice\n"
                          "video:x:3002:alice,bob\n"
                          "audio:x:3003:carol,alice\n";

std::string dir;
std::vector<std::string> log_lines;

void capture_log(const char *format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log_lines.emplace_back(line);
}

void log_to_stderr(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A private /etc: an overlay whose upper layer is a tmpfs of our own, so that the files the
// target writes there stay its own even when the machine's /etc/passwd is replaced meanwhile (a
// file bound over it would be detached by that rename).
void private_etc()
{
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755,size=4m") != 0) {
        fprintf(stderr, "fuzz_static: tmpfs: %s\n", strerror(errno));
        abort();
    }
    mkdir((dir + "/upper").c_str(), 0755);
    mkdir((dir + "/work").c_str(), 0755);
    std::string options = "lowerdir=/etc,upperdir=" + dir + "/upper,workdir=" + dir + "/work";
    if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
        fprintf(stderr, "fuzz_static: overlay on /etc: %s\n", strerror(errno));
        abort();
    }
}

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // Up to 40 bytes, made into a text the configuration file keeps whole: no line breaks, no
    // '=', no zero byte, no blank at either end, and no leading comment or section mark.
    std::string word()
    {
        size_t n = byte() % 41;
        std::string s;
        for (size_t i = 0; i < n && at < size; i++) {
            char c = static_cast<char>(data[at++]);
            if (c == '\n' || c == '\r' || c == '=' || c == '\0') c = '_';
            s += c;
        }
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.pop_back();
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.erase(0, 1);
        if (!s.empty() && (s[0] == '#' || s[0] == ';' || s[0] == '[')) s[0] = 'x';
        return s;
    }
};

const user *user_named(const std::string &name)
{
    for (const user &u : users)
        if (name == u.name) return &u;
    return nullptr;
}

struct expectation {
    int result;
    const user *found;
    std::string local; // mapped name, empty when not in the table
};

expectation expect(const std::map<std::string, std::string> &table, const std::string &mech,
                   const std::string &princ)
{
    if (mech != "krb5" && mech != "spkm3") return {-EINVAL, nullptr, {}};
    auto entry = table.find(princ);
    if (entry == table.end()) return {-ENOENT, nullptr, {}};
    const user *u = user_named(entry->second);
    return {u ? 0 : -ENOENT, u, entry->second};
}

// The log lines one lookup of a principal in the table leaves at this verbosity.
std::vector<std::string> expected_log(const expectation &e, const std::string &princ, int verbosity)
{
    std::vector<std::string> lines;
    if (e.result == -EINVAL || e.local.empty()) return lines;
    if (verbosity > 3) lines.push_back("static_getpwnam: name '" + princ + "' mapped to '" + e.local + "'\n");
    if (!e.found && verbosity >= 0) lines.push_back("static_getpwnam: name '" + e.local + "' not found\n");
    return lines;
}

void check_ids(const trans_func *table, const expectation &e, std::string mech, std::string princ,
               bool through_library)
{
    uid_t uid = 77777;
    gid_t gid = 88888;
    int result = through_library ? idmap_gss_princ_to_ids(mech.data(), princ.data(), &uid, &gid)
                                 : table->princ_to_ids(mech.data(), princ.data(), &uid, &gid, nullptr);
    FUZZ_CHECK(result == e.result);
    if (e.found) {
        FUZZ_CHECK(uid == e.found->uid && gid == e.found->gid);
    } else {
        FUZZ_CHECK(uid == 77777 && gid == 88888);
    }
}

void check_groups(const trans_func *table, const expectation &e, std::string mech, std::string princ,
                  int room, bool through_library)
{
    // Exactly the room given, so that a write past it is caught.
    size_t cells = room > 0 ? static_cast<size_t>(room) : 0;
    std::unique_ptr<gid_t[]> groups(new gid_t[cells]);
    std::fill_n(groups.get(), cells, static_cast<gid_t>(99999));
    int ngroups = room;
    int result =
        through_library
            ? idmap_gss_princ_to_grouplist(mech.data(), princ.data(), groups.get(), &ngroups)
            : table->gss_princ_to_grouplist(mech.data(), princ.data(), groups.get(), &ngroups, nullptr);
    if (!e.found) {
        FUZZ_CHECK(result == e.result);
        FUZZ_CHECK(ngroups == room);
        return;
    }
    int needed = static_cast<int>(e.found->groups.size());
    if (room < needed) {
        FUZZ_CHECK(result == -ERANGE);
        FUZZ_CHECK(ngroups == needed);
        return;
    }
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(ngroups == needed);
    std::set<gid_t> got(groups.get(), groups.get() + needed);
    FUZZ_CHECK(got == std::set<gid_t>(e.found->groups.begin(), e.found->groups.end()));
    FUZZ_CHECK(groups[0] == e.found->gid);
    for (size_t i = static_cast<size_t>(needed); i < cells; i++)
        FUZZ_CHECK(groups[i] == 99999);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char templ[] = "/tmp/static-fuzz-XXXXXX";
    if (!mkdtemp(templ)) abort();
    dir = templ;
    // The user database is the target's own, so every run sees the same users.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // Without root there is nothing this target can check: the test reports a skip.
        fprintf(stderr, "fuzz_static: no private mount namespace (%s); running nothing\n", strerror(errno));
        rmdir(templ);
        exit(0);
    }
    std::vector<char> passwd(sizeof passwd_text + 6000);
    snprintf(passwd.data(), passwd.size(), passwd_text, std::string(5000, 'g').c_str());
    private_etc();
    // Only an empty directory is left behind: the tmpfs lives in the namespace.
    atexit([] {
        umount2("/etc", MNT_DETACH);
        umount2(dir.c_str(), MNT_DETACH);
        rmdir(dir.c_str());
    });
    write_file("/etc/passwd", passwd.data());
    write_file("/etc/group", group_text);
    write_file("/etc/nsswitch.conf", "passwd: files\ngroup: files\n");
    struct passwd *check = getpwnam("dave");
    if (!check || check->pw_uid != 2004) {
        fprintf(stderr, "fuzz_static: the private user database is not in use\n");
        abort();
    }
    // Held open for the whole run: the library closes and opens the method for every input,
    // and an instrumented module loaded afresh each time would pile up its counters.
    if (!dlopen(STATIC_PLUGIN_DIR "/static.so", RTLD_NOW | RTLD_LOCAL)) {
        fprintf(stderr, "fuzz_static: %s\n", dlerror());
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (dir.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    Reader in{data, size};
    int verbosity = static_cast<int>(in.byte() % 7) - 1;

    // The table: a principal maps to a known user, or to a name from the input.
    std::map<std::string, std::string> table;
    std::vector<std::string> principals;
    std::string conf = "[General]\nVerbosity = " + std::to_string(verbosity) +
                       "\n[Translation]\nMethod = static\n[Static]\n";
    size_t entries = in.byte() % 8;
    for (size_t i = 0; i < entries; i++) {
        std::string princ = in.word();
        uint8_t pick = in.byte();
        std::string local = pick < 200 ? users[pick % users.size()].name : in.word();
        if (princ.empty() || local.empty()) continue;
        conf += princ + (pick & 1 ? " = " : "\t=") + local + "\n";
        table[princ] = local;
        principals.push_back(princ);
    }
    write_file(dir + "/idmapd.conf", conf);
    // The library says why it cannot load the method on standard error.
    idmap_log_func = log_to_stderr;
    int loaded = idmap_init((dir + "/idmapd.conf").c_str(), STATIC_PLUGIN_DIR);
    if (loaded != 0) fprintf(stderr, "fuzz_static: idmap_init gave %d\n", loaded);
    FUZZ_CHECK(loaded == 0);
    idmap_log_func = capture_log;
    const trans_func *table_of_method = idmap_method(0);
    FUZZ_CHECK(table_of_method && strcmp(table_of_method->name, "static") == 0);
    FUZZ_CHECK(!table_of_method->name_to_uid && !table_of_method->uid_to_name);

    static const char *const mechanisms[] = {"krb5", "spkm3", "krb5", "spkm3", "KRB5", "", "krb", "spkm3x"};
    size_t queries = 1 + in.byte() % 6;
    for (size_t q = 0; q < queries && in.at <= in.size; q++) {
        uint8_t how = in.byte();
        std::string mech = mechanisms[how % 8];
        std::string princ =
            principals.empty() || (how & 0x80) ? in.word() : principals[in.byte() % principals.size()];
        bool through_library = how & 0x40;
        expectation e = expect(table, mech, princ);
        log_lines.clear();
        if (how & 0x20) {
            int room = static_cast<int>(in.byte() % 8) - 1;
            check_groups(table_of_method, e, mech, princ, room, through_library);
        } else {
            check_ids(table_of_method, e, mech, princ, through_library);
        }
        FUZZ_CHECK(log_lines == expected_log(e, princ, verbosity));
        if (in.at >= in.size) break;
    }
    idmap_shutdown();
    return 0;
}
