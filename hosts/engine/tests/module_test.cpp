// A module registered the way an extension registers itself, driven as a script would:
// constructor, methods, static factory, constants, iterator, debug view, clone,
// comparison, count, properties with visibility, a function and a resource type.
#include <gtest/gtest.h>

#include "engine_harness.h"
#include "sample_module.h"

using harness::Diagnostic;
using harness::Script;
using harness::Value;

TEST(Module, ConstructsCallsAndChainsMethods)
{
    Script script({&sample_module_entry});
    Value counter = script.new_object("Counter", {5});
    Value same = script.method(counter, "inc", {2});
    EXPECT_EQ(Z_OBJ_P(same.zv()), Z_OBJ_P(counter.zv()));
    EXPECT_EQ(script.method(counter, "GET").as_long(), 7); // method names ignore case
    EXPECT_EQ(script.prop(counter, "started").as_long(), 5);
    EXPECT_EQ(script.static_method("Counter", "make", {3}).deref().type(), IS_OBJECT);
    EXPECT_EQ(script.method(script.static_method("Counter", "make", {3}), "get").as_long(), 3);
    EXPECT_EQ(script.class_constant("Counter", "LIMIT").as_long(), 100);
    EXPECT_EQ(script.class_constant("Counter", "NAME").as_string(), "counter");
    EXPECT_EQ(script.constant("SAMPLE_ANSWER").as_long(), 42);
}

TEST(Module, ConstructorExceptionLeavesNoObject)
{
    Script script({&sample_module_entry});
    Value counter = script.new_object("Counter", {1, 0});
    EXPECT_TRUE(counter.is_undef());
    EXPECT_EQ(script.exception_class(), "Exception");
    EXPECT_EQ(script.exception_message(), "step must be positive, 0 given");
    EXPECT_EQ(script.exception_code(), 7);
    script.clear_exception();
    EXPECT_EQ(zend_objects_store_live(), 0u);
}

TEST(Module, PrivateConstructorRefusesNewButNotTheFactory)
{
    Script script({&sample_module_entry});
    EXPECT_TRUE(script.new_object("Sealed").is_undef());
    EXPECT_EQ(script.exception_class(), "Error");
    EXPECT_EQ(script.exception_message(), "Call to private Sealed::__construct() from invalid context");
    script.clear_exception();
    EXPECT_EQ(script.static_method("Sealed", "open").type(), IS_OBJECT);
}

TEST(Module, ForeachFollowsTheIteratorProtocol)
{
    Script script({&sample_module_entry});
    Value counter = script.new_object("Counter", {7, 3});
    std::string seen;
    script.foreach (counter, [&](const Value &key, Value &value) {
        seen += key.as_string() + "=>" + value.as_string() + " ";
        return true;
    });
    EXPECT_EQ(seen, "0=>0 1=>3 2=>6 ");
    script.foreach (
        counter, [&](const Value &, Value &) { return true; }, true);
    EXPECT_EQ(script.exception_message(), "Iteration by reference is not supported");
    script.clear_exception();
    Value empty = script.new_object("Counter");
    int steps = 0;
    script.foreach (empty, [&](const Value &, Value &) { return ++steps, true; });
    EXPECT_EQ(steps, 0);
}

TEST(Module, DebugViewCloneCompareAndCount)
{
    Script script({&sample_module_entry});
    Value counter = script.new_object("Counter", {4});
    EXPECT_EQ(script.dump(counter),
              "object(Counter)#1 (2) {\n  [\"value\"]=>\n  int(4)\n  [\"step\"]=>\n  int(1)\n}\n");
    Value copy = script.clone(counter);
    EXPECT_NE(Z_OBJ_P(copy.zv()), Z_OBJ_P(counter.zv()));
    EXPECT_TRUE(script.equals(copy, counter));
    script.method(copy, "inc");
    EXPECT_FALSE(script.equals(copy, counter));
    EXPECT_EQ(script.count(copy), 5);
    EXPECT_EQ(script.prop(copy, "started").as_long(), 4);
}

