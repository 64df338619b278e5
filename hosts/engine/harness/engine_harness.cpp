// The script-call harness: engine start-up per test, calls made the way the engine makes
// them from a script, the foreach protocol, var_dump's text and diagnostic capture.
#include "engine_harness.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>

namespace harness
{

namespace
{

// Gives capture, a static callback with no object of its own, the Script to record into. The
// constructor sets it and the destructor clears it, so it names one Script at a time.
Script *current_script;

zend_string *make_name(std::string_view s)
{
    return zend_string_init(s.data(), s.size(), 0);
}

const zval *deref(const zval *z)
{
    return Z_ISREF_P(z) ? Z_REFVAL_P(z) : z;
}

// Declared ahead because dump_table and dump_value call each other for nested values.
void dump_value(const zval *z, int level, std::string &out);

void dump_table(HashTable *ht, int level, bool object, std::string &out)
{
    zend_string *key;
    zend_ulong h;
    zval *val;
    std::string pad(static_cast<size_t>(level) * 2, ' ');
    ZEND_HASH_FOREACH_KEY_VAL_IND(ht, h, key, val)
    {
        out += pad;
        if (!key) {
            out += "[" + std::to_string(static_cast<zend_long>(h)) + "]=>\n";
        } else if (object && ZSTR_LEN(key) && ZSTR_VAL(key)[0] == '\0') {
            const char *cls = ZSTR_VAL(key) + 1;
            const char *prop = cls + strlen(cls) + 1;
            if (cls[0] == '*') {
                out += "[\"" + std::string(prop) + "\":protected]=>\n";
            } else {
                out += "[\"" + std::string(prop) + "\":\"" + cls + "\":private]=>\n";
            }
        } else {
            out += "[\"" + std::string(ZSTR_VAL(key), ZSTR_LEN(key)) + "\"]=>\n";
        }
        dump_value(val, level + 1, out);
    }
    ZEND_HASH_FOREACH_END();
}

void dump_value(const zval *zin, int level, std::string &out)
{
    std::string pad(static_cast<size_t>(level > 0 ? level - 1 : 0) * 2, ' ');
    const zval *z = deref(zin);
    out += pad;
    switch (Z_TYPE_P(z)) {
    case IS_UNDEF:
    case IS_NULL:
        out += "NULL\n";
        break;
    case IS_FALSE:
        out += "bool(false)\n";
        break;
    case IS_TRUE:
        out += "bool(true)\n";
        break;
    case IS_LONG:
        out += "int(" + std::to_string(Z_LVAL_P(z)) + ")\n";
        break;
    case IS_DOUBLE: {
        char buf[ZEND_DOUBLE_MAX_LENGTH];
        zend_gcvt(Z_DVAL_P(z), static_cast<int>(PG(serialize_precision)), '.', 'E', buf);
        out += std::string("float(") + buf + ")\n";
        break;
    }
    case IS_STRING:
        out += "string(" + std::to_string(Z_STRLEN_P(z)) + ") \"" +
               std::string(Z_STRVAL_P(z), Z_STRLEN_P(z)) + "\"\n";
        break;
    case IS_ARRAY: {
        HashTable *ht = Z_ARRVAL_P(z);
        if (ZEND_HASH_GET_APPLY_COUNT(ht) > 0) {
            out += "*RECURSION*\n";
            break;
        }
        out += "array(" + std::to_string(zend_hash_num_elements(ht)) + ") {\n";
        ZEND_HASH_INC_APPLY_COUNT(ht);
        dump_table(ht, level, false, out);
        ZEND_HASH_DEC_APPLY_COUNT(ht);
        out += pad + "}\n";
        break;
    }
    case IS_OBJECT: {
        zval obj;
        ZVAL_COPY_VALUE(&obj, z);
        int is_temp = 0;
        HashTable *props =
            Z_OBJ_HT(obj)->get_debug_info
                ? Z_OBJ_HT(obj)->get_debug_info(&obj, &is_temp)
                : (Z_OBJ_HT(obj)->get_properties ? Z_OBJ_HT(obj)->get_properties(&obj) : nullptr);
        out += "object(" + std::string(ZSTR_VAL(Z_OBJCE(obj)->name)) + ")#" +
               std::to_string(Z_OBJ_HANDLE(obj)) + " (";
        uint32_t n = 0;
        if (props) {
            zval *val;
            ZEND_HASH_FOREACH_VAL_IND(props, val)
            {
                (void)val;
                n++;
            }
            ZEND_HASH_FOREACH_END();
        }
        out += std::to_string(n) + ") {\n";
        if (props && ZEND_HASH_GET_APPLY_COUNT(props) > 0) {
            out += pad + "  *RECURSION*\n";
        } else if (props) {
            ZEND_HASH_INC_APPLY_COUNT(props);
            dump_table(props, level, true, out);
            ZEND_HASH_DEC_APPLY_COUNT(props);
        }
        if (props && is_temp) {
            zend_array_destroy(props);
        }
        out += pad + "}\n";
        break;
    }
    case IS_RESOURCE: {
        const char *type = zend_rsrc_list_get_rsrc_type(Z_RES_P(z));
        out += "resource(" + std::to_string(Z_RES_HANDLE_P(z)) + ") of type (" + (type ? type : "Unknown") +
               ")\n";
        break;
    }
    default:
        out += "UNKNOWN\n";
    }
}

std::string read_exception_property(const char *name)
{
    if (!EG(exception)) {
        return "";
    }
    zval ex;
    ZVAL_OBJ(&ex, EG(exception));
    zend_class_entry *base =
        instanceof_function(EG(exception)->ce, zend_ce_exception) ? zend_ce_exception : zend_ce_error;
    zval rv;
    zval *v = zend_read_property(base, &ex, name, strlen(name), 1, &rv);
    zend_string *s = zval_get_string(v);
    std::string text(ZSTR_VAL(s), ZSTR_LEN(s));
    zend_string_release(s);
    return text;
}

} // namespace

Value Value::adopt(zval *z)
{
    Value v;
    ZVAL_COPY_VALUE(&v.v_, z);
    ZVAL_UNDEF(z);
    return v;
}

Value Value::copy(const zval *z)
{
    Value v;
    ZVAL_COPY(&v.v_, z);
    return v;
}

Value Value::list(std::initializer_list<Value> items)
{
    Value v;
    array_init(&v.v_);
    for (const Value &item : items) {
        zval copy;
        ZVAL_COPY(&copy, &item.v_);
        zend_hash_next_index_insert(Z_ARRVAL(v.v_), &copy);
    }
    return v;
}

Value Value::map(std::initializer_list<std::pair<Value, Value>> items)
{
    Value v;
    array_init(&v.v_);
    for (const auto &[key, item] : items) {
        zval copy;
        ZVAL_COPY(&copy, &item.v_);
        if (Z_TYPE(key.v_) == IS_LONG) {
            zend_hash_index_update(Z_ARRVAL(v.v_), static_cast<zend_ulong>(Z_LVAL(key.v_)), &copy);
        } else {
            zend_symtable_update(Z_ARRVAL(v.v_), Z_STR(key.v_), &copy);
        }
    }
    return v;
}

Value Value::ref(Value inner)
{
    Value v;
    ZVAL_NEW_REF(&v.v_, &inner.v_);
    ZVAL_UNDEF(&inner.v_);
    return v;
}

Value Value::deref() const
{
    return copy(harness::deref(&v_));
}

int Value::type() const
{
    return Z_TYPE_P(harness::deref(&v_));
}

zend_long Value::as_long() const
{
    return zval_get_long(const_cast<zval *>(harness::deref(&v_)));
}

double Value::as_double() const
{
    return zval_get_double(const_cast<zval *>(harness::deref(&v_)));
}

bool Value::as_bool() const
{
    return zend_is_true(const_cast<zval *>(harness::deref(&v_)));
}

std::string Value::as_string() const
{
    const zval *z = harness::deref(&v_);
    if (Z_TYPE_P(z) == IS_STRING) {
        return std::string(Z_STRVAL_P(z), Z_STRLEN_P(z));
    }
    zend_string *s = zval_get_string(const_cast<zval *>(z));
    std::string text(ZSTR_VAL(s), ZSTR_LEN(s));
    zend_string_release(s);
    return text;
}

Value Value::operator[](const Value &key) const
{
    const zval *z = harness::deref(&v_);
    if (Z_TYPE_P(z) != IS_ARRAY) {
        return Value();
    }
    zval *found = Z_TYPE(key.v_) == IS_LONG
                      ? zend_hash_index_find(Z_ARRVAL_P(z), static_cast<zend_ulong>(Z_LVAL(key.v_)))
                      : zend_symtable_find(Z_ARRVAL_P(z), Z_STR(key.v_));
    return found ? copy(found) : Value();
}

uint32_t Value::size() const
{
    const zval *z = harness::deref(&v_);
    return Z_TYPE_P(z) == IS_ARRAY ? zend_hash_num_elements(Z_ARRVAL_P(z)) : 0;
}

zend_module_entry *load_module_file(const std::string &path)
{
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
        return nullptr;
    }
    auto get_module = reinterpret_cast<zend_module_entry *(*)()>(dlsym(handle, "get_module"));
    if (!get_module) {
        ADD_FAILURE() << path << " has no get_module";
        return nullptr;
    }
    return get_module();
}

