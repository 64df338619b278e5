// The object store and the standard object operations: creation with declared
// properties, property access with visibility by scope, ArrayAccess dimensions,
// method and constructor lookup, comparison, clone, destroy and free.
#include "php.h"

#include <algorithm>
#include <vector>

// find_property honours an entry with this flag only when the entry's own class is the calling
// scope. For other scopes the name counts as dynamic, not as denied.
#define ZEND_ACC_SHADOW 0x20000

namespace
{

// Handles below store.top that zend_objects_store_del emptied. zend_objects_store_put takes the
// last one pushed before it extends the table, so a handle identifies an object only while that
// object lives.
std::vector<uint32_t> free_handles;

zend_class_entry *current_scope()
{
    return EG(fake_scope) ? EG(fake_scope) : zend_get_executed_scope();
}

const char *visibility_name(uint32_t flags)
{
    if (flags & ZEND_ACC_PRIVATE) {
        return "private";
    }
    if (flags & ZEND_ACC_PROTECTED) {
        return "protected";
    }
    return "public";
}

// With declared, the info's offset selects a slot in properties_table. With dynamic, the name
// belongs in the properties hash and *out is left unwritten. With denied, *out is still set so the
// caller can name the visibility in its error.
enum class lookup { declared, dynamic, denied };

// Finds the declared property `name` of the object's class as seen from the scope.
lookup find_property(zend_class_entry *ce, zend_string *name, zend_property_info **out)
{
    zend_class_entry *scope = current_scope();
    if (scope && scope != ce && instanceof_function(ce, scope)) {
        auto *own = static_cast<zend_property_info *>(zend_hash_find_ptr(&scope->properties_info, name));
        if (own && (own->flags & ZEND_ACC_PRIVATE) && own->ce == scope && !(own->flags & ZEND_ACC_STATIC)) {
            *out = own;
            return lookup::declared;
        }
    }
    auto *info = static_cast<zend_property_info *>(zend_hash_find_ptr(&ce->properties_info, name));
    if (!info || (info->flags & ZEND_ACC_STATIC)) {
        return lookup::dynamic;
    }
    if (info->flags & ZEND_ACC_SHADOW) {
        return info->ce == scope ? (*out = info, lookup::declared) : lookup::dynamic;
    }
    if ((info->flags & ZEND_ACC_PUBLIC) || ((info->flags & ZEND_ACC_PRIVATE) && info->ce == scope) ||
        ((info->flags & ZEND_ACC_PROTECTED) && zend_check_protected(info->ce, scope))) {
        *out = info;
        return lookup::declared;
    }
    *out = info;
    return lookup::denied;
}

void access_denied(zend_object *zobj, zend_string *name, zend_property_info *info)
{
    zend_throw_error(nullptr, "Cannot access %s property %s::$%s", visibility_name(info->flags),
                     ZSTR_VAL(zobj->ce->name), ZSTR_VAL(name));
}

struct member_name {
    zend_string *str;
    explicit member_name(zval *member)
        : str(Z_TYPE_P(member) == IS_STRING ? zend_string_copy(Z_STR_P(member)) : zval_get_string(member))
    {
    }
    ~member_name() { zend_string_release(str); }
};

zval *dynamic_slot(zend_object *zobj, zend_string *name)
{
    if (!zobj->properties) {
        return nullptr;
    }
    zval *zv = zend_hash_find(zobj->properties, name);
    if (zv && Z_TYPE_P(zv) == IS_INDIRECT) {
        zv = Z_INDIRECT_P(zv);
    }
    return zv && Z_TYPE_P(zv) != IS_UNDEF ? zv : nullptr;
}

zend_function *checked_method(zend_function *fbc, zend_string *name)
{
    if (fbc->common.fn_flags & (ZEND_ACC_PRIVATE | ZEND_ACC_PROTECTED)) {
        zend_class_entry *scope = zend_get_executed_scope();
        bool allowed = (fbc->common.fn_flags & ZEND_ACC_PRIVATE)
                           ? fbc->common.scope == scope
                           : zend_check_protected(fbc->common.scope, scope);
        if (!allowed) {
            zend_throw_error(nullptr, "Call to %s method %s::%s() from %s%s%s",
                             visibility_name(fbc->common.fn_flags), ZSTR_VAL(fbc->common.scope->name),
                             ZSTR_VAL(name), scope ? "context '" : "invalid context",
                             scope ? ZSTR_VAL(scope->name) : "", scope ? "'" : "");
            return nullptr;
        }
    }
    return fbc;
}

// Dimensions on an object go through ArrayAccess; on any other object they throw.
bool offers_dimensions(zval *object)
{
    zend_class_entry *ce = Z_OBJCE_P(object);
    if (instanceof_function(ce, zend_ce_arrayaccess)) {
        return true;
    }
    zend_throw_error(nullptr, "Cannot use object of type %s as array", ZSTR_VAL(ce->name));
    return false;
}

zval *call_array_access(zval *object, const char *method, size_t len, zval *rv, int argc, zval *a1, zval *a2)
{
    zval *result = zend_call_method(object, nullptr, nullptr, method, len, rv, argc, a1, a2);
    return EG(exception) ? nullptr : result;
}

// The free handler runs once, whether the last reference or the shutdown sweep reaches the object first.
void free_once(zend_object *object)
{
    if (!(GC_FLAGS(object) & IS_OBJ_FREE_CALLED)) {
        GC_FLAGS(object) |= IS_OBJ_FREE_CALLED;
        if (object->handlers->free_obj) {
            GC_ADDREF(object);
            object->handlers->free_obj(object);
        }
    }
}

} // namespace

