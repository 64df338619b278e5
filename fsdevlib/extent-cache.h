/* Sets of byte ranges kept in the tools' red-black tree, ordered by position (or by object id
 * first, for the "2" family), with point searches, neighbours and merging insertion. */
#ifndef FSDEVLIB_EXTENT_CACHE_H
#define FSDEVLIB_EXTENT_CACHE_H

#include "btrfstools.h"
#include "fsdevlib-api.h"
#include "rbtree.h"

#ifdef __cplusplus
extern "C" {
#endif

struct cache_tree {
    struct rb_root root;
};

/* The node comes first, so a node and its range share an address. Covers start up to, not
 * including, start + size; every add and insert refuses with -EOVERFLOW a range whose end
 * would lie past the last 64-bit position. */
struct cache_extent {
    struct rb_node rb_node;
    u64 objectid;
    u64 start;
    u64 size;
};

FSDEVLIB_API void cache_tree_init(struct cache_tree *tree);
FSDEVLIB_API int insert_cache_extent(struct cache_tree *tree, struct cache_extent *pe);
FSDEVLIB_API int add_cache_extent(struct cache_tree *tree, u64 start, u64 size);
FSDEVLIB_API struct cache_extent *lookup_cache_extent(struct cache_tree *tree, u64 start, u64 size);
FSDEVLIB_API struct cache_extent *search_cache_extent(struct cache_tree *tree, u64 start);
FSDEVLIB_API struct cache_extent *first_cache_extent(struct cache_tree *tree);
FSDEVLIB_API struct cache_extent *last_cache_extent(struct cache_tree *tree);
FSDEVLIB_API struct cache_extent *prev_cache_extent(struct cache_extent *pe);
FSDEVLIB_API struct cache_extent *next_cache_extent(struct cache_extent *pe);
/* Hands the record back to the caller without freeing it. */
FSDEVLIB_API void remove_cache_extent(struct cache_tree *tree, struct cache_extent *pe);
typedef void (*free_cache_extent)(struct cache_extent *pe);
FSDEVLIB_API void cache_tree_free_extents(struct cache_tree *tree, free_cache_extent free_func);
FSDEVLIB_API void free_extent_cache_tree(struct cache_tree *tree);
/* A merge frees the neighbour it absorbs: use it only on sets whose records all come from
 * add_cache_extent or add_merge_cache_extent. A range overlapping a stored one is refused
 * with -EEXIST and the set is left as it was. */
FSDEVLIB_API int add_merge_cache_extent(struct cache_tree *tree, u64 start, u64 size);

FSDEVLIB_API int insert_cache_extent2(struct cache_tree *tree, struct cache_extent *pe);
FSDEVLIB_API struct cache_extent *lookup_cache_extent2(struct cache_tree *tree, u64 objectid, u64 start,
                                                       u64 size);
FSDEVLIB_API struct cache_extent *search_cache_extent2(struct cache_tree *tree, u64 objectid, u64 start);

#ifdef __cplusplus
}
#endif

#endif
