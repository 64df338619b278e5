/* reflect: pairs each public Constructor, Method and Field object with a companion on the
 * virtual machine's side that records the member's declaring class and slot and caches its
 * types, and answers the enclosing-class and enclosing-method queries of nested classes. */
#include "reflect.h"

namespace
{

// Symbol-table entries, by the meaning the core gives them.
enum : int {
    // The values are indexes into the core's symbol_values table, read through symbol(), so they
    // must match the core's own numbering. A wrong number still yields some symbol and shows up
    // only as a failed or wrong lookup.
    sym_field_link = 0,
    sym_method_link = 1,
    sym_cons_link = 4,
    sym_type = 7,
    sym_flag = 8,
    sym_vmfield_class = 23,
    sym_vmmethod_class = 27,
    sym_vmfield_sig = 31,
    sym_vmmethod_sig = 32,
    sym_vmcons_class = 33,
    sym_vmcons_sig = 36,
    sym_int_sig = 41,
    sym_flag_sig = 43,
    sym_slot = 49,
    sym_clazz = 50,
    sym_return_type = 67,
    sym_param_types = 69,
    sym_object_init = 99,
    sym_field_class = 123,
    sym_method_class = 126,
    sym_cons_class = 130,
    sym_class_array_sig = 162,
    sym_class_sig = 168,
    sym_field_sig = 174,
    sym_method_sig = 175,
    sym_cons_sig = 176,
};

constexpr int internal_error = 1;

// Written once by classlibInitReflection, read-only afterwards.
Class *cons_reflect_class, *vmcons_reflect_class;
// Null until start-up succeeds. classlibMbFromReflectObject tells constructors from methods by
// comparing an object's class with cons_reflect_class, so that pointer must be the very class the
// objects were allocated from.
Class *method_reflect_class, *vmmethod_reflect_class;
Class *field_reflect_class, *vmfield_reflect_class;

// Field positions as obj_field takes them. They stay zero until start-up has found every field, so
// no accessor below may run before that.
int vm_cons_slot_offset, vm_cons_class_offset, vm_cons_param_offset, vm_cons_cons_offset;
int vm_mthd_slot_offset, vm_mthd_class_offset, vm_mthd_ret_offset, vm_mthd_param_offset, vm_mthd_m_offset;
int vm_fld_slot_offset, vm_fld_class_offset, vm_fld_type_offset, vm_fld_f_offset;
int cons_cons_offset, mthd_m_offset, fld_f_offset;
int acc_flag_offset;

char *symbol(int entry)
{
    return symbol_values[entry];
}

// The layout of one kind of pair.
struct pair_kind {
    // The members are references because the three constants below are set up before
    // classlibInitReflection has found anything. Copies would keep the initial nulls and zeros for
    // good.
    Class *&public_class;
    Class *&companion_class;
    int &companion_class_offset; // declaring class
    int &companion_slot_offset;
    int &companion_back_offset; // companion -> public object
    int &public_link_offset;    // public object -> companion
};

const pair_kind constructor_pair{cons_reflect_class,  vmcons_reflect_class, vm_cons_class_offset,
                                 vm_cons_slot_offset, vm_cons_cons_offset,  cons_cons_offset};
const pair_kind method_pair{method_reflect_class, vmmethod_reflect_class, vm_mthd_class_offset,
                            vm_mthd_slot_offset,  vm_mthd_m_offset,       mthd_m_offset};
const pair_kind field_pair{field_reflect_class, vmfield_reflect_class, vm_fld_class_offset,
                           vm_fld_slot_offset,  vm_fld_f_offset,       fld_f_offset};

// Makes both halves of a pair and links them in both directions. Both allocations come before the
// first store, so a failure never leaves a half-linked pair in the caller's hands. The type caches
// are not written here, since they are filled on first use.
Object *create_pair(const pair_kind &kind, Class *declaring_class, int slot)
{
    Object *reflect_obj = allocObject(kind.public_class);
    if (!reflect_obj) return nullptr;
    // On failure the public object is garbage for the collector.
    Object *companion = allocObject(kind.companion_class);
    if (!companion) return nullptr;
    obj_field(companion, Class *, kind.companion_class_offset) = declaring_class;
    obj_field(companion, int, kind.companion_slot_offset) = slot;
    obj_field(companion, Object *, kind.companion_back_offset) = reflect_obj;
    // The link from the public object serves classlibMbFromReflectObject and
    // classlibFbFromReflectObject, while the link back from the companion serves the access-flag
    // queries. Both are needed for the pair to work.
    obj_field(reflect_obj, Object *, kind.public_link_offset) = companion;
    return reflect_obj;
}

// The slot is the distance from the start of the declaring class's method array, so the third
// method has slot 2. The block must lie in that array, or the subtraction has no meaning.
int method_slot(MethodBlock *mb)
{
    return static_cast<int>(mb - class_block(mb->klass)->methods);
}

// The inverse of method_slot: class and slot together name the block again. Neither is checked, so
// the companion must come from create_pair and the two offsets must belong to its kind.
MethodBlock *method_block_at(Object *companion, int class_offset, int slot_offset)
{
    Class *cls = obj_field(companion, Class *, class_offset);
    return &class_block(cls)->methods[obj_field(companion, int, slot_offset)];
}

// Follows the companion's back link and reads the flag from the public object at each call. No
// copy is kept in the companion, so a later change to the flag is seen at once.
int access_flag(Object *companion, int back_offset)
{
    Object *reflect_obj = obj_field(companion, Object *, back_offset);
    return obj_field(reflect_obj, int32_t, acc_flag_offset);
}

// Two threads may fill a cache at once; each stores a type as good as the other's, and the
// atomic accesses keep a reader from seeing a half-published pointer.
template <typename T, typename Compute> T *cached(Object *companion, int offset, Compute compute)
{
    // A null cache means "not computed yet". A thread that finds it null returns the value it
    // computed itself, so racing callers of a parameter-type query can hold different arrays with
    // the same contents. Callers must not rely on identity in that case.
    T **cache = &obj_field(companion, T *, offset);
    T *value = __atomic_load_n(cache, __ATOMIC_ACQUIRE);
    if (!value) {
        value = compute();
        // A failed computation is not stored, so the next call tries again. The release store
        // pairs with the acquire load above: whoever sees the pointer also sees what was written
        // to the object before it was published.
        if (value) __atomic_store_n(cache, value, __ATOMIC_RELEASE);
    }
    return value;
}

// The info word of constant-pool entry `index` if it exists and carries `tag`. The indexes
// come from the class file, so they are checked before they are followed.
bool pool_entry(ClassBlock *cb, uintptr_t index, uint8_t tag, uintptr_t &info)
{
    // The order of the tests matters, because the tag may be read only once the index is known to
    // be in range. Entry 0 is never used in a class file and the count is one more than the last
    // index: with seven entries the count is 8, so 7 passes and 8 is refused. On refusal `info` is
    // left untouched.
    if (index == 0 || index >= cb->constant_pool_count || cb->constant_pool.tags[index] != tag) return false;
    info = cb->constant_pool.info[index];
    return true;
}

} // namespace

