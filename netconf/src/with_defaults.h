/* With-defaults (RFC 6243): the server's basic and supported modes, the mode an RPC asks for,
 * and default leaf values filled, tagged, trimmed or cleared in configuration documents. */
#ifndef QUORVEL_WITH_DEFAULTS_H
#define QUORVEL_WITH_DEFAULTS_H

#include <quorvel/nc_core.h>

#ifdef __cplusplus
extern "C" {
#endif

NC_PUBLIC NCWD_MODE ncdflt_get_basic_mode(void);
NC_PUBLIC void ncdflt_set_basic_mode(NCWD_MODE mode);
NC_PUBLIC void ncdflt_set_supported(int modes);
NC_PUBLIC int ncdflt_get_supported(void);
NC_PUBLIC NCWD_MODE ncdflt_rpc_get_withdefaults(const struct nc_rpc *rpc);

/* Edit config in place against the YIN model: 0 success, 1 failure. Both stay the caller's. */
NC_PUBLIC int ncdflt_default_values(xmlDocPtr config, xmlDocPtr model, NCWD_MODE mode);
NC_PUBLIC int ncdflt_default_clear(xmlDocPtr config, xmlDocPtr model);

#ifdef __cplusplus
}
#endif

#endif
