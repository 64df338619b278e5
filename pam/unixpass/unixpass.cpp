// Service entry points of unixpass: the module's arguments become the control word, and each
// PAM call runs the passverify routines for authentication, account aging and password change.
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "internal.h"

namespace
{

// Bits of our own, above the ones passverify reads.
constexpr unsigned UNIX_DEBUG = 0x1;
constexpr unsigned UNIX_NULLOK = 0x2;

// The range SHA-crypt accepts for its round count.
constexpr unsigned kShaMinRounds = 1000, kShaMaxRounds = 999999999;
constexpr int kMaxRemember = 400;

// The arguments of one call in parsed form; parse_args builds a new set on each entry, so nothing
// carries over between PAM calls.
struct Options {
    unsigned ctrl = 0;
    unsigned rounds = 0;
    int remember = -1; // no history unless asked for
};

// Accepts a whole decimal number and pulls it into the range: for remember, "1000" becomes 400 and
// "-5" becomes 0. Empty text or trailing characters such as "12x" are refused and leave *out
// untouched.
bool parse_number(const char *text, long min, long max, long *out)
{
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0') return false;
    *out = v < min ? min : v > max ? max : v;
    return true;
}

// Method flags add up instead of replacing each other; create_password_hash settles which one
// wins. A repeated rounds or remember takes its last valid value.
Options parse_args(pam_handle_t *pamh, int argc, const char **argv)
{
    struct Flag {
        const char *name;
        unsigned bit;
    };
    static constexpr Flag kFlags[] = {
        {"debug", UNIX_DEBUG},
        {"nullok", UNIX_NULLOK},
        {"md5", UNIX_MD5_PASS},
        {"bigcrypt", UNIX_BIGCRYPT},
        {"sha256", UNIX_SHA256_PASS},
        {"sha512", UNIX_SHA512_PASS},
        {"blowfish", UNIX_BLOWFISH_PASS},
    };
    Options o;
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i];
        bool known = false;
        for (const Flag &f : kFlags) {
            if (strcmp(arg, f.name) == 0) {
                o.ctrl |= f.bit;
                known = true;
            }
        }
        long v;
        if (strncmp(arg, "rounds=", 7) == 0 && parse_number(arg + 7, 0, kShaMaxRounds, &v)) {
            o.rounds = static_cast<unsigned>(v);
            o.ctrl |= UNIX_ALGO_ROUNDS;
            known = true;
        } else if (strncmp(arg, "remember=", 9) == 0 && parse_number(arg + 9, 0, kMaxRemember, &v)) {
            o.remember = static_cast<int>(v);
            known = true;
        }
        // A bad number after "rounds=" or "remember=" ends up here as well; the argument is logged
        // and otherwise ignored.
        if (!known) pam_syslog(pamh, LOG_ERR, "unrecognized option [%s]", arg);
    }
    // SHA-crypt refuses counts outside its range; clamp so the method asked for is the one used.
    if ((o.ctrl & UNIX_ALGO_ROUNDS) && !(o.ctrl & (UNIX_MD5_PASS | UNIX_BLOWFISH_PASS)) &&
        (o.ctrl & (UNIX_SHA256_PASS | UNIX_SHA512_PASS)) && o.rounds < kShaMinRounds)
        o.rounds = kShaMinRounds;
    return o;
}

void tell(pam_handle_t *pamh, int flags, int style, const char *text)
{
    if (!(flags & PAM_SILENT)) pam_prompt(pamh, style, nullptr, "%s", text);
}

// An empty name counts as an unknown user, so the callers can rely on a non-empty string after
// PAM_SUCCESS.
int get_user(pam_handle_t *pamh, const char **user)
{
    int r = pam_get_user(pamh, user, nullptr);
    if (r != PAM_SUCCESS) return r;
    return (*user && **user) ? PAM_SUCCESS : PAM_USER_UNKNOWN;
}

void wipe_free(char *s)
{
    if (s) {
        explicit_bzero(s, strlen(s));
        free(s);
    }
}

// Checks a password against the account's stored hash, asking for it through the item given.
// An application that disallows empty passwords overrides the nullok argument.
int check_password(pam_handle_t *pamh, int flags, const Options &o, const char *user, int item)
{
    struct passwd *pw = nullptr;
    char *hash = nullptr;
    int r = get_pwd_hash(pamh, user, &pw, &hash);
    if (r != PAM_SUCCESS) return r;
    // Both the module argument and the application's flag must permit empty passwords.
    const bool nullok = (o.ctrl & UNIX_NULLOK) != 0 && !(flags & PAM_DISALLOW_NULL_AUTHTOK);
    const char *pass = nullptr;
    // An empty hash that is permitted needs no prompt: pass stays null and verify_pwd_hash accepts
    // before reading it. If it is not permitted, the user is still asked and then refused.
    if (!(nullok && hash[0] == '\0')) {
        r = pam_get_authtok(pamh, item, &pass, nullptr);
        if (r != PAM_SUCCESS) {
            wipe_free(hash);
            // The conversation is not finished yet, and PAM_INCOMPLETE tells the application to
            // call again.
            return r == PAM_CONV_AGAIN ? PAM_INCOMPLETE : r;
        }
    }
    r = verify_pwd_hash(pass, hash, nullok);
    wipe_free(hash);
    if (r != PAM_SUCCESS) pam_syslog(pamh, LOG_NOTICE, "authentication failure; user=%s", user);
    return r;
}

} // namespace

