// Password logic of unixpass: account lookup and aging, verification and creation of hashes,
// and the replacement of the password, shadow and history files by complete new copies.
#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <security/pam_modutil.h>

#include "internal.h"

namespace
{

// Looks up accounts, checks a password against its stored hash, works out password aging, makes
// new hashes and rewrites the files that hold them. get_account_info decides whether the passwd or
// the shadow entry counts, and get_pwd_hash copies that hash out for verify_pwd_hash to compare.
// create_password_hash builds a new hash over a fresh salt and falls back to MD5-crypt when the
// method asked for fails. The file writers share one sequence: replace_begin locks the directory
// and opens a copy, the writer fills it, and replace_finish renames it over the live file or
// removes it.
constexpr char kSaltChars[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Same 64 characters as kSaltChars in another order, so the tables are not interchangeable: value
// 2 is 'A' here and '0' there.
constexpr char kBcryptChars[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The cost is a power of two: the default 10 means 1024 rounds of key setup, and one step more
// doubles the work.
constexpr unsigned kBcryptMinCost = 4, kBcryptMaxCost = 31, kBcryptDefaultCost = 10;

// strchr also finds the terminating NUL of the table, so without the first test '\0' would count
// as a salt character.
bool is_salt_char(char c)
{
    return c != '\0' && strchr(kSaltChars, c) != nullptr;
}

void wipe_string(char *s)
{
    if (s) explicit_bzero(s, strlen(s));
}

void wipe_free(char *s)
{
    wipe_string(s);
    free(s);
}

// Random bytes for salts; an unreadable device falls back to a digest of time, pid and clock.
void random_bytes(unsigned char *buf, size_t count)
{
    // Starting from -1 makes a failed open take the same path as a failed read: the digest below.
    ssize_t n = -1;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        do {
            // A short read leaves errno alone, so a stale EINTR from an earlier call would repeat
            // the loop without cause.
            errno = 0;
            n = read(fd, buf, count);
        } while (n != static_cast<ssize_t>(count) && errno == EINTR);
        close(fd);
    }
    if (n == static_cast<ssize_t>(count)) return;

    struct timeval tv;
    gettimeofday(&tv, nullptr);
    pid_t pid = getpid();
    clock_t used = clock();
    MD5Context ctx;
    unsigned char digest[16];
    GoodMD5Init(&ctx);
    GoodMD5Update(&ctx, reinterpret_cast<const unsigned char *>(&tv), sizeof tv);
    GoodMD5Update(&ctx, reinterpret_cast<const unsigned char *>(&pid), sizeof pid);
    GoodMD5Update(&ctx, reinterpret_cast<const unsigned char *>(&used), sizeof used);
    GoodMD5Final(digest, &ctx);
    // The digest supplies 16 bytes at most and would leave the rest of a larger buffer unset; the
    // callers here ask for 2, 8 or 16.
    memcpy(buf, digest, count < sizeof digest ? count : sizeof digest);
}

// Writes count (at most 16) salt characters and a NUL.
void crypt_make_salt(char *where, int count)
{
    // The random bytes land in the output buffer itself and are turned into characters in place,
    // byte i being read just before it is overwritten.
    auto *bytes = reinterpret_cast<unsigned char *>(where);
    random_bytes(bytes, static_cast<size_t>(count));
    // Masking to six bits favours no character: 256 byte values over 64 characters give four
    // values to each.
    for (int i = 0; i < count; i++)
        where[i] = kSaltChars[bytes[i] & 0x3f];
    where[count] = '\0';
}

// The bcrypt setting wants 16 salt bytes in its own base-64 order: 22 characters.
void bcrypt_make_salt(char out[23])
{
    unsigned char raw[16];
    random_bytes(raw, sizeof raw);
    char *p = out;
    // Three bytes become four characters, so 15 bytes give 20 and the last byte gives 2 more, 22
    // with the NUL as the 23rd. Bytes ff 00 00 split into the values 63, 48, 0, 0 and come out as
    // "9u..".
    for (size_t i = 0; i < sizeof raw;) {
        unsigned c1 = raw[i++];
        *p++ = kBcryptChars[c1 >> 2];
        c1 = (c1 & 0x03) << 4;
        // True after the 16th byte, whose two leftover bits fill one more character with zeros
        // below them.
        if (i >= sizeof raw) {
            *p++ = kBcryptChars[c1];
            break;
        }
        unsigned c2 = raw[i++];
        c1 |= c2 >> 4;
        *p++ = kBcryptChars[c1];
        c1 = (c2 & 0x0f) << 2;
        c2 = raw[i++];
        c1 |= c2 >> 6;
        *p++ = kBcryptChars[c1];
        *p++ = kBcryptChars[c2 & 0x3f];
    }
    *p = '\0';
}

// Returns null when memory runs out, which callers must check; they also free the record.
struct crypt_data *new_crypt_data()
{
    // The C library's own record: its size differs between C libraries (260 bytes is only one).
    auto *data = static_cast<struct crypt_data *>(calloc(1, sizeof(struct crypt_data)));
    if (data) data->initialized = 0;
    return data;
}

// crypt_r reports an unusable setting as NULL or as a text beginning with '*'.
bool crypt_failed(const char *r)
{
    return r == nullptr || r[0] == '*';
}

bool set(long v)
{
    return v != -1;
}

// Shadow day numbers may be as large as a long holds, so their sums and differences are taken
// in a type twice as wide, where they cannot overflow; days left are saturated to 32 bits, so
// the build machine's 64-bit long and the target's 32-bit one give the same answers.
#if __SIZEOF_LONG__ > 4
__extension__ typedef __int128 days_t;
#else
typedef int64_t days_t;
#endif
static_assert(sizeof(days_t) >= 2 * sizeof(long));

long days_left(days_t d)
{
    return d > INT32_MAX ? INT32_MAX : d < INT32_MIN ? INT32_MIN : static_cast<long>(d);
}

// Replacement of one live file by a complete new copy, locked against a second writer from
// the creation of the copy to the rename.
struct Replacement {
    const char *live;
    const char *tmp;
    const char *dir;
    int lock_fd = -1;
    FILE *in = nullptr;
    FILE *out = nullptr;
    // Set once this process has made the copy. Without it, a writer that failed to get the lock
    // would delete the copy of the one holding it.
    bool created = false;
};

// On false some members may already be open, so the caller must still pass the record to
// replace_finish, which releases whatever was acquired.
bool replace_begin(Replacement &r)
{
    r.lock_fd = open(r.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The lock sits on the directory because the rename puts a different file under the live name.
    // LOCK_NB makes a second writer fail at once instead of waiting, and the passwd and shadow
    // writers exclude each other since both lock /etc.
    if (r.lock_fd < 0 || flock(r.lock_fd, LOCK_EX | LOCK_NB) != 0) return false;
    // Under the lock a copy left behind can only be the remains of a writer that died.
    if (unlink(r.tmp) != 0 && errno != ENOENT) return false;
    // The copy will hold password hashes, so it starts readable by its owner alone until the mode
    // of the live file is applied below.
    mode_t old_mask = umask(077);
    int fd = open(r.tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    umask(old_mask);
    if (fd < 0) return false;
    r.created = true;
    r.out = fdopen(fd, "w");
    if (!r.out) {
        close(fd);
        return false;
    }
    r.in = fopen(r.live, "re");
    // The live file must exist already; if it does not, the replacement fails and replace_finish
    // removes the empty copy.
    if (!r.in) return false;
    struct stat st;
    if (fstat(fileno(r.in), &st) != 0) return false;
    // Owner before mode, because changing the owner can clear set-id bits. Both must be in place
    // before the rename makes the copy live.
    if (fchown(fd, st.st_uid, st.st_gid) != 0 || fchmod(fd, st.st_mode & 07777) != 0) return false;
    return true;
}

int replace_finish(Replacement &r, bool ok)
{
    if (r.in) fclose(r.in);
    if (r.out) {
        // The data is forced to disk before the rename; otherwise a crash could leave the live
        // name on a file whose contents were not yet written.
        if (ok && (fflush(r.out) != 0 || fsync(fileno(r.out)) != 0)) ok = false;
        if (fclose(r.out) != 0) ok = false;
    }
    if (ok && rename(r.tmp, r.live) != 0) ok = false;
    if (!ok && r.created) unlink(r.tmp);
    // Closing the descriptor drops the lock, so it comes after the rename or unlink: a second
    // writer then finds the temporary name free.
    if (r.lock_fd >= 0) close(r.lock_fd);
    return ok ? PAM_SUCCESS : PAM_AUTHTOK_ERR;
}

bool write_all(FILE *f, const char *s, size_t len)
{
    return fwrite(s, 1, len, f) == len;
}

// Formats and writes one history line; the line holds a fresh hash, so it is wiped after.
bool write_history_line(FILE *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
bool write_history_line(FILE *out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *text = nullptr;
    int n = vasprintf(&text, fmt, ap);
    va_end(ap);
    // After a failed vasprintf the pointer is undefined, so it is neither written nor freed.
    if (n < 0) return false;
    bool ok = write_all(out, text, static_cast<size_t>(n));
    wipe_free(text);
    return ok;
}

} // namespace

extern "C" {

// The hash must be a writable, non-null string, since trailing data may be cut off in place. p may
// be null, which succeeds only for an empty hash with nullok set.
int verify_pwd_hash(const char *p, char *hash, unsigned int nullok)
{
    if (hash[0] != '$' && strlen(hash) > 13) {
        // A DES hash has 13 characters, and bigcrypt adds more from the same alphabet. The first
        // foreign character after them ends the hash, so 13 characters followed by ",ab" are
        // compared as the 13 alone.
        for (char *q = hash + 13; *q; q++) {
            if (!is_salt_char(*q)) {
                *q = '\0';
                break;
            }
        }
    }
    const size_t hash_len = strlen(hash);
    // Decided before p is looked at, because check_password passes a null password for an account
    // with an empty hash.
    if (hash_len == 0) return nullok ? PAM_SUCCESS : PAM_AUTH_ERR;
    if (!p || hash[0] == '*' || hash[0] == '!') return PAM_AUTH_ERR;

    char *pp = nullptr;
    // A "$1$" hash may come from either MD5 variant, so a mismatch with the first is not final:
    // the second result goes to the common comparison below.
    if (strncmp(hash, "$1$", 3) == 0) {
        pp = Goodcrypt_md5(p, hash);
        if (pp && strcmp(pp, hash) == 0) {
            wipe_free(pp);
            return PAM_SUCCESS;
        }
        wipe_free(pp);
        pp = Brokencrypt_md5(p, hash);
    } else if (hash[0] == '$' || hash_len <= 12) {
        struct crypt_data *data = new_crypt_data();
        if (data) {
            const char *r = crypt_r(p, hash, data);
            if (!crypt_failed(r)) pp = strdup(r);
            explicit_bzero(data, sizeof(struct crypt_data));
            free(data);
        }
    } else {
        pp = bigcrypt(p, hash);
        // A 13-character hash covers the first 8 characters of the password, while bigcrypt
        // returns 24 for a password of 12. Cutting the result to 13 lets such a hash still match.
        if (pp && hash_len == 13 && strlen(pp) > 13) wipe_string(pp + 13);
    }
    if (!pp) return PAM_AUTH_ERR;
    int ret = strcmp(pp, hash) == 0 ? PAM_SUCCESS : PAM_AUTH_ERR;
    wipe_free(pp);
    return ret;
}

int is_pwd_shadowed(const struct passwd *pwd)
{
    if (!pwd || !pwd->pw_passwd) return 0;
    if (strcmp(pwd->pw_passwd, "x") == 0) return 1;
    // The second accepted marker is "##" followed by the account's own name, such as "##anna" for
    // anna.
    if (pwd->pw_passwd[0] == '#' && pwd->pw_passwd[1] == '#' && strcmp(pwd->pw_name, pwd->pw_passwd + 2) == 0)
        return 1;
    return 0;
}

// On success a null *spwdent means the passwd entry itself holds the hash and the account has no
// aging data.
int get_account_info(pam_handle_t *pamh, const char *name, struct passwd **pwd, struct spwd **spwdent)
{
    *spwdent = nullptr;
    *pwd = pam_modutil_getpwnam(pamh, name);
    if (!*pwd) return PAM_USER_UNKNOWN;
    if ((*pwd)->pw_passwd && strcmp((*pwd)->pw_passwd, "*NP*") == 0) return PAM_CRED_INSUFFICIENT;
    if (!is_pwd_shadowed(*pwd)) return PAM_SUCCESS;
    if (geteuid() != 0) return PAM_CRED_INSUFFICIENT;
    *spwdent = pam_modutil_getspnam(pamh, name);
    if (!*spwdent || !(*spwdent)->sp_pwdp) {
        *spwdent = nullptr;
        return PAM_AUTHINFO_UNAVAIL;
    }
    return PAM_SUCCESS;
}

// On success *hash is a separate copy that the caller owns and has to wipe and free; on failure it
// is null.
int get_pwd_hash(pam_handle_t *pamh, const char *name, struct passwd **pwd, char **hash)
{
    struct spwd *spwdent = nullptr;
    *hash = nullptr;
    int retval = get_account_info(pamh, name, pwd, &spwdent);
    if (retval != PAM_SUCCESS) return retval;
    const char *field = spwdent ? spwdent->sp_pwdp : (*pwd)->pw_passwd;
    if (field) *hash = strdup(field);
    return *hash ? PAM_SUCCESS : PAM_BUF_ERR;
}

int check_shadow_expiry(pam_handle_t *pamh, struct spwd *spent, long *daysleft)
{
    *daysleft = -1;
    const long curdays = static_cast<long>(time(nullptr) / (60 * 60 * 24));
    if (set(spent->sp_expire) && curdays >= spent->sp_expire) return PAM_ACCT_EXPIRED;
    // An empty last-change field turns aging off for the account, as the shadow format says.
    if (!set(spent->sp_lstchg)) return PAM_SUCCESS;
    if (spent->sp_lstchg == 0) {
        *daysleft = 0;
        return PAM_NEW_AUTHTOK_REQD;
    }
    if (curdays < spent->sp_lstchg) {
        pam_syslog(pamh, LOG_DEBUG, "account %s has password changed in future", spent->sp_namp);
        return PAM_SUCCESS;
    }
    const days_t passed = static_cast<days_t>(curdays) - spent->sp_lstchg;
    const days_t max = spent->sp_max, inact = spent->sp_inact, warn = spent->sp_warn;
    if (set(spent->sp_max) && set(spent->sp_inact) && passed > max && passed > inact &&
        passed > max + inact) {
        *daysleft = days_left(max - passed);
        return PAM_AUTHTOK_EXPIRED;
    }
    if (set(spent->sp_max) && passed > max) return PAM_NEW_AUTHTOK_REQD;
    if (set(spent->sp_max) && set(spent->sp_warn) && passed > max - warn) *daysleft = days_left(max - passed);
    if (set(spent->sp_min) && passed < spent->sp_min) return PAM_AUTHTOK_ERR;
    return PAM_SUCCESS;
}

char *crypt_md5_wrapper(const char *pass_new)
{
    char salt[3 + 8 + 1] = "$1$";
    crypt_make_salt(salt + 3, 8);
    return Goodcrypt_md5(pass_new, salt);
}

// When several method bits are set the order of the tests decides: MD5, then blowfish, SHA-256,
// SHA-512, and DES if none is set. The caller owns the result, which is null on failure.
char *create_password_hash(pam_handle_t *pamh, const char *password, unsigned int ctrl, unsigned int rounds)
{
    if (ctrl & UNIX_MD5_PASS) return crypt_md5_wrapper(password);

    const char *algoid, *algoname;
    if (ctrl & UNIX_BLOWFISH_PASS) {
        algoid = "$2a$";
        algoname = "blowfish";
    } else if (ctrl & UNIX_SHA256_PASS) {
        algoid = "$5$";
        algoname = "sha256";
    } else if (ctrl & UNIX_SHA512_PASS) {
        algoid = "$6$";
        algoname = "sha512";
    } else {
        char salt[3];
        crypt_make_salt(salt, 2);
        char *truncated = nullptr;
        // Plain DES reads 8 characters, but bigcrypt would hash the rest too. Cutting the password
        // first limits it to one segment, a 13-character hash.
        if (!(ctrl & UNIX_BIGCRYPT) && strlen(password) > 8) {
            truncated = strndup(password, 8);
            if (!truncated) return nullptr;
            password = truncated;
        }
        char *hash = bigcrypt(password, salt);
        wipe_free(truncated);
        return hash;
    }

    char salt[64];
    if (ctrl & UNIX_BLOWFISH_PASS) {
        // A bcrypt setting needs a two-digit cost and 22 characters of its own alphabet.
        unsigned cost = kBcryptDefaultCost;
        if (ctrl & UNIX_ALGO_ROUNDS)
            cost = rounds < kBcryptMinCost   ? kBcryptMinCost
                   : rounds > kBcryptMaxCost ? kBcryptMaxCost
                                             : rounds;
        char b64[23];
        bcrypt_make_salt(b64);
        // The cost must have two digits: cost 4 gives "$2a$04$" followed by the 22 salt
        // characters.
        snprintf(salt, sizeof salt, "%s%02u$%s", algoid, cost, b64);
    } else {
        // n is the length of the prefix, and the salt goes right after it: "$6$" puts it at offset
        // 3, "$6$rounds=5000$" at 15.
        int n = (ctrl & UNIX_ALGO_ROUNDS) ? snprintf(salt, sizeof salt, "%srounds=%u$", algoid, rounds)
                                          : snprintf(salt, sizeof salt, "%s", algoid);
        crypt_make_salt(salt + n, 8);
    }

    struct crypt_data *data = new_crypt_data();
    const char *sp = data ? crypt_r(password, salt, data) : nullptr;
    // Comparing the prefix also catches a backend that returned a hash of some other method
    // instead of an error.
    if (crypt_failed(sp) || strncmp(algoid, sp, strlen(algoid)) != 0) {
        pam_syslog(pamh, LOG_ERR, "Algo %s not supported by the crypto backend, falling back to MD5\n",
                   algoname);
        if (data) explicit_bzero(data->output, sizeof data->output);
        free(data);
        return crypt_md5_wrapper(password);
    }
    char *hash = strdup(sp);
    free(data);
    return hash;
}

int unix_selinux_confined(void)
{
    return 0;
}

int lock_pwdf(void)
{
    // Nothing to take here: the lock is held per file replacement, inside replace_begin and
    // replace_finish.
    return PAM_SUCCESS;
}

void unlock_pwdf(void) {}

int save_old_password(pam_handle_t *pamh, const char *forwho, const char *oldpass, int howmany)
{
    // A negative count means no history was asked for, and without the old password there is
    // nothing to record. Neither stops the password change.
    if (howmany < 0 || !oldpass) return PAM_SUCCESS;

    Replacement r{OLD_PASSWORDS_FILE, "/etc/security/nopasswd", "/etc/security"};
    bool ok = replace_begin(r);
    bool found = false;
    bool out_ends_line = true; // whether what was written so far ends with a newline
    const size_t user_len = strlen(forwho);
    char *line = nullptr;
    size_t cap = 0;
    ssize_t len;
    // Lines are read whole, whatever their length: a record is never split or cut.
    while (ok && (len = getline(&line, &cap, r.in)) != -1) {
        // The name must match before the character after it is read: the line may be shorter.
        const bool mine =
            strncmp(line, forwho, user_len) == 0 && (line[user_len] == ':' || line[user_len] == ',' ||
                                                     line[user_len] == '\n' || line[user_len] == '\0');
        if (!mine) {
            ok = write_all(r.out, line, static_cast<size_t>(len));
            out_ends_line = line[len - 1] == '\n';
            continue;
        }
        // With a limit of 0 the user's records are dropped, and found keeps the code below from
        // appending a new one.
        if (howmany == 0) {
            found = true;
            continue;
        }
        // A NUL inside the user's record would cut it short when rewritten.
        if (strlen(line) != static_cast<size_t>(len)) {
            ok = false;
            break;
        }
        if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
        char *save = nullptr;
        char *name = strtok_r(line, ":", &save);
        char *uid = strtok_r(nullptr, ":", &save);
        char *count = strtok_r(nullptr, ":", &save);
        char *list = strtok_r(nullptr, ":", &save);
        // A record lacking one of the first three fields is left out of the copy; if no other
        // record matches, a new one is appended at the end.
        if (!name || !uid || !count) continue;

        long n = strtol(count, nullptr, 10);
        // The stored count grows by one for the new entry; a negative count restarts at 1, and
        // INT_MAX is the ceiling because the count is printed as an int.
        n = n < 0 ? 1 : n >= INT_MAX ? INT_MAX : n + 1;
        // The oldest entries stand first and go first. With a limit of 3, "3:a,b,c" gives n = 4,
        // loses a, and is written as "3:b,c," plus the new hash.
        while (n > howmany && list && *list) {
            char *comma = strchr(list, ',');
            list = comma ? comma + 1 : nullptr;
            n--;
        }
        char *entry = crypt_md5_wrapper(oldpass);
        if (!entry) {
            ok = false; // a history line without its new entry would be a null record
            break;
        }
        if (list && *list)
            ok = write_history_line(r.out, "%s:%s:%d:%s,%s\n", name, uid, static_cast<int>(n), list, entry);
        else
            ok = write_history_line(r.out, "%s:%s:%d:%s\n", name, uid, static_cast<int>(n), entry);
        wipe_free(entry);
        found = true;
    }
    if (ok && !feof(r.in)) ok = false; // a read error or no memory for a long line
    free(line);

    if (ok && !found) {
        struct passwd *pwd = pam_modutil_getpwnam(pamh, forwho);
        char *entry = pwd ? crypt_md5_wrapper(oldpass) : nullptr;
        // A last line without its newline would otherwise run into the appended record.
        if (entry && !out_ends_line) ok = write_all(r.out, "\n", 1);
        ok = ok && entry &&
             write_history_line(r.out, "%s:%lu:1:%s\n", forwho, static_cast<unsigned long>(pwd->pw_uid),
                                entry);
        wipe_free(entry);
    }
    return replace_finish(r, ok);
}

int unix_update_passwd(pam_handle_t *pamh, const char *forwho, const char *towhat)
{
    Replacement r{PASSWD_FILE, "/etc/npasswd", "/etc"};
    bool ok = replace_begin(r);
    bool found = false;
    struct passwd *pw;
    while (ok && (pw = fgetpwent(r.in)) != nullptr) {
        if (strcmp(pw->pw_name, forwho) == 0) {
            pw->pw_passwd = const_cast<char *>(towhat);
            found = true;
        }
        if (putpwent(pw, r.out) != 0) ok = false;
    }
    // An unknown user is an error here, unlike in the shadow writer, and the live file then stays
    // as it was.
    if (ok && (ferror(r.in) || !found)) ok = false;
    int ret = replace_finish(r, ok);
    if (ret == PAM_SUCCESS) pam_syslog(pamh, LOG_NOTICE, "password changed for %s", forwho);
    return ret;
}

int unix_update_shadow(pam_handle_t *pamh, const char *forwho, const char *towhat)
{
    Replacement r{SHADOW_FILE, "/etc/nshadow", "/etc"};
    bool ok = replace_begin(r);
    bool found = false;
    long today = static_cast<long>(time(nullptr) / (60 * 60 * 24));
    // Day 0 in this field would force a password change at the next login, so a clock at the epoch
    // stores "unset" instead.
    if (today == 0) today = -1;
    struct spwd *sp;
    while (ok && (sp = fgetspent(r.in)) != nullptr) {
        if (strcmp(sp->sp_namp, forwho) == 0) {
            sp->sp_pwdp = const_cast<char *>(towhat);
            sp->sp_lstchg = today;
            found = true;
        }
        if (putspent(sp, r.out) != 0) ok = false;
    }
    if (ok && ferror(r.in)) ok = false;
    if (ok && !found) {
        struct spwd entry {
        };
        entry.sp_namp = const_cast<char *>(forwho);
        entry.sp_pwdp = const_cast<char *>(towhat);
        entry.sp_lstchg = today;
        // -1 makes putspent leave the field empty, so the new entry starts with no aging limits.
        entry.sp_min = entry.sp_max = entry.sp_warn = entry.sp_inact = entry.sp_expire = -1;
        entry.sp_flag = static_cast<unsigned long>(-1);
        if (putspent(&entry, r.out) != 0) ok = false;
    }
    int ret = replace_finish(r, ok);
    if (ret == PAM_SUCCESS) pam_syslog(pamh, LOG_NOTICE, "password changed for %s", forwho);
    return ret;
}

} // extern "C"
