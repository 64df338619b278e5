// The reflection unit driven as the virtual machine core drives it: start-up against a class
// library, object pairs for members and back, type caches, and enclosing-class queries.
#include "classlib.h"
#include "reflect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Reads fields of the objects the unit makes, by the class library's own declarations.
template <typename T> T field_of(Object *obj, const char *name, const char *type)
{
    // Finds the offset by name through the core rather than through the unit, so a wrong offset in
    // the unit shows up as a mismatch. lookupField also reaches inherited fields, which the "flag"
    // checks need.
    FieldBlock *fb = lookupField(obj->klass, internSymbol(name), internSymbol(type));
    EXPECT_NE(fb, nullptr) << name;
    // The check above is not fatal, so a missing field still has to yield a value: null or zero.
    return fb ? obj_field(obj, T, fb->offset) : T{};
}

// Returns void because a fatal gtest assertion may only be used in such a function. It ends this
// helper alone, and the calling test goes on.
template <typename T> void set_field_of(Object *obj, const char *name, const char *type, T value)
{
    FieldBlock *fb = lookupField(obj->klass, internSymbol(name), internSymbol(type));
    ASSERT_NE(fb, nullptr) << name;
    obj_field(obj, T, fb->offset) = value;
}

// Picks the link field by the class of the public object. Anything that is neither a constructor
// nor a method object is taken for a field object.
Object *companion_of(Object *reflect_obj)
{
    const char *cls = class_block(reflect_obj->klass)->name;
    if (!strcmp(cls, "java/lang/reflect/Constructor"))
        return field_of<Object *>(reflect_obj, "cons", "Lvm/reflect/ConstructorCompanion;");
    if (!strcmp(cls, "java/lang/reflect/Method"))
        return field_of<Object *>(reflect_obj, "m", "Lvm/reflect/MethodCompanion;");
    return field_of<Object *>(reflect_obj, "f", "Lvm/reflect/FieldCompanion;");
}

MethodBlock *method(const char *name, const char *type)
{
    return findMethod(class_named("demo/Outer"), internSymbol(name), internSymbol(type));
}

// Gives null a printable form so that EXPECT_STREQ can compare it. The enclosing-class cases rely
// on the exact text "(null)".
const char *name_of(Class *cls)
{
    return cls ? class_block(cls)->name : "(null)";
}

// Each test gets a fresh core with the full class library, the demo classes and a successful
// start-up, so root counts, query counts and heap limits do not carry over from one test to the
// next.
class Reflection : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // This must come first, because it restarts the core and would discard anything defined
        // before it. The unit's start-up needs the reflection classes and so follows.
        define_class_library();
        define_demo_classes();
        ASSERT_EQ(classlibInitReflection(), 1);
        // exceptionOccurred gives -1 when nothing is pending. Checking it here means that an
        // exception seen later comes from the test itself.
        ASSERT_EQ(exceptionOccurred(), -1);
        outer = class_named("demo/Outer");
    }
    Class *outer = nullptr;
};

TEST_F(Reflection, StartUpRegistersTheSixClassesInOrder)
{
    const char *expected[] = {"java/lang/reflect/Constructor", "vm/reflect/ConstructorCompanion",
                              "java/lang/reflect/Method",      "vm/reflect/MethodCompanion",
                              "java/lang/reflect/Field",       "vm/reflect/FieldCompanion"};
    // Six registrations, one for each class variable of the unit. The seventeen offsets are plain
    // integers and need no root.
    ASSERT_EQ(staticRootCount(), 6u);
    // Each root is the address of one of the unit's variables, so reading through it shows both
    // that the variable was set and that it holds the right class. The expected order is that of
    // the table in classlibInitReflection.
    for (size_t i = 0; i < 6; i++)
        EXPECT_EQ(*staticRoot(i), class_named(expected[i])) << expected[i];
    EXPECT_EQ(getReflectMethodClass(), class_named("vm/reflect/MethodCompanion"));
}

