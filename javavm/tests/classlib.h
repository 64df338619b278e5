// A small class library inside the core stand-in: the reflection classes the unit expects,
// and a demo class with constructors, methods, fields and nested and local classes.
#ifndef JAVAVM_TESTS_CLASSLIB_H
#define JAVAVM_TESTS_CLASSLIB_H

#include <jvmcore/classdef.h>

#include <string>

struct omission {
    std::string cls;       // a class left out, or the class a field is left out of
    std::string field;     // empty: the whole class
    std::string type = {}; // not empty: the field is kept, with this type
};

// Starts the core afresh and defines the reflection classes, less what `leave_out` names.
void define_class_library(const omission &leave_out = {});

Class *class_named(const char *name);

// demo/Outer and its nested classes:
//   demo/Outer$Member  member class (declaring-class index only)
//   demo/Outer$InCons  local class in the constructor <init>(I)V
//   demo/Outer$InRun   local class in run(ILjava/lang/String;[I)Ljava/lang/String;
//   demo/Outer$InInit  anonymous class of an initialiser (enclosing class, no method)
//   demo/Outer$Lost    enclosing method that demo/Outer does not have
void define_demo_classes();

#endif
