// Terminal timestamps: opening a session writes a MAC-signed stamp for the requesting user, the
// terminal and the target user; a later authentication there succeeds while the stamp is fresh.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <security/pam_modutil.h>

#include "internal.h"

namespace
{

// Lets a user who recently opened a session skip authenticating again on the same terminal for the
// same target user. Both entry points get the stamp's path from get_timestamp_name, so the place
// written is the place later looked up. Opening a session writes the path, its zero byte, a 32-bit
// time and an HMAC over these. Authentication checks the file's owner, type and size, recomputes
// the HMAC, and then weighs the time against the user's logins and the timeout. The two share no
// memory, just the stamp and the key file.
constexpr char kDefaultDir[] = "/var/run//vostrel";
// The key stays here even when timestampdir= moves the stamps, and writer and reader both pass
// this path with owner and group 0.
constexpr char kKeyFile[] = "/var/run//vostrel/_vostrel_key";
// In seconds; timestamp_timeout= replaces it.
constexpr long kDefaultTimeout = 300;
constexpr size_t kBufLen = PATH_MAX; // names of this length or more are refused

// The whole argument must match, so "debug=1" does not switch debugging on.
bool has_flag(int argc, const char **argv, const char *flag)
{
    for (int i = 0; i < argc; i++)
        if (strcmp(argv[i], flag) == 0) return true;
    return false;
}

// User names become parts of the stamp's path, where a slash or a dot name would lead to another
// directory.
bool bad_name(const char *name)
{
    return strchr(name, '/') != nullptr || strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Every prefix of the directory must be a root-owned directory that only root can write.
bool check_dir_perms(pam_handle_t *pamh, const char *tdir)
{
    char scratch[kBufLen];
    for (size_t i = 0; tdir[i] != '\0' && i < sizeof scratch - 1; i++) {
        scratch[i] = tdir[i];
        // A prefix ends at each slash and at the last character. "/var/run//vostrel" is checked as
        // "/", "/var/", "/var/run/", "/var/run//" and the whole. A link as the last part is seen
        // as a link by lstat and refused as no directory.
        if (scratch[i] != '/' && tdir[i + 1] != '\0') continue;
        scratch[i + 1] = '\0';
        struct stat st;
        if (lstat(scratch, &st) == -1) {
            // A missing directory passes, since opening a session creates the ones that are
            // absent; during authentication the later open simply fails.
            if (errno == ENOENT) continue;
            pam_syslog(pamh, LOG_ERR, "unable to read `%s': %m", scratch);
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            pam_syslog(pamh, LOG_ERR, "`%s' is not a directory", scratch);
            return false;
        }
        if (st.st_uid != 0) {
            pam_syslog(pamh, LOG_ERR, "`%s' owner UID != 0", scratch);
            return false;
        }
        if (st.st_gid != 0) {
            pam_syslog(pamh, LOG_ERR, "`%s' owner GID != 0", scratch);
            return false;
        }
        if (st.st_mode & (S_IWGRP | S_IWOTH)) {
            pam_syslog(pamh, LOG_ERR, "`%s' permissions are lax", scratch);
            return false;
        }
    }
    // A directory name too long for scratch is checked only in part, but get_timestamp_name then
    // refuses it because the stamp's path does not fit either.
    return true;
}

// The requesting user: PAM_RUSER only when it names an account the caller may speak for.
bool get_ruser(pam_handle_t *pamh, char *ruserbuf, size_t ruserbuflen)
{
    // The real user id names the caller even when the program runs set-user-ID root.
    const uid_t uid = getuid();
    const char *name = nullptr;
    const void *item = nullptr;
    if (pam_get_item(pamh, PAM_RUSER, &item) == PAM_SUCCESS && item && *static_cast<const char *>(item)) {
        const char *ruser = static_cast<const char *>(item);
        if (bad_name(ruser)) return false;
        // An unchecked PAM_RUSER would let any caller reuse another user's fresh stamp; a name
        // that is no account must not fall back to the caller's own (for root, root's stamps).
        struct passwd *pwd = pam_modutil_getpwnam(pamh, ruser);
        if (!pwd) return false;
        // When the account belongs to somebody else and the caller is not root, name stays null
        // and the caller's own account is used. A caller with uid 1000 who names an account of uid
        // 1001 gets the stamps of uid 1000.
        if (uid == 0 || pwd->pw_uid == uid) name = ruser;
    }
    if (!name) {
        struct passwd *pwd = pam_modutil_getpwuid(pamh, uid);
        if (!pwd || !pwd->pw_name) return false;
        name = pwd->pw_name;
        if (bad_name(name)) return false;
    }
    // The length is checked before strcpy, leaving room for the terminating zero; an empty name
    // would drop a level from the path.
    if (strlen(name) >= ruserbuflen || strlen(name) >= kBufLen || !*name) return false;
    strcpy(ruserbuf, name);
    return true;
}

// Builds the stamp's path; for authentication a login without any terminal has no stamp.
int get_timestamp_name(pam_handle_t *pamh, int argc, const char **argv, char *path, size_t len, bool for_auth)
{
    // Each failure below returns this one code, so the caller sees an error that suits its own
    // entry point.
    const int failure = for_auth ? PAM_AUTH_ERR : PAM_SESSION_ERR;
    const bool debug = has_flag(argc, argv, "debug");
    const char *tdir = kDefaultDir;
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "timestampdir=", 13) == 0) {
            // When the argument is repeated, the last directory counts.
            tdir = argv[i] + 13;
            if (debug) pam_syslog(pamh, LOG_DEBUG, "storing timestamps in `%s'", tdir);
        }
    }
    if (!*tdir || !check_dir_perms(pamh, tdir)) return failure;

    const char *user = nullptr;
    if (pam_get_user(pamh, &user, nullptr) != PAM_SUCCESS || !user || !*user || bad_name(user))
        return failure;
    if (debug) pam_syslog(pamh, LOG_DEBUG, "becoming user `%s'", user);

    char ruser[kBufLen];
    if (!get_ruser(pamh, ruser, sizeof ruser)) return failure;
    if (debug) pam_syslog(pamh, LOG_DEBUG, "currently user `%s'", ruser);

    const char *tty = nullptr;
    const void *item = nullptr;
    if (pam_get_item(pamh, PAM_TTY, &item) == PAM_SUCCESS && item && *static_cast<const char *>(item))
        tty = static_cast<const char *>(item);
    // Without PAM_TTY, standard input, output and error are tried in that order and the first that
    // is a terminal gives the name.
    for (int fd = 0; !tty && fd <= 2; fd++) {
        const char *t = ttyname(fd);
        if (t && *t) tty = t;
    }
    if (!tty) {
        // One "unknown" stamp would be shared by every terminal-less login of the user.
        if (for_auth) {
            if (debug) pam_syslog(pamh, LOG_DEBUG, "no terminal, so no timestamp");
            return failure;
        }
        tty = "unknown";
    }
    if (debug) pam_syslog(pamh, LOG_DEBUG, "tty is `%s'", tty);
    if (!*tty) return failure;
    // A name with a slash must lie under /dev/, and its last part becomes the file name:
    // "/dev/tty1" gives "tty1". A name without a slash is used as it is.
    if (strchr(tty, '/')) {
        if (strncmp(tty, "/dev/", 5) != 0) return failure;
        tty = strrchr(tty, '/') + 1;
        if (!*tty) return failure;
    }
    if (strcmp(tty, ".") == 0 || strcmp(tty, "..") == 0) return failure;

    // The target user is added only when it differs. On tty1, alice becoming root uses
    // "alice/tty1:root" below the directory, while alice becoming alice uses "alice/tty1".
    int n = strcmp(ruser, user) == 0 ? snprintf(path, len, "%s/%s/%s", tdir, ruser, tty)
                                     : snprintf(path, len, "%s/%s/%s:%s", tdir, ruser, tty, user);
    // A cut-off path could name another stamp, so one that does not fit is refused.
    if (n < 0 || static_cast<size_t>(n) >= len) return failure;
    if (debug) pam_syslog(pamh, LOG_DEBUG, "using timestamp file `%s'", path);
    return PAM_SUCCESS;
}