extern "C" {

int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    Options o = parse_args(pamh, argc, argv);
    const char *user;
    int r = get_user(pamh, &user);
    if (r != PAM_SUCCESS) return r;
    return check_password(pamh, flags, o, user, PAM_AUTHTOK);
}

int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    return PAM_SUCCESS;
}

int pam_sm_acct_mgmt(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    // The result is not needed; the call reports unrecognized arguments in the log.
    parse_args(pamh, argc, argv);
    const char *user;
    int r = get_user(pamh, &user);
    if (r != PAM_SUCCESS) return r;
    struct passwd *pw;
    struct spwd *sp;
    r = get_account_info(pamh, user, &pw, &sp);
    // Without a shadow entry there are no dates to check, so r is PAM_SUCCESS and the account
    // passes.
    if (r != PAM_SUCCESS || !sp) return r;

    long daysleft = -1;
    r = check_shadow_expiry(pamh, sp, &daysleft);
    switch (r) {
    case PAM_ACCT_EXPIRED:
        pam_syslog(pamh, LOG_NOTICE, "account %s has expired (account expired)", user);
        tell(pamh, flags, PAM_ERROR_MSG,
             "Your account has expired; please contact your system administrator.");
        return r;
    case PAM_NEW_AUTHTOK_REQD:
        pam_syslog(pamh, LOG_NOTICE, "expired password for user %s", user);
        tell(pamh, flags, PAM_ERROR_MSG, "You are required to change your password immediately.");
        return r;
    case PAM_AUTHTOK_EXPIRED:
        pam_syslog(pamh, LOG_NOTICE, "account %s has expired (failed to change password)", user);
        tell(pamh, flags, PAM_ERROR_MSG,
             "Your account has expired; please contact your system administrator.");
        return r;
    case PAM_AUTHTOK_ERR: // the minimum age limits changes, not logins
    case PAM_SUCCESS:
        // daysleft stays at -1 unless the password is within its warning period; 0 still warns, on
        // the last valid day.
        if (daysleft >= 0 && !(flags & PAM_SILENT))
            pam_prompt(pamh, PAM_TEXT_INFO, nullptr, "Warning: your password will expire in %ld %s.",
                       daysleft, daysleft == 1 ? "day" : "days");
        return PAM_SUCCESS;
    default:
        return r;
    }
}

// PAM calls this twice: the preliminary pass checks the old password and the minimum age, and the
// update pass makes the change. Both parse the arguments and look the account up again.
int pam_sm_chauthtok(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    Options o = parse_args(pamh, argc, argv);
    const char *user;
    int r = get_user(pamh, &user);
    if (r != PAM_SUCCESS) return r;
    struct passwd *pw;
    struct spwd *sp;
    r = get_account_info(pamh, user, &pw, &sp);
    if (r != PAM_SUCCESS) return r;

    // The superuser changes any password without knowing the old one.
    const bool by_root = getuid() == 0;
    if (flags & PAM_PRELIM_CHECK) {
        if (by_root) return PAM_SUCCESS;
        r = check_password(pamh, flags, o, user, PAM_OLDAUTHTOK);
        // A wrong old password is reported as a failed change, not as a failed login.
        if (r != PAM_SUCCESS) return r == PAM_AUTH_ERR ? PAM_AUTHTOK_ERR : r;
        long daysleft;
        // Only the minimum age blocks here. Other results, such as an overdue password, must let
        // the change go ahead.
        if (sp && check_shadow_expiry(pamh, sp, &daysleft) == PAM_AUTHTOK_ERR) {
            tell(pamh, flags, PAM_ERROR_MSG, "You must wait longer to change your password.");
            return PAM_AUTHTOK_ERR;
        }
        return PAM_SUCCESS;
    }
    if (!(flags & PAM_UPDATE_AUTHTOK)) return PAM_SERVICE_ERR;

    const void *old = nullptr;
    if (!by_root) {
        r = check_password(pamh, flags, o, user, PAM_OLDAUTHTOK);
        if (r != PAM_SUCCESS) return r == PAM_AUTH_ERR ? PAM_AUTHTOK_ERR : r;
    }
    // For root this may stay null, in which case save_old_password records nothing and reports
    // success.
    pam_get_item(pamh, PAM_OLDAUTHTOK, &old);

    const char *pass_new = nullptr;
    r = pam_get_authtok(pamh, PAM_AUTHTOK, &pass_new, nullptr);
    if (r != PAM_SUCCESS) return r;
    if (!pass_new || !*pass_new) {
        tell(pamh, flags, PAM_ERROR_MSG, "No password has been supplied.");
        return PAM_AUTHTOK_ERR;
    }
    // Hashing comes before any file is touched, so a failure here leaves nothing to undo.
    char *hash = create_password_hash(pamh, pass_new, o.ctrl, o.rounds);
    if (!hash) return PAM_AUTHTOK_ERR;

    lock_pwdf();
    // History goes first: if it cannot be written, the stored password stays unchanged.
    r = save_old_password(pamh, user, static_cast<const char *>(old), o.remember);
    if (r == PAM_SUCCESS)
        r = is_pwd_shadowed(pw) ? unix_update_shadow(pamh, user, hash) : unix_update_passwd(pamh, user, hash);
    unlock_pwdf();
    wipe_free(hash);
    return r;
}

} // extern "C"
