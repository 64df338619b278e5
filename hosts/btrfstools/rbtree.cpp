/* Red-black tree of the btrfs tools stand-in: parent-linked nodes, rebalanced on insertion and
 * erasure so that every descent is logarithmic. */
#include "rbtree.h"

namespace
{

// Keeps intrusive nodes ordered in a red-black tree whose caller owns the node memory and supplies
// the comparison; nothing here allocates or frees. Insertion descends to an empty link, hangs a
// red node there and lets insert_fixup remove any red node under a red parent. Erasure splices a
// node out and, if a black one left its place, erase_fixup restores equal black counts on the
// paths below. Both repairs work through the two rotations, which keep the in-order sequence.
// Parent links let rb_next and rb_prev walk without a stack. A null child counts as black, which
// is why colour tests go through this null-tolerant check.
bool is_red(const rb_node *node)
{
    return node != nullptr && node->rb_color == RB_RED;
}

// Lifts x's right child y into x's place and makes x its left child; y must not be null. The
// subtree between them, y's old left child, becomes x's right child, so the order x, middle, y is
// unchanged. Colours are left to the caller.
void rotate_left(rb_root *root, rb_node *x)
{
    rb_node *y = x->rb_right;
    x->rb_right = y->rb_left;
    if (y->rb_left) y->rb_left->rb_parent = x;
    y->rb_parent = x->rb_parent;
    if (!x->rb_parent)
        root->rb_node = y;
    else if (x == x->rb_parent->rb_left)
        x->rb_parent->rb_left = y;
    else
        x->rb_parent->rb_right = y;
    y->rb_left = x;
    x->rb_parent = y;
}

// Mirror image of rotate_left: x's left child must exist and takes x's place.
void rotate_right(rb_root *root, rb_node *x)
{
    rb_node *y = x->rb_left;
    x->rb_left = y->rb_right;
    if (y->rb_right) y->rb_right->rb_parent = x;
    y->rb_parent = x->rb_parent;
    if (!x->rb_parent)
        root->rb_node = y;
    else if (x == x->rb_parent->rb_right)
        x->rb_parent->rb_right = y;
    else
        x->rb_parent->rb_left = y;
    y->rb_right = x;
    x->rb_parent = y;
}

void insert_fixup(rb_root *root, rb_node *z)
{
    // A red parent is never the root, because the root is kept black, so the grandparent read
    // below exists.
    while (is_red(z->rb_parent)) {
        rb_node *parent = z->rb_parent;
        rb_node *grand = parent->rb_parent;
        if (parent == grand->rb_left) {
            rb_node *uncle = grand->rb_right;
            if (is_red(uncle)) {
                parent->rb_color = RB_BLACK;
                uncle->rb_color = RB_BLACK;
                grand->rb_color = RB_RED;
                // Recolouring keeps the black counts but may leave the now red grandparent under a
                // red parent, so the check resumes two levels higher.
                z = grand;
                continue;
            }
            // An inner child is first turned into an outer one, since rotating the grandparent
            // alone would leave the two reds adjacent.
            if (z == parent->rb_right) {
                z = parent;
                rotate_left(root, z);
                parent = z->rb_parent;
            }
            parent->rb_color = RB_BLACK;
            grand->rb_color = RB_RED;
            rotate_right(root, grand);
        } else {
            rb_node *uncle = grand->rb_left;
            if (is_red(uncle)) {
                parent->rb_color = RB_BLACK;
                uncle->rb_color = RB_BLACK;
                grand->rb_color = RB_RED;
                z = grand;
                continue;
            }
            if (z == parent->rb_left) {
                z = parent;
                rotate_right(root, z);
                parent = z->rb_parent;
            }
            // Inserting 10, 20, 30 ends here: 20 turns black, 10 turns red, and the left rotation
            // makes 20 the root above two red children.
            parent->rb_color = RB_BLACK;
            grand->rb_color = RB_RED;
            rotate_left(root, grand);
        }
    }
    // Covers both a first node, inserted red, and a root reddened by the recolouring above.
    root->rb_node->rb_color = RB_BLACK;
}

/* Puts v where u was, below u's parent. */
void transplant(rb_root *root, rb_node *u, rb_node *v)
{
    if (!u->rb_parent)
        root->rb_node = v;
    else if (u == u->rb_parent->rb_left)
        u->rb_parent->rb_left = v;
    else
        u->rb_parent->rb_right = v;
    // Only the link upwards is set; v's children and u's own links stay as they were, so rb_erase
    // attaches z's subtrees itself.
    if (v) v->rb_parent = u->rb_parent;
}

/* x may be null (a black leaf), so its parent is passed along. */
void erase_fixup(rb_root *root, rb_node *x, rb_node *parent)
{
    // Paths through x are one black node short. A red x can absorb that by turning black, and at
    // the root the shortage affects the whole tree equally.
    while (x != root->rb_node && !is_red(x)) {
        // Even a null x identifies its side, because the sibling of a short subtree cannot be
        // null.
        if (x == parent->rb_left) {
            rb_node *w = parent->rb_right;
            // A red sibling is rotated above the parent, which leaves a black sibling for the
            // cases below.
            if (is_red(w)) {
                w->rb_color = RB_BLACK;
                parent->rb_color = RB_RED;
                rotate_left(root, parent);
                w = parent->rb_right;
            }
            if (!is_red(w->rb_left) && !is_red(w->rb_right)) {
                // Reddening the sibling makes both sides equally short, so the shortage moves up
                // to the parent.
                w->rb_color = RB_RED;
                x = parent;
                parent = x->rb_parent;
            } else {
                // The final rotation needs a red child on the sibling's far side; if only the near
                // one is red, this rotation moves the red over.
                if (!is_red(w->rb_right)) {
                    w->rb_left->rb_color = RB_BLACK;
                    w->rb_color = RB_RED;
                    rotate_right(root, w);
                    w = parent->rb_right;
                }
                w->rb_color = parent->rb_color;
                parent->rb_color = RB_BLACK;
                w->rb_right->rb_color = RB_BLACK;
                rotate_left(root, parent);
                // The shortage is now settled; setting x to the root ends the loop.
                x = root->rb_node;
                parent = nullptr;
            }
        } else {
            rb_node *w = parent->rb_left;
            if (is_red(w)) {
                w->rb_color = RB_BLACK;
                parent->rb_color = RB_RED;
                rotate_right(root, parent);
                w = parent->rb_left;
            }
            if (!is_red(w->rb_left) && !is_red(w->rb_right)) {
                w->rb_color = RB_RED;
                x = parent;
                parent = x->rb_parent;
            } else {
                if (!is_red(w->rb_left)) {
                    w->rb_right->rb_color = RB_BLACK;
                    w->rb_color = RB_RED;
                    rotate_left(root, w);
                    w = parent->rb_left;
                }
                w->rb_color = parent->rb_color;
                parent->rb_color = RB_BLACK;
                w->rb_left->rb_color = RB_BLACK;
                rotate_right(root, parent);
                x = root->rb_node;
                parent = nullptr;
            }
        }
    }
    if (x) x->rb_color = RB_BLACK;
}

rb_node *leftmost(rb_node *node)
{
    // Tolerates a null start, so rb_first gives null for an empty tree.
    while (node && node->rb_left)
        node = node->rb_left;
    return node;
}

rb_node *rightmost(rb_node *node)
{
    while (node && node->rb_right)
        node = node->rb_right;
    return node;
}

} // namespace