// A read may return fewer bytes than asked for, so it is repeated until size bytes are in. An
// error or an early end of file gives false, and buf may then be partly filled.
bool read_all(int fd, unsigned char *buf, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The stamp's age for the messages: a 64-bit time difference saturated to what a long holds.
long seconds_between(int64_t later, int64_t earlier)
{
    int64_t d;
    if (__builtin_sub_overflow(later, earlier, &d)) d = earlier < 0 ? INT64_MAX : INT64_MIN;
    return d > LONG_MAX ? LONG_MAX : d < LONG_MIN ? LONG_MIN : static_cast<long>(d);
}

// Fresh while younger than the timeout, or dated ahead by less than twice the timeout.
bool is_fresh(int64_t stored, int64_t now, long timeout)
{
    // With a timeout of 300, a stamp 299 seconds old is fresh and one of 300 is not; one dated 599
    // seconds ahead is fresh and one of 600 is not. A timeout of 0 accepts nothing.
    if (timeout < 0) return false;
    int64_t twice;
    // If doubling overflows, the largest value stands in, so a huge timeout does not turn into a
    // negative limit.
    if (__builtin_mul_overflow(static_cast<int64_t>(timeout), 2, &twice)) twice = INT64_MAX;
    if (stored > now) return stored - now < twice;
    return now - stored < timeout;
}

} // namespace

