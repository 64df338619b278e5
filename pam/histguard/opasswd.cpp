// The password-history store: refuses a new password found among the user's earlier hashes,
// and records the previous hash in "/etc/security/opasswd", keeping a bounded list per user.
#include <crypt.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "internal.h"

namespace
{

// Keeps one text record per user, "name:uid:count:hash,hash,...", with the oldest hash first. Both
// entry points find a record by the same steps: prepare_line trims the line, belongs_to matches
// the name, parse_entry cuts the fields. All of this edits the getline buffer in place. The check
// only reads and stops at the first record that parses, while the save copies the whole file into
// a temporary one and renames that over the original, so a failure on the way leaves the history
// as it was.
constexpr char kBackupFile[] = OLD_PASSWORDS_FILE ".old";

// The pointers lead into the line that parse_entry cut up, so they own nothing and die with the
// next getline or free of that buffer. old_passwords is null when the record has only three
// fields.
struct opwd {
    char *user;
    char *uid;
    int count;
    char *old_passwords;
};

// Cuts comments, leading blanks and one trailing newline; returns the record text, or null.
char *prepare_line(char *line)
{
    if (char *hash = strchr(line, '#')) *hash = '\0';
    char *p = line;
    // The test for *p comes first because strchr also finds the terminating NUL, which would carry
    // the loop past the end.
    while (*p && strchr(" \t\n\v\f\r", *p))
        p++;
    if (*p == '\0') return nullptr;
    size_t len = strlen(p);
    if (p[len - 1] == '\n') p[len - 1] = '\0';
    return p;
}

// The ':' check stops a name from matching a longer one: for "bob", the record "bobby:..." has 'b'
// at index 3. Reading record[len] stays in bounds because len characters have just matched.
bool belongs_to(const char *record, const char *user)
{
    size_t len = strlen(user);
    return strncmp(record, user, len) == 0 && record[len] == ':';
}

// Splits at ':' keeping empty fields; 0 when the record parses, 1 when not.
int parse_entry(char *line, opwd *data)
{
    char *fields[4] = {};
    int n = 0;
    char *p = line;
    while (n < 4) {
        fields[n++] = p;
        char *colon = strchr(p, ':');
        if (!colon) break;
        *colon = '\0';
        p = colon + 1;
    }
    // "bob:1000:0" gives n = 3 and is accepted without a list. With four fields, a further ':'
    // ends the list and what follows it is ignored.
    if (n < 3) return 1;
    char *end;
    long count = strtol(fields[2], &end, 10);
    if (*end != '\0') return 1;
    data->user = fields[0];
    data->uid = fields[1];
    data->count = static_cast<int>(count);
    data->old_passwords = n == 4 ? fields[3] : nullptr;
    return 0;
}

// The format attribute lets the compiler check the arguments against fmt. Output is buffered, so a
// true result does not yet mean the bytes reached the file; save_old_pass learns that from its
// flush and sync.
bool write_line(FILE *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
bool write_line(FILE *out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(out, fmt, ap);
    va_end(ap);
    return n >= 0;
}

} // namespace

extern "C" {

// Hashes newpass again with each stored hash as the setting, which carries the method and salt,
// and refuses it when the result equals that hash. A user without a record or list passes.
int check_old_pass(pam_handle_t *pamh, const char *user, const char *newpass, int debug)
{
    FILE *oldpf = fopen(OLD_PASSWORDS_FILE, "re");
    if (!oldpf) {
        if (errno != ENOENT) pam_syslog(pamh, LOG_ERR, "Cannot open %s: %m", OLD_PASSWORDS_FILE);
        return PAM_SUCCESS;
    }
    char *buf = nullptr;
    size_t cap = 0;
    opwd entry{};
    bool have = false;
    while (getline(&buf, &cap, oldpf) != -1) {
        char *record = prepare_line(buf);
        if (!record || !belongs_to(record, user) || parse_entry(record, &entry) != 0) continue;
        have = true;
        break;
    }
    fclose(oldpf);

    int retval = PAM_SUCCESS;
    if (have && entry.old_passwords) {
        auto *data = static_cast<struct crypt_data *>(calloc(1, sizeof(struct crypt_data)));
        char *save = nullptr;
        for (char *old = strtok_r(entry.old_passwords, ",", &save); data && old;
             old = strtok_r(nullptr, ",", &save)) {
            data->initialized = 0;
            const char *r = crypt_r(newpass, old, data);
            // crypt_r may report failure by a string starting with '*' instead of null, and that
            // must not count as a match.
            if (r && r[0] != '*' && strcmp(r, old) == 0) {
                if (debug) pam_syslog(pamh, LOG_DEBUG, "New password already used");
                retval = PAM_AUTHTOK_ERR;
                break;
            }
        }
        // The work area can hold traces of the password; explicit_bzero is not optimized away
        // before the free as a memset could be.
        if (data) explicit_bzero(data, sizeof(struct crypt_data));
        free(data);
    }
    free(buf);
    return retval;
}

// A uid is needed only for a new record; an existing one keeps the uid it has. retval starts as a
// failure and turns to success only after the rename, so each early jump to done reports an error.
int save_old_pass(pam_handle_t *pamh, const char *user, int uid, const char *oldpass, int howmany)
{
    if (howmany <= 0 || !oldpass || !*oldpass) return PAM_SUCCESS;

    char tmpname[] = OLD_PASSWORDS_FILE ".tmpXXXXXX";
    int retval = PAM_AUTHTOK_ERR;
    FILE *newpf = nullptr;
    char *buf = nullptr;
    size_t cap = 0;
    bool found = false;
    bool do_create = false;
    struct stat st {
    };

    FILE *oldpf = fopen(OLD_PASSWORDS_FILE, "re");
    if (!oldpf) {
        if (errno != ENOENT) {
            pam_syslog(pamh, LOG_ERR, "Cannot open %s: %m", OLD_PASSWORDS_FILE);
            return PAM_AUTHTOK_ERR;
        }
        pam_syslog(pamh, LOG_NOTICE, "Creating %s", OLD_PASSWORDS_FILE);
        do_create = true;
        st.st_mode = 0600;
    } else if (fstat(fileno(oldpf), &st) != 0) {
        pam_syslog(pamh, LOG_ERR, "Cannot stat %s: %m", OLD_PASSWORDS_FILE);
        fclose(oldpf);
        return PAM_AUTHTOK_ERR;
    }

    // The temporary file sits in the same directory as the history, since rename cannot cross file
    // systems. mkstemp fills in the X's, hence the writable array.
    int fd = mkstemp(tmpname);
    if (fd < 0) {
        pam_syslog(pamh, LOG_ERR, "Cannot create %s temp file: %m", OLD_PASSWORDS_FILE);
        if (oldpf) fclose(oldpf);
        return PAM_AUTHTOK_ERR;
    }
    bool tmp_exists = true;
    if (fchmod(fd, st.st_mode & 07777) != 0)
        pam_syslog(pamh, LOG_ERR, "Cannot set permissions of %s temp file: %m", OLD_PASSWORDS_FILE);
    if (fchown(fd, st.st_uid, st.st_gid) != 0)
        pam_syslog(pamh, LOG_ERR, "Cannot set owner/group of %s temp file: %m", OLD_PASSWORDS_FILE);
    newpf = fdopen(fd, "w+");
    if (!newpf) {
        pam_syslog(pamh, LOG_ERR, "Cannot fdopen %s: %m", tmpname);
        close(fd);
        goto done;
    }

    if (do_create) {
        if (!write_line(newpf, "%s:%d:1:%s\n", user, uid, oldpass)) goto done;
    } else {
        ssize_t len;
        bool out_ends_line = true; // whether what was written so far ends with a newline
        while ((len = getline(&buf, &cap, oldpf)) != -1) {
            char *copy = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
            if (!copy) {
                retval = PAM_BUF_ERR;
                goto done;
            }
            // prepare_line and parse_entry cut buf up, so lines to be kept are written from this
            // untouched copy. The extra byte is getline's terminating NUL.
            memcpy(copy, buf, static_cast<size_t>(len) + 1);

            opwd entry{};
            char *record = prepare_line(buf);
            bool ok = true;
            if (!record || !belongs_to(record, user)) {
                ok = fwrite(copy, 1, static_cast<size_t>(len), newpf) == static_cast<size_t>(len);
                out_ends_line = copy[len - 1] == '\n';
            } else if (parse_entry(record, &entry) != 0) {
                // an unparsable record of the user is dropped
            } else if (!entry.old_passwords || !*entry.old_passwords) {
                ok = write_line(newpf, "%s:%s:%d:%s\n", entry.user, entry.uid, 1, oldpass);
                out_ends_line = true;
                found = true;
            } else {
                out_ends_line = true; // every rewritten record ends its own line
                // Entries are counted from the list itself, not taken from the stored count:
                // "h1,h2" has one comma, so k = 2.
                int k = 1;
                for (const char *p = entry.old_passwords; *p; p++)
                    k += *p == ',';
                const char *last = strrchr(entry.old_passwords, ',');
                last = last ? last + 1 : entry.old_passwords;
                // When the newest entry is already this hash, as after a change that failed later
                // in the stack, the record stays as it is and no older hash is pushed out.
                if (strcmp(last, oldpass) == 0) {
                    ok = fwrite(copy, 1, static_cast<size_t>(len), newpf) == static_cast<size_t>(len);
                    if (copy[len - 1] != '\n') ok = ok && fputc('\n', newpf) != EOF;
                } else {
                    int n = k + 1;
                    const char *list = entry.old_passwords;
                    if (n > howmany) {
                        // With howmany = 3, "h1,h2,h3" and a new h4, k is 3 and one entry is
                        // dropped, giving count 3 and "h2,h3,h4". With howmany = 1 all are dropped
                        // and list becomes null.
                        for (int drop = k + 1 - howmany; drop > 0 && list; drop--) {
                            const char *comma = strchr(list, ',');
                            list = comma ? comma + 1 : nullptr;
                        }
                        n = howmany;
                    }
                    if (n == 1 || !list)
                        ok = write_line(newpf, "%s:%s:%d:%s\n", entry.user, entry.uid, 1, oldpass);
                    else
                        ok = write_line(newpf, "%s:%s:%d:%s,%s\n", entry.user, entry.uid, n, list, oldpass);
                }
                found = true;
            }
            free(copy);
            if (!ok) goto done;
        }
        // getline returns -1 for a read error too; going on then would replace the history with a
        // shortened copy.
        if (!feof(oldpf)) goto done;
        if (!found) {
            // A last line without its newline would otherwise run into the appended record.
            if (!out_ends_line && fputc('\n', newpf) == EOF) goto done;
            if (!write_line(newpf, "%s:%d:1:%s\n", user, uid, oldpass)) goto done;
        }
    }

    if (oldpf) {
        int rc = fclose(oldpf);
        // Cleared before rc is tested, because a failed fclose still ends the stream and done
        // would close it again.
        oldpf = nullptr;
        if (rc != 0) {
            pam_syslog(pamh, LOG_ERR, "Error while closing old opasswd file: %m");
            goto done;
        }
    }
    // Data must be on disk before the rename, or a crash could leave the name on an incomplete
    // file.
    if (fflush(newpf) != 0 || fsync(fileno(newpf)) != 0) {
        pam_syslog(pamh, LOG_ERR, "Error while syncing temporary opasswd file: %m");
        goto done;
    }
    {
        int rc = fclose(newpf);
        newpf = nullptr;
        if (rc != 0) {
            pam_syslog(pamh, LOG_ERR, "Error while closing temporary opasswd file: %m");
            goto done;
        }
    }
    // link fails if the target exists, so the older backup goes first. Linking, unlike renaming,
    // keeps the history under its own name throughout; ENOENT is normal when the file is being
    // created.
    unlink(kBackupFile);
    if (link(OLD_PASSWORDS_FILE, kBackupFile) != 0 && errno != ENOENT)
        pam_syslog(pamh, LOG_ERR, "Cannot create backup file of %s: %m", OLD_PASSWORDS_FILE);
    if (rename(tmpname, OLD_PASSWORDS_FILE) == 0) {
        tmp_exists = false;
        retval = PAM_SUCCESS;
    }

done:
    if (oldpf) fclose(oldpf);
    if (newpf) fclose(newpf);
    if (tmp_exists) unlink(tmpname);
    free(buf);
    return retval;
}

} // extern "C"
