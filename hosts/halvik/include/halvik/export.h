// Marks the classes and functions of the DTN support library that its users link against.
#ifndef HALVIK_EXPORT_H
#define HALVIK_EXPORT_H

#define HALVIK_API __attribute__((visibility("default")))

#endif
