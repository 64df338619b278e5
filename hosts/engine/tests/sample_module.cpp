// The sample extension the engine tests drive: `Counter` (constructor, methods, static
// factory, constants, an iterator over its steps, a debug view, clone, compare, count and
// dimension handlers), `Bag` (the engine's interfaces through methods), `Sealed` with a
// private constructor, sample_sum() and a "Sample handle" resource.
#include "sample_module.h"

#include <string>

namespace
{

// Module startup fills these globals once, and everything that runs later reads them: factories
// need the class entries, new counters the handler table, and resource functions the type id. A
// counter is a native struct with the engine's object embedded at its end, so the engine passes
// object pointers around and counter_from leads back to the native fields. Counting, comparison,
// the debug view and iteration work from those native fields, not from script properties.
// Resources own a string, from sample_open until their destructor releases it.
zend_class_entry *counter_ce;
zend_class_entry *sealed_ce;
zend_object_handlers counter_handlers;
int le_sample;

struct counter_object {
    zend_long value;
    zend_long step;
    zend_object zo;
};

counter_object *counter_from(zend_object *obj)
{
    return reinterpret_cast<counter_object *>(reinterpret_cast<char *>(obj) - XtOffsetOf(counter_object, zo));
}

zend_object *counter_create(zend_class_entry *ce)
{
    auto *intern =
        static_cast<counter_object *>(ecalloc(1, sizeof(counter_object) + zend_object_properties_size(ce)));
    zend_object_std_init(&intern->zo, ce);
    object_properties_init(&intern->zo, ce);
    intern->step = 1;
    intern->zo.handlers = &counter_handlers;
    return &intern->zo;
}

zend_object *counter_clone(zval *object)
{
    zend_object *old_obj = Z_OBJ_P(object);
    zend_object *new_obj = counter_create(old_obj->ce);
    zend_objects_clone_members(new_obj, old_obj);
    counter_from(new_obj)->value = counter_from(old_obj)->value;
    counter_from(new_obj)->step = counter_from(old_obj)->step;
    return new_obj;
}

int counter_compare(zval *a, zval *b)
{
    return counter_from(Z_OBJ_P(a))->value == counter_from(Z_OBJ_P(b))->value ? 0 : 1;
}

HashTable *counter_debug_info(zval *object, int *is_temp)
{
    *is_temp = 1;
    HashTable *ht = zend_new_array(2);
    zval v;
    ZVAL_LONG(&v, counter_from(Z_OBJ_P(object))->value);
    zend_hash_str_update(ht, "value", 5, &v);
    ZVAL_LONG(&v, counter_from(Z_OBJ_P(object))->step);
    zend_hash_str_update(ht, "step", 4, &v);
    return ht;
}

// $counter[$n] is value * n; $counter[] is refused as the engine refuses it.
zval *counter_read_dimension(zval *object, zval *offset, int type, zval *rv)
{
    if (!offset) {
        zend_error(E_ERROR, "Cannot apply [] to Counter object");
        return nullptr;
    }
    ZVAL_LONG(rv, counter_from(Z_OBJ_P(object))->value * zval_get_long(offset));
    return rv;
}

int counter_count(zval *object, zend_long *count)
{
    *count = counter_from(Z_OBJ_P(object))->value;
    return SUCCESS;
}

// Iterates 0, step, 2*step ... below the counter's value; keys are the counter index.
struct counter_iterator {
    zend_object_iterator it;
    zval current;
};

void counter_it_dtor(zend_object_iterator *iter)
{
    zval_ptr_dtor(&reinterpret_cast<counter_iterator *>(iter)->current);
    zval_ptr_dtor(&iter->data);
}

int counter_it_valid(zend_object_iterator *iter)
{
    return Z_TYPE(reinterpret_cast<counter_iterator *>(iter)->current) == IS_LONG ? SUCCESS : FAILURE;
}

zval *counter_it_current(zend_object_iterator *iter)
{
    return &reinterpret_cast<counter_iterator *>(iter)->current;
}

void counter_it_forward(zend_object_iterator *iter)
{
    auto *ci = reinterpret_cast<counter_iterator *>(iter);
    counter_object *owner = counter_from(Z_OBJ(iter->data));
    zend_long next = Z_LVAL(ci->current) + owner->step;
    if (next < owner->value) {
        ZVAL_LONG(&ci->current, next);
    } else {
        ZVAL_UNDEF(&ci->current);
    }
}

void counter_it_rewind(zend_object_iterator *iter)
{
    auto *ci = reinterpret_cast<counter_iterator *>(iter);
    if (counter_from(Z_OBJ(iter->data))->value > 0) {
        ZVAL_LONG(&ci->current, 0);
    } else {
        ZVAL_UNDEF(&ci->current);
    }
}

// clang-format off
const zend_object_iterator_funcs counter_it_funcs = {
    counter_it_dtor, counter_it_valid, counter_it_current, nullptr, counter_it_forward, counter_it_rewind, nullptr,
};
// clang-format on

zend_object_iterator *counter_get_iterator(zend_class_entry *, zval *object, int by_ref)
{
    if (by_ref) {
        zend_throw_exception(nullptr, "Iteration by reference is not supported", 0);
        return nullptr;
    }
    auto *ci = static_cast<counter_iterator *>(emalloc(sizeof(counter_iterator)));
    zend_iterator_init(&ci->it);
    ZVAL_COPY(&ci->it.data, object);
    ci->it.funcs = &counter_it_funcs;
    ci->it.index = 0;
    ZVAL_UNDEF(&ci->current);
    return &ci->it;
}

PHP_METHOD(Counter, __construct)
{
    zend_long start = 0;
    zend_long step = 1;
    if (zend_parse_parameters_ex(ZEND_PARSE_PARAMS_THROW, ZEND_NUM_ARGS(), "|ll", &start, &step) == FAILURE) {
        return;
    }
    if (step <= 0) {
        zend_throw_exception_ex(nullptr, 7, "step must be positive, " ZEND_LONG_FMT " given", step);
        return;
    }
    counter_from(Z_OBJ_P(getThis()))->value = start;
    counter_from(Z_OBJ_P(getThis()))->step = step;
    zend_update_property_long(counter_ce, getThis(), "started", 7, start);
}

PHP_METHOD(Counter, inc)
{
    zend_long by = 1;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "|l", &by) == FAILURE) {
        return;
    }
    counter_from(Z_OBJ_P(getThis()))->value += by;
    RETURN_ZVAL(getThis(), 1, 0);
}