TEST(Module, PropertyVisibilityFollowsTheScope)
{
    Script script({&sample_module_entry});
    Value counter = script.new_object("Counter");
    script.prop(counter, "secret");
    EXPECT_EQ(script.exception_message(), "Cannot access private property Counter::$secret");
    script.clear_exception();
    zend_class_entry *ce = script.lookup_class("Counter");
    zval rv;
    EXPECT_STREQ(Z_STRVAL_P(zend_read_property(ce, counter.zv(), "secret", 6, 0, &rv)), "hidden");
    script.set_prop(counter, "extra", 1);
    EXPECT_TRUE(script.isset_prop(counter, "extra"));
    script.unset_prop(counter, "started");
    EXPECT_FALSE(script.isset_prop(counter, "started"));
    EXPECT_TRUE(script.prop(counter, "started").is_null());
    EXPECT_EQ(script.take_diagnostics(),
              (std::vector<Diagnostic>{{E_NOTICE, "Undefined property: Counter::$started"}}));
    EXPECT_EQ(script.dump(Value::list({})), "array(0) {\n}\n");
}

TEST(Module, FunctionsAndResources)
{
    Script script({&sample_module_entry});
    EXPECT_EQ(script.call("sample_sum", {Value::list({1, "2", 3.5}), 10}).as_long(), 16);
    Value handle = script.call("sample_open", {"first"});
    EXPECT_EQ(script.dump(handle), "resource(1) of type (Sample handle)\n");
    EXPECT_EQ(script.call("sample_name", {handle}).as_string(), "first");
    script.call("sample_close", {handle});
    EXPECT_FALSE(script.call("sample_name", {handle}).as_bool());
    EXPECT_EQ(script.take_diagnostics(),
              (std::vector<Diagnostic>{
                  {E_WARNING, "sample_name(): supplied resource is not a valid Sample handle resource"}}));
    // A resource still open at the end of the request is closed by its destructor.
    Value left_open = script.call("sample_open", {"second"});
}

TEST(Module, FatalErrorEndsTheRequestAndATestCanCatchIt)
{
    Script script({&sample_module_entry});
    EXPECT_FALSE(script.run([] { zend_error(E_ERROR, "Cannot apply [] to %s object", "Counter"); }));
    EXPECT_TRUE(script.fatal());
    EXPECT_EQ(script.fatal_message(), "Cannot apply [] to Counter object");
    script.end_request();
    EXPECT_EQ(script.call("sample_sum", {Value::list({1})}).as_long(), 1);
}

TEST(Module, ObjectsAliveAtTheEndAreDestroyedThenFreed)
{
    Script script({&sample_module_entry});
    Value counter = script.new_object("Counter", {1});
    Value cycle = Value::list({counter});
    script.set_prop(counter, "started", cycle); // counter -> array -> counter
    counter = Value();
    cycle = Value();
    EXPECT_EQ(zend_objects_store_live(), 1u);
    EXPECT_EQ(script.end_request(), 0u);
}

TEST(Module, DimensionHandlerAndTheFatalAppendForm)
{
    Script script({&sample_module_entry});
    Value counter = script.new_object("Counter", {6});
    EXPECT_EQ(script.dim(counter, 7).as_long(), 42);
    script.dim(counter, Value());
    EXPECT_TRUE(script.fatal());
    EXPECT_EQ(script.fatal_message(), "Cannot apply [] to Counter object");
}

TEST(Module, InterfacesThroughMethods)
{
    Script script({&sample_module_entry});
    Value bag = script.new_object("Bag", {Value::list({"a", "b"})});
    EXPECT_EQ(script.count(bag), 2);
    EXPECT_EQ(script.dim(bag, 1).as_string(), "b");
    EXPECT_TRUE(script.isset_dim(bag, 0));
    EXPECT_FALSE(script.isset_dim(bag, 5));
    script.set_dim(bag, Value(), "c");
    script.unset_dim(bag, 0);
    std::string seen;
    script.foreach (bag, [&](const Value &key, Value &value) {
        seen += key.as_string() + "=" + value.as_string() + " ";
        return true;
    });
    EXPECT_EQ(seen, "k0=b k1=c ");
    EXPECT_TRUE(instanceof_function(script.lookup_class("Bag"), zend_ce_traversable));
    script.foreach (
        bag, [&](const Value &, Value &) { return true; }, true);
    EXPECT_EQ(script.exception_message(), "An iterator cannot be used with foreach by reference");
    script.clear_exception();
    Value plain = script.new_object("Sealed" == std::string("x") ? "x" : "stdClass");
    script.dim(plain, 0);
    EXPECT_EQ(script.exception_message(), "Cannot use object of type stdClass as array");
    script.clear_exception();
}