void Script::capture(int type, const char *, const uint32_t, const char *format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
    vsnprintf(message.data(), message.size() + 1, format, args);
    if (!current_script) {
        return;
    }
    if (type & E_FATAL_ERRORS) {
        current_script->fatal_ = true;
        current_script->fatal_message_ = message;
    }
    current_script->diagnostics_.push_back({type, message});
}

Script::Script(std::vector<zend_module_entry *> modules)
{
    current_script = this;
    zend_startup();
    zend_error_cb = capture;
    zend_first_try
    {
        for (zend_module_entry *module : modules) {
            if (module && zend_startup_module(module) == FAILURE) {
                ADD_FAILURE() << "module " << module->name << " failed to start";
            }
        }
    }
    zend_catch
    {
        ADD_FAILURE() << "fatal error during module start-up: " << fatal_message_;
    }
    zend_end_try();
    zend_activate();
    active_ = true;
}

Script::~Script()
{
    if (active_) {
        end_request(true);
    }
    zend_first_try
    {
        zend_shutdown();
    }
    zend_end_try();
    current_script = nullptr;
}

bool Script::guard(const std::function<void()> &code)
{
    if (fatal_) {
        ADD_FAILURE() << "the request already ended with a fatal error: " << fatal_message_;
        return false;
    }
    bool ok = true;
    zend_try
    {
        code();
    }
    zend_catch
    {
        ok = false;
        EG(current_execute_data) = nullptr;
        EG(fake_scope) = nullptr;
    }
    zend_end_try();
    return ok;
}

