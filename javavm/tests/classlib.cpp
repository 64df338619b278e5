// The reflection classes as the class library declares them, and the demo classes.
#include "classlib.h"
#include "reflection_classes.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// The last three arguments are indexes into pool, counted from 1, with 0 for none. A refused
// definition is recorded as a test failure with the core's message, and null is returned without
// stopping the test.
Class *define(const char *name, const char *super, const std::vector<field_def> &fields,
              const std::vector<method_def> &methods = {}, const std::vector<cp_def> &pool = {},
              uint16_t declaring = 0, uint16_t enclosing = 0, uint16_t enclosing_method = 0)
{
    class_def def{name,        super,       fields.data(), fields.size(), methods.data(),  methods.size(),
                  pool.data(), pool.size(), declaring,     enclosing,     enclosing_method};
    Class *cls = defineClass(&def);
    EXPECT_NE(cls, nullptr) << name << ": " << (exceptionMessage() ? exceptionMessage() : "");
    return cls;
}

} // namespace

void define_class_library(const omission &leave_out)
{
    initVM();
    for (const auto &decl : reflection_classes) {
        if (leave_out.cls == decl.name && leave_out.field.empty()) continue;
        std::vector<field_def> fields;
        // The field is taken by value, so changing its type below leaves the shared
        // reflection_classes table intact for later calls.
        for (auto field : decl.fields) {
            if (leave_out.cls == decl.name && leave_out.field == field.name) {
                if (leave_out.type.empty()) continue;
                // The pointer refers to text owned by leave_out, which outlives the define call
                // that reads it.
                field.type = leave_out.type.c_str();
            }
            fields.push_back(field);
        }
        define(decl.name, decl.super, fields);
    }
}

Class *class_named(const char *name)
{
    return findSystemClass(internSymbol(name));
}

void define_demo_classes()
{
    // Two constructors share the name <init>, so a lookup has to compare the type as well to tell
    // them apart.
    define("demo/Outer", "java/lang/Object",
           {{"count", "I", 0}, {"label", "Ljava/lang/String;", 0}, {"table", "[I", 0}, {"total", "J", 0}},
           {{"<init>", "()V", 1},
            {"<init>", "(I)V", 1},
            {"run", "(ILjava/lang/String;[I)Ljava/lang/String;", 1},
            {"size", "()I", 1},
            {"reset", "()V", 1}});

    // Pools of the nested classes, entries numbered from 1.
    const std::vector<cp_def> member_pool = {
        {CONSTANT_Utf8, "demo/Outer", 0, 0}, // 1
        {CONSTANT_Class, nullptr, 1, 0},     // 2
    };
    define("demo/Outer$Member", "java/lang/Object", {}, {}, member_pool, 2, 0, 0);

    // Indexes lead through the pool: 2 names the class through 1, and 5 joins the name in 3 with
    // the type in 4. For demo/Outer$InCons, enclosing class 2 gives demo/Outer and method 5 gives
    // <init> with (I)V.
    auto local_pool = [](const char *method, const char *type) {
        return std::vector<cp_def>{
            {CONSTANT_Utf8, "demo/Outer", 0, 0},   // 1
            {CONSTANT_Class, nullptr, 1, 0},       // 2
            {CONSTANT_Utf8, method, 0, 0},         // 3
            {CONSTANT_Utf8, type, 0, 0},           // 4
            {CONSTANT_NameAndType, nullptr, 3, 4}, // 5
        };
    };
    define("demo/Outer$InCons", "java/lang/Object", {}, {}, local_pool("<init>", "(I)V"), 0, 2, 5);
    define("demo/Outer$InRun", "java/lang/Object", {}, {},
           local_pool("run", "(ILjava/lang/String;[I)Ljava/lang/String;"), 0, 2, 5);
    // Index 2 is passed as the enclosing class here, not as the declaring class as for
    // demo/Outer$Member.
    define("demo/Outer$InInit", "java/lang/Object", {}, {}, member_pool, 0, 2, 0);
    // The pool itself is well formed, so a lookup gets as far as searching demo/Outer and fails
    // only there.
    define("demo/Outer$Lost", "java/lang/Object", {}, {}, local_pool("gone", "()V"), 0, 2, 5);
}
