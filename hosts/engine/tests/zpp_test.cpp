// Argument parsing: each format letter, its conversions and its failure as the engine
// reports it (a warning, or an exception in throwing mode or under EH_THROW).
#include <gtest/gtest.h>

#include "engine_harness.h"

using harness::Diagnostic;
using harness::Script;
using harness::Value;

namespace
{

// Filled in when the module starts and read by the handlers that parse with "O", which need the
// class entry as an extra argument.
zend_class_entry *probe_ce;

// Writes a marker that a dump tells apart from any converted value in the tables below. It returns
// void, so a handler can leave with "return failed(...)" in one statement.
void failed(zval *return_value)
{
    ZVAL_STRING(return_value, "FAILURE");
}

PHP_FUNCTION(zpp_l)
{
    zend_long l;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "l", &l) == FAILURE) {
        return failed(return_value);
    }
    RETURN_LONG(l);
}

// A zend_long has no spare value for null, so "l!" takes a second pointer, a zend_bool. Leaving
// that pointer out would make the parser read a variadic argument that was not passed.
PHP_FUNCTION(zpp_ln)
{
    zend_long l;
    zend_bool is_null;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "l!", &l, &is_null) == FAILURE) {
        return failed(return_value);
    }
    // The flag has to be looked at before l, since a null argument carries no number of its own.
    if (is_null) {
        RETURN_STRING("NULL");
    }
    RETURN_LONG(l);
}

PHP_FUNCTION(zpp_d)
{
    double d;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "d", &d) == FAILURE) {
        return failed(return_value);
    }
    RETURN_DOUBLE(d);
}

PHP_FUNCTION(zpp_b)
{
    zend_bool b;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "b", &b) == FAILURE) {
        return failed(return_value);
    }
    RETURN_BOOL(b);
}

// The pointer is borrowed from the argument, which the engine frees after the call, so the result
// is a copy. The separate length keeps bytes after an embedded NUL.
PHP_FUNCTION(zpp_s)
{
    char *s;
    size_t len;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &s, &len) == FAILURE) {
        return failed(return_value);
    }
    RETURN_STRINGL(s, len);
}

// With "s!" a null argument shows up as a null pointer, so no extra flag is needed as it is for
// "l!". An empty string still gives a non-null pointer with length 0.
PHP_FUNCTION(zpp_sn)
{
    char *s;
    size_t len;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "s!", &s, &len) == FAILURE) {
        return failed(return_value);
    }
    if (!s) {
        RETURN_STRING("NULL");
    }
    RETURN_STRINGL(s, len);
}

// "p" parses like "s" but also refuses a string with a NUL byte inside: the three bytes a, NUL, b
// fail, while "/tmp" passes.
PHP_FUNCTION(zpp_p)
{
    char *s;
    size_t len;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "p", &s, &len) == FAILURE) {
        return failed(return_value);
    }
    RETURN_STRINGL(s, len);
}

// "S" hands out the argument's own zend_string without adding a reference. RETURN_STR_COPY adds
// the one that the return value will later release.
PHP_FUNCTION(zpp_str)
{
    zend_string *s;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "S", &s) == FAILURE) {
        return failed(return_value);
    }
    RETURN_STR_COPY(s);
}

PHP_FUNCTION(zpp_a)
{
    zval *a;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "a", &a) == FAILURE) {
        return failed(return_value);
    }
    RETURN_LONG(zend_hash_num_elements(Z_ARRVAL_P(a)));
}

// Takes its array by reference and appends to it ("a/").
PHP_FUNCTION(zpp_append)
{
    zval *a;
    // The slash separates the array before the handler writes to it. Without it the append would
    // also show in other values that share the same array.
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "a/", &a) == FAILURE) {
        return failed(return_value);
    }
    add_next_index_long(a, 99);
    RETURN_TRUE;
}

// "h" yields the HashTable directly where "a" yields the zval around it; the element count comes
// out the same way.
PHP_FUNCTION(zpp_h)
{
    HashTable *h;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "h", &h) == FAILURE) {
        return failed(return_value);
    }
    RETURN_LONG(zend_hash_num_elements(h));
}

