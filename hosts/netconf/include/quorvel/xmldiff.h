/* The library's XML difference engine and the helpers that find corresponding elements of
 * two configurations by the data model's list keys. */
#ifndef QUORVEL_XMLDIFF_H
#define QUORVEL_XMLDIFF_H

#include <libxml/xpath.h>
#include <quorvel/datastore.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Operation bits of a difference. */
typedef enum XMLDIFF_OP {
    XMLDIFF_NONE = 0,
    XMLDIFF_ADD = 1,
    XMLDIFF_REM = 2,
    XMLDIFF_MOD = 4,
    XMLDIFF_CHAIN = 8
} XMLDIFF_OP;

/* One difference: node is an element of the new document, or of the old one for a removal.
 * priority -1: no callback runs for the node or below it. */
struct diff_tree_node {
    char *path;
    xmlNodePtr node;
    XMLDIFF_OP op;
    int priority;
    transapi_callback callback;
    int status;
    struct diff_tree_node *next;
    struct diff_tree_node *children;
};

/* Stores the root of the differences in *tree (NULL when the documents do not differ);
 * -1 on failure. The tree is released with xmldiff_free and free() of the root. */
NC_PUBLIC int xmldiff_diff(struct diff_tree_node **tree, xmlDocPtr old_doc, xmlDocPtr new_doc,
                           struct yin_model_node *model);
/* Attaches callbacks and priorities; 0 when at least one callback applies. */
NC_PUBLIC int xmldiff_set_priorities(struct diff_tree_node *tree,
                                     const struct transapi_data_callback *callbacks, int count);
/* Releases the contents of a tree (its path and every node below it), not the root record. */
NC_PUBLIC void xmldiff_free(struct diff_tree_node *tree);

/* The model's list key statements; released with xmlXPathFreeObject. */
NC_PUBLIC xmlXPathObjectPtr get_keynode_list(xmlDocPtr model);
/* The element of doc that corresponds to node of another document (same path, same list
 * keys), or NULL. */
NC_PUBLIC xmlNodePtr find_element_equiv(xmlDocPtr doc, xmlNodePtr node, xmlDocPtr model,
                                        xmlXPathObjectPtr keys);
/* Nonzero when the two elements correspond: same name and namespace, equal list keys. */
NC_PUBLIC int matching_elements(xmlNodePtr a, xmlNodePtr b, xmlXPathObjectPtr keys, int leaf_values);

#ifdef __cplusplus
}
#endif

#endif
