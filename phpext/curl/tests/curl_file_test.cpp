// CURLFile as scripts use it: construction and curl_file_create, the getters and
// setters, direct property access, argument errors and the refused unserialisation.
#include <gtest/gtest.h>

#include "engine_harness.h"
#include "php_curl.h"

using harness::Diagnostic;
using harness::Script;
using harness::Value;

namespace
{

// Runs the extension inside a real script engine and looks at objects as a script would. Each test
// starts its own Script with the curl module, makes CURLFile objects through the constructor or
// curl_file_create, and compares their properties as a Props. Warnings gather in the script until
// take_diagnostics fetches them, so a test that expects some takes them before its next check of
// the diagnostics.
zend_module_entry *curl_module()
{
    // The static keeps the entry from the first call, so the module file is loaded once for the
    // whole test program.
    static zend_module_entry *entry = harness::load_module_file(CURL_MODULE);
    return entry;
}

struct Props {
    std::string name, mime, postname;
    bool operator==(const Props &) const = default;
};

void PrintTo(const Props &p, std::ostream *os)
{
    *os << "{" << p.name << ", " << p.mime << ", " << p.postname << "}";
}

// Reads the properties themselves and not the getters, so a faulty getter cannot hide a wrong
// stored value.
Props props_of(Script &script, const Value &file)
{
    return {script.prop(file, "name").as_string(), script.prop(file, "mime").as_string(),
            script.prop(file, "postname").as_string()};
}

} // namespace

TEST(CurlFile, IsAPlainClassWithThreeEmptyProperties)
{
    Script script({curl_module()});
    zend_class_entry *ce = script.lookup_class("CURLFile");
    // An assertion, since the next lines read through ce.
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(ce->parent, nullptr);
    EXPECT_EQ(ce->num_interfaces, 0u);
    Value created = script.call("curl_file_create", {"/tmp/a"});
    EXPECT_EQ(Z_OBJCE_P(created.zv()), ce);
    // The dump fixes the order of the properties as well as their values. The object is number 2
    // because created is still alive and holds number 1.
    EXPECT_EQ(
        script.dump(script.new_object("CURLFile", {"/tmp/a"})),
        "object(CURLFile)#2 (3) {\n  [\"name\"]=>\n  string(6) \"/tmp/a\"\n  [\"mime\"]=>\n  string(0) \"\"\n"
        "  [\"postname\"]=>\n  string(0) \"\"\n}\n");
}

TEST(CurlFile, StoresWhatItIsGiven)
{
    Script script({curl_module()});
    struct Case {
        std::vector<Value> args;
        Props expected;
    } cases[] = {
        {{"/tmp/a"}, {"/tmp/a", "", ""}},
        {{"/tmp/a", "text/plain"}, {"/tmp/a", "text/plain", ""}},
        {{"/tmp/a", "text/plain", "a.txt"}, {"/tmp/a", "text/plain", "a.txt"}},
        {{"/tmp/a", "", ""}, {"/tmp/a", "", ""}},
        {{"", "x"}, {"", "x", ""}},
        {{42, 7, 1.5}, {"42", "7", "1.5"}}, // scalars become strings as arguments do
    };
    // Each case goes through both ways of making the object, which must agree, and the getters
    // must return what the properties hold.
    for (Case &c : cases) {
        Value made = script.new_object("CURLFile", c.args);
        EXPECT_EQ(props_of(script, made), c.expected);
        Value created = script.call("curl_file_create", c.args);
        EXPECT_EQ(props_of(script, created), c.expected);
        EXPECT_EQ(script.method(made, "getFilename").as_string(), c.expected.name);
        EXPECT_EQ(script.method(made, "getMimeType").as_string(), c.expected.mime);
        EXPECT_EQ(script.method(made, "getPostFilename").as_string(), c.expected.postname);
    }
    // Also proves that the scalar case converts without a warning.
    EXPECT_TRUE(script.take_diagnostics().empty());
}

