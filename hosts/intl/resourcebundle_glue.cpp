// Resource-bundle elements as script values, and foreach over a bundle's elements.
#include "resourcebundle_glue.h"

#include "intl_convert.h"
#include "intl_handler.h"

// Turns a bundle's fetched child into a script value, and walks a whole bundle for foreach by
// fetching one child after another. The iterator loads lazily: the first request for a value or a
// key at a position reads the element and caches both, and moving or rewinding drops the cache.
// Fetching goes through the bundle object's own child slot, so the iterator shares that slot and
// the error record with whatever else uses the object. A nested table or array leaves the slot
// empty, because its handle moves into the new object.
void resourcebundle_extract_value(zval *result, ResourceBundle_object *source)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    switch (ures_getType(source->child)) {
    case URES_STRING: {
        const UChar *ufield = ures_getString(source->child, &len, &status);
        // Conversion runs only after a successful fetch, so one null test covers both failures and
        // status holds the code of whichever came first.
        zend_string *s = U_SUCCESS(status) ? intl_convert_utf16_to_utf8(ufield, len, &status) : nullptr;
        if (!s) {
            intl_errors_set(&source->err, status, "Cannot convert the resource string to UTF-8", 0);
            ZVAL_NULL(result);
            return;
        }
        ZVAL_NEW_STR(result, s);
        return;
    }
    case URES_BINARY: {
        const uint8_t *bfield = ures_getBinary(source->child, &len, &status);
        ZVAL_STRINGL(result, reinterpret_cast<const char *>(bfield), static_cast<size_t>(len));
        return;
    }
    case URES_INT:
        ZVAL_LONG(result, ures_getInt(source->child, &status));
        return;
    case URES_INT_VECTOR: {
        const int32_t *vfield = ures_getIntVector(source->child, &len, &status);
        array_init(result);
        for (int32_t i = 0; i < len; i++) {
            add_next_index_long(result, vfield[i]);
        }
        return;
    }
    case URES_TABLE:
    case URES_ARRAY: {
        object_init_ex(result, ResourceBundle_ce_ptr);
        ResourceBundle_object *newrb = Z_INTL_RESOURCEBUNDLE_P(result);
        newrb->bundle = source->child;
        // The slot must be cleared: the next fetch passes it to ICU as the handle to refill, which
        // would overwrite the bundle the new object now holds.
        source->child = nullptr;
        return;
    }
    default:
        intl_errors_set(&source->err, U_ILLEGAL_ARGUMENT_ERROR, "Unknown resource type", 0);
        ZVAL_NULL(result);
        return;
    }
}

