/* static: the identity-mapping translation method that maps a GSS principal to a local user
 * through the fixed table in the "Static" section of the library's configuration, and from that
 * user to a uid, a gid and a group list. It keeps no state between calls. */
#include <nfsidmap/idmap.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace
{

// Used when the C library makes no suggestion (musl's sysconf answers -1), and as the bound
// up to which a buffer too small for a long user entry is doubled.
constexpr size_t default_buffer_size = 16384;
constexpr size_t largest_buffer_size = 1 << 20;

bool known_mechanism(const char *secname)
{
    return std::strcmp(secname, "krb5") == 0 || std::strcmp(secname, "spkm3") == 0;
}

} // namespace

extern "C" {

/* The password record and its strings share one allocation; the caller frees it with free. */
struct passwd *static_getpwnam(const char *name, int *err_p)
{
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    size_t buffer_size = suggested > 0 ? static_cast<size_t>(suggested) : default_buffer_size;
    auto *pw = static_cast<struct passwd *>(std::malloc(sizeof(struct passwd) + buffer_size));
    if (!pw) {
        *err_p = ENOMEM;
        return nullptr;
    }

    char *localname = conf_get_str("Static", name);
    if (!localname) {
        *err_p = ENOENT;
        std::free(pw);
        return nullptr;
    }
    if (idmap_verbosity > 3) idmap_log_func("static_getpwnam: name '%s' mapped to '%s'\n", name, localname);

    struct passwd *found = nullptr;
    int err;
    for (;;) {
        err = getpwnam_r(localname, pw, reinterpret_cast<char *>(pw + 1), buffer_size, &found);
        if (err == EINTR) continue;
        // A user whose entry outgrows the suggested size exists all the same: grow and ask
        // again rather than report the user as missing.
        if (err == ERANGE && buffer_size < largest_buffer_size) {
            buffer_size *= 2;
            auto *grown = static_cast<struct passwd *>(std::realloc(pw, sizeof(struct passwd) + buffer_size));
            if (!grown) {
                err = ENOMEM;
                break;
            }
            pw = grown;
            continue;
        }
        break;
    }
    if (found) {
        *err_p = 0;
        return pw;
    }

    *err_p = err ? err : ENOENT;
    if (idmap_verbosity >= 0) idmap_log_func("static_getpwnam: name '%s' not found\n", localname);
    std::free(pw);
    return nullptr;
}

int static_gss_princ_to_ids(char *secname, char *princ, uid_t *uid, gid_t *gid,
                            struct idmap_extra_params **ex)
{
    if (!known_mechanism(secname)) return -EINVAL;
    int err;
    struct passwd *pw = static_getpwnam(princ, &err);
    if (pw) {
        *uid = pw->pw_uid;
        *gid = pw->pw_gid;
        std::free(pw);
    }
    return -err;
}

int static_gss_princ_to_grouplist(char *secname, char *princ, gid_t *groups, int *ngroups,
                                  struct idmap_extra_params **ex)
{
    if (!known_mechanism(secname)) return -EINVAL;
    int err;
    struct passwd *pw = static_getpwnam(princ, &err);
    if (pw) {
        // A negative room would make the C library copy a huge count into the array; it is no
        // room at all, and the count comes back as the number needed.
        if (*ngroups < 0) *ngroups = 0;
        if (getgrouplist(pw->pw_name, pw->pw_gid, groups, ngroups) < 0) err = ERANGE;
        std::free(pw);
    }
    return -err;
}

} // extern "C"

namespace
{

struct trans_func static_trans = {
    "static",                      // name
    nullptr,                       // init
    static_gss_princ_to_ids,       // princ_to_ids
    nullptr,                       // name_to_uid
    nullptr,                       // name_to_gid
    nullptr,                       // uid_to_name
    nullptr,                       // gid_to_name
    static_gss_princ_to_grouplist, // gss_princ_to_grouplist
};

} // namespace

extern "C" __attribute__((visibility("default"))) struct trans_func *libnfsidmap_plugin_init(void)
{
    return &static_trans;
}
