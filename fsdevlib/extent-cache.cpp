/* Range cache of the btrfs tools: non-overlapping byte ranges in the tools' red-black tree,
 * ordered by position, or by object id and then position for the "2" family. */
#include "extent-cache.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

namespace
{

struct search_key {
    u64 objectid;
    u64 start;
    u64 size;
};

cache_extent *to_extent(rb_node *node)
{
    return node ? reinterpret_cast<cache_extent *>(node) : nullptr;
}

/* A query may run past the last position ("everything from start on"): its end stops at
 * 2^64-1 instead of wrapping to a small end that would make it miss what it overlaps.
 * Stored ranges never wrap, their insertion refuses that. */
u64 end_of(u64 start, u64 size)
{
    return size > UINT64_MAX - start ? UINT64_MAX : start + size;
}

/* 1 when the stored range ends at or before the key's start, -1 when it starts at or after the
 * key's end, 0 when they overlap. */
int compare_range(const cache_extent *stored, u64 start, u64 size)
{
    if (stored->start + stored->size <= start) return 1;
    if (stored->start >= end_of(start, size)) return -1;
    return 0;
}

int compare_object_range(const cache_extent *stored, u64 objectid, u64 start, u64 size)
{
    if (stored->objectid < objectid) return 1;
    if (stored->objectid > objectid) return -1;
    return compare_range(stored, start, size);
}

int compare_nodes(rb_node *stored, rb_node *node)
{
    const cache_extent *k = to_extent(node);
    return compare_range(to_extent(stored), k->start, k->size);
}

int compare_nodes2(rb_node *stored, rb_node *node)
{
    const cache_extent *k = to_extent(node);
    return compare_object_range(to_extent(stored), k->objectid, k->start, k->size);
}

int compare_key(rb_node *stored, void *key)
{
    const auto *k = static_cast<const search_key *>(key);
    return compare_range(to_extent(stored), k->start, k->size);
}

int compare_key2(rb_node *stored, void *key)
{
    const auto *k = static_cast<const search_key *>(key);
    return compare_object_range(to_extent(stored), k->objectid, k->start, k->size);
}

cache_extent *search_with_next(cache_tree *tree, search_key key, rb_compare_keys compare)
{
    rb_node *next = nullptr;
    rb_node *found = rb_search(&tree->root, &key, compare, &next);
    return to_extent(found ? found : next);
}

void free_record(cache_extent *pe)
{
    free(pe);
}

/* A range whose end lies at or past 2^64 would wrap to a small end: it would sort before
 * ranges it covers, searches inside it would miss it, and overlapping ranges would be let in. */
bool end_fits(u64 start, u64 size)
{
    return size <= UINT64_MAX - start;
}

} // namespace

extern "C" {

void cache_tree_init(cache_tree *tree)
{
    tree->root.rb_node = nullptr;
}

int insert_cache_extent(cache_tree *tree, cache_extent *pe)
{
    if (!end_fits(pe->start, pe->size)) return -EOVERFLOW;
    return rb_insert(&tree->root, &pe->rb_node, compare_nodes);
}

int insert_cache_extent2(cache_tree *tree, cache_extent *pe)
{
    if (!end_fits(pe->start, pe->size)) return -EOVERFLOW;
    return rb_insert(&tree->root, &pe->rb_node, compare_nodes2);
}

int add_cache_extent(cache_tree *tree, u64 start, u64 size)
{
    if (!end_fits(start, size)) return -EOVERFLOW;
    auto *pe = static_cast<cache_extent *>(calloc(1, sizeof(cache_extent)));
    if (!pe) {
        fprintf(stderr, "memory allocation failed\n");
        exit(1);
    }
    pe->start = start;
    pe->size = size;
    int ret = insert_cache_extent(tree, pe);
    if (ret) free(pe);
    return ret;
}

cache_extent *lookup_cache_extent(cache_tree *tree, u64 start, u64 size)
{
    search_key key = {0, start, size};
    return to_extent(rb_search(&tree->root, &key, compare_key, nullptr));
}

cache_extent *lookup_cache_extent2(cache_tree *tree, u64 objectid, u64 start, u64 size)
{
    search_key key = {objectid, start, size};
    return to_extent(rb_search(&tree->root, &key, compare_key2, nullptr));
}

cache_extent *search_cache_extent(cache_tree *tree, u64 start)
{
    return search_with_next(tree, {0, start, 1}, compare_key);
}

cache_extent *search_cache_extent2(cache_tree *tree, u64 objectid, u64 start)
{
    return search_with_next(tree, {objectid, start, 1}, compare_key2);
}

cache_extent *first_cache_extent(cache_tree *tree)
{
    return to_extent(rb_first(&tree->root));
}

cache_extent *last_cache_extent(cache_tree *tree)
{
    return to_extent(rb_last(&tree->root));
}

cache_extent *prev_cache_extent(cache_extent *pe)
{
    return to_extent(rb_prev(&pe->rb_node));
}

cache_extent *next_cache_extent(cache_extent *pe)
{
    return to_extent(rb_next(&pe->rb_node));
}

void remove_cache_extent(cache_tree *tree, cache_extent *pe)
{
    rb_erase(&pe->rb_node, &tree->root);
}

void cache_tree_free_extents(cache_tree *tree, free_cache_extent free_func)
{
    while (cache_extent *pe = first_cache_extent(tree)) {
        remove_cache_extent(tree, pe);
        free_func(pe);
    }
}

void free_extent_cache_tree(cache_tree *tree)
{
    cache_tree_free_extents(tree, free_record);
}

int add_merge_cache_extent(cache_tree *tree, u64 start, u64 size)
{
    if (!end_fits(start, size)) return -EOVERFLOW;
    if (!tree->root.rb_node) return add_cache_extent(tree, start, size);
    // An overlapping range would be merged into a neighbour it overlaps, leaving ranges that
    // overlap and a tree out of order: it is refused as an insertion would be.
    if (lookup_cache_extent(tree, start, size)) return -EEXIST;

    cache_extent *prev = nullptr;
    cache_extent *next = nullptr;
    cache_extent *p = search_cache_extent(tree, start);
    if (p && start <= p->start) {
        next = p;
        prev = prev_cache_extent(p);
    } else if (p) {
        prev = p;
        next = next_cache_extent(p);
    } else {
        prev = last_cache_extent(tree);
    }

    bool merged = false;
    if (next && start + size == next->start) {
        next->start = start;
        next->size += size;
        merged = true;
    }
    if (prev && prev->start + prev->size == start) {
        if (merged) {
            u64 end = next->start + next->size;
            next->start = prev->start;
            next->size = end - prev->start;
            remove_cache_extent(tree, prev);
            free(prev);
        } else {
            prev->size += size;
        }
        return 0;
    }
    if (merged) return 0;
    return add_cache_extent(tree, start, size);
}

} // extern "C"