// Takes each method and field of demo/Outer to a public object and back, and compares block
// addresses. Slots must therefore survive the round trip exactly; an offset by one would return a
// neighbour.
TEST_F(Reflection, EveryMemberComesBackFromItsObject)
{
    ClassBlock *cb = class_block(outer);
    for (uint16_t slot = 0; slot < cb->methods_count; slot++) {
        MethodBlock *mb = &cb->methods[slot];
        // Entry 99 is the symbol the unit itself uses to recognise constructors. The comparison is
        // by address, as in the unit.
        bool constructor = mb->name == symbol_values[99];
        Object *obj = constructor ? classlibCreateConstructorObject(mb) : classlibCreateMethodObject(mb);
        ASSERT_NE(obj, nullptr);
        EXPECT_STREQ(name_of(obj->klass),
                     constructor ? "java/lang/reflect/Constructor" : "java/lang/reflect/Method");
        EXPECT_EQ(classlibMbFromReflectObject(obj), mb) << mb->name << mb->type;

        Object *companion = companion_of(obj);
        ASSERT_NE(companion, nullptr);
        EXPECT_EQ(field_of<Class *>(companion, "declaringClass", "Ljava/lang/Class;"), outer);
        EXPECT_EQ(field_of<int>(companion, "slot", "I"), slot);
        // A new pair has no types yet, which shows that creating it does not trigger a type query.
        EXPECT_EQ(field_of<Object *>(companion, "parameterTypes", "[Ljava/lang/Class;"), nullptr);
        // Goes straight from the companion to the block, while the check above started from the
        // public object. Together they cover both entry points.
        EXPECT_EQ(constructor ? getVMConsMethodBlock(companion) : getVMMethodMethodBlock(companion), mb);
        const char *back = constructor ? "cons" : "m";
        const char *back_type =
            constructor ? "Ljava/lang/reflect/Constructor;" : "Ljava/lang/reflect/Method;";
        // Checks the back link, without which the access-flag queries could not reach the public
        // object.
        EXPECT_EQ(field_of<Object *>(companion, back, back_type), obj);
    }
    // Field slots count from 0 again in their own array, so the same numbers as above now name
    // fields.
    for (uint16_t slot = 0; slot < cb->fields_count; slot++) {
        FieldBlock *fb = &cb->fields[slot];
        Object *obj = classlibCreateFieldObject(fb);
        ASSERT_NE(obj, nullptr);
        EXPECT_STREQ(name_of(obj->klass), "java/lang/reflect/Field");
        EXPECT_EQ(classlibFbFromReflectObject(obj), fb) << fb->name;
        Object *companion = companion_of(obj);
        EXPECT_EQ(field_of<int>(companion, "slot", "I"), slot);
        EXPECT_EQ(field_of<Class *>(companion, "declaringClass", "Ljava/lang/Class;"), outer);
        EXPECT_EQ(field_of<Object *>(companion, "f", "Ljava/lang/reflect/Field;"), obj);
        EXPECT_EQ(getVMFieldFieldBlock(companion), fb);
    }
}

TEST_F(Reflection, AccessFlagIsReadFromThePublicObject)
{
    Object *objs[] = {classlibCreateConstructorObject(method("<init>", "(I)V")),
                      classlibCreateMethodObject(method("size", "()I")),
                      classlibCreateFieldObject(&class_block(outer)->fields[1])};
    // The order must match that of objs, since element i of one is applied to element i of the
    // other.
    int (*flag_of[])(Object *) = {getVMConsAccessFlag, getVMMethodAccessFlag, getVMFieldAccessFlag};
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(objs[i], nullptr);
        Object *companion = companion_of(objs[i]);
        EXPECT_EQ(flag_of[i](companion), 0);
        // Written as a 32-bit value although the type is "Z", because the unit reads the whole
        // 32-bit word. The write comes after the pair was made, so reading 1 next proves that the
        // flag was not copied into the companion at creation.
        set_field_of<int32_t>(objs[i], "flag", "Z", 1);
        EXPECT_EQ(flag_of[i](companion), 1);
    }
}

