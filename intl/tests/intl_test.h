// The intl tests' road into the runtime, over the engine's script-call harness: one request per
// test with the date, intl and fixture modules, en_US and UTC as the defaults, and helpers that
// read like the script each test stands for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine_harness.h"

namespace script
{

// A script value (null by default), with the readings the intl tests need.
class Value : public harness::Value
{
  public:
    using harness::Value::Value;
    Value() : harness::Value(nullptr) {}
    Value(const harness::Value &v) : harness::Value(v) {}
    Value(harness::Value &&v) : harness::Value(std::move(v)) {}

    zval *z() { return zv(); }
    bool is_false() const { return type() == IS_FALSE; }
    bool is_true() const { return type() == IS_TRUE; }
    bool is_long() const { return type() == IS_LONG; }
    bool is_double() const { return type() == IS_DOUBLE; }
    bool is_string() const { return type() == IS_STRING; }
    bool is_object() const { return type() == IS_OBJECT; }
    bool is_array() const { return type() == IS_ARRAY; }
    // These fail the test on a value of another kind.
    zend_long lval() const;
    double dval() const;
    std::string str() const;
    std::string class_name() const;
    std::vector<std::string> keys() const;
    Value operator[](const char *key) const;
};

// A script integer given as a 64-bit value: for rows that only a zend_long wider than 32 bits
// can hold (guarded by sizeof(zend_long) > 4), spelled so that a 32-bit build still compiles them.
constexpr zend_long wide_long(int64_t value)
{
    return static_cast<zend_long>(value);
}
constexpr int64_t two_to_32 = int64_t{1} << 32;

Value null();
Value assoc(std::initializer_list<std::pair<const char *, Value>> items);
Value list(std::initializer_list<Value> items);

Value call(const char *fn, std::vector<Value> args = {});
// The argument at ref_index goes by reference; ref holds what the call left in it.
Value call_ref(const char *fn, std::vector<Value> args, size_t ref_index, Value &ref);
Value method(const Value &object, const char *name, std::vector<Value> args = {});
Value static_method(const char *cls, const char *name, std::vector<Value> args = {});
// new cls(args...); null when the constructor threw.
Value make(const char *cls, std::vector<Value> args = {});
// An object of cls whose constructor never ran (a subclass that skipped it).
Value bare(const char *cls);

struct Thrown {
    std::string cls;
    std::string message;
    zend_long code;
};
// The pending exception, cleared; none when nothing was thrown.
std::optional<Thrown> take_exception();
std::vector<harness::Diagnostic> take_diagnostics();

// The global error record, through its script accessors.
zend_long global_code();
std::string global_message();

// The harness of the running test, for the script operations above do not cover.
harness::Script &engine();

} // namespace script

class IntlTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

  private:
    std::unique_ptr<harness::Script> script_;
};
