/* Extension modules: the entry the engine reads at start-up, with the hooks it calls at
 * module start, request start, request end and shutdown, and the module's globals. */
#ifndef ZEND_MODULES_H
#define ZEND_MODULES_H

#include "zend_compile.h"

/* The parameter names are part of the contract: the PASSTHRU form below names type and
   module_number, so it compiles only inside a function declared with this list. */
#define INIT_FUNC_ARGS int type, int module_number
#define INIT_FUNC_ARGS_PASSTHRU type, module_number
#define SHUTDOWN_FUNC_ARGS int type, int module_number
#define SHUTDOWN_FUNC_ARGS_PASSTHRU type, module_number
#define ZEND_MODULE_INFO_FUNC_ARGS struct _zend_module_entry *zend_module
#define ZEND_MODULE_INFO_FUNC_ARGS_PASSTHRU zend_module

/* The same number is spelled out again in ZEND_MODULE_BUILD_ID, and "NTS" there goes with
   USING_ZTS 0, so these definitions must change together. */
#define ZEND_MODULE_API_NO 20170718
#define ZEND_MODULE_BUILD_ID "API20170718,NTS"
#define USING_ZTS 0
#define ZEND_DEBUG 0
#define MODULE_PERSISTENT 1
#define MODULE_TEMPORARY 2

/* Fills the first four fields of zend_module_entry by position: size, zend_api, zend_debug and
   zts. STANDARD_MODULE_HEADER adds NULL for ini_entry and deps. */
#define STANDARD_MODULE_HEADER_EX sizeof(zend_module_entry), ZEND_MODULE_API_NO, ZEND_DEBUG, USING_ZTS
#define STANDARD_MODULE_HEADER STANDARD_MODULE_HEADER_EX, NULL, NULL
#define ZE2_STANDARD_MODULE_HEADER STANDARD_MODULE_HEADER
#define ZEND_MODULE_BUILD_ID_STR ZEND_MODULE_BUILD_ID
/* The last five fields in order: module_started, type, handle, module_number and build_id. */
#define STANDARD_MODULE_PROPERTIES_EX 0, 0, NULL, 0, ZEND_MODULE_BUILD_ID
#define NO_MODULE_GLOBALS 0, NULL, NULL, NULL
/* Supplies only globals_size and globals_ptr, so the initialiser must go on with the constructor
   and destructor. NO_MODULE_GLOBALS fills all four. */
#define ZEND_MODULE_GLOBALS(module_name) sizeof(zend_##module_name##_globals), &module_name##_globals
#define NO_VERSION_YET NULL
/* Covers ten fields: four for the globals, NULL for post_deactivate_func, then the five closing
   ones. */
#define STANDARD_MODULE_PROPERTIES NO_MODULE_GLOBALS, NULL, STANDARD_MODULE_PROPERTIES_EX
#define PHP_MODULE_GLOBALS ZEND_MODULE_GLOBALS

typedef struct _zend_module_dep {
    const char *name;
    const char *rel;
    const char *version;
    unsigned char type;
} zend_module_dep;

typedef struct _zend_module_entry {
    unsigned short size;
    unsigned int zend_api;
    unsigned char zend_debug;
    unsigned char zts;
    const struct _zend_ini_entry *ini_entry;
    const struct _zend_module_dep *deps;
    const char *name;
    const struct _zend_function_entry *functions;
    int (*module_startup_func)(INIT_FUNC_ARGS);
    int (*module_shutdown_func)(SHUTDOWN_FUNC_ARGS);
    int (*request_startup_func)(INIT_FUNC_ARGS);
    int (*request_shutdown_func)(SHUTDOWN_FUNC_ARGS);
    void (*info_func)(ZEND_MODULE_INFO_FUNC_ARGS);
    const char *version;
    size_t globals_size;
    void *globals_ptr;
    void (*globals_ctor)(void *global);
    void (*globals_dtor)(void *global);
    int (*post_deactivate_func)(void);
    int module_started;
    unsigned char type;
    void *handle;
    int module_number;
    const char *build_id;
} zend_module_entry;