bool Script::run(const std::function<void()> &code)
{
    return guard(code);
}

void Script::check_clean(const char *what)
{
    if (EG(exception)) {
        ADD_FAILURE() << "uncaught " << exception_class() << " \"" << exception_message() << "\" before "
                      << what;
        zend_clear_exception();
    }
}

Value Script::invoke(zend_function *fn, zend_object *object, zend_class_entry *scope,
                     std::vector<Value> &args)
{
    std::vector<zval> params(args.size());
    for (size_t i = 0; i < args.size(); i++) {
        ZVAL_COPY_VALUE(&params[i], args[i].zv());
    }
    zval ret;
    ZVAL_UNDEF(&ret);
    guard([&] {
        zend_call_internal(fn, object, scope, &ret, static_cast<uint32_t>(params.size()), params.data());
    });
    if (EG(exception) || fatal_) {
        zval_ptr_dtor(&ret);
        return Value();
    }
    return Value::adopt(&ret);
}

Value Script::call(std::string_view function, std::vector<Value> args)
{
    check_clean("a call");
    zend_function *fn = zend_hash_find_function(function.data(), function.size());
    if (!fn) {
        std::string name(function);
        zend_throw_error(nullptr, "Call to undefined function %s()", name.c_str());
        return Value();
    }
    return invoke(fn, nullptr, nullptr, args);
}

