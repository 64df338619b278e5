// IntlIterator: its five Iterator methods and foreach share the one inner engine iterator; the
// string-enumeration adapter fetches the enumeration's elements as strings on demand.
#include "intl_iterator.h"

#include "intl_handler.h"

zend_class_entry *IntlIterator_ce_ptr = nullptr;
zend_object_handlers IntlIterator_handlers;

// Releases the held value before destroy_it frees the source behind it. The memory of the record
// itself is not freed here.
void zoi_with_current_dtor(zend_object_iterator *iter)
{
    auto *zoiwc = reinterpret_cast<zoi_with_current *>(iter);
    // The owner's free handler clears the owner before letting go, so by now nothing refers back.
    ZEND_ASSERT(Z_ISUNDEF(zoiwc->owner_object));
    iter->funcs->invalidate_current(iter);
    zoiwc->destroy_it(iter);
}

// Validity is judged by the held value alone, so it fails before the first fetch, after the end
// and after a failed fetch.
int zoi_with_current_valid(zend_object_iterator *iter)
{
    return Z_ISUNDEF(reinterpret_cast<zoi_with_current *>(iter)->current) ? FAILURE : SUCCESS;
}

// Gives the slot's address even when nothing is held, so a caller tests for an undefined value, as
// IntlIterator::current does.
zval *zoi_with_current_get_current_data(zend_object_iterator *iter)
{
    return &reinterpret_cast<zoi_with_current *>(iter)->current;
}

// The slot is marked undefined after the release, so repeated calls, such as a rewind followed by
// its move, release nothing twice.
void zoi_with_current_invalidate_current(zend_object_iterator *iter)
{
    auto *zoiwc = reinterpret_cast<zoi_with_current *>(iter);
    if (!Z_ISUNDEF(zoiwc->current)) {
        zval_ptr_dtor(&zoiwc->current);
        ZVAL_UNDEF(&zoiwc->current);
    }
}

namespace
{

// The record whose errors the adapter reports in: the wrapping object's while it lives, else
// none (the global record alone), with a status of the adapter's own.
struct adapter_errors {
    intl_error *err = nullptr;
    UErrorCode own = U_ZERO_ERROR;

