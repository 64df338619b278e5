// A class file's constant pool, methods, fields and inner-class and enclosing-method records
// from the input, laid out as in a class file (big-endian u2 indexes), defined through the core
// stand-in and then asked the enclosing-class and enclosing-method questions. The target parses
// the same bytes itself and predicts each answer: the class or method block (never another one),
// or null with the exception the unit or the core raises. Object pairs of the class's members
// must lead back to their blocks.
#include "reflect.h"
#include "../reflection_classes.h"

#include <jvmcore/classdef.h>

#include "testkit/fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t u1() { return at < size ? data[at++] : 0; }
    uint16_t u2()
    {
        uint16_t high = u1();
        return static_cast<uint16_t>(high << 8 | u1());
    }
};

// The reflection classes the unit expects, and one outer class with a constructor and methods.
const std::vector<class_decl> library = [] {
    std::vector<class_decl> all = reflection_classes;
    all.push_back({"demo/Outer",
                   "java/lang/Object",
                   {{"count", "I", 0}},
                   {{"<init>", "()V", 0},
                    {"<init>", "(I)V", 0},
                    {"run", "()V", 0},
                    {"get", "(I)Ljava/lang/String;", 0}}});
    return all;
}();

// The class file as the target reads it.
struct parsed {
    std::vector<uint8_t> tags;           // by pool index, [0] unused
    std::vector<std::string> texts;      // Utf8 entries, cut at a zero byte as the core keeps them
    std::vector<uint16_t> first, second; // Class: name; NameAndType: name, type
    std::string name;
    std::vector<std::pair<std::string, std::string>> methods, fields;
    uint16_t declaring, enclosing, enclosing_method;
};

bool utf8_at(const parsed &p, size_t index, std::string &text)
{
    if (index == 0 || index >= p.tags.size() || p.tags[index] != CONSTANT_Utf8) return false;
    text = p.texts[index];
    return true;
}

std::string utf8_or(const parsed &p, size_t index, const char *fallback)
{
    std::string text;
    return utf8_at(p, index, text) ? text : fallback;
}

// The core interns every text for good, so texts come from a bounded set: any of up to two
// bytes, or one of these names; a longer text that is none of them stands for one of them.
const char *const vocabulary[] = {
    "demo/Outer",
    "demo/Outer$Local",
    "demo/Vanished",
    "fuzz/Subject",
    "java/lang/Object",
    "java/lang/String",
    "java/lang/reflect/Method",
    "java/lang/reflect/Constructor",
    "[I",
    "[Ljava/lang/Class;",
    "<init>",
    "run",
    "get",
    "clone",
    "count",
    "()V",
    "(I)V",
    "(J)V",
    "(I)Ljava/lang/String;",
    "()Ljava/lang/Object;",
};

std::string bounded(const std::string &text)
{
    if (text.size() <= 2) return text;
    unsigned sum = 0;
    for (const char *word : vocabulary) {
        if (text == word) return text;
    }
    for (char c : text)
        sum += static_cast<unsigned char>(c);
    return vocabulary[sum % (sizeof vocabulary / sizeof vocabulary[0])];
}

parsed parse(Reader &in)
{
    parsed p;
    size_t count = in.u2() % 96; // as in a class file: entries 1 .. count-1
    if (count == 0) count = 1;
    p.tags.assign(count, 0);
    p.texts.assign(count, {});
    p.first.assign(count, 0);
    p.second.assign(count, 0);
    for (size_t i = 1; i < count; i++) {
        uint8_t tag = in.u1();
        p.tags[i] = tag;
        if (tag == CONSTANT_Utf8) {
            size_t length = in.u1() % 48;
            std::string text;
            for (size_t k = 0; k < length; k++)
                text += static_cast<char>(in.u1());
            p.texts[i] = bounded(text.c_str());
        } else if (tag == CONSTANT_Class) {
            p.first[i] = in.u2();
        } else if (tag == CONSTANT_NameAndType) {
            p.first[i] = in.u2();
            p.second[i] = in.u2();
        }
    }
    uint16_t this_class = in.u2();
    p.name = "fuzz/Subject";
    if (this_class && this_class < count && p.tags[this_class] == CONSTANT_Class)
        p.name = utf8_or(p, p.first[this_class], "fuzz/Subject");
    size_t methods = in.u1() % 8;
    for (size_t i = 0; i < methods; i++) {
        uint16_t name = in.u2(), type = in.u2();
        p.methods.emplace_back(utf8_or(p, name, "<init>"), utf8_or(p, type, "()V"));
    }
    size_t fields = in.u1() % 4;
    for (size_t i = 0; i < fields; i++) {
        uint16_t name = in.u2(), type = in.u2();
        p.fields.emplace_back(utf8_or(p, name, "x"), utf8_or(p, type, "I"));
    }
    p.declaring = in.u2();
    p.enclosing = in.u2();
    p.enclosing_method = in.u2();
    return p;
}