PHP_FUNCTION(zpp_o)
{
    zval *o;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "o", &o) == FAILURE) {
        return failed(return_value);
    }
    // The name belongs to the class entry, so the result must take its own reference; otherwise
    // destroying the result would release the class's string.
    RETURN_STR_COPY(Z_OBJCE_P(o)->name);
}

PHP_FUNCTION(zpp_class)
{
    zval *o;
    // "O" consumes two variadic arguments, the output pointer and the required class entry, in
    // that order. Objects of subclasses are accepted too.
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "O", &o, probe_ce) == FAILURE) {
        return failed(return_value);
    }
    RETURN_STR_COPY(Z_OBJCE_P(o)->name);
}

PHP_FUNCTION(zpp_r)
{
    zval *r;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &r) == FAILURE) {
        return failed(return_value);
    }
    RETURN_LONG(Z_RES_HANDLE_P(r));
}

// "z" accepts a value of any type and converts nothing. For a reference to 1 the reported name is
// that of the value behind it, "integer".
PHP_FUNCTION(zpp_z)
{
    zval *z;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "z", &z) == FAILURE) {
        return failed(return_value);
    }
    RETURN_STRING(zend_zval_type_name(z));
}

PHP_FUNCTION(zpp_opt)
{
    // An omitted optional argument leaves its variable untouched, so b must have a value
    // beforehand. One argument 1 gives 1 * 100 - 1 = 99; the arguments 1 and 2 give 102.
    zend_long a, b = -1;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "l|l", &a, &b) == FAILURE) {
        return failed(return_value);
    }
    RETURN_LONG(a * 100 + b);
}

PHP_FUNCTION(zpp_throw)
{
    zend_long a;
    // The flag makes this one parse throw a TypeError or ArgumentCountError where the plain call
    // warns. The handler still sees FAILURE and has to return.
    if (zend_parse_parameters_ex(ZEND_PARSE_PARAMS_THROW, ZEND_NUM_ARGS(), "l", &a) == FAILURE) {
        return failed(return_value);
    }
    RETURN_LONG(a);
}

PHP_FUNCTION(zpp_quiet)
{
    zend_long a;
    // The quiet flag suppresses the warning, so the FAILURE result is the sole sign that the
    // argument was refused.
    if (zend_parse_parameters_ex(ZEND_PARSE_PARAMS_QUIET, ZEND_NUM_ARGS(), "l", &a) == FAILURE) {
        return failed(return_value);
    }
    RETURN_LONG(a);
}

// A constructor-style handler: warnings become exceptions of the given class.
PHP_FUNCTION(zpp_eh_throw)
{
    zend_error_handling saved;
    // The error handling mode is engine-wide state. The old mode is kept in saved and must be put
    // back on both ways out, or warnings of later, unrelated calls would turn into exceptions.
    zend_replace_error_handling(EH_THROW, zend_ce_error_exception, &saved);
    zend_long a;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "l", &a) == FAILURE) {
        zend_restore_error_handling(&saved);
        return failed(return_value);
    }
    // Raised while EH_THROW is still in force, to show that the mode converts warnings but lets a
    // notice through as an ordinary diagnostic.
    php_error_docref(nullptr, E_NOTICE, "notices stay notices");
    zend_restore_error_handling(&saved);
    RETURN_LONG(a);
}

PHP_FUNCTION(zpp_none)
{
    if (zend_parse_parameters_none() == FAILURE) {
        return failed(return_value);
    }
    RETURN_TRUE;
}

// Serves the function form (object first) and the method form ($this).
PHP_FUNCTION(probe_value)
{
    zval *object;
    zend_long add = 0;
    // With a non-null getThis() the object is taken from it and the "O" is skipped, so the first
    // passed argument is already the optional integer. With null, the object is read as parameter
    // 1 and checked against probe_ce.
    if (zend_parse_method_parameters(ZEND_NUM_ARGS(), getThis(), "O|l", &object, probe_ce, &add) == FAILURE) {
        return failed(return_value);
    }
    // The offset of 1000 makes a successful result distinct from the bare argument: 5 gives 1005,
    // and no argument gives 1000.
    RETURN_LONG(add + 1000);
}

