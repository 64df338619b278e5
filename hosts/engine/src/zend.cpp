// Engine globals and life cycle (start-up, modules, request start and end), errors with
// the bail-out that ends a request on a fatal error, printf helpers, lists, constants
// and resources.
#include "php.h"

#include <cstdlib>
#include <vector>

extern "C" {
ZEND_API zend_executor_globals executor_globals;
PHPAPI php_core_globals core_globals;
void zend_alloc_release_all(void);
void zend_interned_strings_init(void);
void zend_interned_strings_dtor(void);
void zend_hash_iterators_reset(void);
void zend_register_builtin_classes(void);
void zend_destroy_class_table(void);
void zend_free_internal_function(zval *zv);
}

namespace
{

// The cleanup record of one resource type. The type number handed to extensions is the record's
// index in list_destructors, so records are appended and never reordered before shutdown clears
// the list.
struct list_destructor {
    rsrc_dtor_func_t ld;
    rsrc_dtor_func_t pld;
    const char *type_name;
    int module_number;
};

std::vector<list_destructor> list_destructors;
// Resources of the current request; a handle is the index here plus one. A freed entry is set to
// null instead of being erased, since erasing would shift later entries away from their handles.
std::vector<zend_resource *> resources;
// Registration order matters: request start walks forward, while request end and shutdown walk
// backward, so a module is torn down before those registered ahead of it.
std::vector<zend_module_entry *> modules;
HashTable function_table;
HashTable class_table;
HashTable constants;

void default_error_cb(int type, const char *, const uint32_t, const char *format, va_list args)
{
    fprintf(stderr, "engine diagnostic %d: ", type);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

// Destructor of the constants table. The name is interned and belongs to the interned string
// table, so just a string value and the record itself are given back here.
void free_constant(zval *zv)
{
    auto *c = static_cast<zend_constant *>(Z_PTR_P(zv));
    if (Z_TYPE(c->value) == IS_STRING) {
        zend_string_release(Z_STR(c->value));
    }
    free(c);
}

// The first definition wins. A second one under the same name raises a notice, frees the new
// record and returns FAILURE, leaving the stored value untouched.
int register_constant(const char *name, size_t name_len, zval *value, int flags, int module_number)
{
    auto *c = static_cast<zend_constant *>(__zend_malloc(sizeof(zend_constant)));
    ZVAL_COPY_VALUE(&c->value, value);
    c->name = zend_string_init_interned(name, name_len, 1);
    c->flags = flags;
    c->module_number = module_number;
    if (!zend_hash_add_ptr(&constants, c->name, c)) {
        zend_error(E_NOTICE, "Constant %s already defined", name);
        free(c);
        return FAILURE;
    }
    return SUCCESS;
}

// Runs the type's destructor at most once and leaves the structure allocated, because values may
// still refer to it. Both closing and freeing a resource come through here.
void release_resource(zend_resource *res)
{
    if (res->type >= 0 && static_cast<size_t>(res->type) < list_destructors.size()) {
        int type = res->type;
        // The type is cleared before the callback, so a nested or later release of the same
        // resource finds -1 and does nothing more. The callback still sees ptr, which is cleared
        // after it returns.
        res->type = -1;
        if (list_destructors[type].ld) {
            list_destructors[type].ld(res);
        }
    }
    res->ptr = nullptr;
}

} // namespace

extern "C" {

ZEND_API zend_error_cb_t zend_error_cb = default_error_cb;

static void zend_verror(int type, const char *format, va_list args)
{
    // These types bypass conversion to an exception. Under EH_THROW an E_WARNING becomes an
    // exception, while an E_NOTICE is still reported and a fatal error still reaches the bail-out.
    const int unconvertible =
        E_FATAL_ERRORS | E_NOTICE | E_USER_NOTICE | E_STRICT | E_DEPRECATED | E_USER_DEPRECATED;
    if (EG(error_handling) == EH_THROW && !(type & unconvertible)) {
        // Replaced handling turns the diagnostic into an exception, never over a pending one.
        if (!EG(exception)) {
            char *message;
            zend_vspprintf(&message, 0, format, args);
            zend_throw_error_exception(EG(exception_class), message, 0, type);
            efree(message);
        }
        return;
    }
    if (EG(error_handling) == EH_SUPPRESS && !(type & E_FATAL_ERRORS)) {
        return;
    }
    zend_error_cb(type, nullptr, 0, format, args);
    // A fatal type does not return to the caller: once the callback has reported it, control jumps
    // to the request guard.
    if (type & E_FATAL_ERRORS) {
        zend_bailout();
    }
}

ZEND_API void zend_error(int type, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    zend_verror(type, format, args);
    va_end(args);
}

// Adding E_ERROR makes the type fatal whatever was passed, so neither EH_THROW nor EH_SUPPRESS can
// swallow it and let the caller continue.
ZEND_API void zend_error_noreturn(int type, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    zend_verror(type | E_ERROR, format, args);
    va_end(args);
    zend_bailout();
}

// Jumps to the innermost saved guard. Cleanup code in the frames between is skipped, so request
// memory they held is left for zend_deactivate to release. Without a guard there is nowhere to
// jump, and the process aborts.
ZEND_API void _zend_bailout(const char *filename, uint32_t lineno)
{
    if (!EG(bailout)) {
        fprintf(stderr, "engine: fatal error outside any request guard (%s:%u)\n", filename, lineno);
        abort();
    }
    siglongjmp(*EG(bailout), 1);
}

// Saves the current mode when the caller supplies a place for it, then switches. The exception
// class is kept just for EH_THROW, so no stale class remains in other modes. Pair it with
// zend_restore_error_handling.
ZEND_API void zend_replace_error_handling(zend_error_handling_t error_handling,
                                          zend_class_entry *exception_class, zend_error_handling *current)
{
    if (current) {
        current->handling = EG(error_handling);
        current->exception = EG(exception_class);
        ZVAL_UNDEF(&current->user_handler);
    }
    EG(error_handling) = error_handling;
    EG(exception_class) = error_handling == EH_THROW ? exception_class : nullptr;
}

ZEND_API void zend_restore_error_handling(zend_error_handling *saved)
{
    EG(error_handling) = saved->handling;
    EG(exception_class) = saved->handling == EH_THROW ? saved->exception : nullptr;
}

// Measures first, then formats into an exact buffer that the caller must efree. A max_len of 0
// means no limit; otherwise the finished text is cut. With max_len 5, "warnings" is written whole
// into 9 bytes, then ends after "warni", and 5 is returned.
size_t zend_vspprintf(char **pbuf, size_t max_len, const char *format, va_list ap)
{
    va_list copy;
    // Measuring consumes an argument list, so it works on a copy and leaves ap intact for the
    // second pass.
    va_copy(copy, ap);
    int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A formatting failure reports a negative length, which is treated as 0 so that the buffer
    // still has room for its terminator.
    size_t len = needed < 0 ? 0 : static_cast<size_t>(needed);
    char *buf = static_cast<char *>(emalloc(len + 1));
    vsnprintf(buf, len + 1, format, ap);
    if (max_len && len > max_len) {
        len = max_len;
        buf[len] = '\0';
    }
    *pbuf = buf;
    return len;
}

zend_string *zend_vstrpprintf(size_t max_len, const char *format, va_list ap)
{
    char *buf;
    size_t len = zend_vspprintf(&buf, max_len, format, ap);
    zend_string *s = zend_string_init(buf, len, 0);
    efree(buf);
    return s;
}

zend_string *zend_strpprintf(size_t max_len, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    zend_string *s = zend_vstrpprintf(max_len, format, args);
    va_end(args);
    return s;
}

PHPAPI size_t spprintf(char **pbuf, size_t max_len, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    size_t len = zend_vspprintf(pbuf, max_len, format, args);
    va_end(args);
    return len;
}

PHPAPI size_t vspprintf(char **pbuf, size_t max_len, const char *format, va_list ap)
{
    return zend_vspprintf(pbuf, max_len, format, ap);
}

PHPAPI zend_string *strpprintf(size_t max_len, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    zend_string *s = zend_vstrpprintf(max_len, format, args);
    va_end(args);
    return s;
}

// Prefixes the message with the running function, as in "Foo::bar(): text". The caller's text is
// expanded first and then passed as a "%s" argument, so percent signs in it are not read as a
// format again.
PHPAPI void php_error_docref(const char *, int type, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *message;
    zend_vspprintf(&message, 0, format, args);
    va_end(args);
    const char *space = "";
    const char *class_name = EG(current_execute_data) ? get_active_class_name(&space) : "";
    const char *function = EG(current_execute_data) ? get_active_function_name() : nullptr;
    if (function) {
        zend_error(type, "%s%s%s(): %s", class_name, space, function, message);
    } else {
        zend_error(type, "%s", message);
    }
    efree(message);
}

ZEND_API void zend_llist_init(zend_llist *l, size_t size, llist_dtor_func_t dtor, unsigned char persistent)
{
    l->head = nullptr;
    l->tail = nullptr;
    l->count = 0;
    l->size = size;
    l->dtor = dtor;
    l->persistent = persistent;
    l->traverse_ptr = nullptr;
}

// Copies l->size bytes from the element into the node, so the caller's variable may go out of
// scope. One byte is subtracted because the node structure already includes the first byte of
// data.
ZEND_API void zend_llist_add_element(zend_llist *l, void *element)
{
    auto *e =
        static_cast<zend_llist_element *>(pemalloc(sizeof(zend_llist_element) + l->size - 1, l->persistent));
    e->prev = l->tail;
    e->next = nullptr;
    if (l->tail) {
        l->tail->next = e;
    } else {
        l->head = e;
    }
    l->tail = e;
    memcpy(e->data, element, l->size);
    l->count++;
}

ZEND_API void zend_llist_destroy(zend_llist *l)
{
    zend_llist_element *e = l->head;
    while (e) {
        // The successor is read before the node is freed.
        zend_llist_element *next = e->next;
        if (l->dtor) {
            l->dtor(e->data);
        }
        pefree(e, l->persistent);
        e = next;
    }
    l->head = nullptr;
    l->tail = nullptr;
    l->count = 0;
}

// Returns the new type number. The first registration yields 1, as the placeholder fills index 0;
// zend_fetch_resource2 relies on valid types being positive.
ZEND_API int zend_register_list_destructors_ex(rsrc_dtor_func_t ld, rsrc_dtor_func_t pld,
                                               const char *type_name, int module_number)
{
    if (list_destructors.empty()) {
        list_destructors.push_back({}); // resource type 0 is never handed out
    }
    list_destructors.push_back({ld, pld, type_name, module_number});
    return static_cast<int>(list_destructors.size() - 1);
}

// The resource starts with one reference, which belongs to the caller. The handle is taken after
// the push, so the first resource of a request gets handle 1.
ZEND_API zend_resource *zend_register_resource(void *rsrc_pointer, int rsrc_type)
{
    auto *res = static_cast<zend_resource *>(emalloc(sizeof(zend_resource)));
    GC_REFCOUNT(res) = 1;
    GC_TYPE_INFO(res) = IS_RESOURCE;
    res->type = rsrc_type;
    res->ptr = rsrc_pointer;
    resources.push_back(res);
    res->handle = static_cast<int>(resources.size());
    return res;
}

ZEND_API const char *zend_rsrc_list_get_rsrc_type(zend_resource *res)
{
    if (res->type > 0 && static_cast<size_t>(res->type) < list_destructors.size()) {
        return list_destructors[res->type].type_name;
    }
    return nullptr;
}

static void resource_warning(const char *text, const char *name)
{
    php_error_docref(nullptr, E_WARNING, text, name);
}

// Accepts either of two types and returns the stored pointer. A closed resource has type -1 and is
// refused even if -1 is passed as a wanted type. A null type name makes the refusal silent.
void *zend_fetch_resource2(zend_resource *res, const char *resource_type_name, int resource_type,
                           int resource_type2)
{
    if (res && (res->type == resource_type || res->type == resource_type2) && res->type > 0) {
        return res->ptr;
    }
    if (resource_type_name) {
        resource_warning("supplied resource is not a valid %s resource", resource_type_name);
    }
    return nullptr;
}

ZEND_API void *zend_fetch_resource(zend_resource *res, const char *resource_type_name, int resource_type)
{
    return zend_fetch_resource2(res, resource_type_name, resource_type, resource_type);
}

// Closes the underlying object early while the structure lives on, so values still holding it
// simply fail later fetches.
ZEND_API int zend_list_close(zend_resource *res)
{
    release_resource(res);
    return SUCCESS;
}

// Frees the structure as well. Its slot is emptied first, because zend_deactivate would otherwise
// release and free it a second time.
void zend_list_free(zend_resource *res)
{
    release_resource(res);
    if (res->handle > 0 && static_cast<size_t>(res->handle) <= resources.size()) {
        resources[static_cast<size_t>(res->handle) - 1] = nullptr;
    }
    efree(res);
}

ZEND_API int zend_register_long_constant(const char *name, size_t name_len, zend_long lval, int flags,
                                         int module_number)
{
    zval v{};
    ZVAL_LONG(&v, lval);
    return register_constant(name, name_len, &v, flags, module_number);
}

ZEND_API zval *zend_get_constant_str(const char *name, size_t name_len)
{
    auto *c = static_cast<zend_constant *>(zend_hash_str_find_ptr(&constants, name, name_len));
    return c ? &c->value : nullptr;
}

// Order matters: interned strings must exist before names are registered, and the tables must be
// reachable through the executor globals before the built-in classes add themselves.
ZEND_API void zend_startup(void)
{
    memset(&executor_globals, 0, sizeof executor_globals);
    EG(precision) = 14;
    PG(serialize_precision) = -1;
    PG(error_reporting) = E_ALL;
    zend_error_cb = default_error_cb;
    zend_interned_strings_init();
    _zend_hash_init(&function_table, 64, zend_free_internal_function, 1);
    _zend_hash_init(&class_table, 64, nullptr, 1);
    _zend_hash_init(&constants, 64, free_constant, 1);
    EG(function_table) = &function_table;
    EG(class_table) = &class_table;
    EG(zend_constants) = &constants;
    ZVAL_NULL(&EG(uninitialized_zval));
    ZVAL_NULL(&EG(error_zval));
    zend_register_builtin_classes();
}

zend_module_entry *zend_register_module_ex(zend_module_entry *module)
{
    module->module_number = static_cast<int>(modules.size()) + 1;
    module->type = MODULE_PERSISTENT;
    modules.push_back(module);
    return module;
}

// Globals are constructed before the start-up callback, which may use them. On failure the module
// stays in the list but module_started is not set, so zend_shutdown skips its shutdown callback.
ZEND_API int zend_startup_module(zend_module_entry *module)
{
    zend_register_module_ex(module);
    if (module->globals_size && module->globals_ctor) {
        module->globals_ctor(module->globals_ptr);
    }
    if (module->functions &&
        zend_register_functions(nullptr, module->functions, nullptr, MODULE_PERSISTENT) == FAILURE) {
        return FAILURE;
    }
    if (module->module_startup_func &&
        module->module_startup_func(MODULE_PERSISTENT, module->module_number) == FAILURE) {
        zend_error(E_CORE_WARNING, "Unable to start %s module", module->name);
        return FAILURE;
    }
    module->module_started = 1;
    return SUCCESS;
}

// Clears what an earlier request may have left behind, including a frame or scope abandoned by a
// bail-out, before the modules' request callbacks run.
ZEND_API void zend_activate(void)
{
    EG(active) = 1;
    EG(in_request) = 1;
    EG(exception) = nullptr;
    EG(current_execute_data) = nullptr;
    EG(fake_scope) = nullptr;
    EG(error_handling) = EH_NORMAL;
    EG(exception_class) = nullptr;
    EG(objects_store) = {nullptr, 1, 0, -1};
    for (zend_module_entry *module : modules) {
        if (module->request_startup_func) {
            module->request_startup_func(MODULE_PERSISTENT, module->module_number);
        }
    }
}

// Ends the request and returns the number of memory blocks still allocated. User-visible
// destructors run first, while modules and resources still work; the memory is dropped last.
ZEND_API size_t zend_deactivate(void)
{
    zend_clear_exception();
    // A destructor may hit a fatal error. The guard catches that bail-out so the remaining
    // teardown still happens.
    zend_try
    {
        zend_objects_store_call_destructors(&EG(objects_store));
    }
    zend_end_try();
    zend_clear_exception();
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
        if ((*it)->request_shutdown_func) {
            (*it)->request_shutdown_func(MODULE_PERSISTENT, (*it)->module_number);
        }
    }
    // Resources are closed newest first. Their structures are kept until object storage has been
    // freed, since objects may still hold references to them.
    for (auto it = resources.rbegin(); it != resources.rend(); ++it) {
        if (*it) {
            release_resource(*it);
        }
    }
    zend_objects_store_free_object_storage(&EG(objects_store));
    zend_clear_exception();
    for (zend_resource *res : resources) {
        if (res) {
            efree(res);
        }
    }
    resources.clear();
    free(EG(objects_store).object_buckets);
    EG(objects_store) = {nullptr, 1, 0, -1};
    zend_hash_iterators_reset();
    // The count has to be taken before the allocator drops its blocks, or there would be nothing
    // left to count.
    size_t leaked = zend_memory_blocks();
    zend_alloc_release_all();
    EG(active) = 0;
    EG(in_request) = 0;
    return leaked;
}

// Modules go first, while the tables they registered in still exist. Interned strings go last
// because they serve as keys and names in the tables destroyed above.
ZEND_API void zend_shutdown(void)
{
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
        zend_module_entry *module = *it;
        if (module->module_started && module->module_shutdown_func) {
            module->module_shutdown_func(MODULE_PERSISTENT, module->module_number);
        }
        if (module->globals_size && module->globals_dtor) {
            module->globals_dtor(module->globals_ptr);
        }
        module->module_started = 0;
    }
    modules.clear();
    list_destructors.clear();
    zend_hash_destroy(&constants);
    zend_hash_destroy(&function_table);
    zend_destroy_class_table();
    zend_hash_destroy(&class_table);
    zend_interned_strings_dtor();
}

} // extern "C"
