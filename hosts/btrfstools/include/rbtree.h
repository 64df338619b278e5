/* The tools' intrusive red-black tree: the node lives inside the caller's record, and every
 * descent is steered by a caller's comparison of a stored node with the new node or a key. */
#ifndef BTRFSTOOLS_RBTREE_H
#define BTRFSTOOLS_RBTREE_H

#include "btrfstools-api.h"

#ifdef __cplusplus
extern "C" {
#endif

enum rb_color { RB_RED = 0, RB_BLACK = 1 };

struct rb_node {
    struct rb_node *rb_parent;
    struct rb_node *rb_left;
    struct rb_node *rb_right;
    int rb_color;
};

struct rb_root {
    struct rb_node *rb_node;
};

/* Comparisons return 1 when the stored node lies before the other side (the descent goes
 * right), -1 when after, 0 when equal. */
typedef int (*rb_compare_nodes)(struct rb_node *stored, struct rb_node *node);
typedef int (*rb_compare_keys)(struct rb_node *stored, void *key);

/* Result of rb_insert for a node that compares equal to a stored one; the tree is unchanged. */
#define RB_EXISTS (-17)

BTRFSTOOLS_API int rb_insert(struct rb_root *root, struct rb_node *node, rb_compare_nodes comp);
/* The stored node equal to the key, or null; given next_ret, the first node after the key is
 * stored there when none is equal (null when there is none). */
BTRFSTOOLS_API struct rb_node *rb_search(struct rb_root *root, void *key, rb_compare_keys comp,
                                         struct rb_node **next_ret);
BTRFSTOOLS_API void rb_erase(struct rb_node *node, struct rb_root *root);
BTRFSTOOLS_API struct rb_node *rb_first(const struct rb_root *root);
BTRFSTOOLS_API struct rb_node *rb_last(const struct rb_root *root);
BTRFSTOOLS_API struct rb_node *rb_next(const struct rb_node *node);
BTRFSTOOLS_API struct rb_node *rb_prev(const struct rb_node *node);

#ifdef __cplusplus
}
#endif

#endif