PHP_METHOD(Counter, get)
{
    if (zend_parse_parameters_none() == FAILURE) {
        return;
    }
    RETURN_LONG(counter_from(Z_OBJ_P(getThis()))->value);
}

PHP_METHOD(Counter, make)
{
    zend_long start = 0;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "l", &start) == FAILURE) {
        RETURN_NULL();
    }
    object_init_ex(return_value, counter_ce);
    counter_from(Z_OBJ_P(return_value))->value = start;
}

// Bag: Iterator, ArrayAccess and Countable through its own methods over the array in
// its "items" property; the position is the "pos" property.
zval *bag_items(zval *self)
{
    zval rv;
    return zend_read_property(Z_OBJCE_P(self), self, "items", 5, 1, &rv);
}

zend_long bag_pos(zval *self)
{
    zval rv;
    return zval_get_long(zend_read_property(Z_OBJCE_P(self), self, "pos", 3, 1, &rv));
}

zval *bag_at(zval *self, zend_long pos)
{
    HashTable *ht = Z_ARRVAL_P(bag_items(self));
    zend_long i = 0;
    zval *v;
    ZEND_HASH_FOREACH_VAL(ht, v)
    {
        if (i++ == pos) {
            return v;
        }
    }
    ZEND_HASH_FOREACH_END();
    return nullptr;
}

PHP_METHOD(Bag, __construct)
{
    zval *items;
    if (zend_parse_parameters_ex(ZEND_PARSE_PARAMS_THROW, ZEND_NUM_ARGS(), "a", &items) == FAILURE) {
        return;
    }
    zend_update_property(Z_OBJCE_P(getThis()), getThis(), "items", 5, items);
}

PHP_METHOD(Bag, current)
{
    zval *v = bag_at(getThis(), bag_pos(getThis()));
    if (v) {
        RETURN_ZVAL(v, 1, 0);
    }
}

PHP_METHOD(Bag, key)
{
    std::string key = "k" + std::to_string(bag_pos(getThis()));
    RETURN_STRINGL(key.data(), key.size());
}

PHP_METHOD(Bag, next)
{
    zend_update_property_long(Z_OBJCE_P(getThis()), getThis(), "pos", 3, bag_pos(getThis()) + 1);
}

PHP_METHOD(Bag, rewind)
{
    zend_update_property_long(Z_OBJCE_P(getThis()), getThis(), "pos", 3, 0);
}