// Follows the core's query counters: a repeated call must return the same pointer and leave the
// counter where it was. The parameter counter goes to 1 for `run`, 2 for the constructor and 3 for
// a second `run` object.
TEST_F(Reflection, TypesAreComputedOnceAndCached)
{
    Object *run =
        companion_of(classlibCreateMethodObject(method("run", "(ILjava/lang/String;[I)Ljava/lang/String;")));
    Object *params = getVMMethodParamTypes(run);
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(array_length(params), 3u);
    EXPECT_STREQ(name_of(array_elements(params)[0]), "int");
    EXPECT_STREQ(name_of(array_elements(params)[1]), "java/lang/String");
    // An array parameter comes back as the array class, named by its descriptor, and not as its
    // element type.
    EXPECT_STREQ(name_of(array_elements(params)[2]), "[I");
    EXPECT_EQ(getVMMethodParamTypes(run), params);
    EXPECT_EQ(typeQueryCounts().parameter_types, 1u);
    // Reads the companion's field directly, so the cached array is shown to sit where the class
    // library declares it.
    EXPECT_EQ(field_of<Object *>(run, "parameterTypes", "[Ljava/lang/Class;"), params);

    EXPECT_STREQ(name_of(getVMMethodReturnType(run)), "java/lang/String");
    // The same class as the loader finds under that name, not merely one with an equal name.
    EXPECT_EQ(getVMMethodReturnType(run), class_named("java/lang/String"));
    EXPECT_EQ(typeQueryCounts().return_types, 1u);

    Object *cons = companion_of(classlibCreateConstructorObject(method("<init>", "(I)V")));
    Object *cons_params = getVMConsParamTypes(cons);
    ASSERT_NE(cons_params, nullptr);
    ASSERT_EQ(array_length(cons_params), 1u);
    EXPECT_STREQ(name_of(array_elements(cons_params)[0]), "int");
    EXPECT_EQ(getVMConsParamTypes(cons), cons_params);
    // Constructors and methods share one counter in the core, hence 2 here: one query for `run`
    // and one for this constructor, although each was asked twice.
    EXPECT_EQ(typeQueryCounts().parameter_types, 2u);

    Object *label = companion_of(classlibCreateFieldObject(&class_block(outer)->fields[1]));
    EXPECT_EQ(getVMFieldType(label), class_named("java/lang/String"));
    EXPECT_EQ(getVMFieldType(label), class_named("java/lang/String"));
    EXPECT_EQ(typeQueryCounts().field_types, 1u);

    // Each companion has its own cache.
    Object *other =
        companion_of(classlibCreateMethodObject(method("run", "(ILjava/lang/String;[I)Ljava/lang/String;")));
    // A second object for the same method has its own companion and so its own array. The cache
    // belongs to the object, not to the method.
    EXPECT_NE(getVMMethodParamTypes(other), params);
    EXPECT_EQ(typeQueryCounts().parameter_types, 3u);
}

TEST_F(Reflection, AFailedTypeQueryLeavesTheCacheEmpty)
{
    // A parameter type that no loader knows: the core's exception, nothing cached.
    class_def def{"demo/Orphan", "java/lang/Object", nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, 0};
    // The method is attached after the definition was begun, so both the pointer and the count
    // have to be set before defineClass is called.
    method_def methods[] = {{"take", "(Ldemo/Nowhere;)V", 1}};
    def.methods = methods;
    def.methods_count = 1;
    Class *orphan = defineClass(&def);
    ASSERT_NE(orphan, nullptr);
    Object *companion = companion_of(classlibCreateMethodObject(&class_block(orphan)->methods[0]));
    EXPECT_EQ(getVMMethodParamTypes(companion), nullptr);
    // The error is the core's own for the class it could not find. The unit adds none.
    EXPECT_EQ(exceptionOccurred(), EXCEPTION_NO_CLASS_DEF_FOUND);
    EXPECT_EQ(field_of<Object *>(companion, "parameterTypes", "[Ljava/lang/Class;"), nullptr);
    EXPECT_EQ(getVMMethodParamTypes(companion), nullptr);
    // Two calls made two queries. Had the null been treated as a cached answer, the count would
    // have stayed at 1.
    EXPECT_EQ(typeQueryCounts().parameter_types, 2u);
}

