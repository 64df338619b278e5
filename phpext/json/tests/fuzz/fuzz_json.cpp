// Fuzz target of the json encoder: the input describes a nested engine value (scalars, byte
// strings, lists, maps with integer and string keys, plain and hidden-property objects,
// serializable objects, references, an array that holds itself) plus json_encode's options and
// depth. It runs json_encode as a script calls it and checks that any text it returns is JSON
// to a strict parser; without an error the parsed document must equal the value built.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine_harness.h"
#include "php_json.h"
#include "testkit/fuzz_check.h"

using harness::Script;
using harness::Value;
using Json = nlohmann::ordered_json;

namespace
{

zend_class_entry *node_ce;   // JsonSerializable: jsonSerialize answers by its "mode"
zend_class_entry *hidden_ce; // public a = 1, protected b = 2, private c = 3

// Node::jsonSerialize(): mode 0 gives "value", 1 the object itself, 2 throws.
PHP_METHOD(Node, jsonSerialize)
{
    zval rv;
    zend_long mode = zval_get_long(zend_read_property(node_ce, getThis(), "mode", 4, 1, &rv));
    if (mode == 1) {
        RETURN_ZVAL(getThis(), 1, 0);
    }
    if (mode == 2) {
        zend_throw_exception(nullptr, "no JSON here", 0);
        return;
    }
    zval *value = zend_read_property(node_ce, getThis(), "value", 5, 1, &rv);
    RETURN_ZVAL(value, 1, 0);
}

ZEND_BEGIN_ARG_INFO_EX(arginfo_none, 0, 0, 0)
ZEND_END_ARG_INFO()

const zend_function_entry node_functions[] = {PHP_ME(Node, jsonSerialize, arginfo_none, ZEND_ACC_PUBLIC)
                                                  PHP_FE_END};

PHP_MINIT_FUNCTION(fuzzjson)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "Node", node_functions);
    node_ce = zend_register_internal_class(&ce);
    zend_class_implements(node_ce, 1, zend_lookup_class_str("JsonSerializable", 16));
    zend_declare_property_null(node_ce, "value", 5, ZEND_ACC_PUBLIC);
    zend_declare_property_long(node_ce, "mode", 4, 0, ZEND_ACC_PUBLIC);
    INIT_CLASS_ENTRY(ce, "Hidden", nullptr);
    hidden_ce = zend_register_internal_class(&ce);
    zend_declare_property_long(hidden_ce, "a", 1, 1, ZEND_ACC_PUBLIC);
    zend_declare_property_long(hidden_ce, "b", 1, 2, ZEND_ACC_PROTECTED);
    zend_declare_property_long(hidden_ce, "c", 1, 3, ZEND_ACC_PRIVATE);
    return SUCCESS;
}

zend_module_entry fuzzjson_module_entry = {
    STANDARD_MODULE_HEADER,
    "fuzzjson",
    nullptr,
    PHP_MINIT(fuzzjson),
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "1",
    STANDARD_MODULE_PROPERTIES,
};

// Reads the input front to back; past its end every read gives zeros.
struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string bytes(size_t n)
    {
        n = std::min(n, size - at);
        std::string s(reinterpret_cast<const char *>(data + at), n);
        at += n;
        return s;
    }
    template <typename T> T raw()
    {
        T value{};
        unsigned char buf[sizeof(T)] = {};
        for (unsigned char &b : buf) {
            b = byte();
        }
        memcpy(&value, buf, sizeof(T));
        return value;
    }
};

// The value built and what its JSON must read back as (nothing when it cannot be known, as for
// an array that holds itself).
struct Built {
    zval value;
    std::optional<Json> model;
};

// The members of an array or object in table order, as JSON will list them.
struct Members {
    struct Member {
        bool string_key;
        std::string key;
        std::optional<Json> model;
    };
    std::vector<Member> list;

    void set(bool string_key, const std::string &key, const std::optional<Json> &model)
    {
        for (Member &m : list) {
            if (m.string_key == string_key && m.key == key) {
                m.model = model;
                return;
            }
        }
        list.push_back({string_key, key, model});
    }

    // An array is a list when its keys are the integers 0, 1, ... in table order.
    std::optional<Json> json(bool array) const
    {
        bool is_list = array;
        for (size_t i = 0; i < list.size() && is_list; i++) {
            is_list = !list[i].string_key && list[i].key == std::to_string(i);
        }
        Json out = is_list ? Json::array() : Json::object();
        for (const Member &m : list) {
            if (!m.model) {
                return std::nullopt;
            }
            if (is_list) {
                out.push_back(*m.model);
            } else if (out.contains(m.key)) {
                return std::nullopt; // the same text for a string and an integer key
            } else {
                out[m.key] = *m.model;
            }
        }
        return out;
    }
};