PHP_METHOD(Bag, valid)
{
    RETURN_BOOL(bag_at(getThis(), bag_pos(getThis())) != nullptr);
}

PHP_METHOD(Bag, count)
{
    RETURN_LONG(zend_hash_num_elements(Z_ARRVAL_P(bag_items(getThis()))));
}

PHP_METHOD(Bag, offsetExists)
{
    zend_long n;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "l", &n) == FAILURE) {
        return;
    }
    RETURN_BOOL(bag_at(getThis(), n) != nullptr);
}

PHP_METHOD(Bag, offsetGet)
{
    zend_long n;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "l", &n) == FAILURE) {
        return;
    }
    zval *v = bag_at(getThis(), n);
    if (v) {
        RETURN_ZVAL(v, 1, 0);
    }
}

PHP_METHOD(Bag, offsetSet)
{
    zval *offset;
    zval *value;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "zz", &offset, &value) == FAILURE) {
        return;
    }
    zval items;
    ZVAL_DUP(&items, bag_items(getThis()));
    Z_TRY_ADDREF_P(value);
    if (Z_TYPE_P(offset) == IS_NULL) {
        add_next_index_zval(&items, value);
    } else {
        add_index_zval(&items, static_cast<zend_ulong>(zval_get_long(offset)), value);
    }
    zend_update_property(Z_OBJCE_P(getThis()), getThis(), "items", 5, &items);
    zval_ptr_dtor(&items);
}

PHP_METHOD(Bag, offsetUnset)
{
    zend_long n;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "l", &n) == FAILURE) {
        return;
    }
    zval items;
    ZVAL_DUP(&items, bag_items(getThis()));
    zend_hash_index_del(Z_ARRVAL(items), static_cast<zend_ulong>(n));
    zend_update_property(Z_OBJCE_P(getThis()), getThis(), "items", 5, &items);
    zval_ptr_dtor(&items);
}

PHP_METHOD(Sealed, __construct) {}

PHP_METHOD(Sealed, open)
{
    object_init_ex(return_value, sealed_ce);
}

// sample_sum(array $numbers [, int $start]): the sum, through the engine's conversions.
PHP_FUNCTION(sample_sum)
{
    HashTable *numbers;
    zend_long total = 0;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "h|l", &numbers, &total) == FAILURE) {
        return;
    }
    zval *entry;
    ZEND_HASH_FOREACH_VAL(numbers, entry)
    {
        total += zval_get_long(entry);
    }
    ZEND_HASH_FOREACH_END();
    RETURN_LONG(total);
}

PHP_FUNCTION(sample_open)
{
    char *name;
    size_t name_len;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &name, &name_len) == FAILURE) {
        return;
    }
    RETURN_RES(zend_register_resource(zend_string_init(name, name_len, 0), le_sample));
}

PHP_FUNCTION(sample_name)
{
    zval *res;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &res) == FAILURE) {
        return;
    }
    auto *name = static_cast<zend_string *>(zend_fetch_resource(Z_RES_P(res), "Sample handle", le_sample));
    if (!name) {
        RETURN_FALSE;
    }
    RETURN_STR_COPY(name);
}

PHP_FUNCTION(sample_close)
{
    zval *res;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &res) == FAILURE) {
        return;
    }
    zend_list_close(Z_RES_P(res));
    RETURN_TRUE;
}

void sample_handle_dtor(zend_resource *res)
{
    zend_string_release(static_cast<zend_string *>(res->ptr));
}

