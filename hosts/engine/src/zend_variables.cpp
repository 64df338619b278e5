// Dropping and copying values: the last reference to a counted value frees it.
#include "zend_API.h"

extern "C" {

// Frees a value whose count has already reached zero; it does not check the count itself.
ZEND_API void rc_dtor_func(zend_refcounted *p)
{
    switch (GC_TYPE(p)) {
    case IS_STRING: {
        auto *s = reinterpret_cast<zend_string *>(p);
        pefree(s, GC_FLAGS(s) & IS_STR_PERSISTENT);
        break;
    }
    case IS_ARRAY:
        zend_array_destroy(reinterpret_cast<zend_array *>(p));
        break;
    case IS_OBJECT:
        zend_objects_store_del(reinterpret_cast<zend_object *>(p));
        break;
    case IS_RESOURCE:
        zend_list_free(reinterpret_cast<zend_resource *>(p));
        break;
    case IS_REFERENCE: {
        auto *ref = reinterpret_cast<zend_reference *>(p);
        // The reference owns one count on its inner value, which must be dropped while ref is
        // still readable. This may free further values in turn.
        zval_ptr_dtor(&ref->val);
        efree(ref);
        break;
    }
    default:
        break;
    }
}

ZEND_API void zval_ptr_dtor(zval *zval_ptr)
{
    if (Z_REFCOUNTED_P(zval_ptr) && GC_DELREF(Z_COUNTED_P(zval_ptr)) == 0) {
        rc_dtor_func(Z_COUNTED_P(zval_ptr));
    }
}

ZEND_API void zval_add_ref(zval *p)
{
    if (Z_REFCOUNTED_P(p)) {
        // A reference with a single holder is not shared, so p takes a counted copy of the inner
        // value instead of joining the reference.
        if (Z_ISREF_P(p) && Z_REFCOUNT_P(p) == 1) {
            ZVAL_COPY(p, Z_REFVAL_P(p));
        } else {
            Z_ADDREF_P(p);
        }
    }
}

} // extern "C"
