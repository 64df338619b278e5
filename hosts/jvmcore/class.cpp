/* Classes: definition and linking of parsed class files (field layout, constant pool), the
 * registry behind findSystemClass, member lookup and constant-pool class resolution. */
#include "internal.h"

#include <cstring>
#include <string>
#include <unordered_map>

// Builds class records from parsed definitions, registers them by name and resolves class
// references from constant pools. The lock guards the two registries and the pool entries that
// resolution rewrites; functions whose names end in _locked expect the caller to hold it. Names
// and descriptors are interned, so equal text means equal pointers, and both the registry and
// member lookup compare addresses. initVM has to run first, since it creates the two root classes
// that later records refer to. Failures are raised after the lock is released, because std::mutex
// is not recursive and a raise that came back to findSystemClass would block on it.
std::mutex jvmcore::class_lock;

namespace
{

// The key is hashed and compared as a pointer, so a lookup only succeeds with a name that came
// from internSymbol.
std::unordered_map<char *, Class *> classes;
// Keyed by descriptor character and kept apart from the named classes, so findSystemClass does not
// find a primitive made here.
std::unordered_map<char, Class *> primitives;
Class *class_class;

char class_format_message[] = "Malformed class";

void raise(int number, const std::string &message)
{
    signalChainedExceptionEnum(number, const_cast<char *>(message.c_str()), nullptr);
}

// A bare class record; its class is java/lang/Class (null while that one is being made).
Class *new_class_locked(const char *name, Class *super, uint16_t flags)
{
    // The object header and the ClassBlock share one allocation.
    auto *cls = static_cast<Class *>(jvmcore::raw_alloc(sizeof(Object) + sizeof(ClassBlock)));
    if (!cls) return nullptr;
    cls->klass = class_class;
    ClassBlock *cb = class_block(cls);
    cb->name = internSymbol(name);
    cb->super = super;
    cb->flags = flags;
    // Instance size starts at the superclass's size, or at the bare header for a class without
    // one; defineClass places new fields from there.
    cb->object_size = super ? class_block(super)->object_size : sizeof(Object);
    return cls;
}

// Slot size in bytes, chosen by the first character of the descriptor: long, double and references
// take 8, everything else 4, so a boolean or a byte also fills 4.
size_t field_size(const char *descriptor)
{
    switch (descriptor[0]) {
    case 'J':
    case 'D':
    case 'L':
    case '[':
        return 8;
    default:
        return 4;
    }
}

// CONSTANT_ResolvedClass is refused in a definition, because resolveClass reads such an entry's
// value as a Class pointer; only resolveClass itself may set that tag.
bool valid_tag(uint8_t tag)
{
    return tag == CONSTANT_Utf8 || tag == CONSTANT_Class || tag == CONSTANT_NameAndType;
}

} // namespace

Class *jvmcore::java_lang_class()
{
    return class_class;
}

// Array classes come into being on first request: "[I" is created under java/lang/Object,
// registered, and found directly the next time. Any other unknown name gives null, as does a
// failed allocation.
Class *jvmcore::registered_class_locked(char *name)
{
    auto found = classes.find(name);
    if (found != classes.end()) return found->second;
    if (name[0] != '[') return nullptr;
    Class *array = new_class_locked(name, classes[internSymbol("java/lang/Object")], CLASS_ARRAY);
    if (array) classes[class_block(array)->name] = array;
    return array;
}

Class *jvmcore::primitive_class_locked(char descriptor)
{
    static const std::unordered_map<char, const char *> names = {
        {'B', "byte"}, {'C', "char"},  {'D', "double"},  {'F', "float"}, {'I', "int"},
        {'J', "long"}, {'S', "short"}, {'Z', "boolean"}, {'V', "void"},
    };
    auto name = names.find(descriptor);
    if (name == names.end()) return nullptr;
    // A reference to the map slot, so the new record is stored by the assignment. If the
    // allocation fails the slot stays null and the next request tries again.
    Class *&cls = primitives[descriptor];
    if (!cls) cls = new_class_locked(name->second, nullptr, CLASS_PRIMITIVE);
    return cls;
}

// Forgets the records without freeing them.
void jvmcore::reset_classes_locked()
{
    classes.clear();
    primitives.clear();
    class_class = nullptr;
}