struct Builder {
    Reader in;
    int nodes = 0;
    std::vector<zend_reference *> cycles; // self-holding arrays, broken after encoding

    static constexpr int max_nesting = 24;
    static constexpr int max_nodes = 400;

    Built string_value()
    {
        Built b;
        std::string s = in.bytes(in.byte() % 24);
        ZVAL_STRINGL(&b.value, s.data(), s.size());
        b.model = Json(s); // checked against the parsed text only when no error was stored
        return b;
    }

    Built build(int nesting)
    {
        Built b;
        nodes++;
        unsigned op = in.byte();
        if (nesting >= max_nesting || nodes >= max_nodes) {
            op %= 6; // scalars only
        }
        switch (op % 13) {
        case 0:
            ZVAL_NULL(&b.value);
            b.model = Json(nullptr);
            break;
        case 1:
        case 2:
            ZVAL_BOOL(&b.value, op % 13 == 2);
            b.model = Json(op % 13 == 2);
            break;
        case 3: {
            zend_long l = in.raw<zend_long>();
            ZVAL_LONG(&b.value, l);
            b.model = Json(static_cast<int64_t>(l));
            break;
        }
        case 4: {
            double d = in.raw<double>();
            ZVAL_DOUBLE(&b.value, d);
            b.model = Json(d);
            break;
        }
        case 5:
            b = string_value();
            break;
        case 6: { // list
            array_init(&b.value);
            std::optional<Json> model = Json::array();
            for (int n = in.byte() % 6; n > 0; n--) {
                Built e = build(nesting + 1);
                add_next_index_zval(&b.value, &e.value);
                append(model, e.model);
            }
            b.model = std::move(model);
            break;
        }
        case 7: { // map: integer and string keys, a repeated key overwriting in place
            array_init(&b.value);
            Members members;
            for (int n = in.byte() % 6; n > 0; n--) {
                uint8_t kind = in.byte();
                if (kind & 1) {
                    std::string key = in.bytes(kind >> 5);
                    Built e = build(nesting + 1);
                    zend_hash_str_update(Z_ARRVAL(b.value), key.data(), key.size(), &e.value);
                    members.set(true, key, e.model);
                } else {
                    zend_long index = static_cast<int8_t>(kind) >> 1;
                    Built e = build(nesting + 1);
                    zend_hash_index_update(Z_ARRVAL(b.value), index, &e.value);
                    members.set(false, std::to_string(index), e.model);
                }
            }
            b.model = members.json(true);
            break;
        }
        case 8: { // stdClass with dynamic properties; names starting with NUL stay out of JSON
            object_init(&b.value);
            HashTable *props = Z_OBJPROP(b.value);
            Members members;
            for (int n = in.byte() % 4; n > 0; n--) {
                std::string name = in.bytes(in.byte() % 6);
                Built e = build(nesting + 1);
                zend_hash_str_update(props, name.data(), name.size(), &e.value);
                members.set(true, name, e.model);
            }
            std::erase_if(members.list, [](auto &m) { return !m.key.empty() && m.key[0] == '\0'; });
            b.model = members.json(false);
            break;
        }
        case 9:
            object_init_ex(&b.value, hidden_ce);
            b.model = Json{{"a", 1}};
            break;
        case 10: { // serializable
            uint8_t mode = in.byte() % 3;
            Built inner = build(nesting + 1);
            object_init_ex(&b.value, node_ce);
            zend_update_property(node_ce, &b.value, "value", 5, &inner.value);
            zend_update_property_long(node_ce, &b.value, "mode", 4, mode);
            zval_ptr_dtor(&inner.value);
            if (mode == 0) {
                b.model = inner.model;
            } else if (mode == 1 && inner.model) {
                b.model = Json{{"value", *inner.model}, {"mode", 1}};
            }
            break;
        }
        case 11: { // a reference to a value
            Built inner = build(nesting + 1);
            ZVAL_NEW_REF(&b.value, &inner.value);
            b.model = inner.model;
            break;
        }
        case 12: { // $a = [x]; $a[] = &$a;
            Built inner = build(nesting + 1);
            zval array;
            array_init(&array);
            add_next_index_zval(&array, &inner.value);
            ZVAL_NEW_REF(&b.value, &array);
            zval self;
            ZVAL_COPY(&self, &b.value);
            zend_hash_next_index_insert(Z_ARRVAL_P(Z_REFVAL(b.value)), &self);
            Z_ADDREF(b.value); // held until the cycle is broken
            cycles.push_back(Z_REF(b.value));
            break;
        }
        }
        return b;
    }

