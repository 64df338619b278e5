/* The core's side that its loader and its embedder use: start-up, class definition from an
 * already parsed class file, the pending exception, the static roots, the heap limit and the
 * counts of type queries. */
#ifndef JVMCORE_CLASSDEF_H
#define JVMCORE_CLASSDEF_H

#include "jvmcore/vm.h"

#ifdef __cplusplus
extern "C" {
#endif

struct field_def {
    const char *name;
    const char *type; /* descriptor: "I", "Z", "J", "Ljava/lang/Class;", "[I" ... */
    uint16_t access_flags;
};

struct method_def {
    const char *name;
    const char *type;
    uint16_t access_flags;
};

/* A constant-pool entry as the class file has it: Utf8 with its text, Class with the index
 * of its name, NameAndType with the indexes of its name and type. */
struct cp_def {
    uint8_t tag;
    const char *text;
    uint16_t name_index;
    uint16_t type_index;
};

struct class_def {
    const char *name;
    const char *super_name; /* null only for java/lang/Object */
    const struct field_def *fields;
    size_t fields_count;
    const struct method_def *methods;
    size_t methods_count;
    const struct cp_def *constant_pool; /* entries 1 .. constant_pool_count */
    size_t constant_pool_count;
    uint16_t declaring_class; /* taken as the class file gives them */
    uint16_t enclosing_class;
    uint16_t enclosing_method;
};

/* Discards every class, object, root, query count and pending exception and starts again with
 * the symbol table and java/lang/Object and java/lang/Class. */
JVMCORE_API void initVM(void);

/* Links the class; null with ClassFormatError or NoClassDefFoundError (unknown superclass)
 * raised. Instance fields are laid out after the superclass's. */
JVMCORE_API Class *defineClass(const struct class_def *def);

/* The pending exception's number, or -1 when none is pending. */
JVMCORE_API int exceptionOccurred(void);
JVMCORE_API const char *exceptionMessage(void);
JVMCORE_API Object *exceptionCause(void);
JVMCORE_API void clearException(void);

JVMCORE_API size_t staticRootCount(void);
JVMCORE_API Object **staticRoot(size_t index);

/* At most `objects` more allocations succeed; (size_t)-1 lifts the limit. */
JVMCORE_API void limitHeap(size_t objects);

struct type_query_counts {
    unsigned long parameter_types;
    unsigned long return_types;
    unsigned long field_types;
};
JVMCORE_API struct type_query_counts typeQueryCounts(void);

#ifdef __cplusplus
}
#endif

#endif
