/* Standard object life: creation with declared properties, the store that hands out
 * handles, and the standard destroy, free and clone operations. */
#ifndef ZEND_OBJECTS_H
#define ZEND_OBJECTS_H

#include "zend_compile.h"

BEGIN_EXTERN_C()
ZEND_API void zend_object_std_init(zend_object *object, zend_class_entry *ce);
ZEND_API void zend_object_std_dtor(zend_object *object);
zend_object *zend_objects_new(zend_class_entry *ce);
ZEND_API void zend_objects_destroy_object(zend_object *object);
zend_object *zend_objects_clone_obj(zval *object);
ZEND_API void zend_objects_clone_members(zend_object *new_object, zend_object *old_object);
ZEND_API void object_properties_init(zend_object *object, zend_class_entry *class_type);

void zend_objects_store_put(zend_object *object);
ZEND_API void zend_objects_store_del(zend_object *object);
ZEND_API void zend_objects_store_call_destructors(zend_objects_store *objects);
void zend_objects_store_free_object_storage(zend_objects_store *objects);
/* Live objects in the store (for tests). */
ZEND_API uint32_t zend_objects_store_live(void);
END_EXTERN_C()

/* Room for the declared properties after the embedded object header; one slot is
 * already inside the header, so a class without properties gives back that slot. */
static zend_always_inline size_t zend_object_properties_size(zend_class_entry *ce)
{
    return sizeof(zval) *
           (size_t)(ce->default_properties_count - ((ce->ce_flags & ZEND_ACC_USE_GUARDS) ? 0 : 1));
}

static zend_always_inline void zend_object_release(zend_object *obj)
{
    if (GC_DELREF(obj) == 0) {
        zend_objects_store_del(obj);
    }
}
#define OBJ_RELEASE(obj) zend_object_release(obj)

#endif