// Lets eight threads meet an empty cache. Several may compute and store a value, so the test
// checks what must hold in any interleaving and not which thread came first.
TEST_F(Reflection, ThreadsFillingOneCacheAgreeAfterwards)
{
    Object *run =
        companion_of(classlibCreateMethodObject(method("run", "(ILjava/lang/String;[I)Ljava/lang/String;")));
    constexpr int threads = 8;
    // Sized in advance so that each thread writes only its own element and the vectors never
    // reallocate while the threads run.
    std::vector<Object *> seen(threads);
    std::vector<Class *> returned(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; i++)
        workers.emplace_back([&, i] {
            seen[i] = getVMMethodParamTypes(run);
            returned[i] = getVMMethodReturnType(run);
        });
    for (auto &worker : workers)
        worker.join();
    // Read after all threads have ended. At least one of them has stored an array by then, so this
    // call finds the cache filled and computes nothing.
    Object *kept = getVMMethodParamTypes(run);
    ASSERT_NE(kept, nullptr);
    for (int i = 0; i < threads; i++) {
        ASSERT_NE(seen[i], nullptr);
        // Only the length is compared, because a thread may have returned an array it computed
        // itself while another one ended up in the cache. Return types can be compared by address,
        // as a class exists once.
        EXPECT_EQ(array_length(seen[i]), 3u);
        EXPECT_EQ(returned[i], class_named("java/lang/String"));
    }
    // At least one thread had to compute. At most all eight did, since each thread asks once and
    // the later call is served from the cache.
    EXPECT_GE(typeQueryCounts().parameter_types, 1u);
    EXPECT_LE(typeQueryCounts().parameter_types, static_cast<unsigned long>(threads));
    // Once the threads are done the cached array no longer changes, so repeated calls agree.
    EXPECT_EQ(getVMMethodParamTypes(run), kept);
}

// Lets each of the two allocations in create_pair fail in turn. Both must give null, with the
// core's out-of-memory exception pending.
TEST_F(Reflection, AFullHeapGivesNoObject)
{
    MethodBlock *size = method("size", "()I");
    // The limit is the number of allocations still allowed, so 0 makes the very first one fail.
    limitHeap(0);
    EXPECT_EQ(classlibCreateMethodObject(size), nullptr);
    EXPECT_EQ(exceptionOccurred(), EXCEPTION_OUT_OF_MEMORY);
    clearException();
    limitHeap(1); // the public object, not its companion
    EXPECT_EQ(classlibCreateFieldObject(&class_block(outer)->fields[0]), nullptr);
    EXPECT_EQ(exceptionOccurred(), EXCEPTION_OUT_OF_MEMORY);
    clearException();
    // The previous attempt used up the one allowed allocation, so the limit is set again for the
    // constructor.
    limitHeap(1);
    EXPECT_EQ(classlibCreateConstructorObject(method("<init>", "()V")), nullptr);
    // The largest size_t value in effect lifts the limit. The same method that failed above then
    // gets its object, so the failures left nothing behind that blocks later calls.
    limitHeap(static_cast<size_t>(-1));
    EXPECT_NE(classlibCreateMethodObject(size), nullptr);
}

struct enclosing_case {
    const char *name;
    uint16_t enclosing, declaring; // pool entries: 2 names demo/Outer, 4 demo/Outer$Member
    const char *expected;          // nullptr: none
};

