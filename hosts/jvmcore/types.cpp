/* Type queries: the class objects behind method and field descriptors. Every query makes its
 * answer anew (a new array for parameters), and counts itself so that callers' caches show. */
#include "internal.h"

#include <atomic>
#include <string>
#include <vector>

namespace
{

std::atomic<unsigned long> parameter_queries, return_queries, field_queries;

// The class of the field descriptor at *p, which moves past it; null with the lookup's
// exception raised.
Class *class_of_descriptor(const char *&p)
{
    const char *start = p;
    while (*p == '[')
        p++;
    if (*p == 'L') {
        while (*p && *p != ';')
            p++;
        if (*p) p++;
    } else if (*p) {
        p++;
    }
    std::string descriptor(start, p);
    if (descriptor.empty()) {
        signalChainedExceptionEnum(EXCEPTION_CLASS_FORMAT, const_cast<char *>("Malformed descriptor"),
                                   nullptr);
        return nullptr;
    }
    if (descriptor[0] == 'L')
        return findSystemClass(internSymbol(descriptor.substr(1, descriptor.size() - 2).c_str()));
    if (descriptor[0] == '[') return findSystemClass(internSymbol(descriptor.c_str()));
    Class *primitive;
    {
        std::lock_guard guard(jvmcore::class_lock);
        primitive = jvmcore::primitive_class_locked(descriptor[0]);
    }
    if (!primitive)
        signalChainedExceptionEnum(EXCEPTION_CLASS_FORMAT, const_cast<char *>("Malformed descriptor"),
                                   nullptr);
    return primitive;
}

} // namespace

Object *getMethodParameterTypes(MethodBlock *mb)
{
    parameter_queries++;
    std::vector<Class *> types;
    const char *p = mb->type + 1;
    while (*p && *p != ')') {
        Class *type = class_of_descriptor(p);
        if (!type) return nullptr;
        types.push_back(type);
    }
    Class *array_class = findSystemClass(internSymbol("[Ljava/lang/Class;"));
    Object *array = array_class ? jvmcore::alloc_array(array_class, types.size()) : nullptr;
    if (!array) return nullptr;
    for (size_t i = 0; i < types.size(); i++)
        array_elements(array)[i] = types[i];
    return array;
}

Class *getMethodReturnType(MethodBlock *mb)
{
    return_queries++;
    const char *p = mb->type;
    while (*p && *p != ')')
        p++;
    if (*p) p++;
    return class_of_descriptor(p);
}

Class *getFieldType(FieldBlock *fb)
{
    field_queries++;
    const char *p = fb->type;
    return class_of_descriptor(p);
}

void jvmcore::reset_type_query_counts()
{
    parameter_queries = return_queries = field_queries = 0;
}

struct type_query_counts typeQueryCounts(void)
{
    return {parameter_queries.load(), return_queries.load(), field_queries.load()};
}