// Works in two phases. Every class and field is first looked up into the local tables, and the
// file's variables are written only when all of them were found. A failure at any point therefore
// leaves the variables as they were and registers no class.
int classlibInitReflection(void)
{
    struct {
        Class *&variable;
        int name;
        Class *found;
    } classes[] = {
        {cons_reflect_class, sym_cons_class, nullptr},
        {vmcons_reflect_class, sym_vmcons_class, nullptr},
        {method_reflect_class, sym_method_class, nullptr},
        {vmmethod_reflect_class, sym_vmmethod_class, nullptr},
        {field_reflect_class, sym_field_class, nullptr},
        {vmfield_reflect_class, sym_vmfield_class, nullptr},
    };
    // Stops at the first class that cannot be found and adds no exception of its own, so the one
    // raised by the class lookup is what the caller sees.
    for (auto &entry : classes)
        if (!(entry.found = findSystemClass(symbol(entry.name)))) return 0;
    // These positions follow the order of the table above, so a row moved there must be moved here
    // too.
    Class *cons = classes[0].found, *vmcons = classes[1].found;
    Class *method = classes[2].found, *vmmethod = classes[3].found;
    Class *field = classes[4].found, *vmfield = classes[5].found;

    struct {
        int &variable;
        Class *cls;
        int name, type;
        bool inherited;
        FieldBlock *found;
    } fields[] = {
        {vm_cons_slot_offset, vmcons, sym_slot, sym_int_sig, false, nullptr},
        {vm_cons_class_offset, vmcons, sym_clazz, sym_class_sig, false, nullptr},
        {vm_cons_param_offset, vmcons, sym_param_types, sym_class_array_sig, false, nullptr},
        {vm_cons_cons_offset, vmcons, sym_cons_link, sym_cons_sig, false, nullptr},
        {vm_mthd_slot_offset, vmmethod, sym_slot, sym_int_sig, false, nullptr},
        {vm_mthd_class_offset, vmmethod, sym_clazz, sym_class_sig, false, nullptr},
        {vm_mthd_ret_offset, vmmethod, sym_return_type, sym_class_sig, false, nullptr},
        {vm_mthd_param_offset, vmmethod, sym_param_types, sym_class_array_sig, false, nullptr},
        {vm_mthd_m_offset, vmmethod, sym_method_link, sym_method_sig, false, nullptr},
        {vm_fld_slot_offset, vmfield, sym_slot, sym_int_sig, false, nullptr},
        {vm_fld_class_offset, vmfield, sym_clazz, sym_class_sig, false, nullptr},
        {vm_fld_type_offset, vmfield, sym_type, sym_class_sig, false, nullptr},
        {vm_fld_f_offset, vmfield, sym_field_link, sym_field_sig, false, nullptr},
        {cons_cons_offset, cons, sym_cons_link, sym_vmcons_sig, false, nullptr},
        {mthd_m_offset, method, sym_method_link, sym_vmmethod_sig, false, nullptr},
        {fld_f_offset, field, sym_field_link, sym_vmfield_sig, false, nullptr},
        // One flag word, inherited by all three public classes.
        {acc_flag_offset, cons, sym_flag, sym_flag_sig, true, nullptr},
    };
    bool all_found = true;
    for (auto &entry : fields) {
        char *name = symbol(entry.name), *type = symbol(entry.type);
        // findField looks only in the class itself, while lookupField also searches its
        // superclasses. The flag needs the second, since it is declared in a superclass of the
        // three public classes. The type must match as well as the name.
        entry.found = entry.inherited ? lookupField(entry.cls, name, type) : findField(entry.cls, name, type);
        all_found = all_found && entry.found;
    }
    if (!all_found) {
        signalChainedExceptionEnum(internal_error,
                                   const_cast<char *>("Expected reflection field doesn't exist"), nullptr);
        return 0;
    }

    // Nothing can fail from here on, as each entry has been found.
    for (auto &entry : fields)
        entry.variable = entry.found->offset;
    // The class variables get their values here, through the registration, as no other line
    // assigns them. The order of the table is the order in which the roots are registered.
    for (auto &entry : classes)
        registerStaticObjectRefLocked(&entry.variable, entry.found);
    return 1;
}

