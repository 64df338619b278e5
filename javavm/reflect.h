/* The class-library reflection unit: the entry points through which the virtual machine core
 * creates constructor, method and field reflection objects, maps them back to its method and
 * field blocks, and answers enclosing-class and enclosing-method queries. */
#ifndef JAVAVM_REFLECT_H
#define JAVAVM_REFLECT_H

#include <jvmcore/vm.h>

#if defined(JAVAVM_BUILDING)
#define JAVAVM_API __attribute__((visibility("default")))
#else
#define JAVAVM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Once, at start-up, before any other routine: 1, or 0 with an exception pending. */
JAVAVM_API int classlibInitReflection(void);

/* A new public object with its companion; null with the core's exception pending. */
JAVAVM_API Object *classlibCreateConstructorObject(MethodBlock *mb);
JAVAVM_API Object *classlibCreateMethodObject(MethodBlock *mb);
JAVAVM_API Object *classlibCreateFieldObject(FieldBlock *fb);

/* From a companion to the member it stands for and to its public object's override flag. */
JAVAVM_API MethodBlock *getVMConsMethodBlock(Object *vm_cons);
JAVAVM_API MethodBlock *getVMMethodMethodBlock(Object *vm_method);
JAVAVM_API FieldBlock *getVMFieldFieldBlock(Object *vm_field);
JAVAVM_API int getVMConsAccessFlag(Object *vm_cons);
JAVAVM_API int getVMMethodAccessFlag(Object *vm_method);
JAVAVM_API int getVMFieldAccessFlag(Object *vm_field);

/* Computed on first use and kept in the companion; null with the core's exception pending. */
JAVAVM_API Object *getVMConsParamTypes(Object *vm_cons);
JAVAVM_API Object *getVMMethodParamTypes(Object *vm_method);
JAVAVM_API Class *getVMMethodReturnType(Object *vm_method);
JAVAVM_API Class *getVMFieldType(Object *vm_field);

/* From a public object to the member it stands for. */
JAVAVM_API MethodBlock *classlibMbFromReflectObject(Object *reflect_obj);
JAVAVM_API FieldBlock *classlibFbFromReflectObject(Object *reflect_obj);

/* Null when there is none; null with an exception pending when resolution or the method
 * lookup fails. */
JAVAVM_API Class *getEnclosingClass(Class *cls);
JAVAVM_API MethodBlock *getEnclosingMethod(Class *cls);
JAVAVM_API Object *getEnclosingMethodObject(Class *cls);
JAVAVM_API Object *getEnclosingConstructorObject(Class *cls);

JAVAVM_API Class *getReflectMethodClass(void);

#ifdef __cplusplus
}
#endif

#endif
