// What the client and KDC halves of the test pre-authentication module share: the host's
// interface headers, the module's one pre-authentication type and the padata builders.
#pragma once

extern "C" {
#include <krb5/clpreauth_plugin.h>
#include <krb5/kdcpreauth_plugin.h>
#include <krb5/krb5.h>
}

#include <cstddef>

// The module's pre-authentication type; also the type of its KDC cookie.
inline constexpr krb5_preauthtype test_pa_type = -123;
// Key usage of the string attribute that the KDC sends encrypted in the client's key.
inline constexpr krb5_keyusage test_key_usage = 1024;

// The type list of both vtables, ended by 0.
extern krb5_preauthtype test_pa_types[2];

// One krb5_pa_data of the module's type holding a copy of the bytes (no terminating zero).
// The caller (in the end the Kerberos library) frees it with free() on contents and element.
krb5_error_code make_pa(const char *contents, std::size_t len, krb5_pa_data **out);

// A list of one such element and a null end; freed as the library frees padata lists.
krb5_error_code make_pa_list(const char *contents, std::size_t len, krb5_pa_data ***out);

extern "C" {
__attribute__((visibility("default"))) krb5_error_code
clpreauth_test_initvt(krb5_context context, int maj_ver, int min_ver, krb5_plugin_vtable vtable);
__attribute__((visibility("default"))) krb5_error_code
kdcpreauth_test_initvt(krb5_context context, int maj_ver, int min_ver, krb5_plugin_vtable vtable);
}
