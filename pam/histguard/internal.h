// The password-history store of histguard, called by the module's entry point.
#pragma once

#pragma GCC visibility push(default)
#include <security/pam_modules.h>
#pragma GCC visibility pop
#include <security/pam_ext.h>

#define OLD_PASSWORDS_FILE "/etc/security/opasswd"

extern "C" {
int check_old_pass(pam_handle_t *pamh, const char *user, const char *newpass, int debug);
int save_old_pass(pam_handle_t *pamh, const char *user, int uid, const char *oldpass, int howmany);
}
