// The reflection classes as the class library declares them, which the unit looks up at start.
#ifndef JAVAVM_TESTS_REFLECTION_CLASSES_H
#define JAVAVM_TESTS_REFLECTION_CLASSES_H

#include <jvmcore/classdef.h>

#include <vector>

// Describes the reflection classes as plain data: each entry names a class, its superclass and its
// fields, and classes refer to one another only by name, so a pair such as Method and
// MethodCompanion can point at each other.
struct class_decl {
    const char *name;
    const char *super;
    // The second string is a JVM type descriptor and counts as much as the name: with slot as "J"
    // (long) instead of "I" (int), start-up fails.
    std::vector<field_def> fields;
    // The default lets entries stop after their fields.
    std::vector<method_def> methods = {};
};

// Each superclass other than java/lang/Object stands above the classes that extend it.
inline const std::vector<class_decl> reflection_classes = {
    {"java/lang/reflect/AccessibleObject", "java/lang/Object", {{"flag", "Z", 0}}},
    {"java/lang/reflect/Constructor",
     "java/lang/reflect/AccessibleObject",
     {{"cons", "Lvm/reflect/ConstructorCompanion;", 0}}},
    {"java/lang/reflect/Method",
     "java/lang/reflect/AccessibleObject",
     {{"m", "Lvm/reflect/MethodCompanion;", 0}}},
    {"java/lang/reflect/Field",
     "java/lang/reflect/AccessibleObject",
     {{"f", "Lvm/reflect/FieldCompanion;", 0}}},
    {"vm/reflect/ConstructorCompanion",
     "java/lang/Object",
     {{"slot", "I", 0},
      {"declaringClass", "Ljava/lang/Class;", 0},
      {"parameterTypes", "[Ljava/lang/Class;", 0},
      {"cons", "Ljava/lang/reflect/Constructor;", 0}}},
    {"vm/reflect/MethodCompanion",
     "java/lang/Object",
     {{"slot", "I", 0},
      {"declaringClass", "Ljava/lang/Class;", 0},
      {"returnType", "Ljava/lang/Class;", 0},
      {"parameterTypes", "[Ljava/lang/Class;", 0},
      {"m", "Ljava/lang/reflect/Method;", 0}}},
    {"vm/reflect/FieldCompanion",
     "java/lang/Object",
     {{"slot", "I", 0},
      {"declaringClass", "Ljava/lang/Class;", 0},
      {"type", "Ljava/lang/Class;", 0},
      {"f", "Ljava/lang/reflect/Field;", 0}}},
    {"java/lang/String", "java/lang/Object", {{"value", "[C", 0}}},
};

#endif