// What the core answers for a class name: the classes defined, and array classes made on
// first use.
Class *known_class(const std::string &name, const parsed &p, Class *subject)
{
    if (name == p.name && subject) return subject;
    if (name == "java/lang/Object" || name == "java/lang/Class" || (!name.empty() && name[0] == '['))
        return findSystemClass(internSymbol(name.c_str()));
    for (const class_decl &d : library)
        if (name == d.name) return findSystemClass(internSymbol(d.name));
    return nullptr;
}

struct resolution {
    Class *cls;
    int exception; // -1 none
};

resolution expect_resolve(const parsed &p, Class *subject, uint16_t index)
{
    if (index == 0 || index >= p.tags.size() || p.tags[index] != CONSTANT_Class)
        return {nullptr, EXCEPTION_CLASS_FORMAT};
    std::string name;
    if (!utf8_at(p, p.first[index], name)) return {nullptr, EXCEPTION_CLASS_FORMAT};
    Class *cls = known_class(name, p, subject);
    return {cls, cls ? -1 : EXCEPTION_NO_CLASS_DEF_FOUND};
}

// The first method of the class with that name and type, as the core's lookup finds it.
MethodBlock *method_named(Class *cls, const std::string &name, const std::string &type)
{
    ClassBlock *cb = class_block(cls);
    for (uint16_t i = 0; i < cb->methods_count; i++)
        if (name == cb->methods[i].name && type == cb->methods[i].type) return &cb->methods[i];
    return nullptr;
}

struct method_answer {
    MethodBlock *mb;
    int exception;
};

method_answer expect_method(const parsed &p, Class *subject)
{
    if (p.enclosing == 0 || p.enclosing_method == 0) return {nullptr, -1};
    resolution outer = expect_resolve(p, subject, p.enclosing);
    if (!outer.cls) return {nullptr, outer.exception};
    size_t nat = p.enclosing_method;
    std::string name, type;
    if (nat < p.tags.size() && p.tags[nat] == CONSTANT_NameAndType && utf8_at(p, p.first[nat], name) &&
        utf8_at(p, p.second[nat], type)) {
        // The expected block is found by text in the target's own reading of the class.
        if (MethodBlock *mb = method_named(outer.cls, name, type)) return {mb, -1};
    }
    return {nullptr, EXCEPTION_INTERNAL};
}

void define_library()
{
    initVM();
    for (const class_decl &d : library) {
        class_def def{d.name,
                      d.super,
                      d.fields.data(),
                      d.fields.size(),
                      d.methods.data(),
                      d.methods.size(),
                      nullptr,
                      0,
                      0,
                      0,
                      0};
        FUZZ_CHECK(defineClass(&def) != nullptr);
    }
    FUZZ_CHECK(classlibInitReflection() == 1);
}

bool valid_pool(const parsed &p)
{
    for (size_t i = 1; i < p.tags.size(); i++)
        if (p.tags[i] != CONSTANT_Utf8 && p.tags[i] != CONSTANT_Class && p.tags[i] != CONSTANT_NameAndType)
            return false;
    return true;
}

bool duplicate_name(const std::string &name)
{
    if (name == "java/lang/Object" || name == "java/lang/Class") return true;
    for (const class_decl &d : library)
        if (name == d.name) return true;
    return false;
}

