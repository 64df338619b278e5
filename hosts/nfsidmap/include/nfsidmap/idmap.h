/* The NFSv4 identity-mapping library as its translation plug-ins and its callers see it: the
 * translation-function record a plug-in hands over, the configuration lookup, verbosity and log
 * function that plug-ins use, and the calls that load the configured methods and map through
 * them. */
#ifndef NFSIDMAP_IDMAP_H
#define NFSIDMAP_IDMAP_H

#include <stddef.h>
#include <sys/types.h>

#if defined(NFSIDMAP_BUILDING)
#define NFSIDMAP_API __attribute__((visibility("default")))
#else
#define NFSIDMAP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Passed through to the methods untouched; no method of ours reads it. */
struct idmap_extra_params;

/* What a translation method can do; a null slot is a mapping it does not offer. Results are
 * 0 or a negative errno value. */
struct trans_func {
    const char *name;
    int (*init)(void);
    int (*princ_to_ids)(char *secname, char *princ, uid_t *uid, gid_t *gid, struct idmap_extra_params **ex);
    int (*name_to_uid)(char *name, uid_t *uid);
    int (*name_to_gid)(char *name, gid_t *gid);
    int (*uid_to_name)(uid_t uid, char *domain, char *name, size_t len);
    int (*gid_to_name)(gid_t gid, char *domain, char *name, size_t len);
    int (*gss_princ_to_grouplist)(char *secname, char *princ, gid_t *groups, int *ngroups,
                                  struct idmap_extra_params **ex);
};

/* Every plug-in exports this; the library calls it once after loading the plug-in. */
typedef struct trans_func *(*libnfsidmap_plugin_init_t)(void);
#define IDMAP_PLUGIN_INIT "libnfsidmap_plugin_init"

/* The value of `tag` in section `section` of the configuration file, or null. The text
 * belongs to the library. Names compare exactly. */
NFSIDMAP_API char *conf_get_str(const char *section, const char *tag);

/* How much the library and its methods log: below 0 nothing, higher is more. */
NFSIDMAP_API extern int idmap_verbosity;

typedef void (*idmap_log_fn)(const char *format, ...);
/* Where log lines go (standard error unless the caller sets another function). */
NFSIDMAP_API extern idmap_log_fn idmap_log_func;

#define IDMAP_PLUGIN_DIR "/usr/lib/libnfsidmap"

/* Reads the configuration file and loads every method that "Method" in section "Translation"
 * names (separated by commas or spaces), each from "<plugin_dir>/<method>.so"; a null
 * plugin_dir is IDMAP_PLUGIN_DIR. "Verbosity" in section "General" sets idmap_verbosity.
 * 0, or a negative errno value with nothing loaded. */
NFSIDMAP_API int idmap_init(const char *conf_path, const char *plugin_dir);
NFSIDMAP_API void idmap_shutdown(void);

/* The index-th loaded method, in the configured order, or null. */
NFSIDMAP_API const struct trans_func *idmap_method(size_t index);

/* Asks the methods in order; the first answer other than -ENOENT is the result. -ENOENT when
 * no method knows the principal, -ENOSYS when none offers the mapping. */
NFSIDMAP_API int idmap_gss_princ_to_ids(char *secname, char *princ, uid_t *uid, gid_t *gid);
NFSIDMAP_API int idmap_gss_princ_to_grouplist(char *secname, char *princ, gid_t *groups, int *ngroups);

#ifdef __cplusplus
}
#endif

#endif
