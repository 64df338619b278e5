/* Translation methods: loading each configured plug-in by dlopen and its init entry, and
 * mapping through the loaded methods in the configured order. */
#include "internal.h"

#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace
{

// Loads the translation plug-ins named in the configuration and puts mapping requests to them in
// that order. idmap_init reads the settings first, since they name the plug-ins and a plug-in's
// own init may look values up; load_method then appends one entry per plug-in to the shared
// methods list, which first_answer walks for both mapping calls. The table comes from the plug-in,
// so the handle stays open as long as the entry exists, and idmap_shutdown ends both.
struct loaded_method {
    void *handle;
    struct trans_func *table;
};

std::vector<loaded_method> methods;

std::vector<std::string> method_names(const char *list)
{
    std::vector<std::string> names;
    std::string name;
    // The closing zero also acts as a separator, so the last name is stored before the loop ends.
    // A list such as "a, b" gives no empty name between comma and space.
    for (const char *p = list;; p++) {
        if (*p == '\0' || *p == ',' || *p == ' ' || *p == '\t') {
            if (!name.empty()) names.push_back(name);
            name.clear();
            if (*p == '\0') break;
        } else {
            name += *p;
        }
    }
    return names;
}

int load_method(const std::string &dir, const std::string &name)
{
    std::string path = dir + "/" + name + ".so";
    // RTLD_NOW makes unresolved symbols fail here instead of during a later mapping call;
    // RTLD_LOCAL keeps one plug-in's symbols out of another's lookup.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (idmap_verbosity >= 0)
            idmap_log_func("libnfsidmap: cannot load %s: %s\n", path.c_str(), dlerror());
        return -ENOENT;
    }
    auto init = reinterpret_cast<libnfsidmap_plugin_init_t>(dlsym(handle, IDMAP_PLUGIN_INIT));
    struct trans_func *table = init ? init() : nullptr;
    // A null init slot is allowed; a failing init becomes -EINVAL whatever it returned.
    if (!table || (table->init && table->init() != 0)) {
        if (idmap_verbosity >= 0)
            idmap_log_func("libnfsidmap: %s is not a translation method\n", path.c_str());
        dlclose(handle);
        return -EINVAL;
    }
    methods.push_back({handle, table});
    return 0;
}

// Asks the methods that have the operation, in the configured order: the first answer other
// than "not found" stands; with no method to ask, the operation is not supported.
template <auto operation, typename... Args> int first_answer(Args... args)
{
    int result = -ENOSYS;
    for (auto &method : methods) {
        if (!(method.table->*operation)) continue;
        result = (method.table->*operation)(args...);
        if (result != -ENOENT) break;
    }
    return result;
}

} // namespace

int idmap_init(const char *conf_path, const char *plugin_dir)
{
    idmap_shutdown();
    int result = nfsidmap::conf_load(conf_path);
    if (result != 0) return result;
    // Set before the loading starts, because load_method consults it.
    if (const char *verbosity = conf_get_str("General", "Verbosity")) idmap_verbosity = std::atoi(verbosity);
    const char *list = conf_get_str("Translation", "Method");
    if (!list) list = "nsswitch";
    for (const std::string &name : method_names(list)) {
        result = load_method(plugin_dir ? plugin_dir : IDMAP_PLUGIN_DIR, name);
        if (result != 0) {
            idmap_shutdown();
            return result;
        }
    }
    return 0;
}

// Tables got from idmap_method and texts from conf_get_str are invalid afterwards.
void idmap_shutdown(void)
{
    for (auto &method : methods)
        dlclose(method.handle);
    methods.clear();
    nfsidmap::conf_clear();
}

const struct trans_func *idmap_method(size_t index)
{
    return index < methods.size() ? methods[index].table : nullptr;
}

int idmap_gss_princ_to_ids(char *secname, char *princ, uid_t *uid, gid_t *gid)
{
    return first_answer<&trans_func::princ_to_ids>(secname, princ, uid, gid, nullptr);
}

int idmap_gss_princ_to_grouplist(char *secname, char *princ, gid_t *groups, int *ngroups)
{
    return first_answer<&trans_func::gss_princ_to_grouplist>(secname, princ, groups, ngroups, nullptr);
}
