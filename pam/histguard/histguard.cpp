// Service entry point of histguard: on a password change it refuses a new password that the
// history holds for the user, then records the account's current hash there.
// It must come before unixpass in the service's password stack: after it, the account's
// current hash is already the new one, and that is what would be recorded.
#include <pwd.h>
#include <shadow.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <security/pam_modutil.h>

#include "internal.h"

namespace
{

constexpr int kDefaultRemember = 10;
constexpr int kMaxRemember = 400;

struct Options {
    int debug = 0;
    int remember = kDefaultRemember;
};

Options parse_args(pam_handle_t *pamh, int argc, const char **argv)
{
    Options o;
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "debug") == 0) {
            o.debug = 1;
            continue;
        }
        if (strncmp(arg, "remember=", 9) == 0) {
            char *end;
            long v = strtol(arg + 9, &end, 10);
            if (end != arg + 9 && *end == '\0') {
                o.remember = v < 0 ? 0 : v > kMaxRemember ? kMaxRemember : static_cast<int>(v);
                continue;
            }
        }
        pam_syslog(pamh, LOG_ERR, "unknown option: %s", arg);
    }
    return o;
}

} // namespace

extern "C" int pam_sm_chauthtok(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    Options o = parse_args(pamh, argc, argv);
    if (flags & PAM_PRELIM_CHECK) return PAM_SUCCESS;
    if (!(flags & PAM_UPDATE_AUTHTOK)) return PAM_SERVICE_ERR;

    const char *user = nullptr;
    int r = pam_get_user(pamh, &user, nullptr);
    if (r != PAM_SUCCESS) return r;
    if (!user || !*user) return PAM_USER_UNKNOWN;
    // The name is written into history records: characters of the record syntax would forge one.
    if (strpbrk(user, ":,\n")) {
        pam_syslog(pamh, LOG_ERR, "refusing user name with record separators");
        return PAM_USER_UNKNOWN;
    }
    struct passwd *pw = pam_modutil_getpwnam(pamh, user);
    if (!pw) return PAM_USER_UNKNOWN;

    const char *newpass = nullptr;
    r = pam_get_authtok(pamh, PAM_AUTHTOK, &newpass, nullptr);
    if (r != PAM_SUCCESS) return r;
    if (!newpass) return PAM_AUTHTOK_ERR;

    if (check_old_pass(pamh, pw->pw_name, newpass, o.debug) != PAM_SUCCESS) {
        if (!(flags & PAM_SILENT))
            pam_prompt(pamh, PAM_ERROR_MSG, nullptr, "Password has been already used. Choose another.");
        pam_set_item(pamh, PAM_AUTHTOK, nullptr);
        return PAM_AUTHTOK_ERR;
    }

    const char *previous = pw->pw_passwd;
    const bool shadowed =
        previous && (strcmp(previous, "x") == 0 ||
                     (strncmp(previous, "##", 2) == 0 && strcmp(previous + 2, pw->pw_name) == 0));
    if (shadowed) {
        struct spwd *sp = pam_modutil_getspnam(pamh, pw->pw_name);
        previous = sp ? sp->sp_pwdp : nullptr;
    }
    return save_old_pass(pamh, pw->pw_name, static_cast<int>(pw->pw_uid), previous, o.remember);
}