extern "C" {

int zend_check_protected(zend_class_entry *ce, zend_class_entry *scope)
{
    for (zend_class_entry *c = ce; c; c = c->parent) {
        if (c == scope) {
            return 1;
        }
    }
    for (zend_class_entry *c = scope; c; c = c->parent) {
        if (c == ce) {
            return 1;
        }
    }
    return 0;
}

void zend_objects_store_put(zend_object *object)
{
    zend_objects_store &store = EG(objects_store);
    uint32_t handle;
    if (!free_handles.empty()) {
        handle = free_handles.back();
        free_handles.pop_back();
    } else {
        if (store.top >= store.size) {
            store.size = store.size ? store.size * 2 : 64;
            store.object_buckets = static_cast<zend_object **>(
                __zend_realloc(store.object_buckets, store.size * sizeof(zend_object *)));
        }
        handle = store.top++;
    }
    store.object_buckets[handle] = object;
    object->handle = handle;
}

ZEND_API void zend_objects_store_del(zend_object *object)
{
    if (!(GC_FLAGS(object) & IS_OBJ_DESTRUCTOR_CALLED)) {
        GC_FLAGS(object) |= IS_OBJ_DESTRUCTOR_CALLED;
        if (object->handlers->dtor_obj) {
            GC_ADDREF(object);
            object->handlers->dtor_obj(object);
            if (GC_DELREF(object) != 0) {
                return; // the destructor kept the object alive
            }
        }
    }
    uint32_t handle = object->handle;
    if (handle && handle < EG(objects_store).top && EG(objects_store).object_buckets[handle] == object) {
        EG(objects_store).object_buckets[handle] = nullptr;
        free_handles.push_back(handle);
    }
    free_once(object);
    efree(reinterpret_cast<char *>(object) - object->handlers->offset);
}

ZEND_API void zend_objects_store_call_destructors(zend_objects_store *objects)
{
    for (uint32_t i = 1; i < objects->top; i++) {
        zend_object *obj = objects->object_buckets[i];
        if (obj && !(GC_FLAGS(obj) & IS_OBJ_DESTRUCTOR_CALLED)) {
            GC_FLAGS(obj) |= IS_OBJ_DESTRUCTOR_CALLED;
            if (obj->handlers->dtor_obj) {
                GC_ADDREF(obj);
                obj->handlers->dtor_obj(obj);
                GC_DELREF(obj);
            }
        }
    }
}

void zend_objects_store_free_object_storage(zend_objects_store *objects)
{
    for (uint32_t i = 1; i < objects->top; i++) {
        zend_object *obj = objects->object_buckets[i];
        if (obj) {
            free_once(obj);
        }
    }
    // Memory goes last: free handlers may still have touched other objects.
    for (uint32_t i = 1; i < objects->top; i++) {
        zend_object *obj = objects->object_buckets[i];
        if (obj) {
            objects->object_buckets[i] = nullptr;
            efree(reinterpret_cast<char *>(obj) - obj->handlers->offset);
        }
    }
    free_handles.clear();
}

ZEND_API uint32_t zend_objects_store_live(void)
{
    uint32_t live = 0;
    for (uint32_t i = 1; i < EG(objects_store).top; i++) {
        live += EG(objects_store).object_buckets[i] != nullptr;
    }
    return live;
}

ZEND_API void zend_object_std_init(zend_object *object, zend_class_entry *ce)
{
    GC_REFCOUNT(object) = 1;
    GC_TYPE_INFO(object) = IS_OBJECT;
    object->ce = ce;
    object->properties = nullptr;
    object->handle = 0;
    zend_objects_store_put(object);
}

ZEND_API void object_properties_init(zend_object *object, zend_class_entry *class_type)
{
    for (int i = 0; i < class_type->default_properties_count; i++) {
        ZVAL_COPY(&object->properties_table[i], &class_type->default_properties_table[i]);
    }
}

ZEND_API void zend_object_std_dtor(zend_object *object)
{
    if (object->properties) {
        if (GC_DELREF(object->properties) == 0) {
            zend_array_destroy(object->properties);
        }
        object->properties = nullptr;
    }
    for (int i = 0; i < object->ce->default_properties_count; i++) {
        zval *slot = &object->properties_table[i];
        zval old;
        ZVAL_COPY_VALUE(&old, slot);
        ZVAL_UNDEF(slot);
        zval_ptr_dtor(&old);
    }
}

zend_object *zend_objects_new(zend_class_entry *ce)
{
    auto *object = static_cast<zend_object *>(emalloc(sizeof(zend_object) + zend_object_properties_size(ce)));
    zend_object_std_init(object, ce);
    object->handlers = &std_object_handlers;
    return object;
}

ZEND_API void zend_objects_destroy_object(zend_object *object)
{
    zend_function *destructor = object->ce->destructor;
    if (!destructor) {
        return;
    }
    zend_object *pending = EG(exception);
    EG(exception) = nullptr;
    zval retval{};
    zend_call_internal(destructor, object, object->ce, &retval, 0, nullptr);
    zval_ptr_dtor(&retval);
    if (pending) {
        if (EG(exception)) {
            OBJ_RELEASE(pending);
        } else {
            EG(exception) = pending;
        }
    }
}

ZEND_API void zend_objects_clone_members(zend_object *new_object, zend_object *old_object)
{
    zend_class_entry *ce = old_object->ce;
    for (int i = 0; i < ce->default_properties_count; i++) {
        zval *dst = &new_object->properties_table[i];
        ZVAL_COPY_VALUE(dst, &old_object->properties_table[i]);
        zval_add_ref(dst);
    }
    if (old_object->properties) {
        new_object->properties = _zend_new_array(zend_hash_num_elements(old_object->properties));
        for (uint32_t i = 0; i < old_object->properties->nNumUsed; i++) {
            Bucket *p = old_object->properties->arData + i;
            if (Z_TYPE(p->val) == IS_UNDEF) {
                continue;
            }
            zval copy{};
            if (Z_TYPE(p->val) == IS_INDIRECT) {
                ZVAL_INDIRECT(&copy, new_object->properties_table +
                                         (Z_INDIRECT(p->val) - old_object->properties_table));
            } else {
                ZVAL_COPY_VALUE(&copy, &p->val);
                zval_add_ref(&copy);
            }
            if (p->key) {
                zend_hash_add(new_object->properties, p->key, &copy);
            } else {
                zend_hash_index_add(new_object->properties, p->h, &copy);
            }
        }
    }
    if (ce->clone) {
        zval retval{};
        zend_call_internal(ce->clone, new_object, ce, &retval, 0, nullptr);
        zval_ptr_dtor(&retval);
    }
}

zend_object *zend_objects_clone_obj(zval *object)
{
    zend_object *old_object = Z_OBJ_P(object);
    zend_object *new_object = zend_objects_new(old_object->ce);
    zend_objects_clone_members(new_object, old_object);
    return new_object;
}

void rebuild_object_properties(zend_object *zobj)
{
    if (zobj->properties) {
        return;
    }
    zend_class_entry *ce = zobj->ce;
    zobj->properties = _zend_new_array(static_cast<uint32_t>(ce->default_properties_count));
    std::vector<zend_property_info *> by_offset(static_cast<size_t>(ce->default_properties_count), nullptr);
    zend_property_info *info;
    ZEND_HASH_FOREACH_PTR(&ce->properties_info, info)
    {
        if (!(info->flags & ZEND_ACC_STATIC) && info->offset < by_offset.size() && !by_offset[info->offset]) {
            by_offset[info->offset] = info;
        }
    }
    ZEND_HASH_FOREACH_END();
    for (zend_property_info *prop : by_offset) {
        if (prop) {
            zval slot;
            ZVAL_INDIRECT(&slot, &zobj->properties_table[prop->offset]);
            zend_hash_add(zobj->properties, prop->name, &slot);
        }
    }
}

HashTable *zend_std_get_properties(zval *object)
{
    zend_object *zobj = Z_OBJ_P(object);
    if (!zobj->properties) {
        rebuild_object_properties(zobj);
    }
    return zobj->properties;
}

HashTable *zend_std_get_debug_info(zval *object, int *is_temp)
{
    *is_temp = 0;
    return Z_OBJ_HT_P(object)->get_properties(object);
}

// The slot a property already has: a declared one that was unset counts as none.
static lookup existing_slot(zend_object *zobj, zend_string *name, zend_property_info **info, zval **slot)
{
    lookup found = find_property(zobj->ce, name, info);
    *slot = nullptr;
    if (found == lookup::declared) {
        *slot = &zobj->properties_table[(*info)->offset];
        if (Z_TYPE_P(*slot) == IS_UNDEF) {
            *slot = nullptr;
        }
    } else if (found == lookup::dynamic) {
        *slot = dynamic_slot(zobj, name);
    }
    return found;
}

ZEND_API zval *zend_std_read_property(zval *object, zval *member, int type, void **, zval *rv)
{
    zend_object *zobj = Z_OBJ_P(object);
    member_name name(member);
    zend_property_info *info = nullptr;
    zval *slot = nullptr;
    if (existing_slot(zobj, name.str, &info, &slot) == lookup::denied) {
        access_denied(zobj, name.str, info);
        return &EG(uninitialized_zval);
    }
    if (slot) {
        return slot;
    }
    if (type != BP_VAR_IS) {
        zend_error(E_NOTICE, "Undefined property: %s::$%s", ZSTR_VAL(zobj->ce->name), ZSTR_VAL(name.str));
    }
    (void)rv;
    return &EG(uninitialized_zval);
}

ZEND_API void zend_std_write_property(zval *object, zval *member, zval *value, void **)
{
    zend_object *zobj = Z_OBJ_P(object);
    member_name name(member);
    zend_property_info *info = nullptr;
    zval *slot = nullptr;
    switch (find_property(zobj->ce, name.str, &info)) {
    case lookup::denied:
        access_denied(zobj, name.str, info);
        return;
    case lookup::declared:
        slot = &zobj->properties_table[info->offset];
        break;
    case lookup::dynamic:
        slot = dynamic_slot(zobj, name.str);
        break;
    }
    zval copy{};
    ZVAL_COPY_DEREF(&copy, value);
    if (slot) {
        if (Z_ISREF_P(slot)) {
            slot = Z_REFVAL_P(slot);
        }
        zval old;
        ZVAL_COPY_VALUE(&old, slot);
        ZVAL_COPY_VALUE(slot, &copy);
        zval_ptr_dtor(&old);
        return;
    }
    if (!zobj->properties) {
        rebuild_object_properties(zobj);
    }
    zend_hash_update_ind(zobj->properties, name.str, &copy);
}

ZEND_API zval *zend_std_get_property_ptr_ptr(zval *object, zval *member, int type, void **)
{
    zend_object *zobj = Z_OBJ_P(object);
    member_name name(member);
    zend_property_info *info = nullptr;
    switch (find_property(zobj->ce, name.str, &info)) {
    case lookup::denied:
        access_denied(zobj, name.str, info);
        return &EG(error_zval);
    case lookup::declared: {
        zval *slot = &zobj->properties_table[info->offset];
        if (Z_TYPE_P(slot) == IS_UNDEF) {
            if (type == BP_VAR_IS) {
                return nullptr;
            }
            if (type == BP_VAR_R || type == BP_VAR_RW) {
                zend_error(E_NOTICE, "Undefined property: %s::$%s", ZSTR_VAL(zobj->ce->name),
                           ZSTR_VAL(name.str));
            }
            ZVAL_NULL(slot);
        }
        return slot;
    }
    case lookup::dynamic:
        break;
    }
    if (zval *slot = dynamic_slot(zobj, name.str)) {
        return slot;
    }
    if (type == BP_VAR_IS || type == BP_VAR_UNSET) {
        return nullptr;
    }
    if (type == BP_VAR_R || type == BP_VAR_RW) {
        zend_error(E_NOTICE, "Undefined property: %s::$%s", ZSTR_VAL(zobj->ce->name), ZSTR_VAL(name.str));
    }
    if (!zobj->properties) {
        rebuild_object_properties(zobj);
    }
    zval null_value{};
    ZVAL_NULL(&null_value);
    return zend_hash_update(zobj->properties, name.str, &null_value);
}

int zend_std_has_property(zval *object, zval *member, int has_set_exists, void **)
{
    zend_object *zobj = Z_OBJ_P(object);
    member_name name(member);
    zend_property_info *info = nullptr;
    zval *slot = nullptr;
    if (existing_slot(zobj, name.str, &info, &slot) == lookup::denied) {
        return 0;
    }
    if (!slot) {
        return 0;
    }
    ZVAL_DEREF(slot);
    switch (has_set_exists) {
    case 0:
        return Z_TYPE_P(slot) != IS_NULL;
    case 1:
        return zend_is_true(slot);
    default:
        return 1;
    }
}

ZEND_API void zend_std_unset_property(zval *object, zval *member, void **)
{
    zend_object *zobj = Z_OBJ_P(object);
    member_name name(member);
    zend_property_info *info = nullptr;
    switch (find_property(zobj->ce, name.str, &info)) {
    case lookup::denied:
        access_denied(zobj, name.str, info);
        return;
    case lookup::declared: {
        zval *slot = &zobj->properties_table[info->offset];
        zval old;
        ZVAL_COPY_VALUE(&old, slot);
        ZVAL_UNDEF(slot);
        zval_ptr_dtor(&old);
        return;
    }
    case lookup::dynamic:
        if (zobj->properties) {
            zend_hash_del(zobj->properties, name.str);
        }
        return;
    }
}

zval *zend_std_read_dimension(zval *object, zval *offset, int type, zval *rv)
{
    if (!offers_dimensions(object)) {
        return nullptr;
    }
    zval tmp{};
    if (!offset) {
        ZVAL_NULL(&tmp);
        offset = &tmp;
    }
    if (type == BP_VAR_IS) {
        zval exists{};
        if (!call_array_access(object, "offsetexists", 12, &exists, 1, offset, nullptr)) {
            return nullptr;
        }
        bool present = zend_is_true(&exists);
        zval_ptr_dtor(&exists);
        if (!present) {
            return &EG(uninitialized_zval);
        }
    }
    if (!call_array_access(object, "offsetget", 9, rv, 1, offset, nullptr)) {
        return nullptr;
    }
    return rv;
}

void zend_std_write_dimension(zval *object, zval *offset, zval *value)
{
    if (!offers_dimensions(object)) {
        return;
    }
    zval tmp{};
    if (!offset) {
        ZVAL_NULL(&tmp);
        offset = &tmp;
    }
    zval rv{};
    if (call_array_access(object, "offsetset", 9, &rv, 2, offset, value)) {
        zval_ptr_dtor(&rv);
    }
}

int zend_std_has_dimension(zval *object, zval *offset, int check_empty)
{
    if (!offers_dimensions(object)) {
        return 0;
    }
    zval rv{};
    if (!call_array_access(object, "offsetexists", 12, &rv, 1, offset, nullptr)) {
        return 0;
    }
    int result = zend_is_true(&rv);
    zval_ptr_dtor(&rv);
    if (result && check_empty) {
        if (!call_array_access(object, "offsetget", 9, &rv, 1, offset, nullptr)) {
            return 0;
        }
        result = zend_is_true(&rv);
        zval_ptr_dtor(&rv);
    }
    return result;
}

void zend_std_unset_dimension(zval *object, zval *offset)
{
    if (!offers_dimensions(object)) {
        return;
    }
    zval rv{};
    if (call_array_access(object, "offsetunset", 11, &rv, 1, offset, nullptr)) {
        zval_ptr_dtor(&rv);
    }
}

ZEND_API zend_function *zend_std_get_method(zend_object **obj_ptr, zend_string *method_name, const zval *key)
{
    zend_string *lc = key ? zend_string_copy(Z_STR_P(key)) : zend_string_tolower(method_name);
    auto *fbc = static_cast<zend_function *>(zend_hash_find_ptr(&(*obj_ptr)->ce->function_table, lc));
    zend_string_release(lc);
    return fbc ? checked_method(fbc, method_name) : nullptr;
}

ZEND_API zend_function *zend_std_get_static_method(zend_class_entry *ce, zend_string *function_name,
                                                   const zval *key)
{
    zend_string *lc = key ? zend_string_copy(Z_STR_P(key)) : zend_string_tolower(function_name);
    auto *fbc = static_cast<zend_function *>(zend_hash_find_ptr(&ce->function_table, lc));
    zend_string_release(lc);
    if (!fbc) {
        return nullptr;
    }
    if (!(fbc->common.fn_flags & ZEND_ACC_STATIC)) {
        zend_throw_error(nullptr, "Non-static method %s::%s() cannot be called statically",
                         ZSTR_VAL(fbc->common.scope->name), ZSTR_VAL(fbc->common.function_name));
        return nullptr;
    }
    return checked_method(fbc, function_name);
}

zend_function *zend_std_get_constructor(zend_object *zobj)
{
    zend_function *constructor = zobj->ce->constructor;
    if (!constructor || !(constructor->common.fn_flags & (ZEND_ACC_PRIVATE | ZEND_ACC_PROTECTED))) {
        return constructor;
    }
    zend_class_entry *scope = zend_get_executed_scope();
    bool allowed = (constructor->common.fn_flags & ZEND_ACC_PRIVATE)
                       ? constructor->common.scope == scope
                       : zend_check_protected(constructor->common.scope, scope);
    if (!allowed) {
        zend_throw_error(
            nullptr, "Call to %s %s::%s() from %s%s%s", visibility_name(constructor->common.fn_flags),
            ZSTR_VAL(constructor->common.scope->name), ZSTR_VAL(constructor->common.function_name),
            scope ? "context '" : "invalid context", scope ? ZSTR_VAL(scope->name) : "", scope ? "'" : "");
        return nullptr;
    }
    return constructor;
}

zend_string *zend_std_get_class_name(const zend_object *zobj)
{
    return zend_string_copy(zobj->ce->name);
}

int zend_std_compare_objects(zval *o1, zval *o2)
{
    zend_object *zobj1 = Z_OBJ_P(o1);
    zend_object *zobj2 = Z_OBJ_P(o2);
    if (zobj1->ce != zobj2->ce) {
        return 1;
    }
    if (!zobj1->properties && !zobj2->properties) {
        for (int i = 0; i < zobj1->ce->default_properties_count; i++) {
            zval *p1 = &zobj1->properties_table[i];
            zval *p2 = &zobj2->properties_table[i];
            if (Z_TYPE_P(p1) == IS_UNDEF || Z_TYPE_P(p2) == IS_UNDEF) {
                if (Z_TYPE_P(p1) != Z_TYPE_P(p2)) {
                    return 1;
                }
                continue;
            }
            int result = zend_compare(p1, p2);
            if (result) {
                return result;
            }
        }
        return 0;
    }
    return zend_compare_symbol_tables(zend_std_get_properties(o1), zend_std_get_properties(o2));
}

int zend_std_cast_object_tostring(zval *readobj, zval *writeobj, int type)
{
    zend_class_entry *ce = Z_OBJCE_P(readobj);
    if (type == IS_STRING && ce->__tostring) {
        zval retval{};
        zend_call_internal(ce->__tostring, Z_OBJ_P(readobj), ce, &retval, 0, nullptr);
        if (Z_TYPE(retval) == IS_STRING) {
            ZVAL_COPY_VALUE(writeobj, &retval);
            return SUCCESS;
        }
        zval_ptr_dtor(&retval);
        if (!EG(exception)) {
            zend_throw_error(nullptr, "Method %s::__toString() must return a string value",
                             ZSTR_VAL(ce->name));
        }
        return FAILURE;
    }
    if (type == _IS_BOOL) {
        ZVAL_TRUE(writeobj);
        return SUCCESS;
    }
    return FAILURE;
}

// clang-format off
const zend_object_handlers std_object_handlers = {
    0,
    zend_object_std_dtor,
    zend_objects_destroy_object,
    zend_objects_clone_obj,
    zend_std_read_property,
    zend_std_write_property,
    zend_std_read_dimension,
    zend_std_write_dimension,
    zend_std_get_property_ptr_ptr,
    nullptr,
    nullptr,
    zend_std_has_property,
    zend_std_unset_property,
    zend_std_has_dimension,
    zend_std_unset_dimension,
    zend_std_get_properties,
    zend_std_get_method,
    nullptr,
    zend_std_get_constructor,
    zend_std_get_class_name,
    zend_std_compare_objects,
    zend_std_cast_object_tostring,
    nullptr,
    zend_std_get_debug_info,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
// clang-format on

ZEND_API void zend_iterator_init(zend_object_iterator *iter)
{
    GC_REFCOUNT(&iter->std) = 1;
    GC_TYPE_INFO(&iter->std) = IS_OBJECT;
    iter->std.handle = 0;
    iter->std.ce = nullptr;
    iter->std.properties = nullptr;
    iter->std.handlers = &std_object_handlers;
}

ZEND_API void zend_iterator_dtor(zend_object_iterator *iter)
{
    if (GC_DELREF(&iter->std) > 0) {
        return;
    }
    if (iter->funcs && iter->funcs->dtor) {
        iter->funcs->dtor(iter);
    }
    efree(iter);
}

} // extern "C"