Class *define_subject(const parsed &p)
{
    std::vector<cp_def> pool;
    for (size_t i = 1; i < p.tags.size(); i++)
        pool.push_back(
            {p.tags[i], p.tags[i] == CONSTANT_Utf8 ? p.texts[i].c_str() : nullptr, p.first[i], p.second[i]});
    std::vector<method_def> methods;
    for (const auto &m : p.methods)
        methods.push_back({m.first.c_str(), m.second.c_str(), 0});
    std::vector<field_def> fields;
    for (const auto &f : p.fields)
        fields.push_back({f.first.c_str(), f.second.c_str(), 0});
    class_def def{p.name.c_str(), "java/lang/Object", fields.data(),     fields.size(),
                  methods.data(), methods.size(),     pool.data(),       pool.size(),
                  p.declaring,    p.enclosing,        p.enclosing_method};
    return defineClass(&def);
}

void check_pairs(Class *cls)
{
    ClassBlock *cb = class_block(cls);
    Class *cons_class = findSystemClass(symbol_values[130]);
    for (uint16_t i = 0; i < cb->methods_count; i++) {
        MethodBlock *mb = &cb->methods[i];
        bool constructor = mb->name == symbol_values[99];
        Object *obj = constructor ? classlibCreateConstructorObject(mb) : classlibCreateMethodObject(mb);
        FUZZ_CHECK(obj != nullptr);
        FUZZ_CHECK((obj->klass == cons_class) == constructor);
        FUZZ_CHECK(classlibMbFromReflectObject(obj) == mb);
    }
    for (uint16_t i = 0; i < cb->fields_count; i++) {
        Object *obj = classlibCreateFieldObject(&cb->fields[i]);
        FUZZ_CHECK(obj != nullptr);
        FUZZ_CHECK(classlibFbFromReflectObject(obj) == &cb->fields[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{data, size};
    uint8_t ops = in.u1();
    parsed p = parse(in);
    define_library();

    Class *subject = define_subject(p);
    bool definable = valid_pool(p) && !duplicate_name(p.name);
    FUZZ_CHECK((subject != nullptr) == definable);
    if (!subject) {
        FUZZ_CHECK(exceptionOccurred() == EXCEPTION_CLASS_FORMAT);
        return 0;
    }
    clearException();

    // Asked in an order from the input: a resolution made by one question must not change the
    // next one's answer.
    for (int round = 0; round < 2; round++) {
        int order = round == 0 ? ops & 3 : (ops >> 2) & 3;
        if (order == 0 || order == 2) {
            uint16_t index = p.enclosing ? p.enclosing : p.declaring;
            resolution want = index ? expect_resolve(p, subject, index) : resolution{nullptr, -1};
            clearException();
            FUZZ_CHECK(getEnclosingClass(subject) == want.cls);
            FUZZ_CHECK(exceptionOccurred() == want.exception);
        }
        method_answer want = expect_method(p, subject);
        bool constructor = want.mb && want.mb->name == symbol_values[99];
        clearException();
        MethodBlock *got = getEnclosingMethod(subject);
        FUZZ_CHECK(got == want.mb);
        FUZZ_CHECK(exceptionOccurred() == want.exception);
        if (got) {
            FUZZ_CHECK(got->klass == expect_resolve(p, subject, p.enclosing).cls);
        } else if (want.exception == EXCEPTION_INTERNAL) {
            FUZZ_CHECK(strcmp(exceptionMessage(), "Enclosing method doesn't exist") == 0);
        }
        clearException();
        Object *method = getEnclosingMethodObject(subject);
        FUZZ_CHECK(exceptionOccurred() == want.exception);
        FUZZ_CHECK((method != nullptr) == (want.mb && !constructor));
        if (method) FUZZ_CHECK(classlibMbFromReflectObject(method) == want.mb);
        clearException();
        Object *cons = getEnclosingConstructorObject(subject);
        FUZZ_CHECK(exceptionOccurred() == want.exception);
        FUZZ_CHECK((cons != nullptr) == constructor);
        if (cons) FUZZ_CHECK(classlibMbFromReflectObject(cons) == want.mb);
    }
    clearException();
    if (ops & 16) check_pairs(subject);
    return 0;
}
