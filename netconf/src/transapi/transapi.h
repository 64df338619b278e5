/* transAPI: puts a change of the running configuration into effect through the data model
 * module's callbacks, in priority order, and undoes it on failure as the error option says. */
#ifndef QUORVEL_TRANSAPI_H
#define QUORVEL_TRANSAPI_H

#include <quorvel/datastore.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the change was applied (also when nothing changed or no callback applies), 1 on
 * failure. Error records of failed callbacks go to the head of *error. Both documents stay
 * the caller's; new_doc is edited to drop changes that did not take effect. */
NC_PUBLIC int transapi_running_changed(struct ncds_ds *ds, xmlDocPtr old_doc, xmlDocPtr new_doc,
                                       NC_EDIT_ERROPT_TYPE erropt, struct nc_err **error);

#ifdef __cplusplus
}
#endif

#endif