zend_class_entry *Script::lookup_class(std::string_view name)
{
    return zend_lookup_class_str(name.data(), name.size());
}

Value Script::new_object(std::string_view class_name, std::vector<Value> args)
{
    check_clean("new");
    zend_class_entry *ce = lookup_class(class_name);
    if (!ce) {
        std::string name(class_name);
        zend_throw_error(nullptr, "Class '%s' not found", name.c_str());
        return Value();
    }
    Value object;
    zend_function *constructor = nullptr;
    bool ok = guard([&] {
        if (object_init_ex(object.zv(), ce) == SUCCESS) {
            constructor = Z_OBJ_HT_P(object.zv())->get_constructor(Z_OBJ_P(object.zv()));
        }
    });
    if (!ok || EG(exception)) {
        return Value();
    }
    if (constructor) {
        Value result = invoke(constructor, Z_OBJ_P(object.zv()), ce, args);
        if (EG(exception) || fatal_) {
            // A constructor that threw leaves an object whose destructor never runs.
            GC_FLAGS(Z_OBJ_P(object.zv())) |= IS_OBJ_DESTRUCTOR_CALLED;
            return Value();
        }
    }
    return object;
}

Value Script::method(const Value &object, std::string_view name, std::vector<Value> args)
{
    check_clean("a method call");
    const zval *target = deref(object.zv());
    if (Z_TYPE_P(target) != IS_OBJECT) {
        std::string n(name);
        zend_throw_error(nullptr, "Call to a member function %s() on %s", n.c_str(),
                         zend_zval_type_name(target));
        return Value();
    }
    zend_object *obj = Z_OBJ_P(target);
    zend_string *method_name = make_name(name);
    zend_function *fn = nullptr;
    guard([&] { fn = obj->handlers->get_method(&obj, method_name, nullptr); });
    if (!fn) {
        if (!EG(exception) && !fatal_) {
            zend_throw_error(nullptr, "Call to undefined method %s::%s()", ZSTR_VAL(obj->ce->name),
                             ZSTR_VAL(method_name));
        }
        zend_string_release(method_name);
        return Value();
    }
    zend_string_release(method_name);
    if (fn->common.fn_flags & ZEND_ACC_STATIC) {
        return invoke(fn, nullptr, obj->ce, args);
    }
    return invoke(fn, obj, obj->ce, args);
}

Value Script::static_method(std::string_view class_name, std::string_view name, std::vector<Value> args)
{
    check_clean("a static call");
    zend_class_entry *ce = lookup_class(class_name);
    if (!ce) {
        std::string n(class_name);
        zend_throw_error(nullptr, "Class '%s' not found", n.c_str());
        return Value();
    }
    zend_string *method_name = make_name(name);
    zend_function *fn = nullptr;
    guard([&] {
        fn = ce->get_static_method ? ce->get_static_method(ce, method_name)
                                   : zend_std_get_static_method(ce, method_name, nullptr);
    });
    if (!fn) {
        if (!EG(exception) && !fatal_) {
            zend_throw_error(nullptr, "Call to undefined method %s::%s()", ZSTR_VAL(ce->name),
                             ZSTR_VAL(method_name));
        }
        zend_string_release(method_name);
        return Value();
    }
    zend_string_release(method_name);
    return invoke(fn, nullptr, ce, args);
}

