/* Datastore and transAPI module records as the transAPI unit reads them, and the type
 * of a module's change callback. */
#ifndef QUORVEL_DATASTORE_H
#define QUORVEL_DATASTORE_H

#include <quorvel/nc_core.h>

#ifdef __cplusplus
extern "C" {
#endif

struct yin_model_node;

/* A module's change callback: 0 success, anything else failure; on failure it may leave an
 * error record in *error, which is NULL on entry. */
typedef int (*transapi_callback)(void **data, int op, xmlNodePtr node, struct nc_err **error);

/* One row of a module's data-callback table: the data path it serves and its callback.
 * Rows earlier in the table run first. */
struct transapi_data_callback {
    const char *path;
    transapi_callback func;
};

struct transapi_data_callbacks {
    int callbacks_count;
    void *data;
    const struct transapi_data_callback *callbacks;
};

/* A loaded transAPI module. clbks_order 0: a node's children before its own callback. */
struct transapi {
    int clbks_order;
    struct transapi_data_callbacks *data_clbks;
};

/* A datastore with its data model. */
struct ncds_ds {
    xmlDocPtr model_doc;
    struct yin_model_node *model_tree;
    char *data_model_name;
    struct transapi *transapi;
    /* what the difference engine needs to attach callbacks to a tree of differences */
    const struct transapi_data_callback *tapi_callbacks;
    int tapi_callbacks_count;
};

#ifdef __cplusplus
}
#endif

#endif