extern "C" {

int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    const bool debug = has_flag(argc, argv, "debug");
    long timeout = kDefaultTimeout;
    bool verbose = false;
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "timestamp_timeout=", 18) == 0) {
            const char *text = argv[i] + 18;
            char *end;
            long v = strtol(text, &end, 0);
            if (*end == '\0') {
                timeout = v;
                if (debug) pam_syslog(pamh, LOG_DEBUG, "setting timeout to %ld seconds", timeout);
            }
        } else if (strcmp(argv[i], "verbose") == 0) {
            verbose = true;
            if (debug) pam_syslog(pamh, LOG_DEBUG, "becoming more verbose");
        }
    }
    if (flags & PAM_SILENT) verbose = false;

    char path[kBufLen];
    if (get_timestamp_name(pamh, argc, argv, path, sizeof path, true) != PAM_SUCCESS) return PAM_AUTH_ERR;
    const size_t name_len = strlen(path);

    const char *service = nullptr;
    const void *item = nullptr;
    if (pam_get_item(pamh, PAM_SERVICE, &item) == PAM_SUCCESS && item && *static_cast<const char *>(item))
        service = static_cast<const char *>(item);
    else
        service = "(unknown)";

    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1) {
        if (debug) pam_syslog(pamh, LOG_DEBUG, "cannot open timestamp `%s': %m", path);
        return PAM_AUTH_ERR;
    }
    int result = PAM_AUTH_ERR;
    unsigned char *buf = nullptr;
    void *mac = nullptr;
    int mac_len = 0;
    struct stat st;
    const size_t expected = name_len + 1 + sizeof(int32_t) + hmac_sha1_size();
    do {
        if (fstat(fd, &st) == -1) break;
        if (st.st_uid != 0 || st.st_gid != 0) {
            pam_syslog(pamh, LOG_ERR, "timestamp file `%s' is not owned by root", path);
            break;
        }
        if (!S_ISREG(st.st_mode)) {
            pam_syslog(pamh, LOG_ERR, "timestamp file `%s' is not a regular file", path);
            break;
        }
        if (st.st_size == 0) break;
        if (static_cast<size_t>(st.st_size) != expected) {
            pam_syslog(pamh, LOG_NOTICE, "timestamp file `%s' appears to be corrupted", path);
            break;
        }
        buf = static_cast<unsigned char *>(malloc(expected));
        if (!buf) {
            result = PAM_BUF_ERR;
            break;
        }
        if (!read_all(fd, buf, expected)) {
            pam_syslog(pamh, LOG_NOTICE, "error reading timestamp file `%s': %m", path);
            break;
        }
        const size_t signed_len = name_len + 1 + sizeof(int32_t);
        hmac_sha1_generate_file(pamh, &mac, &mac_len, kKeyFile, 0, 0, buf, signed_len);
        if (!mac || memcmp(buf, path, name_len) != 0 ||
            memcmp(buf + signed_len, mac, hmac_sha1_size()) != 0) {
            pam_syslog(pamh, LOG_NOTICE, "timestamp file `%s' is corrupted", path);
            break;
        }
        int32_t stored32;
        memcpy(&stored32, buf + name_len + 1, sizeof stored32);
        const int64_t stored = stored32;

        char ruser[kBufLen];
        if (!get_ruser(pamh, ruser, sizeof ruser)) break;
        const int64_t oldest = oldest_login(ruser);
        if (oldest < 0 || stored < oldest) {
            pam_syslog(pamh, LOG_NOTICE,
                       "timestamp file `%s' is older than oldest login, disallowing access to %s for user %s",
                       path, service, ruser);
            break;
        }
        const time_t now = time(nullptr);
        const long age = seconds_between(now, st.st_mtime);
        if (is_fresh(stored, now, timeout)) {
            pam_syslog(pamh, LOG_NOTICE,
                       "timestamp file `%s' is only %ld seconds old, allowing access to %s for user %s", path,
                       age, service, ruser);
            if (verbose)
                pam_prompt(pamh, PAM_TEXT_INFO, nullptr, "Access granted (last access was %ld seconds ago).",
                           age);
            result = PAM_SUCCESS;
        } else {
            pam_syslog(pamh, LOG_NOTICE,
                       "timestamp file `%s' has unacceptable age (%ld seconds), disallowing access to %s for "
                       "user %s",
                       path, age, service, ruser);
        }
    } while (false);
    close(fd);
    free(buf);
    free(mac);
    return result;
}