    // One element that cannot be known makes the whole list unknown: a null here would be
    // compared as if the list really held null.
    static void append(std::optional<Json> &list, const std::optional<Json> &element)
    {
        if (element && list) {
            list->push_back(*element);
        } else {
            list.reset();
        }
    }

    // Breaks every self-holding array so the request's memory is released: the array may have
    // been copied on the way, so each copy still reachable through the reference is searched.
    void break_cycles()
    {
        for (zend_reference *ref : cycles) {
            zval *element;
            if (Z_TYPE(ref->val) == IS_ARRAY) {
                ZEND_HASH_FOREACH_VAL(Z_ARRVAL(ref->val), element)
                {
                    if (Z_TYPE_P(element) == IS_REFERENCE && Z_REF_P(element) == ref) {
                        zval_ptr_dtor(element);
                        ZVAL_NULL(element);
                    }
                }
                ZEND_HASH_FOREACH_END();
            }
            zval held;
            ZVAL_REF(&held, ref);
            zval_ptr_dtor(&held);
        }
    }
};

// Whether a model built without FORCE_OBJECT reads as the parsed document. Numbers compare by
// value: a double may read back as an integer text ("100", "-0").
bool same(const Json &model, const Json &parsed)
{
    if (model.is_number_float()) {
        return parsed.is_number() && parsed.get<double>() == model.get<double>();
    }
    if (model.is_number_integer()) {
        return (parsed.is_number_integer() || parsed.is_number_unsigned()) &&
               parsed.get<int64_t>() == model.get<int64_t>();
    }
    if (model.is_array()) {
        if (!parsed.is_array() || parsed.size() != model.size()) {
            return false;
        }
        for (size_t i = 0; i < model.size(); i++) {
            if (!same(model[i], parsed[i])) {
                return false;
            }
        }
        return true;
    }
    if (model.is_object()) {
        if (!parsed.is_object() || parsed.size() != model.size()) {
            return false;
        }
        auto p = parsed.begin();
        for (auto m = model.begin(); m != model.end(); ++m, ++p) {
            if (m.key() != p.key() || !same(m.value(), p.value())) {
                return false;
            }
        }
        return true;
    }
    return model == parsed;
}

Script *script;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Any failure the harness reports (a leak, an uncaught exception) stops the run.
    GTEST_FLAG_SET(break_on_failure, true);
    static Script s({harness::load_module_file(JSON_MODULE), &fuzzjson_module_entry});
    script = &s;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (script == nullptr) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    Reader in{data, size};
    int options = in.byte();
    options = (options | in.byte() << 8) & 0xfff;
    static const int depths[] = {0, 1, 2, 3, 4, 8, 512, -1};
    int depth = depths[in.byte() % 8];
    Builder builder{in, 0, {}};
    std::optional<Json> model;
    bool known = false;
    {
        Built top = builder.build(0);
        Value value = Value::adopt(&top.value);
        model = top.model;
        Value result = script->call("json_encode", {value, options, depth});
        bool threw = script->has_exception(); // a jsonSerialize that threw: the result is gone
        script->clear_exception();
        zend_long error = script->call("json_last_error").as_long();
        if (threw) {
            FUZZ_CHECK(result.is_undef());
        } else if (result.type() == IS_STRING) {
            std::string text = result.as_string();
            Json parsed;
            try {
                parsed = Json::parse(text);
            } catch (const Json::exception &e) {
                fprintf(stderr, "fuzz_json: not JSON (%s) under options %#x: %s\n", e.what(), options,
                        text.c_str());
                FUZZ_CHECK(!"json_encode returned text that is not JSON");
            }
            // Options that change what the text reads as (numeric strings, forced objects) or an
            // error (partial output) leave no model to compare with.
            known = model && error == 0 && !(options & (PHP_JSON_NUMERIC_CHECK | PHP_JSON_FORCE_OBJECT));
            if (known && !same(*model, parsed)) {
                fprintf(stderr, "fuzz_json: read back %s, built %s\n", parsed.dump().c_str(),
                        model->dump().c_str());
                FUZZ_CHECK(!"json_encode text reads back as another value");
            }
        } else {
            // false only with an error stored and no partial output asked for
            FUZZ_CHECK(result.type() == IS_FALSE);
            FUZZ_CHECK(error != 0);
        }
        builder.break_cycles();
    }
    script->take_diagnostics();
    FUZZ_CHECK(script->end_request() == 0);
    return 0;
}
