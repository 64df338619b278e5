/* The symbol table: interned texts, so that names and descriptors compare by address, and the
 * numbered entries that the class-library units look symbols up by. */
#include "internal.h"

#include <memory>
#include <string>
#include <unordered_map>

char *symbol_values[SYMBOL_COUNT];

namespace
{

// The texts behind the numbered entries; the other entries are not used by any unit.
constexpr struct {
    int entry;
    const char *text;
} builtin_symbols[] = {
    {0, "f"},
    {1, "m"},
    {4, "cons"},
    {7, "type"},
    {8, "flag"},
    {23, "vm/reflect/FieldCompanion"},
    {27, "vm/reflect/MethodCompanion"},
    {31, "Lvm/reflect/FieldCompanion;"},
    {32, "Lvm/reflect/MethodCompanion;"},
    {33, "vm/reflect/ConstructorCompanion"},
    {36, "Lvm/reflect/ConstructorCompanion;"},
    {41, "I"},
    {43, "Z"},
    {49, "slot"},
    {50, "declaringClass"},
    {67, "returnType"},
    {69, "parameterTypes"},
    {99, "<init>"},
    {123, "java/lang/reflect/Field"},
    {126, "java/lang/reflect/Method"},
    {130, "java/lang/reflect/Constructor"},
    {162, "[Ljava/lang/Class;"},
    {168, "Ljava/lang/Class;"},
    {174, "Ljava/lang/reflect/Field;"},
    {175, "Ljava/lang/reflect/Method;"},
    {176, "Ljava/lang/reflect/Constructor;"},
};

std::mutex symbol_lock;

// Never freed: symbols outlive every class that names them.
std::unordered_map<std::string, std::unique_ptr<char[]>> &symbols()
{
    static auto *table = new std::unordered_map<std::string, std::unique_ptr<char[]>>;
    return *table;
}

} // namespace

char *internSymbol(const char *text)
{
    std::lock_guard guard(symbol_lock);
    auto &table = symbols();
    auto found = table.find(text);
    if (found != table.end()) return found->second.get();
    std::string key(text);
    auto copy = std::make_unique<char[]>(key.size() + 1);
    key.copy(copy.get(), key.size());
    char *symbol = copy.get();
    table.emplace(std::move(key), std::move(copy));
    return symbol;
}

void jvmcore::intern_builtin_symbols()
{
    for (const auto &entry : builtin_symbols)
        symbol_values[entry.entry] = internSymbol(entry.text);
}