// Covers the four combinations of the two indexes. They point to different classes, so the result
// of "demo/ByBoth" tells which index was used: 2 wins over 4 and gives demo/Outer.
TEST_F(Reflection, EnclosingClassPrefersTheEnclosingIndex)
{
    const std::vector<cp_def> pool = {
        {CONSTANT_Utf8, "demo/Outer", 0, 0},
        {CONSTANT_Class, nullptr, 1, 0},
        {CONSTANT_Utf8, "demo/Outer$Member", 0, 0},
        {CONSTANT_Class, nullptr, 3, 0},
    };
    const enclosing_case cases[] = {
        {"demo/Top", 0, 0, nullptr},
        {"demo/ByEnclosing", 2, 0, "demo/Outer"},
        {"demo/ByDeclaring", 0, 4, "demo/Outer$Member"},
        {"demo/ByBoth", 2, 4, "demo/Outer"},
    };
    for (const auto &c : cases) {
        // class_def takes the declaring index before the enclosing one, the reverse of the case
        // table. Swapping them would turn the expected results around.
        class_def def{c.name,      "java/lang/Object", nullptr,     0,           nullptr, 0,
                      pool.data(), pool.size(),        c.declaring, c.enclosing, 0};
        Class *cls = defineClass(&def);
        ASSERT_NE(cls, nullptr);
        Class *found = getEnclosingClass(cls);
        EXPECT_STREQ(name_of(found), c.expected ? c.expected : "(null)") << c.name;
        // The enclosing method index is 0 in each case, so there is no method to find, and this
        // must not count as an error.
        EXPECT_EQ(getEnclosingMethod(cls), nullptr) << c.name;
        EXPECT_EQ(exceptionOccurred(), -1) << c.name;
    }
    // The same fallback on a member class from the demo library, which has a declaring index of 2
    // and no enclosing index.
    EXPECT_EQ(getEnclosingClass(class_named("demo/Outer$Member")), outer);
}

// Asks both object queries about each class. The one that does not fit must return null without an
// exception, as a caller would normally try the two in turn.
TEST_F(Reflection, LocalClassInAConstructorOrAMethod)
{
    Class *in_cons = class_named("demo/Outer$InCons");
    // demo/Outer has two constructors, so finding the one that takes an int shows that the type
    // takes part in the lookup as well as the name.
    EXPECT_EQ(getEnclosingMethod(in_cons), method("<init>", "(I)V"));
    EXPECT_EQ(getEnclosingMethodObject(in_cons), nullptr);
    Object *cons = getEnclosingConstructorObject(in_cons);
    ASSERT_NE(cons, nullptr);
    EXPECT_STREQ(name_of(cons->klass), "java/lang/reflect/Constructor");
    // Going back from the new object to the block shows that it stands for the right constructor,
    // beyond merely having the right class.
    EXPECT_EQ(classlibMbFromReflectObject(cons), method("<init>", "(I)V"));

    Class *in_run = class_named("demo/Outer$InRun");
    EXPECT_EQ(getEnclosingConstructorObject(in_run), nullptr);
    Object *run = getEnclosingMethodObject(in_run);
    ASSERT_NE(run, nullptr);
    EXPECT_STREQ(name_of(run->klass), "java/lang/reflect/Method");
    EXPECT_EQ(classlibMbFromReflectObject(run), method("run", "(ILjava/lang/String;[I)Ljava/lang/String;"));
    // Checked after all the queries on both classes, so an exception left by either null answer
    // would show here.
    EXPECT_EQ(exceptionOccurred(), -1);

    // An initialiser's anonymous class has an enclosing class but no method, and no exception.
    Class *in_init = class_named("demo/Outer$InInit");
    EXPECT_EQ(getEnclosingClass(in_init), outer);
    EXPECT_EQ(getEnclosingMethod(in_init), nullptr);
    EXPECT_EQ(getEnclosingMethodObject(in_init), nullptr);
    EXPECT_EQ(getEnclosingConstructorObject(in_init), nullptr);
    EXPECT_EQ(exceptionOccurred(), -1);
}

// Each of the three queries is tried on its own, with the exception cleared in between. Otherwise
// an error left by one call could hide that the next raised none.
TEST_F(Reflection, AMissingEnclosingMethodRaisesAnInternalError)
{
    Class *lost = class_named("demo/Outer$Lost");
    EXPECT_EQ(getEnclosingMethod(lost), nullptr);
    EXPECT_EQ(exceptionOccurred(), 1);
    EXPECT_STREQ(exceptionMessage(), "Enclosing method doesn't exist");
    EXPECT_EQ(exceptionCause(), nullptr);
    clearException();
    // A null method must be handled before its name is read, so the object queries return null
    // with the lookup's error still pending.
    EXPECT_EQ(getEnclosingMethodObject(lost), nullptr);
    EXPECT_EQ(exceptionOccurred(), 1);
    clearException();
    EXPECT_EQ(getEnclosingConstructorObject(lost), nullptr);
    EXPECT_EQ(exceptionOccurred(), 1);
}