// The name of the block is not checked. The caller must pass an <init> method here and any other
// method to classlibCreateMethodObject, as getEnclosingConstructorObject and
// getEnclosingMethodObject do.
Object *classlibCreateConstructorObject(MethodBlock *mb)
{
    return create_pair(constructor_pair, mb->klass, method_slot(mb));
}

Object *classlibCreateMethodObject(MethodBlock *mb)
{
    return create_pair(method_pair, mb->klass, method_slot(mb));
}

// The slot counts within the class's field array, separately from the methods, so slot 0 of a
// field and slot 0 of a method name unrelated members.
Object *classlibCreateFieldObject(FieldBlock *fb)
{
    return create_pair(field_pair, fb->klass, static_cast<int>(fb - class_block(fb->klass)->fields));
}

MethodBlock *getVMConsMethodBlock(Object *vm_cons)
{
    return method_block_at(vm_cons, vm_cons_class_offset, vm_cons_slot_offset);
}

MethodBlock *getVMMethodMethodBlock(Object *vm_method)
{
    return method_block_at(vm_method, vm_mthd_class_offset, vm_mthd_slot_offset);
}

FieldBlock *getVMFieldFieldBlock(Object *vm_field)
{
    Class *cls = obj_field(vm_field, Class *, vm_fld_class_offset);
    return &class_block(cls)->fields[obj_field(vm_field, int, vm_fld_slot_offset)];
}

int getVMConsAccessFlag(Object *vm_cons)
{
    return access_flag(vm_cons, vm_cons_cons_offset);
}

int getVMMethodAccessFlag(Object *vm_method)
{
    return access_flag(vm_method, vm_mthd_m_offset);
}

int getVMFieldAccessFlag(Object *vm_field)
{
    return access_flag(vm_field, vm_fld_f_offset);
}

// The lambda runs only when the cache is empty, and it finishes before cached returns, so
// capturing the argument by reference is enough.
Object *getVMConsParamTypes(Object *vm_cons)
{
    return cached<Object>(vm_cons, vm_cons_param_offset,
                          [&] { return getMethodParameterTypes(getVMConsMethodBlock(vm_cons)); });
}

