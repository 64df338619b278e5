// Script-call harness: lets a C++ test read like the script it stands for. It starts the
// engine with the modules under test, runs one request, calls functions and methods
// with engine values, drives foreach, and ends the request failing the test on a leak.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "php.h"

namespace harness
{

// One counted reference to an engine value. Values must be gone before their
// request ends (declare them after the Script).
class Value
{
  public:
    Value() { ZVAL_UNDEF(&v_); }
    Value(std::nullptr_t) { ZVAL_NULL(&v_); }
    Value(bool b) { ZVAL_BOOL(&v_, b); }
    Value(int l) { ZVAL_LONG(&v_, l); }
    Value(long l) { ZVAL_LONG(&v_, static_cast<zend_long>(l)); }
    // A script integer is a zend_long, as wide as a pointer: a wider value would be cut
    // silently on a 32-bit target, so a test that passes one is refused.
    Value(long long l)
    {
        if (l < ZEND_LONG_MIN || l > ZEND_LONG_MAX) {
            throw std::out_of_range("script integer out of zend_long range: " + std::to_string(l));
        }
        ZVAL_LONG(&v_, static_cast<zend_long>(l));
    }
    Value(double d) { ZVAL_DOUBLE(&v_, d); }
    Value(const char *s) : Value(std::string_view(s)) {}
    Value(std::string_view s) { ZVAL_STRINGL(&v_, s.data(), s.size()); }
    Value(const std::string &s) : Value(std::string_view(s)) {}
    Value(const Value &other) { ZVAL_COPY(&v_, &other.v_); }
    Value(Value &&other) noexcept
    {
        ZVAL_COPY_VALUE(&v_, &other.v_);
        ZVAL_UNDEF(&other.v_);
    }
    Value &operator=(Value other) noexcept
    {
        std::swap(v_, other.v_);
        return *this;
    }
    ~Value() { zval_ptr_dtor(&v_); }

    // Takes over the reference that z holds (z is left undefined).
    static Value adopt(zval *z);
    // Adds a reference to *z.
    static Value copy(const zval *z);
    static Value list(std::initializer_list<Value> items);
    static Value map(std::initializer_list<std::pair<Value, Value>> items);
    // A reference (&$x) holding the value; calls that take arguments by reference write
    // through it.
    static Value ref(Value inner);

    zval *zv() { return &v_; }
    const zval *zv() const { return &v_; }
    // The value a reference refers to (a copy of this one otherwise).
    Value deref() const;
    int type() const;
    bool is_undef() const { return Z_TYPE(v_) == IS_UNDEF; }
    bool is_null() const { return type() == IS_NULL; }
    zend_long as_long() const;
    double as_double() const;
    bool as_bool() const;
    std::string as_string() const;
    uint32_t refcount() const { return Z_REFCOUNTED(v_) ? Z_REFCOUNT(v_) : 0; }
    // An element of an array value (undefined when missing).
    Value operator[](const Value &key) const;
    uint32_t size() const;

  private:
    zval v_{};
};

struct Diagnostic {
    int type;
    std::string message;
    bool operator==(const Diagnostic &) const = default;
};

inline void PrintTo(const Diagnostic &d, std::ostream *os)
{
    *os << "{" << d.type << ", \"" << d.message << "\"}";
}

// A module entry from a built extension file (its get_module symbol).
zend_module_entry *load_module_file(const std::string &path);

class Script
{
  public:
    explicit Script(std::vector<zend_module_entry *> modules = {});
    ~Script();
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;

    Value call(std::string_view function, std::vector<Value> args = {});
    Value new_object(std::string_view class_name, std::vector<Value> args = {});
    Value method(const Value &object, std::string_view name, std::vector<Value> args = {});
    Value static_method(std::string_view class_name, std::string_view name, std::vector<Value> args = {});
    // foreach ($subject as $key => $value); by_ref makes it foreach (... as &$value).
    // The body returns false to break.
    void foreach (Value &subject, const std::function<bool(const Value &key, Value &value)> &body,
                  bool by_ref = false);
    Value clone(const Value &object);
    bool equals(const Value &a, const Value &b);
    zend_long count(const Value &v);
    Value prop(const Value &object, std::string_view name);
    void set_prop(const Value &object, std::string_view name, const Value &value);
    bool isset_prop(const Value &object, std::string_view name);
    void unset_prop(const Value &object, std::string_view name);
    Value dim(const Value &container, const Value &key);
    // $c[$key] = $value; an undefined key appends ($c[] = $value).
    void set_dim(Value &container, const Value &key, const Value &value);
    bool isset_dim(const Value &container, const Value &key);
    void unset_dim(Value &container, const Value &key);
    Value constant(std::string_view name);
    Value class_constant(std::string_view class_name, std::string_view name);
    zend_class_entry *lookup_class(std::string_view name);
    // var_dump's text of the value.
    std::string dump(const Value &v);

    // Diagnostics raised so far (warnings, notices, deprecations...), then forgotten.
    std::vector<Diagnostic> take_diagnostics();
    bool has_exception() const { return EG(exception) != nullptr; }
    std::string exception_class() const;
    std::string exception_message() const;
    zend_long exception_code() const;
    Value take_exception();
    void clear_exception() { zend_clear_exception(); }
    // A fatal error ended the request; its message.
    bool fatal() const { return fatal_; }
    const std::string &fatal_message() const { return fatal_message_; }
    // Runs a block of engine code as part of the script (with bail-out protection).
    bool run(const std::function<void()> &code);

    // Ends the request (destructors, free handlers, resources) and returns the number of
    // request blocks nobody released; a new request starts unless stop is set.
    size_t end_request(bool stop = false);
    // Fails the test when blocks leak at the end (the default).
    void expect_leaks(bool yes) { expect_leaks_ = yes; }

  private:
    static void capture(int type, const char *file, const uint32_t line, const char *format, va_list args);
    bool guard(const std::function<void()> &code);
    void check_clean(const char *what);
    Value invoke(zend_function *fn, zend_object *object, zend_class_entry *scope, std::vector<Value> &args);

    std::vector<Diagnostic> diagnostics_;
    bool fatal_ = false;
    std::string fatal_message_;
    bool active_ = false;
    bool expect_leaks_ = false;
};

} // namespace harness