TEST_F(Reflection, MalformedEnclosingMethodRecordsAreRefused)
{
    // Pool: 1 "demo/Outer", 2 Class(1), 3 "run", 4 its type, 5 NameAndType(3,4),
    // 6 NameAndType(2,4) naming a class entry, 7 NameAndType(3,40) past the pool.
    const std::vector<cp_def> pool = {
        {CONSTANT_Utf8, "demo/Outer", 0, 0},
        {CONSTANT_Class, nullptr, 1, 0},
        {CONSTANT_Utf8, "run", 0, 0},
        {CONSTANT_Utf8, "(ILjava/lang/String;[I)Ljava/lang/String;", 0, 0},
        {CONSTANT_NameAndType, nullptr, 3, 4},
        {CONSTANT_NameAndType, nullptr, 2, 4},
        {CONSTANT_NameAndType, nullptr, 3, 40},
    };
    // Each index breaks one step of the lookup. With seven entries, 8 is the first index out of
    // range. 3 is in range but has the wrong tag. 6 is a NameAndType whose name index leads to a
    // Class entry, and 7 is one whose type index 40 lies outside the pool.
    const struct {
        const char *name;
        uint16_t enclosing_method;
    } cases[] = {
        {"demo/PastThePool", 8},                                   // the first index after the pool
        {"demo/FarPastThePool", 900}, {"demo/NotANameAndType", 3}, // a Utf8 entry
        {"demo/NameIsAClass", 6},     {"demo/TypePastThePool", 7},
    };
    for (const auto &c : cases) {
        // Enclosing class 2 is valid in each case, so the outer class resolves and the failure can
        // only come from the method record.
        class_def def{c.name,      "java/lang/Object", nullptr, 0, nullptr,           0,
                      pool.data(), pool.size(),        0,       2, c.enclosing_method};
        Class *cls = defineClass(&def);
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(getEnclosingMethod(cls), nullptr) << c.name;
        EXPECT_EQ(exceptionOccurred(), 1) << c.name;
        EXPECT_STREQ(exceptionMessage(), "Enclosing method doesn't exist") << c.name;
        // Cleared so that the next round sees its own exception and not this one.
        clearException();
    }
}

// Here the method record is sound and the class is not. The error must stay the one raised by
// resolution; a replacement by the unit's own error would show as code 1.
TEST_F(Reflection, AnUnresolvableEnclosingClassKeepsTheCoresError)
{
    const std::vector<cp_def> pool = {
        {CONSTANT_Utf8, "demo/Vanished", 0, 0}, {CONSTANT_Class, nullptr, 1, 0},
        {CONSTANT_Utf8, "run", 0, 0},           {CONSTANT_Utf8, "()V", 0, 0},
        {CONSTANT_NameAndType, nullptr, 3, 4},
    };
    // Class index 2 names demo/Vanished, which is defined nowhere, and method index 5 joins "run"
    // and "()V" correctly.
    class_def def{"demo/Stray", "java/lang/Object", nullptr, 0, nullptr, 0,
                  pool.data(),  pool.size(),        0,       2, 5};
    Class *cls = defineClass(&def);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(getEnclosingClass(cls), nullptr);
    EXPECT_EQ(exceptionOccurred(), EXCEPTION_NO_CLASS_DEF_FOUND);
    clearException();
    // Goes through getEnclosingMethod, which has to stop as soon as the outer class is null.
    // Carrying on would hand a null class to the method lookup.
    EXPECT_EQ(getEnclosingMethodObject(cls), nullptr);
    EXPECT_EQ(exceptionOccurred(), EXCEPTION_NO_CLASS_DEF_FOUND);
}

} // namespace
