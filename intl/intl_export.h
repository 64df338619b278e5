// Export and linkage markers of the intl module: everything the runtime or the rest of the
// extension calls is exported by name with C linkage; all else stays hidden.
#pragma once

#ifdef __cplusplus
#define INTL_BEGIN_DECLS extern "C" {
#define INTL_END_DECLS }
#else
#define INTL_BEGIN_DECLS
#define INTL_END_DECLS
#endif

#define INTL_API __attribute__((visibility("default")))