ZEND_BEGIN_ARG_INFO_EX(arginfo_one, 0, 0, 1)
ZEND_ARG_INFO(0, value)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_counter_construct, 0, 0, 0)
ZEND_ARG_INFO(0, start)
ZEND_ARG_INFO(0, step)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_counter_inc, 0, 0, 0)
ZEND_ARG_INFO(0, by)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_void, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_make, 0, 0, 1)
ZEND_ARG_INFO(0, start)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_sample_sum, 0, 0, 1)
ZEND_ARG_ARRAY_INFO(0, numbers, 0)
ZEND_ARG_INFO(0, start)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry counter_functions[] = {
    PHP_ME(Counter, __construct, arginfo_counter_construct, ZEND_ACC_PUBLIC | ZEND_ACC_CTOR)
    PHP_ME(Counter, inc, arginfo_counter_inc, ZEND_ACC_PUBLIC)
    PHP_ME(Counter, get, arginfo_void, ZEND_ACC_PUBLIC)
    PHP_ME(Counter, make, arginfo_make, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    PHP_FE_END
};
// clang-format on

ZEND_BEGIN_ARG_INFO_EX(arginfo_offset, 0, 0, 1)
ZEND_ARG_INFO(0, offset)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_offset_value, 0, 0, 2)
ZEND_ARG_INFO(0, offset)
ZEND_ARG_INFO(0, value)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry bag_functions[] = {
    PHP_ME(Bag, __construct, arginfo_one, ZEND_ACC_PUBLIC)
    PHP_ME(Bag, current, arginfo_void, ZEND_ACC_PUBLIC)
    PHP_ME(Bag, key, arginfo_void, ZEND_ACC_PUBLIC)
    PHP_ME(Bag, next, arginfo_void, ZEND_ACC_PUBLIC)
    PHP_ME(Bag, rewind, arginfo_void, ZEND_ACC_PUBLIC)
    PHP_ME(Bag, valid, arginfo_void, ZEND_ACC_PUBLIC)
    PHP_ME(Bag, count, arginfo_void, ZEND_ACC_PUBLIC)
    PHP_ME(Bag, offsetExists, arginfo_offset, ZEND_ACC_PUBLIC)
    PHP_ME(Bag, offsetGet, arginfo_offset, ZEND_ACC_PUBLIC)
    PHP_ME(Bag, offsetSet, arginfo_offset_value, ZEND_ACC_PUBLIC)
    PHP_ME(Bag, offsetUnset, arginfo_offset, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry sealed_functions[] = {
    PHP_ME(Sealed, __construct, arginfo_void, ZEND_ACC_PRIVATE | ZEND_ACC_CTOR)
    PHP_ME(Sealed, open, arginfo_void, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    PHP_FE_END
};
// clang-format on

// clang-format off
const zend_function_entry sample_functions[] = {
    PHP_FE(sample_sum, arginfo_sample_sum)
    PHP_FE(sample_open, arginfo_one)
    PHP_FE(sample_name, arginfo_one)
    PHP_FE(sample_close, arginfo_one)
    PHP_FE_END
};
// clang-format on

PHP_MINIT_FUNCTION(sample)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "Counter", counter_functions);
    ce.create_object = counter_create;
    counter_ce = zend_register_internal_class(&ce);
    counter_ce->get_iterator = counter_get_iterator;
    zend_class_implements(counter_ce, 1, zend_ce_traversable);
    memcpy(&counter_handlers, zend_get_std_object_handlers(), sizeof counter_handlers);
    counter_handlers.offset = XtOffsetOf(counter_object, zo);
    counter_handlers.clone_obj = counter_clone;
    counter_handlers.compare_objects = counter_compare;
    counter_handlers.get_debug_info = counter_debug_info;
    counter_handlers.count_elements = counter_count;
    counter_handlers.read_dimension = counter_read_dimension;
    zend_declare_class_constant_long(counter_ce, "LIMIT", 5, 100);
    zend_declare_class_constant_string(counter_ce, "NAME", 4, "counter");
    zend_declare_property_null(counter_ce, "started", 7, ZEND_ACC_PUBLIC);
    zend_declare_property_string(counter_ce, "secret", 6, "hidden", ZEND_ACC_PRIVATE);

    INIT_CLASS_ENTRY(ce, "Bag", bag_functions);
    zend_class_entry *bag_ce = zend_register_internal_class(&ce);
    zend_class_implements(bag_ce, 3, zend_ce_iterator, zend_ce_arrayaccess, zend_ce_countable);
    zend_declare_property_null(bag_ce, "items", 5, ZEND_ACC_PRIVATE);
    zend_declare_property_long(bag_ce, "pos", 3, 0, ZEND_ACC_PRIVATE);

    INIT_CLASS_ENTRY(ce, "Sealed", sealed_functions);
    sealed_ce = zend_register_internal_class(&ce);

    le_sample =
        zend_register_list_destructors_ex(sample_handle_dtor, nullptr, "Sample handle", module_number);
    REGISTER_LONG_CONSTANT("SAMPLE_ANSWER", 42, CONST_CS | CONST_PERSISTENT);
    return SUCCESS;
}

} // namespace

zend_module_entry sample_module_entry = {
    STANDARD_MODULE_HEADER,
    "sample",
    sample_functions,
    PHP_MINIT(sample),
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "1.0",
    STANDARD_MODULE_PROPERTIES,
};
