/* The virtual machine core as its class-library units see it: objects and classes with their
 * method and field tables and constant pools, interned symbols, class and member lookup, class
 * resolution, type queries, allocation, static roots and exception signalling. */
#ifndef JVMCORE_VM_H
#define JVMCORE_VM_H

#include <stddef.h>
#include <stdint.h>

#if defined(JVMCORE_BUILDING)
#define JVMCORE_API __attribute__((visibility("default")))
#else
#define JVMCORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct object Object;
typedef struct object Class; /* a class is an object whose data is a class block */

/* Every object records its class; its instance fields follow at the offsets the class's field
 * blocks give. */
struct object {
    Class *klass;
};

/* The instance field of type `type` at byte `offset` of an object. */
#define obj_field(obj, type, offset) (*(type *)((char *)(obj) + (offset)))

typedef struct methodblock {
    Class *klass; /* declaring class */
    char *name;   /* interned */
    char *type;   /* interned descriptor, "(I[Ljava/lang/String;)V" */
    uint16_t access_flags;
} MethodBlock;

typedef struct fieldblock {
    Class *klass;
    char *name;
    char *type;
    uint16_t access_flags;
    int offset; /* within an object of the class */
} FieldBlock;

/* Constant-pool tags. Entry 0 is never used, as in class files. */
enum {
    CONSTANT_Utf8 = 1,           /* info: the interned symbol */
    CONSTANT_Class = 7,          /* info: index of the class name's Utf8 entry */
    CONSTANT_NameAndType = 12,   /* info: name index | type index << 16 */
    CONSTANT_ResolvedClass = 107 /* info: the Class, once resolveClass has found it */
};

typedef struct constant_pool {
    uint8_t *tags;
    uintptr_t *info;
} ConstantPool;

enum { CLASS_ARRAY = 1, CLASS_PRIMITIVE = 2 };

typedef struct classblock {
    char *name;
    Class *super;
    uint16_t access_flags;
    uint16_t flags; /* CLASS_ARRAY, CLASS_PRIMITIVE */
    uint16_t constant_pool_count;
    ConstantPool constant_pool;
    MethodBlock *methods; /* a member's slot is its index in its table */
    uint16_t methods_count;
    FieldBlock *fields;
    uint16_t fields_count;
    /* Constant-pool indexes from the class file, 0 for none: the declaring class of the
     * inner-class record, and the enclosing class and method (a name-and-type entry) of the
     * enclosing-method record. */
    uint16_t declaring_class;
    uint16_t enclosing_class;
    uint16_t enclosing_method;
    size_t object_size; /* bytes of an instance, header included */
} ClassBlock;

static inline ClassBlock *class_block(Class *cls)
{
    return (ClassBlock *)(cls + 1);
}

/* Arrays: the length follows the header, then the elements. */
static inline uintptr_t array_length(Object *array)
{
    return *(uintptr_t *)(array + 1);
}
static inline Object **array_elements(Object *array)
{
    return (Object **)((uintptr_t *)(array + 1) + 1);
}

/* Exceptions the core raises, by number. */
enum {
    EXCEPTION_OUT_OF_MEMORY = 0,
    EXCEPTION_INTERNAL = 1,
    EXCEPTION_NO_CLASS_DEF_FOUND = 2,
    EXCEPTION_CLASS_FORMAT = 3,
};

#define SYMBOL_COUNT 177

/* Interned symbols: equal texts are the same pointer, so symbols compare by address. */
JVMCORE_API extern char *symbol_values[SYMBOL_COUNT];
JVMCORE_API char *internSymbol(const char *text);

/* The class of that name (a class-name symbol such as "java/lang/String", or an array
 * descriptor), or null with NoClassDefFoundError raised. */
JVMCORE_API Class *findSystemClass(char *name);

/* Fields and methods declared by the class itself, or null; lookupField also searches the
 * superclasses. No exception. */
JVMCORE_API FieldBlock *findField(Class *cls, char *name, char *type);
JVMCORE_API FieldBlock *lookupField(Class *cls, char *name, char *type);
JVMCORE_API MethodBlock *findMethod(Class *cls, char *name, char *type);

/* The class that constant-pool entry `index` of cls names, or null; with report_failure set a
 * failure raises NoClassDefFoundError (ClassFormatError for an index that is not a class
 * entry). Static initialisation is not modelled, so `initialise` changes nothing. */
JVMCORE_API Class *resolveClass(Class *cls, int index, int initialise, int report_failure);

/* Stores obj in *ref and makes *ref a root of the collector, under the core's lock. */
JVMCORE_API void registerStaticObjectRefLocked(Object **ref, Object *obj);

/* A new instance, all fields zero or null; null with OutOfMemoryError raised. */
JVMCORE_API Object *allocObject(Class *cls);

/* Type queries: a new array of class objects per call for the parameters; the class object of
 * the return or field type. Null with the exception of the failed class lookup. */
JVMCORE_API Object *getMethodParameterTypes(MethodBlock *mb);
JVMCORE_API Class *getMethodReturnType(MethodBlock *mb);
JVMCORE_API Class *getFieldType(FieldBlock *fb);

/* Raises exception `number` on the calling thread, replacing one already pending. */
JVMCORE_API void signalChainedExceptionEnum(int number, char *message, Object *cause);

#ifdef __cplusplus
}
#endif

#endif