// Declares no parameters and none required, so any number of arguments reaches the handler and its
// own parsing reports the count. The second table marks its argument as by reference; without
// that, zpp_append would append to a copy the caller does not see.
ZEND_BEGIN_ARG_INFO_EX(arginfo_any, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_by_ref, 0, 0, 1)
ZEND_ARG_INFO(1, array)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry zpp_functions[] = {
    PHP_FE(zpp_l, arginfo_any) PHP_FE(zpp_ln, arginfo_any) PHP_FE(zpp_d, arginfo_any) PHP_FE(zpp_b, arginfo_any)
    PHP_FE(zpp_s, arginfo_any) PHP_FE(zpp_sn, arginfo_any) PHP_FE(zpp_p, arginfo_any) PHP_FE(zpp_str, arginfo_any)
    PHP_FE(zpp_a, arginfo_any) PHP_FE(zpp_append, arginfo_by_ref) PHP_FE(zpp_h, arginfo_any) PHP_FE(zpp_o, arginfo_any)
    PHP_FE(zpp_class, arginfo_any) PHP_FE(zpp_r, arginfo_any) PHP_FE(zpp_z, arginfo_any) PHP_FE(zpp_opt, arginfo_any)
    PHP_FE(zpp_throw, arginfo_any) PHP_FE(zpp_quiet, arginfo_any) PHP_FE(zpp_eh_throw, arginfo_any)
    PHP_FE(zpp_none, arginfo_any) PHP_FE(probe_value, arginfo_any)
    PHP_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry probe_methods[] = {
    PHP_ME_MAPPING(value, probe_value, arginfo_any, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

int le_probe;

// The class and the resource type must exist before a script creates a Probe or registers a
// handle. Both identifiers are kept in variables of this file for the handlers and the tests.
PHP_MINIT_FUNCTION(zpp)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "Probe", probe_methods);
    probe_ce = zend_register_internal_class(&ce);
    // Neither destructor is given, which suits the test's handle: it wraps a null pointer and has
    // nothing to free.
    le_probe = zend_register_list_destructors_ex(nullptr, nullptr, "Probe handle", module_number);
    return SUCCESS;
}

// The startup hook is the sole lifecycle callback; the four null entries after it are module
// shutdown, request startup, request shutdown and the info page.
zend_module_entry zpp_module_entry = {
    STANDARD_MODULE_HEADER,     "zpp", zpp_functions, PHP_MINIT(zpp), nullptr, nullptr, nullptr, nullptr, "1",
    STANDARD_MODULE_PROPERTIES,
};

// The result is compared as dump text, not as a value, so the type counts as well: int(12) and
// string(2) "12" are different outcomes.
struct zpp_case {
    const char *function;
    std::vector<Value> args;
    std::string result;  // var_dump text
    std::string warning; // empty: none
};

} // namespace

