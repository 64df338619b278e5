// foreach over a break iterator yields its boundary offsets; IntlPartsIterator yields the pieces of
// the UTF-8 text between consecutive boundaries, keyed by count or by either boundary.
#include "breakiterator_iterators.h"

#include <cstring>

#include "intl_handler.h"

// Adapts a native break iterator to the engine's iterator protocol in two forms. foreach on the
// object gets a zoi_with_current that stores each boundary as an integer; IntlPartsIterator gets a
// zoi_parts_iter that cuts the text between two boundaries. In both, rewind or move_forward puts
// the value in current, and a step that leaves current empty has nothing more to give. Neither
// form has a position of its own, so nested loops over one object, or a script moving it during a
// loop, affect each other.
zend_class_entry *IntlPartsIterator_ce_ptr = nullptr;

namespace
{

zend_object_handlers IntlPartsIterator_handlers;

// The record of the object in data, errors reset; none (recorded) without a native iterator.
BreakIterator_object *boundary_prolog(zend_object_iterator *iter)
{
    BreakIterator_object *bio = Z_INTL_BREAKITERATOR_P(&iter->data);
    intl_errors_reset(&bio->err);
    if (!bio->biter) {
        intl_errors_set_custom_msg(
            &bio->err, "The BreakIterator object backing the PHP iterator is not properly constructed", 0);
        intl_errors_set_code(&bio->err, U_INVALID_STATE_ERROR);
        return nullptr;
    }
    return bio;
}

void _breakiterator_destroy_it(zend_object_iterator *iter)
{
    zval_ptr_dtor(&iter->data);
}

void _breakiterator_move_forward(zend_object_iterator *iter)
{
    auto *zoi_iter = reinterpret_cast<zoi_with_current *>(iter);
    BreakIterator_object *bio = boundary_prolog(iter);
    iter->funcs->invalidate_current(iter);
    if (!bio) {
        return;
    }
    int32_t pos = bio->biter->next();
    if (pos != icu::BreakIterator::DONE) {
        ZVAL_LONG(&zoi_iter->current, static_cast<zend_long>(pos));
    }
}

void _breakiterator_rewind(zend_object_iterator *iter)
{
    auto *zoi_iter = reinterpret_cast<zoi_with_current *>(iter);
    BreakIterator_object *bio = boundary_prolog(iter);
    if (!bio) {
        return;
    }
    int32_t pos = bio->biter->first();
    ZVAL_LONG(&zoi_iter->current, static_cast<zend_long>(pos));
}

// clang-format off
const zend_object_iterator_funcs breakiterator_iterator_funcs = {
    zoi_with_current_dtor,
    zoi_with_current_valid,
    zoi_with_current_get_current_data,
    nullptr, // keys are the counter
    _breakiterator_move_forward,
    _breakiterator_rewind,
    zoi_with_current_invalidate_current,
};
// clang-format on

void _breakiterator_parts_destroy_it(zend_object_iterator *iter)
{
    zval_ptr_dtor(&iter->data);
}

void _breakiterator_parts_get_current_key(zend_object_iterator *iter, zval *key)
{
    auto *zoi_bit = reinterpret_cast<zoi_parts_iter *>(iter);
    if (zoi_bit->key_type == PARTS_ITERATOR_KEY_SEQUENTIAL) {
        ZVAL_LONG(key, static_cast<zend_long>(iter->index));
    } else {
        ZVAL_LONG(key, zoi_bit->boundary_key);
    }
}

void _breakiterator_parts_move_forward(zend_object_iterator *iter)
{
    auto *zoi_bit = reinterpret_cast<zoi_parts_iter *>(iter);
    BreakIterator_object *bio = zoi_bit->biter_record;

    iter->funcs->invalidate_current(iter);
    // A record without an iterator or text (never so through the methods) stops the walk
    // rather than reading through nothing.
    if (!bio->biter || Z_TYPE(bio->text) != IS_STRING) {
        return;
    }

    int32_t cur = bio->biter->current();
    if (cur == icu::BreakIterator::DONE) {
        return;
    }
    int32_t next = bio->biter->next();
    if (next == icu::BreakIterator::DONE) {
        return;
    }
    // Boundaries outside the text's bytes would read past the string.
    if (cur < 0 || next < cur || static_cast<size_t>(next) > Z_STRLEN(bio->text)) {
        return;
    }

    if (zoi_bit->key_type == PARTS_ITERATOR_KEY_LEFT) {
        iter->index = static_cast<zend_ulong>(cur);
        zoi_bit->boundary_key = cur;
    } else if (zoi_bit->key_type == PARTS_ITERATOR_KEY_RIGHT) {
        iter->index = static_cast<zend_ulong>(next);
        zoi_bit->boundary_key = next;
    }

    ZVAL_STRINGL(&zoi_bit->zoi_cur.current, Z_STRVAL(bio->text) + cur, static_cast<size_t>(next - cur));
}

void _breakiterator_parts_rewind(zend_object_iterator *iter)
{
    auto *zoi_bit = reinterpret_cast<zoi_parts_iter *>(iter);
    BreakIterator_object *bio = zoi_bit->biter_record;

    if (!Z_ISUNDEF(zoi_bit->zoi_cur.current)) {
        iter->funcs->invalidate_current(iter);
    }
    if (!bio->biter) {
        return;
    }
    bio->biter->first();
    iter->funcs->move_forward(iter);
}

// clang-format off
const zend_object_iterator_funcs breakiterator_parts_it_funcs = {
    zoi_with_current_dtor,
    zoi_with_current_valid,
    zoi_with_current_get_current_data,
    _breakiterator_parts_get_current_key,
    _breakiterator_parts_move_forward,
    _breakiterator_parts_rewind,
    zoi_with_current_invalidate_current,
};
// clang-format on

zend_object *IntlPartsIterator_object_create(zend_class_entry *ce)
{
    zend_object *retval = IntlIterator_object_create(ce);
    retval->handlers = &IntlPartsIterator_handlers;
    return retval;
}

zend_function *IntlPartsIterator_get_method(zend_object **object_ptr, zend_string *method, const zval *key)
{
    zend_function *ret;
    zend_string *lc_method_name;
    if (key == nullptr) {
        lc_method_name = zend_string_tolower(method);
    } else {
        lc_method_name = Z_STR_P(key);
    }

    if (ZSTR_LEN(lc_method_name) == sizeof("getrulestatus") - 1 &&
        memcmp("getrulestatus", ZSTR_VAL(lc_method_name), ZSTR_LEN(lc_method_name)) == 0) {
        IntlIterator_object *obj = php_intl_iterator_fetch_object(*object_ptr);
        if (obj->iterator && !Z_ISUNDEF(obj->iterator->data)) {
            zval *break_iter_zv = &obj->iterator->data;
            *object_ptr = Z_OBJ_P(break_iter_zv);
            ret = Z_OBJ_HANDLER_P(break_iter_zv, get_method)(object_ptr, method, key);
            goto end;
        }
    }
    ret = zend_std_get_method(object_ptr, method, key);

end:
    if (key == nullptr) {
        zend_string_release(lc_method_name);
    }
    return ret;
}

PHP_METHOD(IntlPartsIterator, getBreakIterator)
{
    intl_error_reset(nullptr);
    if (zend_parse_parameters_none() == FAILURE) {
        intl_error_set(nullptr, U_ILLEGAL_ARGUMENT_ERROR,
                       "IntlPartsIterator::getBreakIterator: bad arguments", 0);
        return;
    }
    IntlIterator_object *ii = Z_INTL_ITERATOR_P(getThis());
    intl_error_reset(&ii->err);
    if (!ii->iterator) {
        intl_errors_set(&ii->err, U_ILLEGAL_ARGUMENT_ERROR, "Found unconstructed IntlIterator", 0);
        RETURN_FALSE;
    }
    ZVAL_COPY(return_value, &ii->iterator->data);
}

ZEND_BEGIN_ARG_INFO_EX(ainfo_parts_it_void, 0, 0, 0)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry IntlPartsIterator_class_functions[] = {
    PHP_ME(IntlPartsIterator, getBreakIterator, ainfo_parts_it_void, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

} // namespace

zend_object_iterator *_breakiterator_get_iterator(zend_class_entry *, zval *object, int by_ref)
{
    if (by_ref) {
        zend_throw_exception(nullptr, "Iteration by reference is not supported", 0);
        return nullptr;
    }
    BreakIterator_object *bio = Z_INTL_BREAKITERATOR_P(object);
    if (!bio->biter) {
        zend_throw_exception(nullptr, "The BreakIterator is not properly constructed", 0);
        return nullptr;
    }

    auto *zoi_iter = static_cast<zoi_with_current *>(emalloc(sizeof(zoi_with_current)));
    zend_iterator_init(&zoi_iter->zoi);
    ZVAL_COPY(&zoi_iter->zoi.data, object);
    zoi_iter->zoi.funcs = &breakiterator_iterator_funcs;
    zoi_iter->zoi.index = 0;
    zoi_iter->destroy_it = _breakiterator_destroy_it;
    ZVAL_UNDEF(&zoi_iter->owner_object);
    ZVAL_UNDEF(&zoi_iter->current);
    return &zoi_iter->zoi;
}

void IntlIterator_from_BreakIterator_parts(zval *break_iter_zv, zval *object, parts_iter_key_type key_type)
{
    Z_TRY_ADDREF_P(break_iter_zv);

    object_init_ex(object, IntlPartsIterator_ce_ptr);
    IntlIterator_object *ii = Z_INTL_ITERATOR_P(object);

    auto *zoi_bit = static_cast<zoi_parts_iter *>(emalloc(sizeof(zoi_parts_iter)));
    zend_iterator_init(&zoi_bit->zoi_cur.zoi);
    ZVAL_COPY_VALUE(&zoi_bit->zoi_cur.zoi.data, break_iter_zv);
    zoi_bit->zoi_cur.zoi.funcs = &breakiterator_parts_it_funcs;
    zoi_bit->zoi_cur.zoi.index = 0;
    zoi_bit->zoi_cur.destroy_it = _breakiterator_parts_destroy_it;
    ZVAL_COPY_VALUE(&zoi_bit->zoi_cur.owner_object, object);
    ZVAL_UNDEF(&zoi_bit->zoi_cur.current);
    zoi_bit->key_type = key_type;
    zoi_bit->boundary_key = 0;
    zoi_bit->biter_record = Z_INTL_BREAKITERATOR_P(break_iter_zv);
    ii->iterator = &zoi_bit->zoi_cur.zoi;
}

void breakiterator_register_IntlPartsIterator_class(void)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "IntlPartsIterator", IntlPartsIterator_class_functions);
    IntlPartsIterator_ce_ptr = zend_register_internal_class_ex(&ce, IntlIterator_ce_ptr);
    IntlPartsIterator_ce_ptr->create_object = IntlPartsIterator_object_create;

    memcpy(&IntlPartsIterator_handlers, &IntlIterator_handlers, sizeof IntlPartsIterator_handlers);
    IntlPartsIterator_handlers.get_method = IntlPartsIterator_get_method;

    static constexpr struct {
        const char *name;
        zend_long value;
    } constants[] = {
        {"KEY_SEQUENTIAL", PARTS_ITERATOR_KEY_SEQUENTIAL},
        {"KEY_LEFT", PARTS_ITERATOR_KEY_LEFT},
        {"KEY_RIGHT", PARTS_ITERATOR_KEY_RIGHT},
    };
    for (const auto &c : constants) {
        zend_declare_class_constant_long(IntlPartsIterator_ce_ptr, c.name, strlen(c.name), c.value);
    }
}