int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    return PAM_SUCCESS;
}

// Creates the missing directories, signs the path and the present time, and writes the stamp over
// an older one. The byte layout must stay the same as the one pam_sm_authenticate reads.
int pam_sm_open_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    const bool debug = has_flag(argc, argv, "debug");
    char path[kBufLen];
    if (get_timestamp_name(pamh, argc, argv, path, sizeof path, false) != PAM_SUCCESS) return PAM_SESSION_ERR;

    char subdir[kBufLen];
    // Starting at 1 skips the root slash. Each later slash ends a parent, so parents are made
    // before their children, and the last part is left to be created as the file.
    for (size_t i = 1; path[i] != '\0'; i++) {
        if (path[i] != '/') continue;
        memcpy(subdir, path, i);
        subdir[i] = '\0';
        if (mkdir(subdir, 0700) == 0) {
            // Ownership is set only on a directory made here; one that exists already keeps its
            // owner and mode.
            if (lchown(subdir, 0, 0) != 0) {
                if (debug) pam_syslog(pamh, LOG_DEBUG, "error setting permissions on `%s': %m", subdir);
                return PAM_SESSION_ERR;
            }
        } else if (errno != EEXIST) {
            if (debug) pam_syslog(pamh, LOG_DEBUG, "error creating directory `%s': %m", subdir);
            return PAM_SESSION_ERR;
        }
    }

    const size_t name_len = strlen(path);
    const size_t signed_len = name_len + 1 + sizeof(int32_t);
    const size_t total = signed_len + hmac_sha1_size();
    auto *text = static_cast<unsigned char *>(malloc(total));
    if (!text) {
        pam_syslog(pamh, LOG_ERR, "unable to allocate memory: %m");
        return PAM_SESSION_ERR;
    }
    // The extra byte is the path's terminating zero, which is signed as well.
    memcpy(text, path, name_len + 1);
    const int32_t now = static_cast<int32_t>(time(nullptr));
    memcpy(text + name_len + 1, &now, sizeof now);
    void *mac = nullptr;
    int mac_len = 0;
    // The MAC covers the first signed_len bytes; the space behind them is still unset and is
    // filled below.
    hmac_sha1_generate_file(pamh, &mac, &mac_len, kKeyFile, 0, 0, text, signed_len);
    if (!mac) {
        pam_syslog(pamh, LOG_ERR, "failure generating MAC: %m");
        free(text);
        return PAM_SESSION_ERR;
    }
    memcpy(text + signed_len, mac, hmac_sha1_size());
    free(mac);

    int result = PAM_SESSION_ERR;
    // A link planted in the stamp's place would have root truncate and overwrite its target.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd == -1) {
        pam_syslog(pamh, LOG_ERR, "unable to open `%s': %m", path);
    } else if (fchown(fd, 0, 0) == -1) {
        if (debug) pam_syslog(pamh, LOG_DEBUG, "error setting ownership of `%s': %m", path);
    } else if (write(fd, text, total) != static_cast<ssize_t>(total)) {
        pam_syslog(pamh, LOG_ERR, "unable to write to `%s': %m", path);
    } else {
        // Reached only once the file belongs to root and the whole stamp was written; a short
        // write counts as failure.
        result = PAM_SUCCESS;
    }
    if (fd != -1) close(fd);
    free(text);
    if (result == PAM_SUCCESS) pam_syslog(pamh, LOG_DEBUG, "updated timestamp file `%s'", path);
    return result;
}

// The stamp stays, so it can still serve after this session ends if its age and the user's other
// logins allow.
int pam_sm_close_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    return PAM_SUCCESS;
}

} // extern "C"