TEST(Zpp, EachLetterConvertsOrFailsWithTheEngineWarning)
{
    // Loading the module runs its startup hook, so the Probe class and le_probe are ready for the
    // values built next.
    Script script({&zpp_module_entry});
    Value object = script.new_object("Probe");
    Value other = script.new_object("stdClass");
    Value resource;
    // The handle number is part of the expected output: the zpp_r case wants int(1), so
    // registering another resource earlier in this script would break that case. The new
    // resource's first reference is held by the Value.
    ZVAL_RES(resource.zv(), zend_register_resource(nullptr, le_probe));
    // The dump of the marker written by failed(), 7 bytes long. Changing the marker means changing
    // this text and its length.
    const std::string failure = "string(7) \"FAILURE\"\n";
    // clang-format off
    std::vector<zpp_case> cases = {
        {"zpp_l", {"12"}, "int(12)\n", ""},
        {"zpp_l", {1.9}, "int(1)\n", ""},
        {"zpp_l", {nullptr}, "int(0)\n", ""},
        {"zpp_l", {true}, "int(1)\n", ""},
        {"zpp_l", {" 7"}, "int(7)\n", ""},
        {"zpp_l", {"1e2"}, "int(100)\n", ""},
        {"zpp_l", {"abc"}, failure, "zpp_l() expects parameter 1 to be integer, string given"},
        {"zpp_l", {1e100}, failure, "zpp_l() expects parameter 1 to be integer, float given"},
        {"zpp_l", {Value::list({})}, failure, "zpp_l() expects parameter 1 to be integer, array given"},
        {"zpp_ln", {nullptr}, "string(4) \"NULL\"\n", ""},
        {"zpp_ln", {3}, "int(3)\n", ""},
        {"zpp_d", {"1.5"}, "float(1.5)\n", ""},
        {"zpp_d", {"x"}, failure, "zpp_d() expects parameter 1 to be float, string given"},
        {"zpp_b", {"0"}, "bool(false)\n", ""},
        {"zpp_b", {0.5}, "bool(true)\n", ""},
        {"zpp_b", {Value::list({})}, failure, "zpp_b() expects parameter 1 to be boolean, array given"},
        {"zpp_s", {12}, "string(2) \"12\"\n", ""},
        {"zpp_s", {0.1}, "string(3) \"0.1\"\n", ""},
        {"zpp_s", {false}, "string(0) \"\"\n", ""},
        {"zpp_s", {object}, failure, "zpp_s() expects parameter 1 to be string, object given"},
        {"zpp_sn", {nullptr}, "string(4) \"NULL\"\n", ""},
        {"zpp_p", {std::string("a\0b", 3)}, failure, "zpp_p() expects parameter 1 to be a valid path, string given"},
        {"zpp_p", {"/tmp"}, "string(4) \"/tmp\"\n", ""},
        {"zpp_str", {5}, "string(1) \"5\"\n", ""},
        {"zpp_a", {Value::list({1, 2})}, "int(2)\n", ""},
        {"zpp_a", {"x"}, failure, "zpp_a() expects parameter 1 to be array, string given"},
        {"zpp_h", {Value::list({1})}, "int(1)\n", ""},
        {"zpp_o", {other}, "string(8) \"stdClass\"\n", ""},
        {"zpp_o", {1}, failure, "zpp_o() expects parameter 1 to be object, integer given"},
        {"zpp_class", {object}, "string(5) \"Probe\"\n", ""},
        {"zpp_class", {other}, failure, "zpp_class() expects parameter 1 to be Probe, object given"},
        {"zpp_r", {resource}, "int(1)\n", ""},
        {"zpp_r", {1}, failure, "zpp_r() expects parameter 1 to be resource, integer given"},
        {"zpp_z", {Value::ref(Value(1))}, "string(7) \"integer\"\n", ""},
        {"zpp_opt", {1}, "int(99)\n", ""},
        {"zpp_opt", {1, 2}, "int(102)\n", ""},
        {"zpp_opt", {}, failure, "zpp_opt() expects at least 1 parameter, 0 given"},
        {"zpp_opt", {1, 2, 3}, failure, "zpp_opt() expects at most 2 parameters, 3 given"},
        {"zpp_l", {}, failure, "zpp_l() expects exactly 1 parameter, 0 given"},
        {"zpp_none", {1}, failure, "zpp_none() expects exactly 0 parameters, 1 given"},
        {"zpp_quiet", {"x"}, failure, ""},
    };
    // clang-format on
    for (zpp_case &c : cases) {
        // The cases share one script, so objects and the resource made above serve them all, and
        // anything a case leaves behind would be seen by the next.
        Value result = script.call(c.function, c.args);
        EXPECT_EQ(script.dump(result), c.result) << c.function;
        std::vector<Diagnostic> expected;
        // An empty warning leaves the expected list empty, and the comparison then demands that
        // the call raised nothing at all. Taking the diagnostics also clears them for the next
        // case.
        if (!c.warning.empty()) {
            expected.push_back({E_WARNING, c.warning});
        }
        EXPECT_EQ(script.take_diagnostics(), expected) << c.function;
    }
}