extern "C" {

int rb_insert(rb_root *root, rb_node *node, rb_compare_nodes comp)
{
    rb_node *parent = nullptr;
    rb_node **link = &root->rb_node;
    while (*link) {
        parent = *link;
        // The comparison must be positive when the new node sorts after the one in the tree: with
        // 10 in the tree, inserting 20 goes right only if comp(10, 20) > 0.
        int c = comp(parent, node);
        if (c > 0)
            link = &parent->rb_right;
        else if (c < 0)
            link = &parent->rb_left;
        else
            return RB_EXISTS;
    }
    // The node is written only once no equal one was found, so RB_EXISTS leaves both it and the
    // tree unchanged.
    node->rb_parent = parent;
    node->rb_left = nullptr;
    node->rb_right = nullptr;
    node->rb_color = RB_RED;
    *link = node;
    insert_fixup(root, node);
    return 0;
}

rb_node *rb_search(rb_root *root, void *key, rb_compare_keys comp, rb_node **next_ret)
{
    rb_node *node = root->rb_node;
    rb_node *after = nullptr;
    while (node) {
        int c = comp(node, key);
        if (c > 0) {
            node = node->rb_right;
        } else if (c < 0) {
            // Remembers the last node where the descent turned left, the smallest one above the
            // key. Among 10, 20, 30 with 20 at the root, a search for 25 misses and leaves 30
            // here.
            after = node;
            node = node->rb_left;
        } else {
            return node;
        }
    }
    // Written only on a miss, and null when the key lies beyond the last node.
    if (next_ret) *next_ret = after;
    return nullptr;
}

void rb_erase(rb_node *z, rb_root *root)
{
    rb_node *x;
    rb_node *x_parent;
    int removed_color = z->rb_color;
    if (!z->rb_left) {
        x = z->rb_right;
        x_parent = z->rb_parent;
        transplant(root, z, x);
    } else if (!z->rb_right) {
        x = z->rb_left;
        x_parent = z->rb_parent;
        transplant(root, z, x);
    } else {
        rb_node *y = leftmost(z->rb_right);
        // The successor y takes over z's place and colour, so the colour that disappears from the
        // tree is y's own.
        removed_color = y->rb_color;
        x = y->rb_right;
        if (y->rb_parent == z) {
            // y moves up together with its right child x, so x's parent will be y and not z.
            x_parent = y;
        } else {
            x_parent = y->rb_parent;
            transplant(root, y, y->rb_right);
            y->rb_right = z->rb_right;
            y->rb_right->rb_parent = y;
        }
        transplant(root, z, y);
        y->rb_left = z->rb_left;
        y->rb_left->rb_parent = y;
        y->rb_color = z->rb_color;
    }
    // Losing a red node changes no black count, and a tree just emptied has nothing to repair.
    if (removed_color == RB_BLACK && root->rb_node) erase_fixup(root, x, x_parent);
    // Clears the links, so a loop that erases while walking must fetch rb_next before this call.
    z->rb_parent = z->rb_left = z->rb_right = nullptr;
}

rb_node *rb_first(const rb_root *root)
{
    return leftmost(root->rb_node);
}

rb_node *rb_last(const rb_root *root)
{
    return rightmost(root->rb_node);
}

rb_node *rb_next(const rb_node *node)
{
    if (node->rb_right) return leftmost(node->rb_right);
    const rb_node *child = node;
    rb_node *parent = node->rb_parent;
    // With no right subtree, the successor is the first ancestor reached from its left side;
    // climbing past the root gives null for the last node.
    while (parent && child == parent->rb_right) {
        child = parent;
        parent = parent->rb_parent;
    }
    return parent;
}

rb_node *rb_prev(const rb_node *node)
{
    if (node->rb_left) return rightmost(node->rb_left);
    const rb_node *child = node;
    rb_node *parent = node->rb_parent;
    while (parent && child == parent->rb_left) {
        child = parent;
        parent = parent->rb_parent;
    }
    return parent;
}

} // extern "C"