Object *getVMMethodParamTypes(Object *vm_method)
{
    return cached<Object>(vm_method, vm_mthd_param_offset,
                          [&] { return getMethodParameterTypes(getVMMethodMethodBlock(vm_method)); });
}

Class *getVMMethodReturnType(Object *vm_method)
{
    return cached<Class>(vm_method, vm_mthd_ret_offset,
                         [&] { return getMethodReturnType(getVMMethodMethodBlock(vm_method)); });
}

Class *getVMFieldType(Object *vm_field)
{
    return cached<Class>(vm_field, vm_fld_type_offset,
                         [&] { return getFieldType(getVMFieldFieldBlock(vm_field)); });
}

// Any object that is not exactly of the constructor class is taken for a method object. A field
// object must go to classlibFbFromReflectObject instead, or its memory would be read with the
// method layout.
MethodBlock *classlibMbFromReflectObject(Object *reflect_obj)
{
    if (reflect_obj->klass == cons_reflect_class)
        return getVMConsMethodBlock(obj_field(reflect_obj, Object *, cons_cons_offset));
    return getVMMethodMethodBlock(obj_field(reflect_obj, Object *, mthd_m_offset));
}

FieldBlock *classlibFbFromReflectObject(Object *reflect_obj)
{
    return getVMFieldFieldBlock(obj_field(reflect_obj, Object *, fld_f_offset));
}

// The enclosing index wins when both are present: with enclosing 2 and declaring 4, entry 2 is
// resolved. A member class has only the declaring index and falls back to it. With neither, the
// answer is null and no exception is raised.
Class *getEnclosingClass(Class *cls)
{
    ClassBlock *cb = class_block(cls);
    int index = cb->enclosing_class ? cb->enclosing_class : cb->declaring_class;
    if (index == 0) return nullptr;
    // The index refers to the pool of `cls` itself, so resolution starts from that class. A
    // failure comes back as null with the core's exception pending.
    return resolveClass(cls, index, 0, 1);
}

MethodBlock *getEnclosingMethod(Class *cls)
{
    ClassBlock *cb = class_block(cls);
    // Member classes and classes in initialisers leave here with null and no exception, which
    // callers can tell apart from the failures below by whether an exception is pending.
    if (cb->enclosing_class == 0 || cb->enclosing_method == 0) return nullptr;
    Class *outer = getEnclosingClass(cls);
    // The resolution error is already pending, so no internal error is raised on top of it.
    if (!outer) return nullptr;

    // A record whose indexes lead outside the pool or to the wrong kind of entry names no
    // method; following it would read past the pool or take any word for a symbol.
    MethodBlock *mb = nullptr;
    uintptr_t name_and_type, name, type;
    // Each step supplies the index for the next. The NameAndType word holds the name index in its
    // low 16 bits and the type index in the 16 above: 0x00040003 means name 3 and type 4. The info
    // word of a Utf8 entry is itself the symbol pointer that findMethod takes.
    if (pool_entry(cb, cb->enclosing_method, CONSTANT_NameAndType, name_and_type) &&
        pool_entry(cb, name_and_type & 0xffff, CONSTANT_Utf8, name) &&
        pool_entry(cb, (name_and_type >> 16) & 0xffff, CONSTANT_Utf8, type))
        mb = findMethod(outer, reinterpret_cast<char *>(name), reinterpret_cast<char *>(type));
    // Reached both for a malformed record and for a well-formed one whose method the outer class
    // does not have. The two give the same error.
    if (!mb)
        signalChainedExceptionEnum(internal_error, const_cast<char *>("Enclosing method doesn't exist"),
                                   nullptr);
    return mb;
}

Object *getEnclosingMethodObject(Class *cls)
{
    MethodBlock *mb = getEnclosingMethod(cls);
    // Symbols are compared by address, which works because equal names share one interned string.
    // An enclosing constructor gives null here without an exception, so a caller has to ask
    // getEnclosingConstructorObject as well.
    if (!mb || mb->name == symbol(sym_object_init)) return nullptr;
    return classlibCreateMethodObject(mb);
}

Object *getEnclosingConstructorObject(Class *cls)
{
    MethodBlock *mb = getEnclosingMethod(cls);
    // The opposite test to the one in getEnclosingMethodObject, so at most one of the two queries
    // returns an object for a given class.
    if (!mb || mb->name != symbol(sym_object_init)) return nullptr;
    return classlibCreateConstructorObject(mb);
}

// Returns the companion class, not the public Method class. It is null until start-up has
// succeeded.
Class *getReflectMethodClass(void)
{
    return vmmethod_reflect_class;
}