#define ZEND_MODULE_STARTUP_N(module) zm_startup_##module
#define ZEND_MODULE_SHUTDOWN_N(module) zm_shutdown_##module
#define ZEND_MODULE_ACTIVATE_N(module) zm_activate_##module
#define ZEND_MODULE_DEACTIVATE_N(module) zm_deactivate_##module
#define ZEND_MODULE_INFO_N(module) zm_info_##module
#define ZEND_MODULE_GLOBALS_CTOR_N(module) zm_globals_ctor_##module
#define ZEND_MODULE_GLOBALS_DTOR_N(module) zm_globals_dtor_##module
#define ZEND_MODULE_STARTUP_D(module) int ZEND_MODULE_STARTUP_N(module)(INIT_FUNC_ARGS)
#define ZEND_MODULE_SHUTDOWN_D(module) int ZEND_MODULE_SHUTDOWN_N(module)(SHUTDOWN_FUNC_ARGS)
#define ZEND_MODULE_ACTIVATE_D(module) int ZEND_MODULE_ACTIVATE_N(module)(INIT_FUNC_ARGS)
#define ZEND_MODULE_DEACTIVATE_D(module) int ZEND_MODULE_DEACTIVATE_N(module)(SHUTDOWN_FUNC_ARGS)
#define ZEND_MODULE_INFO_D(module) void ZEND_MODULE_INFO_N(module)(ZEND_MODULE_INFO_FUNC_ARGS)
#define ZEND_MODULE_GLOBALS_CTOR_D(module)                                                                   \
    void ZEND_MODULE_GLOBALS_CTOR_N(module)(zend_##module##_globals * module##_globals)
#define ZEND_MODULE_GLOBALS_DTOR_D(module)                                                                   \
    void ZEND_MODULE_GLOBALS_DTOR_N(module)(zend_##module##_globals * module##_globals)
#define ZEND_MINIT ZEND_MODULE_STARTUP_N
#define ZEND_MSHUTDOWN ZEND_MODULE_SHUTDOWN_N
#define ZEND_RINIT ZEND_MODULE_ACTIVATE_N
#define ZEND_RSHUTDOWN ZEND_MODULE_DEACTIVATE_N
#define ZEND_MINFO ZEND_MODULE_INFO_N
#define ZEND_GINIT(module) ((void (*)(void *))(ZEND_MODULE_GLOBALS_CTOR_N(module)))
#define ZEND_GSHUTDOWN(module) ((void (*)(void *))(ZEND_MODULE_GLOBALS_DTOR_N(module)))
#define ZEND_MINIT_FUNCTION ZEND_MODULE_STARTUP_D
#define ZEND_MSHUTDOWN_FUNCTION ZEND_MODULE_SHUTDOWN_D
#define ZEND_RINIT_FUNCTION ZEND_MODULE_ACTIVATE_D
#define ZEND_RSHUTDOWN_FUNCTION ZEND_MODULE_DEACTIVATE_D
#define ZEND_MINFO_FUNCTION ZEND_MODULE_INFO_D
#define ZEND_GINIT_FUNCTION ZEND_MODULE_GLOBALS_CTOR_D
#define ZEND_GSHUTDOWN_FUNCTION ZEND_MODULE_GLOBALS_DTOR_D

#define ZEND_BEGIN_MODULE_GLOBALS(module_name) typedef struct _zend_##module_name##_globals {
#define ZEND_END_MODULE_GLOBALS(module_name)                                                                 \
    }                                                                                                        \
    zend_##module_name##_globals;
#define ZEND_DECLARE_MODULE_GLOBALS(module_name) zend_##module_name##_globals module_name##_globals;
#define ZEND_EXTERN_MODULE_GLOBALS(module_name) extern zend_##module_name##_globals module_name##_globals;
#define ZEND_INIT_MODULE_GLOBALS(module_name, globals_ctor, globals_dtor)                                    \
    globals_ctor(&module_name##_globals);
#define ZEND_MODULE_GLOBALS_ACCESSOR(module_name, v) (module_name##_globals.v)
#define ZEND_MODULE_GLOBALS_BULK(module_name) (&module_name##_globals)

#ifdef __cplusplus
#define ZEND_GET_MODULE(name)                                                                                \
    extern "C" {                                                                                             \
    ZEND_DLEXPORT zend_module_entry *get_module(void)                                                        \
    {                                                                                                        \
        return &name##_module_entry;                                                                         \
    }                                                                                                        \
    }
#else
#define ZEND_GET_MODULE(name)                                                                                \
    ZEND_DLEXPORT zend_module_entry *get_module(void)                                                        \
    {                                                                                                        \
        return &name##_module_entry;                                                                         \
    }
#endif

#endif
