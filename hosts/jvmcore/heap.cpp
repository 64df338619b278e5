/* The heap and the collector's roots: every object and class record is zeroed memory that the
 * core owns until it starts again; a limit on further allocations stands for a full heap. */
#include "internal.h"

#include <atomic>
#include <cstdlib>
#include <vector>

namespace
{

// Hands out zeroed blocks and lists each one under heap_lock, so that release_everything can free
// them together. Objects and arrays first take one unit from an atomic budget, then get their
// block from raw_alloc, then have their class set; a spent budget and a failed calloc end alike,
// in null with the same pending exception. Static roots are a separate list of slot addresses
// under root_lock, and no function here holds both locks at once.
std::mutex heap_lock;
// Never destroyed: the heap stays reachable, and so not a leak, until the process ends.
std::vector<void *> &allocations = *new std::vector<void *>;
std::atomic<size_t> allocations_left{static_cast<size_t>(-1)};

std::mutex root_lock;
std::vector<Object **> roots;

char out_of_memory_message[] = "Java heap space";

bool take_allocation()
{
    size_t left = allocations_left.load();
    // The largest size_t means no limit and is never counted down. A failed exchange reloads left,
    // so racing threads cannot spend one unit twice: after limitHeap(2) the budget goes 2, 1, 0
    // and the third request is refused.
    while (left != static_cast<size_t>(-1)) {
        if (left == 0) return false;
        if (allocations_left.compare_exchange_weak(left, left - 1)) return true;
    }
    return true;
}

} // namespace

// Takes nothing from the budget itself; only alloc_instance and alloc_array do.
void *jvmcore::raw_alloc(size_t size)
{
    void *memory = std::calloc(1, size);
    if (!memory) return nullptr;
    std::lock_guard guard(heap_lock);
    allocations.push_back(memory);
    return memory;
}

void jvmcore::release_everything()
{
    std::lock_guard guard(heap_lock);
    for (void *memory : allocations)
        std::free(memory);
    allocations.clear();
    // Lifts any limit left from the previous run. Every pointer handed out before this call is now
    // dangling.
    allocations_left = static_cast<size_t>(-1);
}

void jvmcore::reset_roots()
{
    std::lock_guard guard(root_lock);
    roots.clear();
}

Object *jvmcore::alloc_instance(Class *cls)
{
    Object *object =
        take_allocation() ? static_cast<Object *>(raw_alloc(class_block(cls)->object_size)) : nullptr;
    if (!object) {
        signalChainedExceptionEnum(EXCEPTION_OUT_OF_MEMORY, out_of_memory_message, nullptr);
        return nullptr;
    }
    object->klass = cls;
    return object;
}

Object *jvmcore::alloc_array(Class *array_class, size_t length)
{
    // Header, length word, then the elements: with 8-byte pointers, length 3 gives 8 + 8 + 24 = 40
    // bytes.
    size_t size = sizeof(Object) + sizeof(uintptr_t) + length * sizeof(Object *);
    Object *array = take_allocation() ? static_cast<Object *>(raw_alloc(size)) : nullptr;
    if (!array) {
        signalChainedExceptionEnum(EXCEPTION_OUT_OF_MEMORY, out_of_memory_message, nullptr);
        return nullptr;
    }
    array->klass = array_class;
    *reinterpret_cast<uintptr_t *>(array + 1) = length;
    return array;
}

Object *allocObject(Class *cls)
{
    return jvmcore::alloc_instance(cls);
}

void limitHeap(size_t objects)
{
    allocations_left = objects;
}

void registerStaticObjectRefLocked(Object **ref, Object *obj)
{
    std::lock_guard guard(root_lock);
    *ref = obj;
    // Registering the same slot twice lists it twice.
    roots.push_back(ref);
}

size_t staticRootCount(void)
{
    std::lock_guard guard(root_lock);
    return roots.size();
}

Object **staticRoot(size_t index)
{
    std::lock_guard guard(root_lock);
    return index < roots.size() ? roots[index] : nullptr;
}
