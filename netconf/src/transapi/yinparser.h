/* Reads a YIN data model into the compact model tree that the difference engine compares
 * configurations by: configurable data nodes of one top-level container. */
#ifndef QUORVEL_YINPARSER_H
#define QUORVEL_YINPARSER_H

#include <quorvel/nc_core.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum YIN_TYPE {
    YIN_TYPE_MODULE = 0,
    YIN_TYPE_CONTAINER = 1,
    YIN_TYPE_LEAF = 2,
    YIN_TYPE_LIST = 3,
    YIN_TYPE_LEAFLIST = 4,
    YIN_TYPE_CHOICE = 5,
    YIN_TYPE_ANYXML = 6
} YIN_TYPE;

/* Every text and array belongs to its node (allocated with libxml2's allocator). */
struct yin_model_node {
    YIN_TYPE type;
    int ordered;
    char *name;
    char **keys;
    char *ns_uri;
    char *ns_prefix;
    struct yin_model_node *children;
    int keys_count;
    int children_count;
};

/* The module node, or NULL when the document is not a usable model. The caller releases it
 * with yinmodel_free; the document stays the caller's. */
NC_PUBLIC struct yin_model_node *yinmodel_parse(xmlDocPtr model, const struct ns_pair *ns_mapping);
NC_PUBLIC void yinmodel_free(struct yin_model_node *root);
/* Frees what a node holds, not the node itself (it lives in its parent's array). */
NC_PUBLIC void yinmodel_free_recursive(struct yin_model_node *node);
/* Nodes for the substatements of one statement; their number goes to *count. The array
 * belongs to the caller (NULL when there are none). */
NC_PUBLIC struct yin_model_node *yinmodel_parse_recursive(xmlNodePtr stmt, const struct ns_pair *ns_mapping,
                                                          const struct yin_model_node *parent, int *count);
/* 0 when the statement's "ns" override names a URI of the table: *prefix and *uri get
 * copies (caller frees). 1 otherwise, with both left NULL. */
NC_PUBLIC int get_node_namespace(const struct ns_pair *ns_mapping, xmlNodePtr stmt, char **prefix,
                                 char **uri);

#ifdef __cplusplus
}
#endif

#endif
