// Start-up of the reflection unit against class libraries that lack one of the classes or
// fields it needs. A failed start-up sets nothing, so these cases share a process; a
// successful one would not, which is why they live apart from the other tests.
#include "classlib.h"
#include "reflect.h"

#include <gtest/gtest.h>

namespace
{

// Start-up failures leave every variable unset: no class is registered and the method
// companion class is still unknown.
void expect_nothing_set()
{
    EXPECT_EQ(staticRootCount(), 0u);
    EXPECT_EQ(getReflectMethodClass(), nullptr);
}

TEST(ReflectionStartUp, FailsWithoutAnyOfTheSeventeenFields)
{
    const omission missing_fields[] = {
        {"vm/reflect/ConstructorCompanion", "slot"},
        {"vm/reflect/ConstructorCompanion", "declaringClass"},
        {"vm/reflect/ConstructorCompanion", "parameterTypes"},
        {"vm/reflect/ConstructorCompanion", "cons"},
        {"vm/reflect/MethodCompanion", "slot"},
        {"vm/reflect/MethodCompanion", "declaringClass"},
        {"vm/reflect/MethodCompanion", "returnType"},
        {"vm/reflect/MethodCompanion", "parameterTypes"},
        {"vm/reflect/MethodCompanion", "m"},
        {"vm/reflect/FieldCompanion", "slot"},
        {"vm/reflect/FieldCompanion", "declaringClass"},
        {"vm/reflect/FieldCompanion", "type"},
        {"vm/reflect/FieldCompanion", "f"},
        {"java/lang/reflect/Constructor", "cons"},
        {"java/lang/reflect/Method", "m"},
        {"java/lang/reflect/Field", "f"},
        {"java/lang/reflect/AccessibleObject", "flag"},
    };
    for (const auto &missing : missing_fields) {
        define_class_library(missing);
        EXPECT_EQ(classlibInitReflection(), 0) << missing.cls << "." << missing.field;
        EXPECT_EQ(exceptionOccurred(), 1) << missing.cls << "." << missing.field;
        EXPECT_STREQ(exceptionMessage(), "Expected reflection field doesn't exist");
        EXPECT_EQ(exceptionCause(), nullptr);
        expect_nothing_set();
    }
}

TEST(ReflectionStartUp, AFieldOfTheRightNameButAnotherTypeDoesNotCount)
{
    define_class_library({"vm/reflect/MethodCompanion", "slot", "J"});
    EXPECT_EQ(classlibInitReflection(), 0);
    EXPECT_EQ(exceptionOccurred(), 1);
    EXPECT_STREQ(exceptionMessage(), "Expected reflection field doesn't exist");
    expect_nothing_set();
}

TEST(ReflectionStartUp, FailsWithoutAnyOfTheSixClassesWithTheLoadersError)
{
    const char *classes[] = {"java/lang/reflect/Constructor", "vm/reflect/ConstructorCompanion",
                             "java/lang/reflect/Method",      "vm/reflect/MethodCompanion",
                             "java/lang/reflect/Field",       "vm/reflect/FieldCompanion"};
    for (const char *cls : classes) {
        define_class_library({cls, "", ""});
        EXPECT_EQ(classlibInitReflection(), 0) << cls;
        EXPECT_EQ(exceptionOccurred(), EXCEPTION_NO_CLASS_DEF_FOUND) << cls;
        EXPECT_STREQ(exceptionMessage(), cls);
        expect_nothing_set();
    }
}

} // namespace