void Script::foreach (Value &subject, const std::function<bool(const Value &key, Value &value)> &body,
                      bool by_ref)
{
    check_clean("foreach");
    zval *target = subject.zv();
    ZVAL_DEREF(target);
    if (Z_TYPE_P(target) == IS_ARRAY && !by_ref) {
        // By value the loop walks the array as it was: later writes separate from it.
        Value snapshot = Value::copy(target);
        HashTable *ht = Z_ARRVAL_P(snapshot.zv());
        for (uint32_t i = 0; i < ht->nNumUsed; i++) {
            Bucket *p = ht->arData + i;
            if (Z_TYPE(p->val) == IS_UNDEF) {
                continue;
            }
            Value key = p->key ? Value(std::string_view(ZSTR_VAL(p->key), ZSTR_LEN(p->key)))
                               : Value(static_cast<zend_long>(p->h));
            Value value = Value::copy(deref(&p->val));
            if (!body(key, value) || EG(exception) || fatal_) {
                break;
            }
        }
        return;
    }
    if (Z_TYPE_P(target) == IS_ARRAY) {
        // By reference the loop walks the variable's own array, wherever writes move it.
        SEPARATE_ARRAY(target);
        HashTable *ht = Z_ARRVAL_P(target);
        HashPosition start;
        zend_hash_internal_pointer_reset_ex(ht, &start);
        uint32_t iter = zend_hash_iterator_add(ht, start);
        while (true) {
            target = subject.zv();
            ZVAL_DEREF(target);
            if (Z_TYPE_P(target) != IS_ARRAY) {
                break;
            }
            SEPARATE_ARRAY(target);
            ht = Z_ARRVAL_P(target);
            HashPosition pos = zend_hash_iterator_pos(iter, ht);
            zval *data = zend_hash_get_current_data_ex(ht, &pos);
            if (!data) {
                break;
            }
            ZVAL_MAKE_REF(data);
            zval key_zv;
            zend_hash_get_current_key_zval_ex(ht, &key_zv, &pos);
            Value key = Value::adopt(&key_zv);
            zend_hash_move_forward_ex(ht, &pos);
            zend_hash_iterator_set_pos(iter, pos);
            Value value = Value::copy(data);
            if (!body(key, value) || EG(exception) || fatal_) {
                break;
            }
        }
        zend_hash_iterator_del(iter);
        return;
    }
    if (Z_TYPE_P(target) != IS_OBJECT) {
        zend_error(E_WARNING, "Invalid argument supplied for foreach()");
        return;
    }
    Value object = Value::copy(target);
    zend_class_entry *ce = Z_OBJCE_P(object.zv());
    if (!ce->get_iterator) {
        HashTable *props = Z_OBJ_HT_P(object.zv())->get_properties(object.zv());
        if (!props) {
            return;
        }
        GC_ADDREF(props);
        zend_string *name;
        zval *val;
        ZEND_HASH_FOREACH_STR_KEY_VAL_IND(props, name, val)
        {
            if (name && ZSTR_LEN(name) && ZSTR_VAL(name)[0] == '\0') {
                continue;
            }
            if (by_ref) {
                ZVAL_MAKE_REF(val);
            }
            Value key = name ? Value(std::string_view(ZSTR_VAL(name), ZSTR_LEN(name)))
                             : Value(static_cast<zend_long>(_p->h));
            Value value = by_ref ? Value::copy(val) : Value::copy(deref(val));
            if (!body(key, value) || EG(exception) || fatal_) {
                break;
            }
        }
        ZEND_HASH_FOREACH_END();
        if (GC_DELREF(props) == 0) {
            zend_array_destroy(props);
        }
        return;
    }
    zend_object_iterator *it = nullptr;
    guard([&] { it = ce->get_iterator(ce, object.zv(), by_ref); });
    if (!it) {
        if (!EG(exception) && !fatal_) {
            zend_throw_exception_ex(nullptr, 0, "Object of type %s did not create an Iterator",
                                    ZSTR_VAL(ce->name));
        }
        return;
    }
    // The engine's protocol: rewind and valid once, then for every later step the index
    // is raised before move_forward and valid; keys without a key operation are the index.
    bool more = false;
    guard([&] {
        it->index = 0;
        if (it->funcs->rewind) {
            it->funcs->rewind(it);
        }
        more = !EG(exception) && it->funcs->valid(it) == SUCCESS;
    });
    it->index = static_cast<zend_ulong>(-1);
    while (more && !EG(exception) && !fatal_) {
        Value key;
        Value value;
        bool fetched = guard([&] {
            if (++it->index > 0) {
                it->funcs->move_forward(it);
                if (EG(exception) || it->funcs->valid(it) == FAILURE) {
                    more = false;
                    return;
                }
            }
            zval *data = it->funcs->get_current_data(it);
            if (EG(exception) || !data) {
                more = false;
                return;
            }
            if (by_ref) {
                ZVAL_MAKE_REF(data);
                value = Value::copy(data);
            } else {
                value = Value::copy(deref(data));
            }
            if (it->funcs->get_current_key) {
                zval key_zv;
                ZVAL_NULL(&key_zv);
                it->funcs->get_current_key(it, &key_zv);
                key = Value::adopt(&key_zv);
            } else {
                key = Value(static_cast<zend_long>(it->index));
            }
        });
        if (!fetched || !more || EG(exception)) {
            break;
        }
        if (!body(key, value)) {
            break;
        }
    }
    guard([&] { zend_iterator_dtor(it); });
}