namespace
{

// The engine's iterator comes first, so that a pointer to it can be cast to this struct and back.
struct ResourceBundle_iterator {
    zend_object_iterator intern;
    // Borrowed; the reference kept in intern.data keeps the object alive.
    ResourceBundle_object *subject;
    bool is_table;
    zend_long length;
    // Undefined means that nothing is loaded for position i; the readers test this.
    zval current;
    // An engine-allocated copy, set for tables only.
    char *currentkey;
    zend_long i;
};

// Releases the cached value and key and marks them as absent, so a second call in a row does
// nothing.
void resourcebundle_iterator_invalidate(zend_object_iterator *iter)
{
    auto *it = reinterpret_cast<ResourceBundle_iterator *>(iter);
    if (!Z_ISUNDEF(it->current)) {
        zval_ptr_dtor(&it->current);
        ZVAL_UNDEF(&it->current);
    }
    if (it->currentkey) {
        efree(it->currentkey);
        it->currentkey = nullptr;
    }
}

void resourcebundle_iterator_read(ResourceBundle_iterator *it)
{
    UErrorCode status = U_ZERO_ERROR;
    ResourceBundle_object *rb = it->subject;
    // The previous child is reused as the target; a null one makes ICU allocate a new handle.
    rb->child = ures_getByIndex(rb->bundle, static_cast<int32_t>(it->i), rb->child, &status);
    if (U_FAILURE(status)) {
        intl_errors_set(&rb->err, status, "Cannot load element", 0);
        return;
    }
    if (it->is_table) {
        // The key has to be taken before the value is extracted, since extraction may hand the
        // child over and leave rb->child null. It is copied because the next fetch can reuse the
        // handle it belongs to.
        it->currentkey = estrdup(ures_getKey(rb->child));
    }
    resourcebundle_extract_value(&it->current, rb);
}

void resourcebundle_iterator_dtor(zend_object_iterator *iter)
{
    resourcebundle_iterator_invalidate(iter);
    // Drops the reference taken at creation, which may destroy the bundle, so nothing may use
    // subject after this.
    zval_ptr_dtor(&iter->data);
}

int resourcebundle_iterator_has_more(zend_object_iterator *iter)
{
    auto *it = reinterpret_cast<ResourceBundle_iterator *>(iter);
    // With a length of 2, positions 0 and 1 pass and position 2 ends the loop.
    return it->i < it->length ? SUCCESS : FAILURE;
}

zval *resourcebundle_iterator_current(zend_object_iterator *iter)
{
    auto *it = reinterpret_cast<ResourceBundle_iterator *>(iter);
    if (Z_ISUNDEF(it->current)) {
        resourcebundle_iterator_read(it);
    }
    return &it->current;
}

void resourcebundle_iterator_key(zend_object_iterator *iter, zval *key)
{
    auto *it = reinterpret_cast<ResourceBundle_iterator *>(iter);
    // The key may be asked for before the value; loading here fills both, and a later request for
    // the value finds it cached.
    if (Z_ISUNDEF(it->current)) {
        resourcebundle_iterator_read(it);
    }
    if (it->is_table && it->currentkey) {
        ZVAL_STRING(key, it->currentkey);
    } else {
        ZVAL_LONG(key, it->i);
    }
}

void resourcebundle_iterator_step(zend_object_iterator *iter)
{
    auto *it = reinterpret_cast<ResourceBundle_iterator *>(iter);
    it->i++;
    resourcebundle_iterator_invalidate(iter);
}

void resourcebundle_iterator_reset(zend_object_iterator *iter)
{
    auto *it = reinterpret_cast<ResourceBundle_iterator *>(iter);
    it->i = 0;
    resourcebundle_iterator_invalidate(iter);
}

// clang-format off
const zend_object_iterator_funcs resourcebundle_iterator_funcs = {
    resourcebundle_iterator_dtor,
    resourcebundle_iterator_has_more,
    resourcebundle_iterator_current,
    resourcebundle_iterator_key,
    resourcebundle_iterator_step,
    resourcebundle_iterator_reset,
    resourcebundle_iterator_invalidate,
};
// clang-format on

} // namespace

zend_object_iterator *resourcebundle_get_iterator(zend_class_entry *, zval *object, int by_ref)
{
    if (by_ref) {
        zend_throw_error(nullptr, "An iterator cannot be used with foreach by reference");
        return nullptr;
    }
    ResourceBundle_object *rb = Z_INTL_RESOURCEBUNDLE_P(object);
    if (!rb->bundle) {
        zend_throw_exception(nullptr, "Found unconstructed ResourceBundle", 0);
        return nullptr;
    }
    auto *it = static_cast<ResourceBundle_iterator *>(emalloc(sizeof(ResourceBundle_iterator)));
    zend_iterator_init(&it->intern);
    // Takes a reference, so the loop goes on working when the script drops its own variable.
    ZVAL_COPY(&it->intern.data, object);
    it->intern.funcs = &resourcebundle_iterator_funcs;
    it->intern.index = 0;
    it->subject = rb;
    it->is_table = ures_getType(rb->bundle) == URES_TABLE;
    // Size and kind are read once here and stay fixed for the whole loop.
    it->length = ures_getSize(rb->bundle);
    ZVAL_UNDEF(&it->current);
    it->currentkey = nullptr;
    it->i = 0;
    return &it->intern;
}