    explicit adapter_errors(zoi_with_current *zoiwc)
    {
        // The owner is undefined once IntlIterator_objects_free has run, which can happen while a
        // foreach still holds the iterator. Its record is gone by then and must not be reached.
        if (!Z_ISUNDEF(zoiwc->owner_object)) {
            err = &Z_INTL_ITERATOR_P(&zoiwc->owner_object)->err;
        }
    }
    // ICU writes straight into the object's record through this pointer, so only the global record
    // needs the code copied afterwards.
    UErrorCode *status() { return err ? &err->code : &own; }
    void reset()
    {
        if (err) {
            intl_error_reset(err);
        }
        own = U_ZERO_ERROR;
    }
};

// Drops the old value, then fetches one element. At the end of the enumeration next gives null
// with a success status; current then stays undefined, and that is what makes valid fail.
void string_enum_current_move_forward(zend_object_iterator *iter)
{
    auto *zoiwc = reinterpret_cast<zoi_with_current *>(iter);
    adapter_errors errors(zoiwc);

    intl_error_reset(nullptr);
    iter->funcs->invalidate_current(iter);
    // ICU calls do nothing when handed a failure status, so an earlier error has to be cleared
    // before the fetch.
    errors.reset();

    int32_t result_length = 0;
    auto *se = static_cast<icu::StringEnumeration *>(Z_PTR(iter->data));
    const char *result = se->next(&result_length, *errors.status());
    intl_error_set_code(nullptr, *errors.status());
    if (U_FAILURE(*errors.status())) {
        intl_errors_set_custom_msg(errors.err, "Error fetching next iteration element", 0);
    } else if (result) {
        // The bytes are copied into an engine string, because ICU may reuse the buffer behind
        // result on the next call.
        ZVAL_STRINGL(&zoiwc->current, result, static_cast<size_t>(result_length));
    }
}

void string_enum_rewind(zend_object_iterator *iter)
{
    auto *zoiwc = reinterpret_cast<zoi_with_current *>(iter);
    adapter_errors errors(zoiwc);

    intl_error_reset(nullptr);
    if (!Z_ISUNDEF(zoiwc->current)) {
        iter->funcs->invalidate_current(iter);
    }
    errors.reset();

    auto *se = static_cast<icu::StringEnumeration *>(Z_PTR(iter->data));
    se->reset(*errors.status());
    intl_error_set_code(nullptr, *errors.status());
    // Returns before the move, because move_forward clears both records and would wipe this
    // failure. The old value is already dropped, so valid answers false.
    if (U_FAILURE(*errors.status())) {
        intl_errors_set_custom_msg(errors.err, "Error resetting enumeration", 0);
        return;
    }
    // The first element is fetched at once, since valid and current look only at the held value.
    // An empty enumeration leaves none.
    iter->funcs->move_forward(iter);
}

// Deletes the enumeration that IntlIterator_from_StringEnumeration took over. It is reached
// through destroy_it, so the generic destructor need not know what iter->data holds.
void string_enum_destroy_it(zend_object_iterator *iter)
{
    delete static_cast<icu::StringEnumeration *>(Z_PTR(iter->data));
    ZVAL_UNDEF(&iter->data);
}

// clang-format off
const zend_object_iterator_funcs string_enum_object_iterator_funcs = {
    zoi_with_current_dtor,
    zoi_with_current_valid,
    zoi_with_current_get_current_data,
    nullptr, // keys are the counter
    string_enum_current_move_forward,
    string_enum_rewind,
    zoi_with_current_invalidate_current,
};
// clang-format on

void IntlIterator_objects_free(zend_object *object)
{
    IntlIterator_object *ii = php_intl_iterator_fetch_object(object);
    if (ii->iterator) {
        // A foreach may still hold the iterator, so the back pointer is cleared first; the
        // assertion in zoi_with_current_dtor relies on this too. zend_iterator_dtor then drops
        // only this object's reference.
        ZVAL_UNDEF(&reinterpret_cast<zoi_with_current *>(ii->iterator)->owner_object);
        zend_iterator_dtor(ii->iterator);
        ii->iterator = nullptr;
    }
    intl_error_reset(&ii->err);
    zend_object_std_dtor(&ii->zo);
}

zend_object_iterator *IntlIterator_get_iterator(zend_class_entry *, zval *object, int by_ref)
{
    if (by_ref) {
        zend_throw_exception(nullptr, "Iteration by reference is not supported", 0);
        return nullptr;
    }
    IntlIterator_object *ii = Z_INTL_ITERATOR_P(object);
    if (!ii->iterator) {
        zend_throw_exception(nullptr, "The IntlIterator is not properly constructed", 0);
        return nullptr;
    }
    // The loop gets the object's own inner iterator with one more reference, which it drops when
    // it ends. Position and key are therefore shared with direct method calls and with nested
    // loops over the same object.
    GC_ADDREF(&ii->iterator->std);
    return ii->iterator;
}

// The method entry shared by the five methods: the object's record, or none when the call gave
// arguments or the object has no inner iterator (recorded).
IntlIterator_object *intl_iterator_method_fetch(zend_execute_data *execute_data, zval *return_value,
                                                const char *bad_arguments)
{
    intl_error_reset(nullptr);
    if (zend_parse_parameters_none() == FAILURE) {
        // Bad arguments leave return_value null, as the engine set it, and the object's record
        // untouched. An unconstructed object gives false instead.
        intl_error_set(nullptr, U_ILLEGAL_ARGUMENT_ERROR, bad_arguments, 0);
        return nullptr;
    }
    IntlIterator_object *ii = Z_INTL_ITERATOR_P(getThis());
    // Clearing the record here means a failure stays readable only until the next of these method
    // calls on the object.
    intl_error_reset(&ii->err);
    if (!ii->iterator) {
        intl_errors_set(&ii->err, U_ILLEGAL_ARGUMENT_ERROR, "Found unconstructed IntlIterator", 0);
        RETVAL_FALSE;
        return nullptr;
    }
    return ii;
}

PHP_METHOD(IntlIterator, current)
{
    IntlIterator_object *ii =
        intl_iterator_method_fetch(execute_data, return_value, "IntlIterator::current: bad arguments");
    if (!ii) {
        return;
    }
    zval *data = ii->iterator->funcs->get_current_data(ii->iterator);
    if (data) {
        ZVAL_DEREF(data);
        // With no value held, return_value stays null. ZVAL_COPY adds a reference, so the script's
        // value outlives the next move.
        if (!Z_ISUNDEF_P(data)) {
            ZVAL_COPY(return_value, data);
        }
    }
}

PHP_METHOD(IntlIterator, key)
{
    IntlIterator_object *ii =
        intl_iterator_method_fetch(execute_data, return_value, "IntlIterator::key: bad arguments");
    if (!ii) {
        return;
    }
    // The string enumeration's table has no key function, so the counter answers. Three elements
    // get keys 0, 1 and 2; after the third next the key reads 3 although valid is false.
    if (ii->iterator->funcs->get_current_key) {
        ii->iterator->funcs->get_current_key(ii->iterator, return_value);
    } else {
        RETURN_LONG(static_cast<zend_long>(ii->iterator->index));
    }
}

PHP_METHOD(IntlIterator, next)
{
    IntlIterator_object *ii =
        intl_iterator_method_fetch(execute_data, return_value, "IntlIterator::next: bad arguments");
    if (!ii) {
        return;
    }
    // The counter moves first, as foreach moves it: a move that sets the key to a boundary
    // offset must not see it raised afterwards.
    ii->iterator->index++;
    ii->iterator->funcs->move_forward(ii->iterator);
}

PHP_METHOD(IntlIterator, rewind)
{
    IntlIterator_object *ii =
        intl_iterator_method_fetch(execute_data, return_value, "IntlIterator::rewind: bad arguments");
    if (!ii) {
        return;
    }
    if (!ii->iterator->funcs->rewind) {
        intl_errors_set(&ii->err, U_UNSUPPORTED_ERROR, "IntlIterator::rewind: rewind not supported", 0);
        return;
    }
    // The first element's key is 0 again, as after foreach's rewind.
    ii->iterator->index = 0;
    ii->iterator->funcs->rewind(ii->iterator);
}

PHP_METHOD(IntlIterator, valid)
{
    IntlIterator_object *ii =
        intl_iterator_method_fetch(execute_data, return_value, "IntlIterator::valid: bad arguments");
    if (!ii) {
        return;
    }
    // The table's function answers SUCCESS or FAILURE, and SUCCESS is zero, so the result must be
    // compared and not used as a truth value.
    RETURN_BOOL(ii->iterator->funcs->valid(ii->iterator) == SUCCESS);
}

ZEND_BEGIN_ARG_INFO_EX(ainfo_se_void, 0, 0, 0)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry IntlIterator_class_functions[] = {
    PHP_ME(IntlIterator, current, ainfo_se_void, ZEND_ACC_PUBLIC)
    PHP_ME(IntlIterator, key, ainfo_se_void, ZEND_ACC_PUBLIC)
    PHP_ME(IntlIterator, next, ainfo_se_void, ZEND_ACC_PUBLIC)
    PHP_ME(IntlIterator, rewind, ainfo_se_void, ZEND_ACC_PUBLIC)
    PHP_ME(IntlIterator, valid, ainfo_se_void, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

} // namespace

zend_object *IntlIterator_object_create(zend_class_entry *ce)
{
    // The engine keeps the declared properties directly behind zo, which is why zo ends the struct
    // and the extra size is added here.
    auto *intern = static_cast<IntlIterator_object *>(
        ecalloc(1, sizeof(IntlIterator_object) + zend_object_properties_size(ce)));
    zend_object_std_init(&intern->zo, ce);
    object_properties_init(&intern->zo, ce);
    intl_error_init(&intern->err);
    intern->iterator = nullptr;
    intern->zo.handlers = &IntlIterator_handlers;
    return &intern->zo;
}

void IntlIterator_from_StringEnumeration(icu::StringEnumeration *se, zval *object)
{
    object_init_ex(object, IntlIterator_ce_ptr);
    IntlIterator_object *ii = Z_INTL_ITERATOR_P(object);
    // emalloc does not clear memory, so each field is set below. The reference that
    // zend_iterator_init starts with belongs to the object.
    auto *zoiwc = static_cast<zoi_with_current *>(emalloc(sizeof(zoi_with_current)));
    zend_iterator_init(&zoiwc->zoi);
    ZVAL_PTR(&zoiwc->zoi.data, se);
    zoiwc->zoi.funcs = &string_enum_object_iterator_funcs;
    zoiwc->zoi.index = 0;
    zoiwc->destroy_it = string_enum_destroy_it;
    // Copied without adding a reference: a counted one would form a cycle with ii->iterator and
    // keep the object from being freed.
    ZVAL_COPY_VALUE(&zoiwc->owner_object, object);
    ZVAL_UNDEF(&zoiwc->current);
    ii->iterator = &zoiwc->zoi;
}

void intl_register_IntlIterator_class(void)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "IntlIterator", IntlIterator_class_functions);
    ce.create_object = IntlIterator_object_create;
    IntlIterator_ce_ptr = zend_register_internal_class(&ce);
    // Set before the interface is added, so that the engine's Iterator hook finds a handler in
    // place and keeps it.
    IntlIterator_ce_ptr->get_iterator = IntlIterator_get_iterator;
    zend_class_implements(IntlIterator_ce_ptr, 1, zend_ce_iterator);

    memcpy(&IntlIterator_handlers, zend_get_std_object_handlers(), sizeof IntlIterator_handlers);
    // zo is not the first member, so the engine needs its offset to find the start of the
    // allocation when it frees the object.
    IntlIterator_handlers.offset = XtOffsetOf(IntlIterator_object, zo);
    // Without a clone handler the engine refuses to clone, so two objects cannot end up owning one
    // inner iterator.
    IntlIterator_handlers.clone_obj = nullptr;
    IntlIterator_handlers.dtor_obj = zend_objects_destroy_object;
    IntlIterator_handlers.free_obj = IntlIterator_objects_free;
}