Value Script::clone(const Value &object)
{
    check_clean("clone");
    const zval *target = deref(object.zv());
    if (Z_TYPE_P(target) != IS_OBJECT) {
        zend_throw_error(nullptr, "__clone method called on non-object");
        return Value();
    }
    if (!Z_OBJ_HT_P(target)->clone_obj) {
        zend_throw_error(nullptr, "Trying to clone an uncloneable object of class %s",
                         ZSTR_VAL(Z_OBJCE_P(target)->name));
        return Value();
    }
    zval result;
    ZVAL_UNDEF(&result);
    guard([&] {
        zend_object *copy = Z_OBJ_HT_P(target)->clone_obj(const_cast<zval *>(target));
        if (copy) {
            ZVAL_OBJ(&result, copy);
        }
    });
    if (EG(exception)) {
        // As a script sees it: the clone expression threw, the new object is dropped.
        zval_ptr_dtor(&result);
        return Value();
    }
    return Value::adopt(&result);
}

bool Script::equals(const Value &a, const Value &b)
{
    int result = 1;
    guard([&] { result = zend_compare(const_cast<zval *>(a.zv()), const_cast<zval *>(b.zv())); });
    return result == 0;
}

zend_long Script::count(const Value &v)
{
    const zval *z = deref(v.zv());
    if (Z_TYPE_P(z) == IS_ARRAY) {
        return zend_hash_num_elements(Z_ARRVAL_P(z));
    }
    zend_long result = 1;
    guard([&] {
        if (Z_TYPE_P(z) == IS_OBJECT) {
            zval obj;
            ZVAL_COPY_VALUE(&obj, z);
            if (Z_OBJ_HT(obj)->count_elements) {
                result = 1;
                if (Z_OBJ_HT(obj)->count_elements(&obj, &result) == SUCCESS) {
                    return;
                }
            }
            if (instanceof_function(Z_OBJCE(obj), zend_ce_countable)) {
                zval rv;
                if (zend_call_method(&obj, nullptr, nullptr, "count", 5, &rv, 0, nullptr, nullptr)) {
                    result = zval_get_long(&rv);
                    zval_ptr_dtor(&rv);
                }
                return;
            }
            if (Z_OBJ_HT(obj)->count_elements) {
                return;
            }
        }
        zend_error(E_WARNING, "count(): Parameter must be an array or an object that implements Countable");
        result = Z_TYPE_P(z) == IS_NULL ? 0 : 1;
    });
    return result;
}

