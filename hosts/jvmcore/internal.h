/* What the units of the core stand-in share: the locks, the raw allocator that every class
 * and object comes from, and the class registry's lookups without exceptions. */
#ifndef JVMCORE_INTERNAL_H
#define JVMCORE_INTERNAL_H

#include "jvmcore/classdef.h"
#include "jvmcore/vm.h"

#include <mutex>

namespace jvmcore
{

// Lock order: class_lock before heap_lock.
extern std::mutex class_lock;

// Zeroed memory owned by the core until the next initVM; null when out of memory.
void *raw_alloc(size_t size);
void release_everything();
void reset_roots();

// Objects of a class and arrays of references; null with OutOfMemoryError raised.
Object *alloc_instance(Class *cls);
Object *alloc_array(Class *array_class, size_t length);

void intern_builtin_symbols();
void reset_type_query_counts();

// Registry lookups under class_lock, without exceptions: by name, and array classes made on
// first use from their descriptor. The primitive classes are named by descriptor letter.
Class *registered_class_locked(char *name);
Class *primitive_class_locked(char descriptor);
void reset_classes_locked();
Class *java_lang_class();

} // namespace jvmcore

#endif
