// Registration of functions, classes, properties and constants; argument parsing with
// the engine's conversions and failure messages; array builders; object creation; and
// calls into functions and methods by name.
#include "php.h"

#include <cmath>
#include <string>
#include <vector>

// Marks a property record copied from a parent where it is private. zend_declare_property_ex then
// gives a redeclaration its own slot instead of reusing the parent's.
#define ZEND_ACC_SHADOW 0x20000

extern "C" zend_class_entry *zend_standard_class_def;

namespace
{

// Function and class tables are keyed by lower-case names, which makes lookups case-insensitive.
// The result is interned, so callers do not release it.
zend_string *lowercase_interned(const char *name, size_t len)
{
    std::string lc(name, len);
    zend_str_tolower(lc.data(), len);
    return zend_string_init_interned(lc.data(), len, 1);
}

// Builds the stored name of a non-public property: a NUL, the class name, a NUL, then the
// property. Class "Foo" with "bar" gives 8 bytes, and the protected form with "*" gives 6, so
// equal names in different classes do not collide.
zend_string *mangle(const char *class_name, size_t class_len, const char *prop, size_t prop_len)
{
    std::string m;
    m.push_back('\0');
    m.append(class_name, class_len);
    m.push_back('\0');
    m.append(prop, prop_len);
    return zend_string_init_interned(m.data(), m.size(), 1);
}

// Caches a special method in its class field, so that it can be reached without a table lookup.
// The name must already be lower case, hence "__tostring" and "__debuginfo"; other names are left
// alone.
void set_magic_method(zend_class_entry *scope, zend_function *fn, const zend_string *lc)
{
    std::string_view name(ZSTR_VAL(lc), ZSTR_LEN(lc));
    if (name == "__construct") {
        scope->constructor = fn;
        fn->common.fn_flags |= ZEND_ACC_CTOR;
    } else if (name == "__destruct") {
        scope->destructor = fn;
    } else if (name == "__clone") {
        scope->clone = fn;
    } else if (name == "__tostring") {
        scope->__tostring = fn;
    } else if (name == "__get") {
        scope->__get = fn;
    } else if (name == "__set") {
        scope->__set = fn;
    } else if (name == "__call") {
        scope->__call = fn;
    } else if (name == "__debuginfo") {
        scope->__debugInfo = fn;
    }
}

// Makes a persistent copy of the caller's template, which may therefore be a local variable.
// Property, interface and table fields are reset to give the class its own storage, while handlers
// set in the template, such as create_object, are kept.
zend_class_entry *do_register_internal_class(zend_class_entry *orig, uint32_t ce_flags)
{
    auto *ce = static_cast<zend_class_entry *>(__zend_malloc(sizeof(zend_class_entry)));
    *ce = *orig;
    ce->type = ZEND_INTERNAL_CLASS;
    // The flags must be in place before the methods are registered, because
    // zend_register_functions reads them to mark interface methods abstract.
    ce->ce_flags = orig->ce_flags | ce_flags;
    ce->refcount = 1;
    ce->parent = nullptr;
    ce->default_properties_count = 0;
    ce->default_properties_table = nullptr;
    ce->num_interfaces = 0;
    ce->interfaces = nullptr;
    _zend_hash_init_ex(&ce->function_table, 8, nullptr, 1, 0);
    _zend_hash_init_ex(&ce->properties_info, 8, nullptr, 1, 0);
    _zend_hash_init_ex(&ce->constants_table, 8, nullptr, 1, 0);
    // The tables are initialised by now, and the magic method fields are filled on this copy, not
    // on the template.
    if (ce->info.internal.builtin_functions) {
        zend_register_functions(ce, ce->info.internal.builtin_functions, &ce->function_table,
                                MODULE_PERSISTENT);
    }
    zend_string *lc = lowercase_interned(ZSTR_VAL(ce->name), ZSTR_LEN(ce->name));
    zend_hash_update_ptr(EG(class_table), lc, ce);
    return ce;
}

// Must run before the class declares properties of its own, since the default table is replaced
// here. Parent slots keep their indexes, so the offsets in the copied property records stay valid
// and parent code finds its properties in subclass objects.
void do_inheritance(zend_class_entry *ce, zend_class_entry *parent)
{
    ce->parent = parent;
    if (parent->default_properties_count) {
        ce->default_properties_table = static_cast<zval *>(
            __zend_malloc(sizeof(zval) * static_cast<size_t>(parent->default_properties_count)));
        for (int i = 0; i < parent->default_properties_count; i++) {
            // The value is now held by both tables, so it gains a reference;
            // zend_destroy_class_table drops one for each table.
            ZVAL_COPY(&ce->default_properties_table[i], &parent->default_properties_table[i]);
        }
        ce->default_properties_count = parent->default_properties_count;
    }
    zend_string *key;
    zend_property_info *info;
    ZEND_HASH_FOREACH_STR_KEY_PTR(&parent->properties_info, key, info)
    {
        // Records are copied, not shared, because a redeclaration in the subclass rewrites its
        // record in place and must not alter the parent's.
        auto *copy = static_cast<zend_property_info *>(__zend_malloc(sizeof(zend_property_info)));
        *copy = *info;
        if (info->flags & ZEND_ACC_PRIVATE) {
            copy->flags |= ZEND_ACC_SHADOW;
        }
        zend_hash_update_ptr(&ce->properties_info, key, copy);
    }
    ZEND_HASH_FOREACH_END();
    zend_class_constant *c;
    ZEND_HASH_FOREACH_STR_KEY_PTR(&parent->constants_table, key, c)
    {
        // A constant the class already has wins over the inherited one. Inherited entries are
        // shared pointers whose ce still names the declaring class, which later decides who frees
        // them.
        if (!zend_hash_exists(&ce->constants_table, key)) {
            zend_hash_add_ptr(&ce->constants_table, key, c);
        }
    }
    ZEND_HASH_FOREACH_END();
    zend_function *fn;
    ZEND_HASH_FOREACH_STR_KEY_PTR(&parent->function_table, key, fn)
    {
        // Methods follow the same rule: an override stays, and a shared method keeps its original
        // scope.
        if (!zend_hash_exists(&ce->function_table, key)) {
            zend_hash_add_ptr(&ce->function_table, key, fn);
        }
    }
    ZEND_HASH_FOREACH_END();
    if (!ce->create_object) {
        ce->create_object = parent->create_object;
    }
    // The iterator functions belong to get_iterator, so both are taken together, and a class with
    // its own get_iterator keeps its own set.
    if (!ce->get_iterator) {
        ce->get_iterator = parent->get_iterator;
        ce->iterator_funcs = parent->iterator_funcs;
    }
    if (!ce->constructor) {
        ce->constructor = parent->constructor;
    }
    if (!ce->destructor) {
        ce->destructor = parent->destructor;
    }
    if (!ce->clone) {
        ce->clone = parent->clone;
    }
    if (!ce->__tostring) {
        ce->__tostring = parent->__tostring;
    }
    if (!ce->get_static_method) {
        ce->get_static_method = parent->get_static_method;
    }
    // The two callbacks form a pair and are inherited on the strength of serialize alone; a class
    // that sets serialize keeps whatever unserialize it has.
    if (!ce->serialize) {
        ce->serialize = parent->serialize;
        ce->unserialize = parent->unserialize;
    }
}

// Collects what the class owns (subclasses share their parent's methods and constants).
void collect_owned(zend_class_entry *ce, std::vector<void *> &owned)
{
    zend_function *fn;
    ZEND_HASH_FOREACH_PTR(&ce->function_table, fn)
    {
        // Inherited methods have the parent as scope and are skipped, so a method shared by
        // several classes is listed once.
        if (fn->common.scope == ce) {
            owned.push_back(fn);
        }
    }
    ZEND_HASH_FOREACH_END();
    zend_class_constant *c;
    ZEND_HASH_FOREACH_PTR(&ce->constants_table, c)
    {
        if (c->ce == ce) {
            owned.push_back(c);
        }
    }
    ZEND_HASH_FOREACH_END();
}

// Expects the default values to be released and the owned methods and constants to be collected
// already. The method and constant tables have no destructor, so destroying them leaves those
// entries alive for the caller to free.
void destroy_class(zend_class_entry *ce)
{
    zend_hash_destroy(&ce->function_table);
    zend_hash_destroy(&ce->constants_table);
    zend_property_info *info;
    ZEND_HASH_FOREACH_PTR(&ce->properties_info, info)
    {
        // Property records belong to one class, and their table has no destructor either, so they
        // are freed by hand before the table goes.
        free(info);
    }
    ZEND_HASH_FOREACH_END();
    zend_hash_destroy(&ce->properties_info);
    free(ce->default_properties_table);
    free(ce->interfaces);
    free(ce);
}

// Argument parsing -----------------------------------------------------------------

struct zpp_error {
    const char *expected = nullptr;
    const char *extra = nullptr;
};

const char *class_prefix(const char **space)
{
    return get_active_class_name(space);
}

// Builds "Foo::bar() expects parameter 2 to be string, array given". Flags decide the outcome:
// quiet reports nothing, throw raises a type error, and otherwise it is a warning.
void report_type_error(int flags, uint32_t arg_num, const char *expected, zval *arg)
{
    if (flags & ZEND_PARSE_PARAMS_QUIET) {
        return;
    }
    const char *space = "";
    const char *class_name = class_prefix(&space);
    zend_string *message =
        zend_strpprintf(0, "%s%s%s() expects parameter %u to be %s, %s given", class_name, space,
                        get_active_function_name(), arg_num, expected, zend_zval_type_name(arg));
    if (flags & ZEND_PARSE_PARAMS_THROW) {
        zend_throw_exception(zend_ce_type_error, ZSTR_VAL(message), 0);
    } else {
        zend_error(E_WARNING, "%s", ZSTR_VAL(message));
    }
    zend_string_release(message);
}

// The wording follows the bound that was missed. With 1 to 3 parameters, 0 given yields "at least
// 1 parameter" and 4 given yields "at most 3 parameters"; when both bounds are equal it says
// "exactly".
void report_count_error(int flags, uint32_t min, uint32_t max, uint32_t given)
{
    if (flags & ZEND_PARSE_PARAMS_QUIET) {
        return;
    }
    const char *space = "";
    const char *class_name = class_prefix(&space);
    uint32_t shown = given < min ? min : max;
    zend_string *message = zend_strpprintf(
        0, "%s%s%s() expects %s %u parameter%s, %u given", class_name, space, get_active_function_name(),
        min == max ? "exactly" : (given < min ? "at least" : "at most"), shown, shown == 1 ? "" : "s", given);
    if (flags & ZEND_PARSE_PARAMS_THROW) {
        zend_throw_exception(zend_ce_argument_count_error, ZSTR_VAL(message), 0);
    } else {
        zend_error(E_WARNING, "%s", ZSTR_VAL(message));
    }
    zend_string_release(message);
}

// Converts under weak typing and returns false where no integer makes sense, such as for arrays
// and objects. Fractions are cut toward zero, so both 1.9 and "1.9" give 1.
bool weak_long(zval *arg, zend_long *dest)
{
    switch (Z_TYPE_P(arg)) {
    case IS_NULL:
    case IS_FALSE:
        *dest = 0;
        return true;
    case IS_TRUE:
        *dest = 1;
        return true;
    case IS_LONG:
        *dest = Z_LVAL_P(arg);
        return true;
    case IS_DOUBLE:
        // Casting NaN, an infinity or an out-of-range double to an integer is undefined in C++, so
        // these are refused beforehand.
        if (!std::isfinite(Z_DVAL_P(arg)) || !ZEND_DOUBLE_FITS_LONG(Z_DVAL_P(arg))) {
            return false;
        }
        *dest = static_cast<zend_long>(Z_DVAL_P(arg));
        return true;
    case IS_STRING: {
        double d = 0;
        // An integer string is written straight to dest by the parser; a string holding a float
        // arrives in d and needs the same range check as a double. A type of 0 means the string is
        // not numeric.
        zend_uchar type = _is_numeric_string_ex(Z_STRVAL_P(arg), Z_STRLEN_P(arg), dest, &d, -1, nullptr);
        if (type == IS_DOUBLE) {
            if (!std::isfinite(d) || !ZEND_DOUBLE_FITS_LONG(d)) {
                return false;
            }
            *dest = static_cast<zend_long>(d);
        }
        return type != 0;
    }
    default:
        return false;
    }
}

// The counterpart of weak_long. Here the parser writes a float straight to dest, and an integer
// string such as "12" is widened to 12.0 afterwards.
bool weak_double(zval *arg, double *dest)
{
    switch (Z_TYPE_P(arg)) {
    case IS_NULL:
    case IS_FALSE:
        *dest = 0;
        return true;
    case IS_TRUE:
        *dest = 1;
        return true;
    case IS_LONG:
        *dest = static_cast<double>(Z_LVAL_P(arg));
        return true;
    case IS_DOUBLE:
        *dest = Z_DVAL_P(arg);
        return true;
    case IS_STRING: {
        zend_long l = 0;
        zend_uchar type = _is_numeric_string_ex(Z_STRVAL_P(arg), Z_STRLEN_P(arg), &l, dest, -1, nullptr);
        if (type == IS_LONG) {
            *dest = static_cast<double>(l);
        }
        return type != 0;
    }
    default:
        return false;
    }
}

// Turns a scalar or an object with a string form into a string, in place.
bool weak_string(zval *arg)
{
    switch (Z_TYPE_P(arg)) {
    case IS_STRING:
        return true;
    case IS_NULL:
    case IS_FALSE:
    case IS_TRUE:
    case IS_LONG:
    case IS_DOUBLE:
        convert_to_string(arg);
        return true;
    case IS_OBJECT: {
        zval tmp{};
        // The cast goes into a temporary, because the object must stay alive during its own
        // conversion. On success the object's reference is dropped and the new string takes its
        // place.
        if (Z_OBJ_HT_P(arg)->cast_object && Z_OBJ_HT_P(arg)->cast_object(arg, &tmp, IS_STRING) == SUCCESS) {
            zval_ptr_dtor(arg);
            ZVAL_COPY_VALUE(arg, &tmp);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

// With '!', a scalar's destination is followed by a "was null" flag; a null argument then
// reads as zero without conversion. True where that settled the argument.
template <typename T> bool took_null_scalar(va_list *va, bool check_null, bool is_null, T *dest)
{
    // The flag pointer must be consumed whenever '!' was given, even for a non-null argument, or
    // later reads from the argument list would be out of step.
    zend_bool *null_flag = check_null ? va_arg(*va, zend_bool *) : nullptr;
    if (null_flag) {
        *null_flag = is_null;
        if (is_null) {
            *dest = 0;
            return true;
        }
    }
    return false;
}

// A string argument, converted in place from any scalar; a path ('p', 'P') may hold no NUL byte.
bool string_arg(zval *arg, bool path, zpp_error *err)
{
    if (!weak_string(arg)) {
        err->expected = "string";
        return false;
    }
    return !(path && memchr(Z_STRVAL_P(arg), '\0', Z_STRLEN_P(arg)));
}

// Parses one argument for the specifier at *spec (advancing past its modifiers).
bool parse_arg(zval *real_arg, const char **spec, va_list *va, zpp_error *err)
{
    char c = **spec;
    bool check_null = false;
    bool separate = false;
    // Stops on the last modifier, so the caller's loop increment lands on the next specifier.
    while ((*spec)[1] == '/' || (*spec)[1] == '!') {
        (*spec)++;
        if (**spec == '/') {
            separate = true;
        } else {
            check_null = true;
        }
    }
    zval *arg = real_arg;
    // Conversion and separation work on the referenced value, so for a by-reference argument the
    // converted value is visible through the reference.
    ZVAL_DEREF(arg);
    bool is_null = Z_TYPE_P(arg) == IS_NULL;
    switch (c) {
    case 'l':
    case 'L': {
        auto *dest = va_arg(*va, zend_long *);
        if (took_null_scalar(va, check_null, is_null, dest)) {
            return true;
        }
        err->expected = "integer";
        return weak_long(arg, dest);
    }
    case 'd': {
        auto *dest = va_arg(*va, double *);
        if (took_null_scalar(va, check_null, is_null, dest)) {
            return true;
        }
        err->expected = "float";
        return weak_double(arg, dest);
    }
    case 'b': {
        auto *dest = va_arg(*va, zend_bool *);
        if (took_null_scalar(va, check_null, is_null, dest)) {
            return true;
        }
        err->expected = "boolean";
        // Relies on the order of the type codes: null, booleans, numbers and strings come at or
        // below IS_STRING, while arrays, objects and resources lie above and are refused.
        if (Z_TYPE_P(arg) > IS_STRING) {
            return false;
        }
        *dest = static_cast<zend_bool>(zend_is_true(arg));
        return true;
    }
    case 's':
    case 'p': {
        auto *dest = va_arg(*va, char **);
        auto *len = va_arg(*va, size_t *);
        err->expected = c == 'p' ? "a valid path" : "string";
        // Pointer-like results need no extra flag, since a null pointer already says that null was
        // passed. This holds for the other non-scalar specifiers too.
        if (check_null && is_null) {
            *dest = nullptr;
            *len = 0;
            return true;
        }
        if (!string_arg(arg, c == 'p', err)) {
            return false;
        }
        *dest = Z_STRVAL_P(arg);
        *len = Z_STRLEN_P(arg);
        return true;
    }
    case 'S':
    case 'P': {
        auto *dest = va_arg(*va, zend_string **);
        err->expected = c == 'P' ? "a valid path" : "string";
        if (check_null && is_null) {
            *dest = nullptr;
            return true;
        }
        if (!string_arg(arg, c == 'P', err)) {
            return false;
        }
        *dest = Z_STR_P(arg);
        return true;
    }
    case 'a':
    case 'A': {
        auto *dest = va_arg(*va, zval **);
        err->expected = "array";
        if (check_null && is_null) {
            *dest = nullptr;
            return true;
        }
        if (Z_TYPE_P(arg) != IS_ARRAY && !(c == 'A' && Z_TYPE_P(arg) == IS_OBJECT)) {
            return false;
        }
        // With '/', a shared array is duplicated first, so that writing to it does not change the
        // other holders' copy.
        if (separate && Z_TYPE_P(arg) == IS_ARRAY) {
            SEPARATE_ARRAY(arg);
        }
        *dest = arg;
        return true;
    }
    case 'h':
    case 'H': {
        auto *dest = va_arg(*va, HashTable **);
        err->expected = "array";
        if (check_null && is_null) {
            *dest = nullptr;
            return true;
        }
        if (Z_TYPE_P(arg) == IS_ARRAY) {
            if (separate) {
                SEPARATE_ARRAY(arg);
            }
            *dest = Z_ARRVAL_P(arg);
            return true;
        }
        // 'H' also takes an object and hands out the table its get_properties handler returns.
        if (c == 'H' && Z_TYPE_P(arg) == IS_OBJECT) {
            *dest = Z_OBJ_HT_P(arg)->get_properties(arg);
            return true;
        }
        return false;
    }
    case 'o': {
        auto *dest = va_arg(*va, zval **);
        err->expected = "object";
        if (check_null && is_null) {
            *dest = nullptr;
            return true;
        }
        if (Z_TYPE_P(arg) != IS_OBJECT) {
            return false;
        }
        *dest = arg;
        return true;
    }
    case 'O': {
        auto *dest = va_arg(*va, zval **);
        auto *ce = va_arg(*va, zend_class_entry *);
        err->expected = ce ? ZSTR_VAL(ce->name) : "object";
        if (check_null && is_null) {
            *dest = nullptr;
            return true;
        }
        // A null class means that an object of whatever class will do; otherwise subclasses and
        // implementers pass as well.
        if (Z_TYPE_P(arg) != IS_OBJECT || (ce && !instanceof_function(Z_OBJCE_P(arg), ce))) {
            return false;
        }
        *dest = arg;
        return true;
    }
    case 'C': {
        auto *dest = va_arg(*va, zend_class_entry **);
        // The destination is also an input: it must hold a required base class, or null for no
        // restriction, before the call.
        zend_class_entry *base = *dest;
        err->expected = "a valid class";
        if (check_null && is_null) {
            *dest = nullptr;
            return true;
        }
        if (Z_TYPE_P(arg) != IS_STRING) {
            return false;
        }
        zend_class_entry *found = zend_lookup_class(Z_STR_P(arg));
        if (!found || (base && !instanceof_function(found, base))) {
            return false;
        }
        *dest = found;
        return true;
    }
    case 'r': {
        auto *dest = va_arg(*va, zval **);
        err->expected = "resource";
        if (check_null && is_null) {
            *dest = nullptr;
            return true;
        }
        if (Z_TYPE_P(arg) != IS_RESOURCE) {
            return false;
        }
        *dest = arg;
        return true;
    }
    case 'z':
    case 'Z': {
        auto *dest = va_arg(*va, zval **);
        if (separate) {
            SEPARATE_ZVAL_NOREF(arg);
        }
        *dest = check_null && is_null ? nullptr : (separate ? arg : real_arg);
        return true;
    }
    default:
        err->expected = "a known type";
        return false;
    }
}

// Works in two passes: the first derives the allowed argument count from the specifiers, the
// second fills the destinations. Parsing stops at the first bad argument, when earlier
// destinations may already have been written.
int parse_va(int flags, uint32_t num_args, zval *args, const char *type_spec, va_list *va)
{
    uint32_t min = 0;
    uint32_t max = 0;
    bool optional = false;
    bool varargs = false;
    for (const char *p = type_spec; *p; p++) {
        switch (*p) {
        case '|':
            optional = true;
            // What was counted so far is required. For "s|lb" this sets min to 1, and max ends at
            // 3.
            min = max;
            break;
        case '/':
        case '!':
            break;
        case '*':
        case '+':
            varargs = true;
            // '+' demands at least one argument and so counts toward the bounds, whereas '*' may
            // match none.
            if (*p == '+') {
                max++;
            }
            break;
        default:
            max++;
        }
    }
    if (!optional) {
        min = max;
    }
    if (num_args < min || (num_args > max && !varargs)) {
        report_count_error(flags, min, max, num_args);
        return FAILURE;
    }
    uint32_t i = 0;
    for (const char *p = type_spec; *p; p++) {
        if (*p == '|' || *p == '/' || *p == '!') {
            continue;
        }
        if (*p == '*' || *p == '+') {
            auto *varargs_out = va_arg(*va, zval **);
            auto *count_out = va_arg(*va, int *);
            uint32_t after = 0;
            // Counts the specifiers behind the variadic one, since their arguments must be left
            // over. For "*z" with 4 arguments, after is 1 and the variadic part takes 3.
            for (const char *q = p + 1; *q; q++) {
                after += (*q != '|' && *q != '/' && *q != '!');
            }
            uint32_t count = num_args > i + after ? num_args - i - after : 0;
            *varargs_out = count ? args + i : nullptr;
            *count_out = static_cast<int>(count);
            i += count;
            continue;
        }
        // The remaining specifiers are optional and were not supplied. Their destinations stay
        // untouched, so callers must preset defaults.
        if (i >= num_args) {
            break;
        }
        zpp_error err;
        if (!parse_arg(&args[i], &p, va, &err)) {
            report_type_error(flags, i + 1, err.expected, &args[i]);
            return FAILURE;
        }
        i++;
    }
    return SUCCESS;
}

zval *frame_args()
{
    zend_execute_data *ex = EG(current_execute_data);
    return ex ? ex->args : nullptr;
}

// Turns a callback name into a table key: one leading backslash is removed and the rest lowered,
// so "\Foo" becomes "foo". The caller releases the new string.
zend_string *function_key(zval *name)
{
    const char *s = Z_STRVAL_P(name);
    size_t len = Z_STRLEN_P(name);
    if (len && s[0] == '\\') {
        s++;
        len--;
    }
    zend_string *lc = zend_string_alloc(len, 0);
    zend_str_tolower_copy(ZSTR_VAL(lc), s, len);
    return lc;
}

} // namespace

extern "C" {

// Destructor of the global function table. Names are interned and argument descriptions come from
// the extension's static tables, so just the structure is freed.
void zend_free_internal_function(zval *zv)
{
    free(Z_PTR_P(zv));
}

// Works in separate passes because classes share methods and constants. Owned entries are
// collected while they are all readable and freed at the end; freeing them class by class would
// leave a subclass inspecting its parent's freed method.
void zend_destroy_class_table(void)
{
    zend_class_entry *ce;
    ZEND_HASH_FOREACH_PTR(EG(class_table), ce)
    {
        for (int i = 0; i < ce->default_properties_count; i++) {
            zval_ptr_dtor(&ce->default_properties_table[i]);
        }
    }
    ZEND_HASH_FOREACH_END();
    std::vector<void *> owned;
    ZEND_HASH_FOREACH_PTR(EG(class_table), ce)
    {
        collect_owned(ce, owned);
    }
    ZEND_HASH_FOREACH_END();
    ZEND_HASH_FOREACH_PTR(EG(class_table), ce)
    {
        destroy_class(ce);
    }
    ZEND_HASH_FOREACH_END();
    for (void *p : owned) {
        free(p);
    }
}

const char *zend_get_type_by_const(int type)
{
    switch (type) {
    case IS_FALSE:
    case IS_TRUE:
    case _IS_BOOL:
        return "boolean";
    case IS_LONG:
        return "integer";
    case IS_DOUBLE:
        return "float";
    case IS_STRING:
        return "string";
    case IS_OBJECT:
        return "object";
    case IS_RESOURCE:
        return "resource";
    case IS_NULL:
        return "null";
    case IS_CALLABLE:
        return "callable";
    case IS_ARRAY:
        return "array";
    default:
        return "unknown";
    }
}

// Looks through a reference, so messages name the type of the value inside it.
ZEND_API const char *zend_zval_type_name(const zval *arg)
{
    if (Z_ISREF_P(arg)) {
        arg = Z_REFVAL_P(arg);
    }
    return zend_get_type_by_const(Z_TYPE_P(arg));
}

// Returns an empty string, not null, when no named function is running, so the result can go
// straight into a format.
const char *get_active_function_name(void)
{
    zend_execute_data *ex = EG(current_execute_data);
    if (!ex || !ex->func || !ex->func->common.function_name) {
        return "";
    }
    return ZSTR_VAL(ex->func->common.function_name);
}

// Sets the separator together with the name, so printing class, space and function with "%s%s%s"
// gives "Foo::bar" in a method and plain "bar" in a function.
const char *get_active_class_name(const char **space)
{
    zend_execute_data *ex = EG(current_execute_data);
    if (ex && ex->func && ex->func->common.scope) {
        if (space) {
            *space = "::";
        }
        return ZSTR_VAL(ex->func->common.scope->name);
    }
    if (space) {
        *space = "";
    }
    return "";
}

// Finds the class whose visibility rules apply. Internal functions without a class are skipped, so
// a callback helper called from a method acts with that method's class. A user function ends the
// search even when it has no class, and null is returned.
ZEND_API zend_class_entry *zend_get_executed_scope(void)
{
    for (zend_execute_data *ex = EG(current_execute_data); ex; ex = ex->prev_execute_data) {
        if (ex->func && (ex->func->type == ZEND_USER_FUNCTION || ex->func->common.scope)) {
            return ex->func->common.scope;
        }
    }
    return nullptr;
}

// Reads the arguments of the current frame, so num_args must not exceed the number that frame
// holds.
ZEND_API int zend_parse_parameters(uint32_t num_args, const char *type_spec, ...)
{
    va_list va;
    va_start(va, type_spec);
    int result = parse_va(0, num_args, frame_args(), type_spec, &va);
    va_end(va);
    return result;
}

ZEND_API int zend_parse_parameters_ex(int flags, uint32_t num_args, const char *type_spec, ...)
{
    va_list va;
    va_start(va, type_spec);
    int result = parse_va(flags, num_args, frame_args(), type_spec, &va);
    va_end(va);
    return result;
}

// Lets one specifier string serve both call styles. As a method, the leading 'O' is satisfied by
// this_ptr and the rest is matched against the arguments; as a plain function, the object is the
// first argument and the whole string is matched.
static int parse_method_va(int flags, uint32_t num_args, zval *this_ptr, const char *type_spec, va_list *va)
{
    if (!this_ptr || Z_TYPE_P(this_ptr) != IS_OBJECT || type_spec[0] != 'O') {
        return parse_va(flags, num_args, frame_args(), type_spec, va);
    }
    auto *object = va_arg(*va, zval **);
    auto *ce = va_arg(*va, zend_class_entry *);
    *object = this_ptr;
    // A mismatch here is a fatal error rather than a failed parse, since the user did not pass
    // this object as an argument.
    if (ce && !instanceof_function(Z_OBJCE_P(this_ptr), ce)) {
        zend_error_noreturn(E_CORE_ERROR, "%s::%s() must be derived from %s::%s",
                            ZSTR_VAL(Z_OBJCE_P(this_ptr)->name), get_active_function_name(),
                            ZSTR_VAL(ce->name), get_active_function_name());
    }
    return parse_va(flags, num_args, frame_args(), type_spec + 1, va);
}

ZEND_API int zend_parse_method_parameters(uint32_t num_args, zval *this_ptr, const char *type_spec, ...)
{
    va_list va;
    va_start(va, type_spec);
    int result = parse_method_va(0, num_args, this_ptr, type_spec, &va);
    va_end(va);
    return result;
}

// Registers entries until one has a null name. A duplicate is reported and dropped, but the loop
// goes on, so FAILURE can mean that some functions were registered.
ZEND_API int zend_register_functions(zend_class_entry *scope, const zend_function_entry *functions,
                                     HashTable *function_table, int)
{
    HashTable *target =
        function_table ? function_table : (scope ? &scope->function_table : EG(function_table));
    int result = SUCCESS;
    for (const zend_function_entry *entry = functions; entry && entry->fname; entry++) {
        auto *fn = static_cast<zend_function *>(__zend_calloc(1, sizeof(zend_function)));
        zend_internal_function *internal = &fn->internal_function;
        internal->type = ZEND_INTERNAL_FUNCTION;
        internal->handler = entry->handler;
        internal->function_name = zend_string_init_interned(entry->fname, strlen(entry->fname), 1);
        internal->scope = scope;
        internal->fn_flags = entry->flags;
        // An entry that states no visibility counts as public.
        if (!(internal->fn_flags & ZEND_ACC_PPP_MASK)) {
            internal->fn_flags |= ZEND_ACC_PUBLIC;
        }
        if (scope && (scope->ce_flags & ZEND_ACC_INTERFACE)) {
            internal->fn_flags |= ZEND_ACC_ABSTRACT;
        }
        if (entry->arg_info) {
            // The first element of the table is a header read through another type; the real
            // argument descriptions begin one element later.
            auto *info = reinterpret_cast<const zend_internal_function_info *>(entry->arg_info);
            internal->arg_info = const_cast<zend_internal_arg_info *>(entry->arg_info + 1);
            internal->num_args = entry->num_args;
            // A header value of -1 means that all declared arguments are required.
            internal->required_num_args = info->required_num_args == static_cast<zend_uintptr_t>(-1)
                                              ? entry->num_args
                                              : static_cast<uint32_t>(info->required_num_args);
            if (info->return_reference) {
                internal->fn_flags |= ZEND_ACC_RETURN_REFERENCE;
            }
            // The variadic argument is taken out of num_args, but its description stays at index
            // num_args, where zend_call_internal looks it up for surplus arguments.
            if (internal->num_args && internal->arg_info[internal->num_args - 1].is_variadic) {
                internal->fn_flags |= ZEND_ACC_VARIADIC;
                internal->num_args--;
            }
        }
        zend_string *lc = lowercase_interned(entry->fname, strlen(entry->fname));
        if (!zend_hash_add_ptr(target, lc, fn)) {
            zend_error(E_CORE_WARNING, "Function registration failed - duplicate name - %s%s%s",
                       scope ? ZSTR_VAL(scope->name) : "", scope ? "::" : "", entry->fname);
            free(fn);
            result = FAILURE;
            continue;
        }
        // Reached after the table accepted the function; caching a rejected one would leave the
        // class pointing at freed memory.
        if (scope) {
            set_magic_method(scope, fn, lc);
        }
    }
    return result;
}

ZEND_API zend_class_entry *zend_register_internal_class(zend_class_entry *class_entry)
{
    return do_register_internal_class(class_entry, 0);
}

ZEND_API zend_class_entry *zend_register_internal_class_ex(zend_class_entry *class_entry,
                                                           zend_class_entry *parent_ce)
{
    zend_class_entry *ce = do_register_internal_class(class_entry, 0);
    if (parent_ce) {
        do_inheritance(ce, parent_ce);
    }
    return ce;
}

ZEND_API zend_class_entry *zend_register_internal_interface(zend_class_entry *orig_class_entry)
{
    return do_register_internal_class(orig_class_entry, ZEND_ACC_INTERFACE);
}

// Does nothing if the class already has the interface, so it is listed once and the interface's
// hook is not run again.
void zend_do_implement_interface(zend_class_entry *ce, zend_class_entry *iface)
{
    if (instanceof_function_ex(ce, iface, 1)) {
        return;
    }
    ce->interfaces = static_cast<zend_class_entry **>(
        __zend_realloc(ce->interfaces, sizeof(zend_class_entry *) * (ce->num_interfaces + 1)));
    ce->interfaces[ce->num_interfaces++] = iface;
    zend_string *key;
    zend_class_constant *c;
    ZEND_HASH_FOREACH_STR_KEY_PTR(&iface->constants_table, key, c)
    {
        // The class's own constants take precedence; the others are shared pointers that remain
        // owned by the interface.
        if (!zend_hash_exists(&ce->constants_table, key)) {
            zend_hash_add_ptr(&ce->constants_table, key, c);
        }
    }
    ZEND_HASH_FOREACH_END();
    if (iface->interface_gets_implemented) {
        iface->interface_gets_implemented(iface, ce);
    }
}

ZEND_API void zend_class_implements(zend_class_entry *class_entry, int num_interfaces, ...)
{
    va_list interfaces;
    va_start(interfaces, num_interfaces);
    for (int i = 0; i < num_interfaces; i++) {
        zend_do_implement_interface(class_entry, va_arg(interfaces, zend_class_entry *));
    }
    va_end(interfaces);
}

// Ignores case and one leading backslash. It consults the class table alone, so an unknown name
// gives null without an attempt to load the class.
ZEND_API zend_class_entry *zend_lookup_class_str(const char *name, size_t len)
{
    if (len && name[0] == '\\') {
        name++;
        len--;
    }
    std::string lc(name, len);
    zend_str_tolower(lc.data(), len);
    return static_cast<zend_class_entry *>(zend_hash_str_find_ptr(EG(class_table), lc.data(), len));
}

zend_class_entry *zend_lookup_class(zend_string *name)
{
    return zend_lookup_class_str(ZSTR_VAL(name), ZSTR_LEN(name));
}

// Unlike the class lookup, a leading backslash is not removed here, so the name has to come
// without one.
ZEND_API zend_function *zend_hash_find_function(const char *name, size_t len)
{
    std::string lc(name, len);
    zend_str_tolower(lc.data(), len);
    return static_cast<zend_function *>(zend_hash_str_find_ptr(EG(function_table), lc.data(), len));
}

// Adds or redeclares a property and stores its default value without adding a reference, so the
// caller hands its own over. If a parent has a in slot 0 and a private b in slot 1, redeclaring a
// reuses slot 0, while redeclaring b opens slot 2.
int zend_declare_property_ex(zend_class_entry *ce, zend_string *name, zval *property, int access_type,
                             zend_string *doc_comment)
{
    if (!(access_type & ZEND_ACC_PPP_MASK)) {
        access_type |= ZEND_ACC_PUBLIC;
    }
    // Class defaults outlive requests and are copied into many objects, so a string default is
    // interned first.
    if (Z_TYPE_P(property) == IS_STRING && !ZSTR_IS_INTERNED(Z_STR_P(property))) {
        ZVAL_INTERNED_STR(property, zend_new_interned_string(Z_STR_P(property)));
    }
    // Interning takes over a reference, so one is added to leave the caller's own intact.
    name = zend_new_interned_string(zend_string_copy(name));
    auto *existing = static_cast<zend_property_info *>(zend_hash_find_ptr(&ce->properties_info, name));
    auto *info = existing;
    // The slot is reused just when both declarations are non-static and the old one is not a
    // parent's private property. The flag tested is the one do_inheritance sets on such records.
    if (existing && !(existing->flags & 0x20000) && !(existing->flags & ZEND_ACC_STATIC) &&
        !(access_type & ZEND_ACC_STATIC)) {
        // The inherited default is about to be overwritten, so its reference is dropped first.
        zval_ptr_dtor(&ce->default_properties_table[existing->offset]);
    } else {
        info = static_cast<zend_property_info *>(__zend_malloc(sizeof(zend_property_info)));
        if (access_type & ZEND_ACC_STATIC) {
            info->offset = 0;
            zval_ptr_dtor(property);
        } else {
            info->offset = static_cast<uint32_t>(ce->default_properties_count++);
            ce->default_properties_table = static_cast<zval *>(
                __zend_realloc(ce->default_properties_table,
                               sizeof(zval) * static_cast<size_t>(ce->default_properties_count)));
        }
        // The table has no destructor, so a replaced record would not be freed by the update
        // below.
        if (existing) {
            free(existing);
        }
        zend_hash_update_ptr(&ce->properties_info, name, info);
    }
    if (!(access_type & ZEND_ACC_STATIC)) {
        ZVAL_COPY_VALUE(&ce->default_properties_table[info->offset], property);
    }
    if (access_type & ZEND_ACC_PUBLIC) {
        // The table key stays the plain name whatever the visibility; the mangled form is kept in
        // the record alone.
        info->name = name;
    } else if (access_type & ZEND_ACC_PROTECTED) {
        info->name = mangle("*", 1, ZSTR_VAL(name), ZSTR_LEN(name));
    } else {
        info->name = mangle(ZSTR_VAL(ce->name), ZSTR_LEN(ce->name), ZSTR_VAL(name), ZSTR_LEN(name));
    }
    info->flags = static_cast<uint32_t>(access_type);
    info->doc_comment = doc_comment;
    info->ce = ce;
    return SUCCESS;
}

int zend_declare_property(zend_class_entry *ce, const char *name, size_t name_length, zval *property,
                          int access_type)
{
    zend_string *key = zend_string_init_interned(name, name_length, 1);
    return zend_declare_property_ex(ce, key, property, access_type, nullptr);
}

ZEND_API int zend_declare_property_null(zend_class_entry *ce, const char *name, size_t name_length,
                                        int access_type)
{
    zval property{};
    ZVAL_NULL(&property);
    return zend_declare_property(ce, name, name_length, &property, access_type);
}

ZEND_API int zend_declare_property_long(zend_class_entry *ce, const char *name, size_t name_length,
                                        zend_long value, int access_type)
{
    zval property{};
    ZVAL_LONG(&property, value);
    return zend_declare_property(ce, name, name_length, &property, access_type);
}

int zend_declare_property_stringl(zend_class_entry *ce, const char *name, size_t name_length,
                                  const char *value, size_t value_len, int access_type)
{
    zval property{};
    ZVAL_INTERNED_STR(&property, zend_string_init_interned(value, value_len, 1));
    return zend_declare_property(ce, name, name_length, &property, access_type);
}

ZEND_API int zend_declare_property_string(zend_class_entry *ce, const char *name, size_t name_length,
                                          const char *value, int access_type)
{
    return zend_declare_property_stringl(ce, name, name_length, value, strlen(value), access_type);
}

// Takes over the value as it stands; zend_declare_class_constant interns strings before calling.
// Redefining a constant replaces the earlier one.
int zend_declare_class_constant_ex(zend_class_entry *ce, zend_string *name, zval *value, int,
                                   zend_string *doc_comment)
{
    auto *c = static_cast<zend_class_constant *>(__zend_malloc(sizeof(zend_class_constant)));
    ZVAL_COPY_VALUE(&c->value, value);
    c->doc_comment = doc_comment;
    c->ce = ce;
    name = zend_new_interned_string(zend_string_copy(name));
    auto *old = static_cast<zend_class_constant *>(zend_hash_find_ptr(&ce->constants_table, name));
    // An entry from a parent or an interface still belongs to that class, so it is replaced in
    // this table but not freed.
    if (old && old->ce == ce) {
        free(old);
    }
    zend_hash_update_ptr(&ce->constants_table, name, c);
    return SUCCESS;
}

int zend_declare_class_constant(zend_class_entry *ce, const char *name, size_t name_length, zval *value)
{
    if (Z_TYPE_P(value) == IS_STRING && !ZSTR_IS_INTERNED(Z_STR_P(value))) {
        ZVAL_INTERNED_STR(value, zend_new_interned_string(Z_STR_P(value)));
    }
    return zend_declare_class_constant_ex(ce, zend_string_init_interned(name, name_length, 1), value,
                                          ZEND_ACC_PUBLIC, nullptr);
}

ZEND_API int zend_declare_class_constant_long(zend_class_entry *ce, const char *name, size_t name_length,
                                              zend_long value)
{
    zval v{};
    ZVAL_LONG(&v, value);
    return zend_declare_class_constant(ce, name, name_length, &v);
}

int zend_declare_class_constant_stringl(zend_class_entry *ce, const char *name, size_t name_length,
                                        const char *value, size_t value_length)
{
    zval v{};
    ZVAL_INTERNED_STR(&v, zend_string_init_interned(value, value_length, 1));
    return zend_declare_class_constant(ce, name, name_length, &v);
}

ZEND_API int zend_declare_class_constant_string(zend_class_entry *ce, const char *name, size_t name_length,
                                                const char *value)
{
    return zend_declare_class_constant_stringl(ce, name, name_length, value, strlen(value));
}

// Constant names are matched with their case. The result points into the class's own record, so it
// must not be released; null means there is no such constant.
ZEND_API zval *zend_get_class_constant(zend_class_entry *ce, const char *name, size_t name_length)
{
    auto *c =
        static_cast<zend_class_constant *>(zend_hash_str_find_ptr(&ce->constants_table, name, name_length));
    return c ? &c->value : nullptr;
}

// The object's handler takes fake_scope as the calling class, which lets native code write private
// and protected properties. The old scope is put back afterwards because such calls can nest.
void zend_update_property_ex(zend_class_entry *scope, zval *object, zend_string *name, zval *value)
{
    zend_class_entry *old_scope = EG(fake_scope);
    EG(fake_scope) = scope;
    zval key{};
    ZVAL_STR(&key, name);
    Z_OBJ_HT_P(object)->write_property(object, &key, value, nullptr);
    EG(fake_scope) = old_scope;
}

ZEND_API void zend_update_property(zend_class_entry *scope, zval *object, const char *name,
                                   size_t name_length, zval *value)
{
    zend_string *key = zend_string_init(name, name_length, 0);
    zend_update_property_ex(scope, object, key, value);
    zend_string_release(key);
}

ZEND_API void zend_update_property_long(zend_class_entry *scope, zval *object, const char *name,
                                        size_t name_length, zend_long value)
{
    zval tmp{};
    ZVAL_LONG(&tmp, value);
    zend_update_property(scope, object, name, name_length, &tmp);
}

// No reference is added or dropped here, so the caller still owns its string afterwards.
void zend_update_property_str(zend_class_entry *scope, zval *object, const char *name, size_t name_length,
                              zend_string *value)
{
    zval tmp{};
    ZVAL_STR(&tmp, value);
    zend_update_property(scope, object, name, name_length, &tmp);
}

ZEND_API void zend_update_property_string(zend_class_entry *scope, zval *object, const char *name,
                                          size_t name_length, const char *value)
{
    zval tmp{};
    ZVAL_STRING(&tmp, value);
    zend_update_property(scope, object, name, name_length, &tmp);
    // The write does not use up the temporary's reference, so it is released here.
    zval_ptr_dtor(&tmp);
}

ZEND_API void zend_unset_property(zend_class_entry *scope, zval *object, const char *name, size_t name_length)
{
    zend_class_entry *old_scope = EG(fake_scope);
    EG(fake_scope) = scope;
    zval key{};
    ZVAL_STRINGL(&key, name, name_length);
    Z_OBJ_HT_P(object)->unset_property(object, &key, nullptr);
    zval_ptr_dtor(&key);
    EG(fake_scope) = old_scope;
}

// The result may point to the property itself or to rv, which the handler can use for a computed
// value, so rv must outlive the use of the result. The silent flag selects the mode that does not
// complain about a missing property.
zval *zend_read_property_ex(zend_class_entry *scope, zval *object, zend_string *name, zend_bool silent,
                            zval *rv)
{
    zend_class_entry *old_scope = EG(fake_scope);
    EG(fake_scope) = scope;
    zval key{};
    ZVAL_STR(&key, name);
    zval *value = Z_OBJ_HT_P(object)->read_property(object, &key, silent ? BP_VAR_IS : BP_VAR_R, nullptr, rv);
    EG(fake_scope) = old_scope;
    return value;
}

ZEND_API zval *zend_read_property(zend_class_entry *scope, zval *object, const char *name, size_t name_length,
                                  zend_bool silent, zval *rv)
{
    zend_string *key = zend_string_init(name, name_length, 0);
    zval *value = zend_read_property_ex(scope, object, key, silent, rv);
    zend_string_release(key);
    return value;
}

// Creates the object through the class's create_object hook if there is one, which then has to set
// up the default properties itself. Interfaces, traits and abstract classes raise an error and
// leave null in arg.
ZEND_API int _object_and_properties_init(zval *arg, zend_class_entry *ce, HashTable *properties)
{
    if (ce->ce_flags & (ZEND_ACC_INTERFACE | ZEND_ACC_TRAIT | ZEND_ACC_EXPLICIT_ABSTRACT_CLASS |
                        ZEND_ACC_IMPLICIT_ABSTRACT_CLASS)) {
        const char *what = (ce->ce_flags & ZEND_ACC_INTERFACE)
                               ? "interface"
                               : ((ce->ce_flags & ZEND_ACC_TRAIT) ? "trait" : "abstract class");
        zend_throw_error(nullptr, "Cannot instantiate %s %s", what, ZSTR_VAL(ce->name));
        ZVAL_NULL(arg);
        return FAILURE;
    }
    if (ce->create_object) {
        ZVAL_OBJ(arg, ce->create_object(ce));
    } else {
        zend_object *object = zend_objects_new(ce);
        object_properties_init(object, ce);
        ZVAL_OBJ(arg, object);
    }
    if (properties) {
        zend_string *key;
        zval *value;
        ZEND_HASH_FOREACH_STR_KEY_VAL(properties, key, value)
        {
            // Entries with integer keys are skipped. The rest are written with the object's own
            // class as scope, so its non-public properties can be set.
            if (key) {
                zend_update_property_ex(ce, arg, key, value);
            }
        }
        ZEND_HASH_FOREACH_END();
    }
    return SUCCESS;
}

ZEND_API int _object_init_ex(zval *arg, zend_class_entry *ce)
{
    return _object_and_properties_init(arg, ce, nullptr);
}

ZEND_API int _object_init(zval *arg)
{
    return _object_init_ex(arg, zend_standard_class_def);
}

ZEND_API int _array_init(zval *arg, uint32_t size)
{
    ZVAL_ARR(arg, _zend_new_array(size));
    return SUCCESS;
}

// A key that looks like an integer, such as "12", is stored under the integer 12, as in script
// code. The array takes over the value's reference, so the wrappers below do not release their
// temporaries. The array is changed in place and should not be shared.
ZEND_API int add_assoc_zval_ex(zval *arg, const char *key, size_t key_len, zval *value)
{
    zend_symtable_str_update(Z_ARRVAL_P(arg), key, key_len, value);
    return SUCCESS;
}

ZEND_API int add_assoc_long_ex(zval *arg, const char *key, size_t key_len, zend_long n)
{
    zval tmp{};
    ZVAL_LONG(&tmp, n);
    return add_assoc_zval_ex(arg, key, key_len, &tmp);
}

ZEND_API int add_assoc_bool_ex(zval *arg, const char *key, size_t key_len, int b)
{
    zval tmp{};
    ZVAL_BOOL(&tmp, b);
    return add_assoc_zval_ex(arg, key, key_len, &tmp);
}

ZEND_API int add_assoc_double_ex(zval *arg, const char *key, size_t key_len, double d)
{
    zval tmp{};
    ZVAL_DOUBLE(&tmp, d);
    return add_assoc_zval_ex(arg, key, key_len, &tmp);
}

ZEND_API int add_assoc_string_ex(zval *arg, const char *key, size_t key_len, const char *str)
{
    zval tmp{};
    ZVAL_STRING(&tmp, str);
    return add_assoc_zval_ex(arg, key, key_len, &tmp);
}

ZEND_API int add_assoc_stringl_ex(zval *arg, const char *key, size_t key_len, const char *str, size_t length)
{
    zval tmp{};
    ZVAL_STRINGL(&tmp, str, length);
    return add_assoc_zval_ex(arg, key, key_len, &tmp);
}

ZEND_API int add_index_zval(zval *arg, zend_ulong index, zval *value)
{
    return zend_hash_index_update(Z_ARRVAL_P(arg), index, value) ? SUCCESS : FAILURE;
}

ZEND_API int add_index_long(zval *arg, zend_ulong idx, zend_long n)
{
    zval tmp{};
    ZVAL_LONG(&tmp, n);
    return add_index_zval(arg, idx, &tmp);
}

// Appends after the highest integer key used so far, and fails once that key has reached the
// largest integer.
ZEND_API int add_next_index_zval(zval *arg, zval *value)
{
    return zend_hash_next_index_insert(Z_ARRVAL_P(arg), value) ? SUCCESS : FAILURE;
}

ZEND_API int add_next_index_long(zval *arg, zend_long n)
{
    zval tmp{};
    ZVAL_LONG(&tmp, n);
    return add_next_index_zval(arg, &tmp);
}

ZEND_API int add_next_index_double(zval *arg, double d)
{
    zval tmp{};
    ZVAL_DOUBLE(&tmp, d);
    return add_next_index_zval(arg, &tmp);
}

// The string's reference passes to the array, so a caller that goes on using the string must add
// one first.
ZEND_API int add_next_index_str(zval *arg, zend_string *str)
{
    zval tmp{};
    ZVAL_STR(&tmp, str);
    return add_next_index_zval(arg, &tmp);
}

ZEND_API int add_next_index_string(zval *arg, const char *str)
{
    zval tmp{};
    ZVAL_STRING(&tmp, str);
    return add_next_index_zval(arg, &tmp);
}

ZEND_API int add_next_index_stringl(zval *arg, const char *str, size_t length)
{
    zval tmp{};
    ZVAL_STRINGL(&tmp, str, length);
    return add_next_index_zval(arg, &tmp);
}

// Calls a native function with a frame of its own. The arguments are copied into the frame, so
// conversions made while parsing do not reach the caller's values unless those are references. The
// caller owns whatever ends up in retval.
ZEND_API void zend_call_internal(zend_function *fn, zend_object *object, zend_class_entry *called_scope,
                                 zval *retval, uint32_t param_count, zval *params)
{
    ZVAL_NULL(retval);
    // Interface methods are registered without a handler, so calling one raises an error and
    // leaves retval undefined.
    if (!fn->internal_function.handler) {
        zend_throw_error(nullptr, "Cannot call abstract method %s::%s()",
                         fn->common.scope ? ZSTR_VAL(fn->common.scope->name) : "",
                         ZSTR_VAL(fn->common.function_name));
        ZVAL_UNDEF(retval);
        return;
    }
    zend_execute_data frame{};
    frame.func = fn;
    if (object) {
        ZVAL_OBJ(&frame.This, object);
        // Holds the object for the whole call, since the function might drop the last outside
        // reference to it.
        GC_ADDREF(object);
    } else {
        ZVAL_UNDEF(&frame.This);
    }
    frame.This.u2.num_args = param_count;
    frame.called_scope = called_scope;
    frame.prev_execute_data = EG(current_execute_data);
    frame.return_value = retval;
    zval *args = param_count ? static_cast<zval *>(safe_emalloc(param_count, sizeof(zval), 0)) : nullptr;
    for (uint32_t i = 0; i < param_count; i++) {
        ZVAL_COPY(&args[i], &params[i]);
        // Arguments beyond the declared ones follow the variadic description if there is one, and
        // are otherwise passed by value.
        bool by_ref =
            fn->common.arg_info &&
            (i < fn->common.num_args ? fn->common.arg_info[i].pass_by_reference
                                     : ((fn->common.fn_flags & ZEND_ACC_VARIADIC) &&
                                        fn->common.arg_info[fn->common.num_args].pass_by_reference));
        // The wrapper is created in the frame's copy. To see what the function assigns, a caller
        // has to pass a reference itself.
        if (by_ref && !Z_ISREF(args[i])) {
            ZVAL_NEW_REF(&args[i], &args[i]);
        }
    }
    frame.args = args;
    EG(current_execute_data) = &frame;
    fn->internal_function.handler(&frame, retval);
    // The frame lives on this function's stack and must be unlinked before returning. It also
    // happens before the arguments are released, so destructors triggered by that see the caller's
    // frame.
    EG(current_execute_data) = frame.prev_execute_data;
    for (uint32_t i = 0; i < param_count; i++) {
        zval_ptr_dtor(&args[i]);
    }
    efree(args);
    if (object) {
        OBJ_RELEASE(object);
    }
}

// Calls a function, or a method if an object is given, by name. FAILURE means nothing was called.
// A call that ended in an exception still returns SUCCESS with an undefined return value, so
// callers check both.
ZEND_API int _call_user_function_ex(zval *object, zval *function_name, zval *retval_ptr, uint32_t param_count,
                                    zval params[], int)
{
    ZVAL_UNDEF(retval_ptr);
    if (Z_TYPE_P(function_name) != IS_STRING) {
        return FAILURE;
    }
    zend_function *fn = nullptr;
    zend_object *target = nullptr;
    zend_class_entry *scope = nullptr;
    if (object && Z_TYPE_P(object) == IS_OBJECT) {
        target = Z_OBJ_P(object);
        // The handler receives the address of target and may substitute another object, so target
        // is what the code below uses.
        fn = target->handlers->get_method(&target, Z_STR_P(function_name), nullptr);
        if (!fn) {
            // If the lookup has already raised an exception, a warning on top of it would be
            // noise.
            if (!EG(exception)) {
                zend_error(E_WARNING, "Invalid callback %s::%s, class '%s' does not have a method '%s'",
                           ZSTR_VAL(target->ce->name), Z_STRVAL_P(function_name), ZSTR_VAL(target->ce->name),
                           Z_STRVAL_P(function_name));
            }
            return FAILURE;
        }
        scope = target->ce;
    } else {
        zend_string *lc = function_key(function_name);
        fn = static_cast<zend_function *>(zend_hash_find_ptr(EG(function_table), lc));
        zend_string_release(lc);
        if (!fn) {
            zend_error(E_WARNING, "Invalid callback %s, function '%s' not found or invalid function name",
                       Z_STRVAL_P(function_name), Z_STRVAL_P(function_name));
            return FAILURE;
        }
    }
    zend_call_internal(fn, target, scope, retval_ptr, param_count, params);
    // With an exception pending, a partly set result is released, so the caller has nothing to
    // clean up.
    if (EG(exception)) {
        zval_ptr_dtor(retval_ptr);
        ZVAL_UNDEF(retval_ptr);
    }
    return SUCCESS;
}

// Calls a named method with at most two arguments. Without a retval_ptr the result is discarded
// and null is returned. A null object gives a call without an instance, for which obj_ce must name
// the class.
ZEND_API zval *zend_call_method(zval *object, zend_class_entry *obj_ce, zend_function **fn_proxy,
                                const char *function_name, size_t function_name_len, zval *retval_ptr,
                                int param_count, zval *arg1, zval *arg2)
{
    zend_class_entry *ce = obj_ce ? obj_ce : (object ? Z_OBJCE_P(object) : nullptr);
    // A filled cache is used without comparing class or name, so a caller should keep a separate
    // one for each class and method.
    zend_function *fn = fn_proxy ? *fn_proxy : nullptr;
    if (!fn && ce) {
        std::string lc(function_name, function_name_len);
        zend_str_tolower(lc.data(), function_name_len);
        // Looks in the method table directly, which already includes inherited methods; __call is
        // not consulted.
        fn = static_cast<zend_function *>(
            zend_hash_str_find_ptr(&ce->function_table, lc.data(), function_name_len));
    }
    if (!fn) {
        zend_throw_error(nullptr, "Call to undefined method %s::%s()", ce ? ZSTR_VAL(ce->name) : "",
                         function_name);
        if (retval_ptr) {
            ZVAL_UNDEF(retval_ptr);
        }
        return nullptr;
    }
    if (fn_proxy) {
        *fn_proxy = fn;
    }
    zval params[2];
    if (param_count > 0) {
        // Borrowed without a reference, as zend_call_internal makes its own copies for the
        // duration of the call.
        ZVAL_COPY_VALUE(&params[0], arg1);
    }
    if (param_count > 1) {
        ZVAL_COPY_VALUE(&params[1], arg2);
    }
    zval local{};
    zval *result = retval_ptr ? retval_ptr : &local;
    zend_call_internal(fn, object ? Z_OBJ_P(object) : nullptr, ce, result, static_cast<uint32_t>(param_count),
                       params);
    if (EG(exception)) {
        zval_ptr_dtor(result);
        ZVAL_UNDEF(result);
    }
    if (!retval_ptr) {
        zval_ptr_dtor(&local);
        return nullptr;
    }
    return retval_ptr;
}

} // extern "C"
