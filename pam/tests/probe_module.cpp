// A test-only PAM module: its authentication and password steps run the test's code inside
// libpam's module context, where the pam_modutil lookups that the units make are allowed and
// items that only modules may set can be set.
#pragma GCC visibility push(default)
#include <security/pam_modules.h>
#pragma GCC visibility pop

extern "C" int pam_sandbox_hook(pam_handle_t *pamh); // defined by the test program

extern "C" int pam_sm_authenticate(pam_handle_t *pamh, int, int, const char **)
{
    return pam_sandbox_hook(pamh);
}

extern "C" int pam_sm_chauthtok(pam_handle_t *pamh, int, int, const char **)
{
    return pam_sandbox_hook(pamh);
}