// "12abc" starts with a number, so it is converted to 12 with a notice, while "abc" in the table
// above has no leading number and fails.
TEST(Zpp, ANonWellFormedNumberIsAcceptedWithANotice)
{
    Script script({&zpp_module_entry});
    EXPECT_EQ(script.call("zpp_l", {"12abc"}).as_long(), 12);
    EXPECT_EQ(script.take_diagnostics(),
              (std::vector<Diagnostic>{{E_NOTICE, "A non well formed numeric value encountered"}}));
}

// A wrong type and a wrong argument count raise different classes, so both are tried. The
// exception is cleared between the calls so that the second check cannot see the first one's, and
// the empty list at the end shows that no warning came along with either.
TEST(Zpp, ThrowingModeRaisesTypeErrorsInsteadOfWarnings)
{
    Script script({&zpp_module_entry});
    script.call("zpp_throw", {"abc"});
    EXPECT_EQ(script.exception_class(), "TypeError");
    EXPECT_EQ(script.exception_message(), "zpp_throw() expects parameter 1 to be integer, string given");
    script.clear_exception();
    script.call("zpp_throw", {});
    EXPECT_EQ(script.exception_class(), "ArgumentCountError");
    script.clear_exception();
    EXPECT_TRUE(script.take_diagnostics().empty());
}

// The first call takes the failing path through the handler and the second the succeeding one, so
// both places that restore the error handling are exercised.
TEST(Zpp, ReplacedErrorHandlingTurnsWarningsIntoExceptions)
{
    Script script({&zpp_module_entry});
    script.call("zpp_eh_throw", {"abc"});
    EXPECT_EQ(script.exception_class(), "ErrorException");
    EXPECT_EQ(script.exception_message(), "zpp_eh_throw() expects parameter 1 to be integer, string given");
    script.clear_exception();
    EXPECT_TRUE(script.take_diagnostics().empty());
    EXPECT_EQ(script.call("zpp_eh_throw", {4}).as_long(), 4);
    EXPECT_EQ(script.take_diagnostics(),
              (std::vector<Diagnostic>{{E_NOTICE, "zpp_eh_throw(): notices stay notices"}}));
    // Handling is back to normal after the call.
    script.call("zpp_l", {"x"});
    // One diagnostic and no exception show that the plain warning mode is back in force for a
    // different function.
    EXPECT_EQ(script.take_diagnostics().size(), 1u);
    EXPECT_FALSE(script.has_exception());
}

// Both forms run the same handler: the method call adds 5 to 1000, the function call passes the
// object first and adds 6. In the last call 7 stands where the object belongs and is refused. The
// single expected diagnostic also proves the first two calls silent.
TEST(Zpp, MethodFormTakesThisAndFunctionFormTakesTheObject)
{
    Script script({&zpp_module_entry});
    Value probe = script.new_object("Probe");
    EXPECT_EQ(script.method(probe, "value", {5}).as_long(), 1005);
    EXPECT_EQ(script.call("probe_value", {probe, 6}).as_long(), 1006);
    EXPECT_EQ(script.call("probe_value", {7}).as_string(), "FAILURE");
    EXPECT_EQ(script.take_diagnostics(),
              (std::vector<Diagnostic>{
                  {E_WARNING, "probe_value() expects parameter 1 to be Probe, integer given"}}));
}

// Before the call array, copy and the value inside ref share one array. Passing ref lets the
// handler change the referenced value, and the separation in "a/" gives that value an array of its
// own, so it grows to 2 elements while copy keeps 1.
TEST(Zpp, ByReferenceArrayIsSeparatedFromOtherCopies)
{
    Script script({&zpp_module_entry});
    Value array = Value::list({1});
    Value copy = array;
    Value ref = Value::ref(array);
    script.call("zpp_append", {ref});
    EXPECT_EQ(ref.deref().size(), 2u);
    EXPECT_EQ(copy.size(), 1u);
}