void initVM(void)
{
    {
        std::lock_guard guard(jvmcore::class_lock);
        jvmcore::reset_classes_locked();
        jvmcore::reset_roots();
        jvmcore::release_everything();
        jvmcore::intern_builtin_symbols();
        jvmcore::reset_type_query_counts();
        // The two root classes need each other: Object is made while there is no Class record yet,
        // and Class while class_class is still null. Both therefore start with a null klass, which
        // is set once both exist.
        Class *object = new_class_locked("java/lang/Object", nullptr, 0);
        classes[class_block(object)->name] = object;
        class_class = new_class_locked("java/lang/Class", object, 0);
        classes[class_block(class_class)->name] = class_class;
        object->klass = class_class;
        class_class->klass = class_class;
    }
    clearException();
}

// Checks the name, the superclass and the pool entries before allocating, and registers the class
// as its last step. A failed definition therefore leaves the name free for another attempt, and
// other threads cannot find a half-built class.
Class *defineClass(const struct class_def *def)
{
    // A unique_lock, since the failure paths must unlock before they raise.
    std::unique_lock guard(jvmcore::class_lock);
    char *name = internSymbol(def->name);
    if (classes.count(name)) {
        guard.unlock();
        raise(EXCEPTION_CLASS_FORMAT, std::string("Duplicate class ") + def->name);
        return nullptr;
    }
    Class *super = nullptr;
    if (def->super_name) {
        super = jvmcore::registered_class_locked(internSymbol(def->super_name));
        if (!super) {
            guard.unlock();
            raise(EXCEPTION_NO_CLASS_DEF_FOUND, def->super_name);
            return nullptr;
        }
    }
    for (size_t i = 0; i < def->constant_pool_count; i++) {
        if (!valid_tag(def->constant_pool[i].tag) ||
            (def->constant_pool[i].tag == CONSTANT_Utf8 && !def->constant_pool[i].text)) {
            guard.unlock();
            raise(EXCEPTION_CLASS_FORMAT, class_format_message);
            return nullptr;
        }
    }

    Class *cls = new_class_locked(def->name, super, 0);
    ClassBlock *cb = cls ? class_block(cls) : nullptr;
    // Pool indexes start at 1 and slot 0 stays unused, so three entries need four slots and have
    // the indexes 1 to 3.
    size_t pool = def->constant_pool_count + 1;
    if (cb) {
        // The extra element keeps the request above zero bytes for a class without fields; the
        // methods below do the same.
        cb->fields =
            static_cast<FieldBlock *>(jvmcore::raw_alloc(sizeof(FieldBlock) * (def->fields_count + 1)));
        cb->methods =
            static_cast<MethodBlock *>(jvmcore::raw_alloc(sizeof(MethodBlock) * (def->methods_count + 1)));
        cb->constant_pool.tags = static_cast<uint8_t *>(jvmcore::raw_alloc(pool));
        cb->constant_pool.info = static_cast<uintptr_t *>(jvmcore::raw_alloc(sizeof(uintptr_t) * pool));
    }
    if (!cb || !cb->fields || !cb->methods || !cb->constant_pool.tags || !cb->constant_pool.info) {
        guard.unlock();
        raise(EXCEPTION_OUT_OF_MEMORY, "Java heap space");
        return nullptr;
    }

    size_t offset = cb->object_size;
    for (size_t i = 0; i < def->fields_count; i++) {
        FieldBlock &fb = cb->fields[i];
        fb.klass = cls;
        fb.name = internSymbol(def->fields[i].name);
        fb.type = internSymbol(def->fields[i].type);
        fb.access_flags = def->fields[i].access_flags;
        size_t size = field_size(fb.type);
        // Rounds up to a multiple of the field's own size. If the superclass ends at 16, an int
        // gets offset 16 and moves the end to 20; a long after it goes to (20 + 7) / 8 * 8 = 24
        // and ends at 32.
        offset = (offset + size - 1) / size * size;
        fb.offset = static_cast<int>(offset);
        offset += size;
    }
    cb->fields_count = static_cast<uint16_t>(def->fields_count);
    // Rounded to 8 so that a subclass starts aligned; an end of 20 becomes 24.
    cb->object_size = (offset + 7) / 8 * 8;

    for (size_t i = 0; i < def->methods_count; i++) {
        MethodBlock &mb = cb->methods[i];
        mb.klass = cls;
        mb.name = internSymbol(def->methods[i].name);
        mb.type = internSymbol(def->methods[i].type);
        mb.access_flags = def->methods[i].access_flags;
    }
    cb->methods_count = static_cast<uint16_t>(def->methods_count);

    // Indexes inside the pool are kept as the class file gives them; they are checked where
    // they are used.
    cb->constant_pool_count = static_cast<uint16_t>(pool);
    for (size_t i = 1; i < pool; i++) {
        const cp_def &entry = def->constant_pool[i - 1];
        cb->constant_pool.tags[i] = entry.tag;
        switch (entry.tag) {
        case CONSTANT_Utf8:
            cb->constant_pool.info[i] = reinterpret_cast<uintptr_t>(internSymbol(entry.text));
            break;
        case CONSTANT_Class:
            cb->constant_pool.info[i] = entry.name_index;
            break;
        case CONSTANT_NameAndType:
            // Both indexes share one value, the name in the low 16 bits and the type above it:
            // name 5 and type 7 give 7 * 65536 + 5 = 458757.
            cb->constant_pool.info[i] = entry.name_index | static_cast<uintptr_t>(entry.type_index) << 16;
            break;
        }
    }
    cb->declaring_class = def->declaring_class;
    cb->enclosing_class = def->enclosing_class;
    cb->enclosing_method = def->enclosing_method;

    classes[cb->name] = cls;
    return cls;
}