Value Script::prop(const Value &object, std::string_view name)
{
    check_clean("a property read");
    zval obj;
    ZVAL_COPY_VALUE(&obj, deref(object.zv()));
    Value member(name);
    Value result;
    guard([&] {
        zval rv;
        ZVAL_UNDEF(&rv);
        zval *v = Z_OBJ_HT(obj)->read_property(&obj, member.zv(), BP_VAR_R, nullptr, &rv);
        if (v) {
            result = Value::copy(deref(v));
        }
        if (v == &rv) {
            zval_ptr_dtor(&rv);
        }
    });
    return result;
}

void Script::set_prop(const Value &object, std::string_view name, const Value &value)
{
    check_clean("a property write");
    zval obj;
    ZVAL_COPY_VALUE(&obj, deref(object.zv()));
    Value member(name);
    guard([&] { Z_OBJ_HT(obj)->write_property(&obj, member.zv(), const_cast<zval *>(value.zv()), nullptr); });
}

bool Script::isset_prop(const Value &object, std::string_view name)
{
    zval obj;
    ZVAL_COPY_VALUE(&obj, deref(object.zv()));
    Value member(name);
    int result = 0;
    guard([&] { result = Z_OBJ_HT(obj)->has_property(&obj, member.zv(), 0, nullptr); });
    return result != 0;
}

void Script::unset_prop(const Value &object, std::string_view name)
{
    zval obj;
    ZVAL_COPY_VALUE(&obj, deref(object.zv()));
    Value member(name);
    guard([&] { Z_OBJ_HT(obj)->unset_property(&obj, member.zv(), nullptr); });
}

Value Script::dim(const Value &container, const Value &key)
{
    check_clean("a dimension read");
    const zval *c = deref(container.zv());
    if (Z_TYPE_P(c) == IS_ARRAY) {
        Value found = container.deref()[key];
        if (found.is_undef()) {
            if (key.type() == IS_LONG) {
                zend_error(E_NOTICE, "Undefined offset: " ZEND_LONG_FMT, key.as_long());
            } else {
                zend_error(E_NOTICE, "Undefined index: %s", key.as_string().c_str());
            }
            return Value(nullptr);
        }
        return found.deref();
    }
    if (Z_TYPE_P(c) != IS_OBJECT) {
        return Value(nullptr);
    }
    zval obj;
    ZVAL_COPY_VALUE(&obj, c);
    Value result;
    guard([&] {
        if (!Z_OBJ_HT(obj)->read_dimension) {
            zend_throw_error(nullptr, "Cannot use object of type %s as array", ZSTR_VAL(Z_OBJCE(obj)->name));
            return;
        }
        zval rv;
        ZVAL_UNDEF(&rv);
        zval *k = key.is_undef() ? nullptr : const_cast<zval *>(key.zv());
        zval *v = Z_OBJ_HT(obj)->read_dimension(&obj, k, BP_VAR_R, &rv);
        if (v) {
            result = Value::copy(deref(v));
        }
        if (v == &rv) {
            zval_ptr_dtor(&rv);
        }
    });
    return result;
}

void Script::set_dim(Value &container, const Value &key, const Value &value)
{
    check_clean("a dimension write");
    zval *c = container.zv();
    ZVAL_DEREF(c);
    if (Z_TYPE_P(c) == IS_ARRAY) {
        SEPARATE_ARRAY(c);
        zval copy;
        ZVAL_COPY(&copy, value.zv());
        if (key.is_undef()) {
            zend_hash_next_index_insert(Z_ARRVAL_P(c), &copy);
        } else if (key.type() == IS_LONG) {
            zend_hash_index_update(Z_ARRVAL_P(c), static_cast<zend_ulong>(key.as_long()), &copy);
        } else {
            zend_symtable_update(Z_ARRVAL_P(c), Z_STR_P(deref(key.zv())), &copy);
        }
        return;
    }
    if (Z_TYPE_P(c) != IS_OBJECT) {
        return;
    }
    guard([&] {
        if (!Z_OBJ_HT_P(c)->write_dimension) {
            zend_throw_error(nullptr, "Cannot use object of type %s as array", ZSTR_VAL(Z_OBJCE_P(c)->name));
            return;
        }
        Z_OBJ_HT_P(c)->write_dimension(c, key.is_undef() ? nullptr : const_cast<zval *>(key.zv()),
                                       const_cast<zval *>(value.zv()));
    });
}

