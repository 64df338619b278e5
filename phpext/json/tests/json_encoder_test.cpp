// The encoder driven through json_encode as a script calls it, with real engine values:
// a table of the encoder's cases, Python's json module as the oracle for what JSON is,
// doubles, serializable objects, references and recursion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "engine_harness.h"
#include "php_json.h"
#include "testkit/command.h"

using harness::Script;
using harness::Value;

namespace
{

// Checks json_encode from the outside by comparing its text and json_last_error with expected
// values. A small module registers classes that trigger the encoder's object paths, and the Json
// fixture loads it together with the json module into a script. Fixed cases come first; after
// them, random values are built side by side as engine values and Python expressions, written into
// a generated program and compared there. Several tests handle reference counts by hand, and these
// must balance for the request's memory to be released.
zend_class_entry *point_ce;
zend_class_entry *shape_ce;
zend_class_entry *broken_ce;

// Shape::jsonSerialize() answers by its "mode" property: "self", "value", "throw".
PHP_METHOD(Shape, jsonSerialize)
{
    zval rv;
    zval *mode = zend_read_property(shape_ce, getThis(), "mode", 4, 1, &rv);
    std::string m = Z_TYPE_P(mode) == IS_STRING ? Z_STRVAL_P(mode) : "";
    if (m == "self") {
        RETURN_ZVAL(getThis(), 1, 0);
    }
    if (m == "throw") {
        zend_throw_exception(nullptr, "no JSON for you", 3);
        return;
    }
    array_init(return_value);
    add_next_index_long(return_value, 1);
    add_next_index_string(return_value, "two");
}

ZEND_BEGIN_ARG_INFO_EX(arginfo_void, 0, 0, 0)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry shape_functions[] = {
    PHP_ME(Shape, jsonSerialize, arginfo_void, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

PHP_MINIT_FUNCTION(jsontest)
{
    // The interface lives in the json module, which starts first.
    zend_class_entry *serializable = zend_lookup_class_str("JsonSerializable", 16);
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "Point", nullptr);
    point_ce = zend_register_internal_class(&ce);
    zend_declare_property_long(point_ce, "x", 1, 1, ZEND_ACC_PUBLIC);
    zend_declare_property_long(point_ce, "y", 1, 2, ZEND_ACC_PROTECTED);
    zend_declare_property_long(point_ce, "z", 1, 3, ZEND_ACC_PRIVATE);
    zend_declare_property_string(point_ce, "label", 5, "p", ZEND_ACC_PUBLIC);

    INIT_CLASS_ENTRY(ce, "Shape", shape_functions);
    shape_ce = zend_register_internal_class(&ce);
    zend_class_implements(shape_ce, 1, serializable);
    zend_declare_property_string(shape_ce, "mode", 4, "value", ZEND_ACC_PUBLIC);

    // Claims the interface without the method.
    INIT_CLASS_ENTRY(ce, "Broken", nullptr);
    broken_ce = zend_register_internal_class(&ce);
    zend_class_implements(broken_ce, 1, serializable);
    return SUCCESS;
}

zend_module_entry jsontest_module_entry = {
    STANDARD_MODULE_HEADER,
    "jsontest",
    nullptr,
    PHP_MINIT(jsontest),
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "1",
    STANDARD_MODULE_PROPERTIES,
};

zend_module_entry *json_module()
{
    static zend_module_entry *module = harness::load_module_file(JSON_MODULE);
    return module;
}

class Json : public ::testing::Test
{
  protected:
    Script script{{json_module(), &jsontest_module_entry}};

    // json_encode's result as text ("false" when it returned false) and the error code.
    std::pair<std::string, zend_long> encode(const Value &v, int options = 0, int depth = 512)
    {
        Value result = script.call("json_encode", {v, options, depth});
        zend_long error = script.call("json_last_error").as_long();
        if (result.type() == IS_FALSE) {
            return {"false", error};
        }
        return {result.as_string(), error};
    }

    Value make_array_with_hole()
    {
        Value a = Value::list({1, 2, 3});
        script.unset_dim(a, Value(1));
        return a;
    }
};

struct row {
    const char *name;
    std::function<Value(Script &)> value;
    int options;
    int depth;
    std::string text;
    zend_long error;
};

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

} // namespace

TEST_F(Json, EncoderCasesTable)
{
    auto nested_list = [](int levels) {
        Value v = Value::list({});
        for (int i = 0; i < levels; i++) {
            v = Value::list({v});
        }
        return v;
    };
    // clang-format off
        const std::vector<row> rows = {
            {"null", [](Script &) { return Value(nullptr); }, 0, 512, "null", 0},
            {"booleans",
             [](Script &) {
                 return Value::list({true, false});
             },
             0, 512, "[true,false]", 0},
            // zend_long is as wide as a pointer: -2147483648 on the 32-bit target.
            {"most negative integer", [](Script &) { return Value(ZEND_LONG_MIN); }, 0, 512,
             std::to_string(ZEND_LONG_MIN), 0},
            {"largest integer", [](Script &) { return Value(ZEND_LONG_MAX); }, 0, 512,
             std::to_string(ZEND_LONG_MAX), 0},
            {"empty string", [](Script &) { return Value(""); }, 0, 512, "\"\"", 0},
            {"empty array", [](Script &) { return Value::list({}); }, 0, 512, "[]", 0},
            {"empty array forced", [](Script &) { return Value::list({}); }, 0x10, 512, "{}", 0},
            {"list forced", [](Script &) { return Value::list({1}); }, 0x10, 512, "{\"0\":1}", 0},
            {"keys out of order",
             [](Script &) {
                 return Value::map({{1, "a"}, {0, "b"}});
             },
             0, 512, "{\"1\":\"a\",\"0\":\"b\"}", 0},
            {"negative key",
             [](Script &) {
                 return Value::map({{-5, 1}});
             },
             0, 512, "{\"-5\":1}", 0},
            {"gap in keys",
             [](Script &) {
                 return Value::map({{0, 1}, {2, 2}});
             },
             0, 512, "{\"0\":1,\"2\":2}", 0},
            {"string keys",
             [](Script &) {
                 return Value::map({{"a", 1}, {"b", Value::list({})}});
             },
             0, 512, "{\"a\":1,\"b\":[]}", 0},
            {"pretty list",
             [](Script &) {
                 return Value::list({1, 2});
             },
             0x80, 512, "[\n    1,\n    2\n]", 0},
            {"pretty map",
             [](Script &) {
                 return Value::map({{"a", Value::list({})}, {"b", Value::map({{"c", 1}})}});
             },
             0x80, 512, "{\n    \"a\": [],\n    \"b\": {\n        \"c\": 1\n    }\n}", 0},
            {"depth 0", [](Script &) { return Value::list({}); }, 0, 0, "false", 1},
            {"depth 1 nested", [](Script &) { return Value::list({Value::list({})}); }, 0, 1, "false", 1},
            {"depth partial", [](Script &) { return Value::list({Value::list({1})}); }, 0x200, 1, "[[1]]", 1},
            {"object props", [](Script &s) { return s.new_object("Point"); }, 0, 512,
             "{\"x\":1,\"label\":\"p\"}", 0},
            {"object without public",
             [](Script &s) {
                 Value p = s.new_object("Point");
                 s.unset_prop(p, "x");
                 s.unset_prop(p, "label");
                 return p;
             },
             0, 512, "{}", 0},
            {"NUL key in array",
             [](Script &) {
                 return Value::map({{Value(std::string("\0a", 2)), 1}});
             },
             0, 512, "{\"\\u0000a\":1}", 0},
            {"infinity", [](Script &) { return Value(INFINITY); }, 0, 512, "false", 7},
            {"nan partial",
             [](Script &) {
                 return Value::list({NAN, 1});
             },
             0x200, 512, "[0,1]", 7},
            {"escapes",
             [](Script &) {
                 return Value(bytes({'"', '\\', '/', 8, 12, 10, 13, 9, 0x1f, 0x7f}));
             },
             0, 512, "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u001f\x7f\"", 0},
            {"hex options", [](Script &) { return Value("<>&'\""); }, 0x1 | 0x2 | 0x4 | 0x8, 512,
             "\"\\u003C\\u003E\\u0026\\u0027\\u0022\"", 0},
            {"unescaped slashes", [](Script &) { return Value("a/b"); }, 0x40, 512, "\"a/b\"", 0},
            {"astral pair", [](Script &) { return Value("\xF0\x9F\x98\x80"); }, 0, 512, "\"\\ud83d\\ude00\"",
             0},
            {"two-byte", [](Script &) { return Value("\xC3\xA9"); }, 0, 512, "\"\\u00e9\"", 0},
            {"U+2028 escaped", [](Script &) { return Value("\xE2\x80\xA8"); }, 0, 512, "\"\\u2028\"", 0},
            {"U+2028 unicode", [](Script &) { return Value("\xE2\x80\xA8\xE2\x80\xA9"); }, 0x100, 512,
             "\"\\u2028\\u2029\"", 0},
            {"U+2028 raw", [](Script &) { return Value("\xE2\x80\xA8"); }, 0x100 | 0x800, 512,
             "\"\xE2\x80\xA8\"", 0},
            {"other E2 raw", [](Script &) { return Value("\xE2\x82\xAC\xC3\xA9"); }, 0x100, 512,
             "\"\xE2\x82\xAC\xC3\xA9\"", 0},
            {"bad utf8", [](Script &) { return Value("ab\xC3"); }, 0, 512, "false", 5},
            {"bad utf8 partial",
             [](Script &) {
                 return Value::list({"x\xFF", 1});
             },
             0x200, 512, "[null,1]", 5},
            {"bad utf8 unicode partial", [](Script &) { return Value::list({"\xED\xA0\x80"}); },
             0x100 | 0x200, 512, "[null]", 5},
            {"overlong", [](Script &) { return Value("\xC0\xAF"); }, 0, 512, "false", 5},
            // Mended: a bad key under partial output stands as "" (the text stays JSON).
            {"bad key partial",
             [](Script &) {
                 return Value::map({{"\xFF", 1}, {"ok", 2}});
             },
             0x200, 512, "{\"\":1,\"ok\":2}", 5},
            {"bad key",
             [](Script &) {
                 return Value::map({{"\xFF", 1}});
             },
             0, 512, "false", 5},
            {"numeric check",
             [](Script &) {
                 return Value::list({"12", "-1.5", "1e2", "abc", " 7", "1e400", "0x1A"});
             },
             0x20, 512, "[12,-1.5,100,\"abc\",7,\"1e400\",\"0x1A\"]", 0},
            {"numeric check keys",
             [](Script &) {
                 return Value::map({{"k1", "5"}});
             },
             0x20, 512, "{\"k1\":5}", 0},
            {"resource",
             [](Script &) {
                 Value r;
                 ZVAL_RES(r.zv(), zend_register_resource(nullptr, 0));
                 return r;
             },
             0, 512, "false", 8},
            {"resource partial",
             [](Script &) {
                 Value r;
                 ZVAL_RES(r.zv(), zend_register_resource(nullptr, 0));
                 return Value::list({r});
             },
             0x200, 512, "[null]", 8},
            {"deep", [&](Script &) { return nested_list(3); }, 0, 4, "[[[[]]]]", 0},
        };
    // clang-format on
    for (const row &r : rows) {
        Value v = r.value(script);
        auto [text, error] = encode(v, r.options, r.depth);
        EXPECT_EQ(text, r.text) << r.name;
        EXPECT_EQ(error, r.error) << r.name;
    }
    EXPECT_EQ(encode(make_array_with_hole()).first, "{\"0\":1,\"2\":3}");
    EXPECT_TRUE(script.take_diagnostics().empty());
}

TEST_F(Json, Doubles)
{
    // clang-format off
    const std::vector<std::pair<double, std::string>> rows = {
        {0.1, "0.1"}, {1.0, "1"}, {-0.0, "-0"}, {1e25, "1.0e+25"}, {1.5e-7, "1.5e-7"}, {0.1 + 0.2, "0.30000000000000004"},
        {123456789.125, "123456789.125"},
    };
    // clang-format on
    for (const auto &[d, text] : rows) {
        EXPECT_EQ(encode(Value(d)).first, text) << d;
    }
    EXPECT_EQ(encode(Value(1.0), 0x400).first, "1.0");
    EXPECT_EQ(encode(Value(1e25), 0x400).first, "1.0e+25");
    EXPECT_EQ(encode(Value(-0.0), 0x400).first, "-0.0");
    PG(serialize_precision) = 17;
    EXPECT_EQ(encode(Value(0.1)).first, "0.10000000000000001");
    PG(serialize_precision) = -1;
}

TEST_F(Json, SerializableObjects)
{
    Value shape = script.new_object("Shape");
    EXPECT_EQ(encode(shape).first, "[1,\"two\"]");
    script.set_prop(shape, "mode", "self");
    EXPECT_EQ(encode(Value::list({shape})).first, "[{\"mode\":\"self\"}]");

    script.set_prop(shape, "mode", "throw");
    Value result = script.call("json_encode", {shape});
    EXPECT_FALSE(result.as_bool());
    EXPECT_EQ(script.exception_message(), "no JSON for you"); // the method's own exception
    EXPECT_EQ(script.exception_code(), 3);
    script.clear_exception();

    script.call("json_encode", {Value::list({shape, 1}), 0x200});
    EXPECT_EQ(script.exception_message(), "no JSON for you");
    script.clear_exception();

    Value broken = script.new_object("Broken");
    script.call("json_encode", {broken});
    EXPECT_EQ(script.exception_class(), "Exception");
    EXPECT_EQ(script.exception_message(), "Failed calling Broken::jsonSerialize()");
    EXPECT_EQ(script.exception_code(), 0);
    script.clear_exception();
    script.take_diagnostics();
}

TEST_F(Json, RecursionThroughAReference)
{
    // $a = [null]; $a[0] = &$a;
    Value a = Value::ref(Value::list({nullptr}));
    zval *inner = Z_REFVAL_P(a.zv());
    zval *slot = zend_hash_index_find(Z_ARRVAL_P(inner), 0);
    ZVAL_COPY(slot, a.zv());
    EXPECT_EQ(encode(a, 0x200), (std::pair<std::string, zend_long>{"[[null]]", 6}));
    EXPECT_EQ(encode(a), (std::pair<std::string, zend_long>{"false", 6}));
    EXPECT_EQ(ZEND_HASH_GET_APPLY_COUNT(Z_ARRVAL_P(inner)), 0); // raised and lowered in pairs
    // Break the cycle so the request's memory is released.
    zval_ptr_dtor(slot);
    ZVAL_NULL(slot);
}

TEST_F(Json, ReferencesAreFollowed)
{
    Value r = Value::ref(Value("x"));
    EXPECT_EQ(encode(Value::list({r, r})).first, "[\"x\",\"x\"]");
}

namespace
{

// Writes a Python expression for the value our generator built.
struct oracle_case {
    std::string python;
    Value value;
};

std::string python_string(const std::string &s)
{
    std::string out = "b'";
    char hex[8];
    for (unsigned char c : s) {
        snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    }
    return out + "'.decode('utf-8')";
}

std::string random_utf8(std::mt19937 &rng, bool allow_del)
{
    std::string s;
    int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; i++) {
        unsigned cp;
        switch (rng() % 6) {
        case 0:
            cp = rng() % 0x20;
            break;
        case 1:
            cp = 0x20 + rng() % 0x5f;
            break;
        case 2:
            cp = 0x80 + rng() % 0x780;
            break;
        case 3:
            cp = 0x800 + rng() % 0xF800;
            break;
        case 4:
            cp = 0x10000 + rng() % 0x100000;
            break;
        default:
            cp = "\"\\/<>&'\xe2"[rng() % 7];
            cp = cp == 0xe2 ? 0x2028 + rng() % 2 : cp;
            break;
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || (!allow_del && cp == 0x7f)) {
            cp = 'a';
        }
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return s;
}

oracle_case random_value(std::mt19937 &rng, int depth)
{
    switch (depth > 3 ? rng() % 5 : rng() % 7) {
    case 0:
        return {"None", Value(nullptr)};
    case 1: {
        bool b = rng() % 2;
        return {b ? "True" : "False", Value(b)};
    }
    case 2: {
        zend_long l = static_cast<zend_long>(rng()) - static_cast<zend_long>(rng()) * 4096;
        return {std::to_string(l), Value(static_cast<long>(l))};
    }
    case 3: {
        std::uniform_real_distribution<double> dist(-1e6, 1e6);
        double d = dist(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 20);
        char hex[64];
        snprintf(hex, sizeof hex, "float.fromhex('%a')", d);
        return {hex, Value(d)};
    }
    case 4: {
        std::string s = random_utf8(rng, true);
        return {python_string(s), Value(s)};
    }
    case 5: {
        Value list = Value::list({});
        std::string py = "[";
        int n = static_cast<int>(rng() % 5);
        for (int i = 0; i < n; i++) {
            oracle_case item = random_value(rng, depth + 1);
            py += item.python + ",";
            add_next_index_zval(list.zv(), item.value.zv());
            Z_TRY_ADDREF_P(item.value.zv());
        }
        return {py + "]", list};
    }
    default: {
        Value map = Value::list({});
        std::string py = "{";
        int n = static_cast<int>(rng() % 5);
        for (int i = 0; i < n; i++) {
            oracle_case item = random_value(rng, depth + 1);
            Z_TRY_ADDREF_P(item.value.zv());
            if (rng() % 3 == 0) {
                zend_long key = static_cast<zend_long>(rng() % 1000) + 1;
                zend_hash_index_update(Z_ARRVAL_P(map.zv()), static_cast<zend_ulong>(key), item.value.zv());
                py += "'" + std::to_string(key) + "':" + item.python + ",";
            } else {
                std::string key = "k" + random_utf8(rng, true);
                zend_hash_str_update(Z_ARRVAL_P(map.zv()), key.data(), key.size(), item.value.zv());
                py += python_string(key) + ":" + item.python + ",";
            }
        }
        // An empty array is a list.
        return {n ? py + "}" : "[]", map};
    }
    }
}

// The oracle's script is written in the test's working directory, in the build tree, and goes
// once it has run. Isolated (-I), Python keeps that directory off its module path, where our
// json.so would stand in for its own json module.
std::string run_python(const std::string &script_path)
{
    std::string out = testkit::command_output("python3 -I " + script_path + " 2>&1");
    std::remove(script_path.c_str());
    return out;
}

} // namespace

// Every output without an error is JSON that reads back as the structure we encoded
// (maps compare as dicts, so duplicate-free keys and key order do not matter here).
TEST_F(Json, PythonReadsBackWhatWeWrite)
{
    std::mt19937 rng(11);
    std::string path = "json_oracle_roundtrip.py";
    std::ofstream py(path);
    py << "import json, sys\nbad = 0\ncases = [\n";
    int count = 0;
    for (int i = 0; i < 300; i++) {
        oracle_case c = random_value(rng, 0);
        for (int options : {0, 0x100 | 0x40, 0x80}) {
            auto [text, error] = encode(c.value, options);
            ASSERT_EQ(error, 0) << c.python;
            py << "(" << python_string(text) << ", " << c.python << "),\n";
            count++;
        }
    }
    py << "]\nfor text, expected in cases:\n"
          "    if json.loads(text) != expected:\n"
          "        bad += 1\n"
          "        print('MISMATCH', repr(text), repr(expected))\n"
          "print('checked', len(cases), 'bad', bad)\n";
    py.close();
    EXPECT_EQ(run_python(path), "checked " + std::to_string(count) + " bad 0\n");
}

// For strings without DEL our escaping equals json.dumps(s, ensure_ascii=True) with
// unescaped slashes (Python never escapes '/'; it does escape DEL, which we copy).
TEST_F(Json, EscapingMatchesPythonDumps)
{
    std::mt19937 rng(5);
    std::string path = "json_oracle_escape.py";
    std::ofstream py(path);
    py << "import json\nbad = 0\ncases = [\n";
    for (int i = 0; i < 2000; i++) {
        std::string s = random_utf8(rng, false);
        auto [text, error] = encode(Value(s), 0x40);
        ASSERT_EQ(error, 0);
        py << "(" << python_string(text) << ", " << python_string(s) << "),\n";
    }
    py << "]\nfor ours, s in cases:\n"
          "    if ours != json.dumps(s, ensure_ascii=True):\n"
          "        bad += 1\n"
          "        print('MISMATCH', repr(ours), repr(json.dumps(s)))\n"
          "print('bad', bad)\n";
    py.close();
    EXPECT_EQ(run_python(path), "bad 0\n");
}