// The name must be interned. An array name can create its class here; any other unknown name
// raises the error and gives null.
Class *findSystemClass(char *name)
{
    Class *cls;
    {
        std::lock_guard guard(jvmcore::class_lock);
        cls = jvmcore::registered_class_locked(name);
    }
    if (!cls) raise(EXCEPTION_NO_CLASS_DEF_FOUND, name);
    return cls;
}

// Searches only the class itself, and both name and type must be the interned pointers, since the
// text is not compared.
FieldBlock *findField(Class *cls, char *name, char *type)
{
    ClassBlock *cb = class_block(cls);
    for (uint16_t i = 0; i < cb->fields_count; i++)
        if (cb->fields[i].name == name && cb->fields[i].type == type) return &cb->fields[i];
    return nullptr;
}

// Goes from the class up through its superclasses, so a field in a subclass hides one with the
// same name and type above it.
FieldBlock *lookupField(Class *cls, char *name, char *type)
{
    for (; cls; cls = class_block(cls)->super)
        if (FieldBlock *fb = findField(cls, name, type)) return fb;
    return nullptr;
}

// Looks at the class's own methods only; a caller that wants inherited ones has to walk the super
// chain.
MethodBlock *findMethod(Class *cls, char *name, char *type)
{
    ClassBlock *cb = class_block(cls);
    for (uint16_t i = 0; i < cb->methods_count; i++)
        if (cb->methods[i].name == name && cb->methods[i].type == type) return &cb->methods[i];
    return nullptr;
}

// Resolves a class entry of the pool and remembers the result in that entry. A failure leaves the
// entry unchanged, so a later call can succeed once the class is defined. With report_failure at 0
// the caller gets null and no exception.
Class *resolveClass(Class *cls, int index, int initialise, int report_failure)
{
    int failure = -1;
    std::string message = class_format_message;
    Class *resolved = nullptr;
    {
        std::lock_guard guard(jvmcore::class_lock);
        ClassBlock *cb = class_block(cls);
        ConstantPool &cp = cb->constant_pool;
        // The count includes the unused slot 0, so with a count of 4 only 1 to 3 pass.
        if (index <= 0 || index >= cb->constant_pool_count) {
            failure = EXCEPTION_CLASS_FORMAT;
        } else if (cp.tags[index] == CONSTANT_ResolvedClass) {
            resolved = reinterpret_cast<Class *>(cp.info[index]);
        } else if (cp.tags[index] != CONSTANT_Class) {
            failure = EXCEPTION_CLASS_FORMAT;
        } else {
            uintptr_t name_index = cp.info[index];
            // defineClass stores this index unchecked, so its range and the tag it leads to are
            // tested before the value is used as a string.
            if (name_index == 0 || name_index >= cb->constant_pool_count ||
                cp.tags[name_index] != CONSTANT_Utf8) {
                failure = EXCEPTION_CLASS_FORMAT;
            } else {
                char *name = reinterpret_cast<char *>(cp.info[name_index]);
                resolved = jvmcore::registered_class_locked(name);
                if (resolved) {
                    // The value changes from a name index to a Class pointer, so the tag must
                    // change with it; both happen under the lock, and no other resolver sees one
                    // without the other.
                    cp.info[index] = reinterpret_cast<uintptr_t>(resolved);
                    cp.tags[index] = CONSTANT_ResolvedClass;
                } else {
                    failure = EXCEPTION_NO_CLASS_DEF_FOUND;
                    // A missing class is reported by its name, while the malformed cases keep the
                    // default message.
                    message = name;
                }
            }
        }
    }
    if (!resolved && report_failure) raise(failure, message);
    return resolved;
}