bool Script::isset_dim(const Value &container, const Value &key)
{
    const zval *c = deref(container.zv());
    if (Z_TYPE_P(c) == IS_ARRAY) {
        Value found = container.deref()[key];
        return !found.is_undef() && !found.is_null();
    }
    if (Z_TYPE_P(c) != IS_OBJECT) {
        return false;
    }
    int result = 0;
    guard([&] {
        if (!Z_OBJ_HT_P(c)->has_dimension) {
            zend_throw_error(nullptr, "Cannot use object of type %s as array", ZSTR_VAL(Z_OBJCE_P(c)->name));
            return;
        }
        result = Z_OBJ_HT_P(c)->has_dimension(const_cast<zval *>(c), const_cast<zval *>(key.zv()), 0);
    });
    return result != 0;
}

void Script::unset_dim(Value &container, const Value &key)
{
    zval *c = container.zv();
    ZVAL_DEREF(c);
    if (Z_TYPE_P(c) == IS_ARRAY) {
        SEPARATE_ARRAY(c);
        if (key.type() == IS_LONG) {
            zend_hash_index_del(Z_ARRVAL_P(c), static_cast<zend_ulong>(key.as_long()));
        } else {
            zend_symtable_del(Z_ARRVAL_P(c), Z_STR_P(deref(key.zv())));
        }
        return;
    }
    if (Z_TYPE_P(c) != IS_OBJECT) {
        return;
    }
    guard([&] {
        if (!Z_OBJ_HT_P(c)->unset_dimension) {
            zend_throw_error(nullptr, "Cannot use object of type %s as array", ZSTR_VAL(Z_OBJCE_P(c)->name));
            return;
        }
        Z_OBJ_HT_P(c)->unset_dimension(c, const_cast<zval *>(key.zv()));
    });
}

Value Script::constant(std::string_view name)
{
    zval *v = zend_get_constant_str(name.data(), name.size());
    return v ? Value::copy(v) : Value();
}

Value Script::class_constant(std::string_view class_name, std::string_view name)
{
    zend_class_entry *ce = lookup_class(class_name);
    if (!ce) {
        return Value();
    }
    zval *v = zend_get_class_constant(ce, name.data(), name.size());
    return v ? Value::copy(v) : Value();
}

std::string Script::dump(const Value &v)
{
    std::string out;
    guard([&] { dump_value(v.zv(), 1, out); });
    return out;
}

std::vector<Diagnostic> Script::take_diagnostics()
{
    std::vector<Diagnostic> taken;
    taken.swap(diagnostics_);
    return taken;
}

std::string Script::exception_class() const
{
    return EG(exception) ? std::string(ZSTR_VAL(EG(exception)->ce->name)) : std::string();
}

std::string Script::exception_message() const
{
    return read_exception_property("message");
}

zend_long Script::exception_code() const
{
    return EG(exception) ? std::stoll(read_exception_property("code")) : 0;
}

Value Script::take_exception()
{
    if (!EG(exception)) {
        return Value();
    }
    Value ex;
    ZVAL_OBJ(ex.zv(), EG(exception));
    EG(exception) = nullptr;
    return ex;
}

size_t Script::end_request(bool stop)
{
    check_clean("the end of the request");
    size_t leaked = 0;
    if (active_) {
        zend_try
        {
            leaked = zend_deactivate();
        }
        zend_catch
        {
            ADD_FAILURE() << "fatal error while ending the request: " << fatal_message_;
        }
        zend_end_try();
        active_ = false;
    }
    if (leaked && !expect_leaks_ && !fatal_) {
        ADD_FAILURE() << leaked << " request memory block(s) were never released";
    }
    if (!stop) {
        fatal_ = false;
        fatal_message_.clear();
        zend_activate();
        active_ = true;
    }
    return leaked;
}

} // namespace harness
