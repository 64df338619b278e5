// The intl tests' road into the runtime; see intl_test.h.
#include "intl_test.h"

#include "intl_module.h"
#include "datetime.h"

namespace
{

// Borrowed from the running test's script_: SetUp sets it and TearDown clears it, so the helpers
// in namespace script work only between the two.
harness::Script *current;

// Two DateTime subclasses whose getTimestamp misbehaves: one answers a string, the other an
// integer although the object was never constructed.
PHP_METHOD(StringStampDateTime, getTimestamp)
{
    RETURN_STRING("x");
}

PHP_METHOD(BareStampDateTime, getTimestamp)
{
    RETURN_LONG(42);
}

ZEND_BEGIN_ARG_INFO_EX(arginfo_none, 0, 0, 0)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry string_stamp_methods[] = {
    PHP_ME(StringStampDateTime, getTimestamp, arginfo_none, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry bare_stamp_methods[] = {
    PHP_ME(BareStampDateTime, getTimestamp, arginfo_none, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

PHP_MINIT_FUNCTION(intl_fixtures)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "StringStampDateTime", string_stamp_methods);
    zend_register_internal_class_ex(&ce, php_date_get_date_ce());
    INIT_CLASS_ENTRY(ce, "BareStampDateTime", bare_stamp_methods);
    zend_register_internal_class_ex(&ce, php_date_get_date_ce());
    return SUCCESS;
}

zend_module_entry intl_fixtures_module_entry = {
    STANDARD_MODULE_HEADER,
    "intl_fixtures",
    nullptr,
    PHP_MINIT(intl_fixtures),
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "1.0",
    STANDARD_MODULE_PROPERTIES,
};

std::vector<harness::Value> plain(std::vector<script::Value> &args)
{
    return std::vector<harness::Value>(args.begin(), args.end());
}

} // namespace

namespace script
{

zend_long Value::lval() const
{
    EXPECT_EQ(type(), IS_LONG) << "global error: " << global_message();
    return as_long();
}

double Value::dval() const
{
    EXPECT_EQ(type(), IS_DOUBLE) << "global error: " << global_message();
    return as_double();
}

std::string Value::str() const
{
    EXPECT_EQ(type(), IS_STRING) << "global error: " << global_message();
    return type() == IS_STRING ? as_string() : std::string();
}

std::string Value::class_name() const
{
    EXPECT_EQ(type(), IS_OBJECT);
    return type() == IS_OBJECT ? std::string(ZSTR_VAL(Z_OBJCE_P(zv())->name)) : std::string();
}

std::vector<std::string> Value::keys() const
{
    std::vector<std::string> out;
    EXPECT_EQ(type(), IS_ARRAY);
    if (type() != IS_ARRAY) {
        return out;
    }
    zend_string *key;
    zend_ulong index;
    ZEND_HASH_FOREACH_KEY(Z_ARRVAL_P(zv()), index, key)
    {
        out.push_back(key ? std::string(ZSTR_VAL(key), ZSTR_LEN(key)) : std::to_string(index));
    }
    ZEND_HASH_FOREACH_END();
    return out;
}

Value Value::operator[](const char *key) const
{
    Value found = harness::Value::operator[](harness::Value(key));
    EXPECT_FALSE(found.is_undef()) << "no element " << key;
    return found;
}

Value null()
{
    return Value();
}

Value assoc(std::initializer_list<std::pair<const char *, Value>> items)
{
    Value arr = harness::Value::map({});
    for (const auto &item : items) {
        zval copy;
        ZVAL_COPY(&copy, item.second.zv());
        add_assoc_zval_ex(arr.z(), item.first, strlen(item.first), &copy);
    }
    return arr;
}

Value list(std::initializer_list<Value> items)
{
    Value arr = harness::Value::map({});
    for (const auto &item : items) {
        zval copy;
        ZVAL_COPY(&copy, item.zv());
        add_next_index_zval(arr.z(), &copy);
    }
    return arr;
}

Value call(const char *fn, std::vector<Value> args)
{
    return current->call(fn, plain(args));
}

Value call_ref(const char *fn, std::vector<Value> args, size_t ref_index, Value &ref)
{
    std::vector<harness::Value> params = plain(args);
    params[ref_index] = harness::Value::ref(params[ref_index]);
    Value result = current->call(fn, params);
    ref = params[ref_index].deref();
    return result;
}

Value method(const Value &object, const char *name, std::vector<Value> args)
{
    return current->method(object, name, plain(args));
}

Value static_method(const char *cls, const char *name, std::vector<Value> args)
{
    return current->static_method(cls, name, plain(args));
}

Value make(const char *cls, std::vector<Value> args)
{
    Value object = current->new_object(cls, plain(args));
    return object.is_undef() ? Value() : object;
}

Value bare(const char *cls)
{
    Value object;
    zend_class_entry *ce = current->lookup_class(cls);
    EXPECT_NE(ce, nullptr) << cls;
    if (ce) {
        object_init_ex(object.z(), ce);
    }
    return object;
}

std::optional<Thrown> take_exception()
{
    if (!current->has_exception()) {
        return std::nullopt;
    }
    Thrown thrown{current->exception_class(), current->exception_message(), current->exception_code()};
    current->clear_exception();
    return thrown;
}

std::vector<harness::Diagnostic> take_diagnostics()
{
    return current->take_diagnostics();
}

zend_long global_code()
{
    return current->call("intl_get_error_code").as_long();
}

std::string global_message()
{
    return current->call("intl_get_error_message").as_string();
}

harness::Script &engine()
{
    return *current;
}

} // namespace script

void IntlTest::SetUp()
{
    script_ = std::make_unique<harness::Script>(std::vector<zend_module_entry *>{
        &date_module_entry, &intl_module_entry, &intl_fixtures_module_entry});
    current = script_.get();
    intl_set_default_locale("en_US");
}

void IntlTest::TearDown()
{
    if (auto pending = script::take_exception()) {
        ADD_FAILURE() << "uncaught " << pending->cls << ": " << pending->message;
    }
    EXPECT_EQ(script_->end_request(true), 0u) << "request blocks left unreleased";
    script_.reset();
    current = nullptr;
}