TEST(CurlFile, BadArgumentsLeaveTheDefaults)
{
    Script script({curl_module()});
    // The call without arguments still yields an object, because it is created before parsing.
    Value created = script.call("curl_file_create");
    ASSERT_EQ(created.type(), IS_OBJECT);
    EXPECT_EQ(props_of(script, created), (Props{"", "", ""}));
    EXPECT_EQ(
        script.take_diagnostics(),
        (std::vector<Diagnostic>{{E_WARNING, "curl_file_create() expects at least 1 parameter, 0 given"}}));

    // A zero byte in the path could make the upload read another file than the one named.
    Value with_nul = script.call("curl_file_create", {std::string("/tmp/a\0/etc/passwd", 18)});
    // The given length of 18 counts 6 bytes of path, the zero byte and 11 more; without it the
    // string would end at the zero and be accepted.
    ASSERT_EQ(with_nul.type(), IS_OBJECT);
    EXPECT_EQ(props_of(script, with_nul), (Props{"", "", ""}));
    std::vector<Diagnostic> diags = script.take_diagnostics();
    // Stops the test here if the list is empty, as diags[0] would then be out of range.
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].message, "curl_file_create() expects parameter 1 to be a valid path, string given");

    Value file = script.new_object("CURLFile", {"/tmp/a", "text/plain"});
    // Calling the constructor again with an array as path fails to parse, and the values from the
    // first call must survive.
    script.method(file, "__construct", {Value::list({})});
    EXPECT_EQ(props_of(script, file), (Props{"/tmp/a", "text/plain", ""}));
    EXPECT_EQ(script.take_diagnostics().size(), 1u);
}

TEST(CurlFile, GettersTakeNoArgumentsAndSettersOneString)
{
    Script script({curl_module()});
    Value file = script.new_object("CURLFile", {"/tmp/a"});
    for (const char *getter : {"getFilename", "getMimeType", "getPostFilename"}) {
        // The surplus argument must give null and not the property's value.
        EXPECT_TRUE(script.method(file, getter, {1}).is_null()) << getter;
        EXPECT_EQ(script.take_diagnostics(),
                  (std::vector<Diagnostic>{{E_WARNING, std::string("CURLFile::") + getter +
                                                           "() expects exactly 0 parameters, 1 given"}}));
    }
    EXPECT_TRUE(script.method(file, "setMimeType", {"image/png"}).is_null());
    EXPECT_TRUE(script.method(file, "setPostFilename", {"p.png"}).is_null());
    EXPECT_EQ(props_of(script, file), (Props{"/tmp/a", "image/png", "p.png"}));
    // One setter gets an array and the other gets nothing; each should warn once and change
    // nothing, hence the two diagnostics and the same properties below.
    EXPECT_TRUE(script.method(file, "setMimeType", {Value::list({})}).is_null());
    EXPECT_TRUE(script.method(file, "setPostFilename").is_null());
    EXPECT_EQ(script.take_diagnostics().size(), 2u);
    EXPECT_EQ(props_of(script, file), (Props{"/tmp/a", "image/png", "p.png"}));
}

TEST(CurlFile, GettersReturnWhatTheScriptPutInTheProperties)
{
    Script script({curl_module()});
    Value file = script.new_object("CURLFile", {"/tmp/a"});
    // Removes a declared property, which a script can do because it is public.
    script.unset_prop(file, "name");
    EXPECT_TRUE(script.method(file, "getFilename").is_null());
    EXPECT_TRUE(script.take_diagnostics().empty()); // no notice for the missing property
    Value list = Value::list({1, 2});
    script.set_prop(file, "mime", list);
    Value mime = script.method(file, "getMimeType");
    EXPECT_TRUE(script.equals(mime, list));
    // The three holders are the property, list and mime.
    EXPECT_EQ(mime.refcount(), 3u); // shared with the property and our list, not copied
    script.set_prop(file, "postname", 5);
    // The integer comes back as an integer, because the getter does not convert what a script
    // assigned.
    EXPECT_EQ(script.method(file, "getPostFilename").type(), IS_LONG);
}

TEST(CurlFile, RefusesUnserialisationAndForgetsTheFile)
{
    Script script({curl_module()});
    Value file = script.new_object("CURLFile", {"/etc/shadow", "text/plain", "s"});
    // Calls the method directly, which shows its effect on an object whose three properties are
    // all filled.
    script.method(file, "__wakeup");
    ASSERT_TRUE(script.has_exception());
    EXPECT_EQ(script.exception_class(), "Exception");
    EXPECT_EQ(script.exception_message(), "Unserialization of CURLFile instances is not allowed");
    EXPECT_EQ(script.exception_code(), 0);
    // The exception is cleared before the script is used again to read the properties.
    script.clear_exception();
    EXPECT_EQ(props_of(script, file), (Props{"", "text/plain", "s"}));
    // The name must be present as an empty string; a property left unset or null would fail here.
    EXPECT_TRUE(script.isset_prop(file, "name"));
}
