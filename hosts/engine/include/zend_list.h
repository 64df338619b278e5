/* Resources: opaque native records handed to scripts, each with a registered type whose
 * destructor runs when the last value holding it goes or when the request ends. */
#ifndef ZEND_LIST_H
#define ZEND_LIST_H

#include "zend_types.h"

typedef void (*rsrc_dtor_func_t)(zend_resource *res);
#define ZEND_RSRC_DTOR_FUNC(name) void name(zend_resource *res)

BEGIN_EXTERN_C()
ZEND_API int zend_register_list_destructors_ex(rsrc_dtor_func_t ld, rsrc_dtor_func_t pld,
                                               const char *type_name, int module_number);
ZEND_API zend_resource *zend_register_resource(void *rsrc_pointer, int rsrc_type);
ZEND_API void *zend_fetch_resource(zend_resource *res, const char *resource_type_name, int resource_type);
void *zend_fetch_resource2(zend_resource *res, const char *resource_type_name, int resource_type,
                           int resource_type2);
ZEND_API const char *zend_rsrc_list_get_rsrc_type(zend_resource *res);
ZEND_API int zend_list_close(zend_resource *res);
void zend_list_free(zend_resource *res);
END_EXTERN_C()

#endif
