// Range cache: point searches at, inside and between ranges, merges with one, both or no
// neighbours, object-keyed sets, refusal of overlapping and wrapping ranges, and a long random
// run against an interval map kept beside it, with the tree checked as it goes.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "extent-cache.h"

namespace
{

using Ranges = std::vector<std::pair<u64, u64>>; // start, size

Ranges contents(cache_tree *tree)
{
    Ranges out;
    for (cache_extent *pe = first_cache_extent(tree); pe; pe = next_cache_extent(pe))
        out.emplace_back(pe->start, pe->size);
    return out;
}

// Black height of the subtree, or -1 when a rule of the tree is broken below it.
int black_height(const rb_node *node, const rb_node *parent)
{
    if (!node) return 1;
    if (node->rb_parent != parent) return -1;
    if (node->rb_color == RB_RED && ((node->rb_left && node->rb_left->rb_color == RB_RED) ||
                                     (node->rb_right && node->rb_right->rb_color == RB_RED)))
        return -1;
    int left = black_height(node->rb_left, node);
    int right = black_height(node->rb_right, node);
    if (left < 0 || right < 0 || left != right) return -1;
    return left + (node->rb_color == RB_BLACK ? 1 : 0);
}

bool tree_is_sound(cache_tree *tree)
{
    const rb_node *root = tree->root.rb_node;
    if (root && root->rb_color != RB_BLACK) return false;
    return black_height(root, nullptr) > 0;
}

struct CacheTest : ::testing::Test {
    cache_tree tree;
    void SetUp() override { cache_tree_init(&tree); }
    void TearDown() override { free_extent_cache_tree(&tree); }
};

TEST_F(CacheTest, OverlappingAddIsRefusedAndTheSetKeepsOneRange)
{
    ASSERT_EQ(add_cache_extent(&tree, 0, 10), 0);
    EXPECT_NE(add_cache_extent(&tree, 5, 10), 0);
    EXPECT_EQ(contents(&tree), (Ranges{{0, 10}}));
    // Touching is not overlapping.
    EXPECT_EQ(add_cache_extent(&tree, 10, 5), 0);
    EXPECT_EQ(contents(&tree), (Ranges{{0, 10}, {10, 5}}));
}

TEST_F(CacheTest, PointSearchFindsTheContainingOrTheNextRange)
{
    ASSERT_EQ(add_cache_extent(&tree, 0, 10), 0);
    ASSERT_EQ(add_cache_extent(&tree, 20, 10), 0);
    struct {
        u64 at;
        long expect_start; // -1: none
    } cases[] = {{12, 20}, {30, -1}, {9, 0}, {0, 0}, {10, 20}, {29, 20}, {1000, -1}};
    for (auto &c : cases) {
        cache_extent *pe = search_cache_extent(&tree, c.at);
        if (c.expect_start < 0) {
            EXPECT_EQ(pe, nullptr) << "at " << c.at;
        } else {
            ASSERT_NE(pe, nullptr) << "at " << c.at;
            EXPECT_EQ(pe->start, static_cast<u64>(c.expect_start)) << "at " << c.at;
        }
    }
}

TEST_F(CacheTest, LookupWithAnEmptyKeyMatchesOnlyARangeStrictlyAroundIt)
{
    ASSERT_EQ(add_cache_extent(&tree, 10, 10), 0);
    EXPECT_NE(lookup_cache_extent(&tree, 15, 0), nullptr);
    EXPECT_EQ(lookup_cache_extent(&tree, 10, 0), nullptr);
    EXPECT_EQ(lookup_cache_extent(&tree, 20, 0), nullptr);
    EXPECT_NE(lookup_cache_extent(&tree, 19, 1), nullptr);
    EXPECT_EQ(lookup_cache_extent(&tree, 20, 1), nullptr);
    EXPECT_NE(lookup_cache_extent(&tree, 0, 11), nullptr);
}

TEST_F(CacheTest, NeighboursAndEnds)
{
    for (u64 start : {40, 0, 20})
        ASSERT_EQ(add_cache_extent(&tree, start, 5), 0);
    cache_extent *first = first_cache_extent(&tree);
    cache_extent *last = last_cache_extent(&tree);
    ASSERT_TRUE(first && last);
    EXPECT_EQ(first->start, 0u);
    EXPECT_EQ(last->start, 40u);
    EXPECT_EQ(prev_cache_extent(first), nullptr);
    EXPECT_EQ(next_cache_extent(last), nullptr);
    EXPECT_EQ(next_cache_extent(first)->start, 20u);
    EXPECT_EQ(prev_cache_extent(last)->start, 20u);
}

TEST_F(CacheTest, MergingInsertion)
{
    // Bridging both neighbours leaves one record, the one that held the range after.
    ASSERT_EQ(add_cache_extent(&tree, 0, 10), 0);
    ASSERT_EQ(add_cache_extent(&tree, 20, 10), 0);
    cache_extent *after = search_cache_extent(&tree, 20);
    ASSERT_EQ(add_merge_cache_extent(&tree, 10, 10), 0);
    EXPECT_EQ(contents(&tree), (Ranges{{0, 30}}));
    EXPECT_EQ(first_cache_extent(&tree), after);
    free_extent_cache_tree(&tree);

    ASSERT_EQ(add_cache_extent(&tree, 0, 10), 0);
    ASSERT_EQ(add_merge_cache_extent(&tree, 10, 10), 0);
    EXPECT_EQ(contents(&tree), (Ranges{{0, 20}}));
    free_extent_cache_tree(&tree);

    ASSERT_EQ(add_merge_cache_extent(&tree, 5, 5), 0);
    EXPECT_EQ(contents(&tree), (Ranges{{5, 5}}));
    ASSERT_EQ(add_merge_cache_extent(&tree, 0, 5), 0);  // touches the next one only
    ASSERT_EQ(add_merge_cache_extent(&tree, 20, 5), 0); // touches nothing
    EXPECT_EQ(contents(&tree), (Ranges{{0, 10}, {20, 5}}));
}

TEST_F(CacheTest, MergingAnOverlappingRangeIsRefusedAndChangesNothing)
{
    ASSERT_EQ(add_cache_extent(&tree, 0, 10), 0);
    ASSERT_EQ(add_cache_extent(&tree, 20, 10), 0);
    for (auto [start, size] : Ranges{{5, 10}, {15, 10}, {5, 20}, {0, 30}, {25, 1}, {5, 0}})
        EXPECT_EQ(add_merge_cache_extent(&tree, start, size), -EEXIST) << start << "+" << size;
    EXPECT_EQ(contents(&tree), (Ranges{{0, 10}, {20, 10}}));
    EXPECT_TRUE(tree_is_sound(&tree));
}

// Ends are exclusive, so the last position a range can cover is UINT64_MAX - 1; a longer one
// would wrap to a small end.
TEST_F(CacheTest, EveryAddAndInsertRefusesARangeWhoseEndWraps)
{
    ASSERT_EQ(add_cache_extent(&tree, 100, 10), 0);
    struct {
        u64 start, size;
    } wrapping[] = {{UINT64_MAX - 9, 10}, {UINT64_MAX, 1}, {1, UINT64_MAX}, {50, UINT64_MAX - 10}};
    for (auto w : wrapping) {
        cache_extent caller = {};
        caller.start = w.start;
        caller.size = w.size;
        cache_extent caller2 = caller;
        caller2.objectid = 7;
        EXPECT_EQ(add_cache_extent(&tree, w.start, w.size), -EOVERFLOW) << w.start << "+" << w.size;
        EXPECT_EQ(add_merge_cache_extent(&tree, w.start, w.size), -EOVERFLOW) << w.start << "+" << w.size;
        EXPECT_EQ(insert_cache_extent(&tree, &caller), -EOVERFLOW) << w.start << "+" << w.size;
        EXPECT_EQ(insert_cache_extent2(&tree, &caller2), -EOVERFLOW) << w.start << "+" << w.size;
    }
    EXPECT_EQ(contents(&tree), (Ranges{{100, 10}}));
    EXPECT_TRUE(tree_is_sound(&tree));

    // Up to the last position is fine, and is found again.
    ASSERT_EQ(add_cache_extent(&tree, UINT64_MAX - 10, 10), 0);
    EXPECT_EQ(search_cache_extent(&tree, UINT64_MAX - 1)->start, UINT64_MAX - 10);
    EXPECT_EQ(search_cache_extent(&tree, UINT64_MAX), nullptr);
    EXPECT_NE(add_cache_extent(&tree, UINT64_MAX - 5, 5), 0); // overlaps it
    ASSERT_EQ(add_merge_cache_extent(&tree, 110, 1000), 0);
    EXPECT_EQ(contents(&tree), (Ranges{{100, 1010}, {UINT64_MAX - 10, 10}}));
}

// A query whose end would pass the last position reaches to it: "anything from 50 on" is a
// size of UINT64_MAX, and a query near the top still finds the range it overlaps.
TEST_F(CacheTest, LookupsWhoseEndPassesTheLastPositionReachToIt)
{
    constexpr u64 top = UINT64_MAX - 10;
    cache_extent low = {}, high = {}, low2 = {}, high2 = {};
    low.start = low2.start = 100;
    high.start = high2.start = top;
    low.size = high.size = low2.size = high2.size = 10;
    low2.objectid = high2.objectid = 3;
    ASSERT_EQ(insert_cache_extent(&tree, &low), 0);
    ASSERT_EQ(insert_cache_extent(&tree, &high), 0);
    cache_tree keyed;
    cache_tree_init(&keyed);
    ASSERT_EQ(insert_cache_extent2(&keyed, &low2), 0);
    ASSERT_EQ(insert_cache_extent2(&keyed, &high2), 0);

    struct {
        u64 start, size;
        u64 found; // start of the range found, 0 for none
    } cases[] = {
        {50, UINT64_MAX, 100},        {0, UINT64_MAX, 100},
        {105, UINT64_MAX, 100},       {110, UINT64_MAX, top},
        {200, UINT64_MAX - 100, top}, {top - 5, 100, top},
        {UINT64_MAX - 1, 2, top},     {UINT64_MAX - 1, UINT64_MAX, top},
        {UINT64_MAX, 5, 0},           {UINT64_MAX, UINT64_MAX, 0},
        {110, top - 110, 0},
    };
    for (auto c : cases) {
        cache_extent *plain = lookup_cache_extent(&tree, c.start, c.size);
        cache_extent *obj = lookup_cache_extent2(&keyed, 3, c.start, c.size);
        EXPECT_EQ(plain ? plain->start : 0, c.found) << c.start << "+" << c.size;
        EXPECT_EQ(obj ? obj->start : 0, c.found) << c.start << "+" << c.size;
        EXPECT_EQ(lookup_cache_extent2(&keyed, 4, c.start, c.size), nullptr) << c.start << "+" << c.size;
    }
    remove_cache_extent(&keyed, &low2);
    remove_cache_extent(&keyed, &high2);
    remove_cache_extent(&tree, &low);
    remove_cache_extent(&tree, &high);
}

TEST_F(CacheTest, ObjectKeyedRangesOfDifferentObjectsCoexist)
{
    cache_extent one = {};
    cache_extent two = {};
    cache_extent clash = {};
    one.objectid = 1;
    two.objectid = 2;
    clash.objectid = 2;
    one.size = two.size = 10;
    clash.start = 5;
    clash.size = 2;
    ASSERT_EQ(insert_cache_extent2(&tree, &one), 0);
    ASSERT_EQ(insert_cache_extent2(&tree, &two), 0);
    EXPECT_NE(insert_cache_extent2(&tree, &clash), 0);
    EXPECT_EQ(lookup_cache_extent2(&tree, 2, 0, 10), &two);
    EXPECT_EQ(lookup_cache_extent2(&tree, 1, 3, 1), &one);
    EXPECT_EQ(lookup_cache_extent2(&tree, 3, 0, 10), nullptr);
    EXPECT_EQ(search_cache_extent2(&tree, 1, 10), &two); // past object 1: the first range of object 2
    EXPECT_EQ(search_cache_extent2(&tree, 2, 4), &two);
    EXPECT_EQ(search_cache_extent2(&tree, 2, 10), nullptr);
    // The caller's records go back to the caller unfreed.
    remove_cache_extent(&tree, &one);
    remove_cache_extent(&tree, &two);
    EXPECT_EQ(first_cache_extent(&tree), nullptr);
}

std::vector<cache_extent *> handed_back;
void collect(cache_extent *pe)
{
    handed_back.push_back(pe);
}

TEST_F(CacheTest, FreeingHandsEveryRangeToTheCallerInOrder)
{
    free_extent_cache_tree(&tree); // empty: nothing happens
    cache_extent records[3] = {};
    for (int i = 0; i < 3; i++) {
        records[i].start = static_cast<u64>(30 - 10 * i);
        records[i].size = 5;
        ASSERT_EQ(insert_cache_extent(&tree, &records[i]), 0);
    }
    handed_back.clear();
    cache_tree_free_extents(&tree, collect);
    EXPECT_EQ(handed_back, (std::vector<cache_extent *>{&records[2], &records[1], &records[0]}));
    EXPECT_EQ(tree.root.rb_node, nullptr);
}

// Random additions, merges, removals and searches, compared step by step with a map of
// start -> end that is kept the same way.
TEST_F(CacheTest, RandomOperationsAgreeWithAnIntervalMap)
{
    std::mt19937_64 rng(20261218);
    std::map<u64, u64> model; // start -> end
    auto model_overlaps = [&](u64 start, u64 end) {
        auto it = model.upper_bound(start);
        if (it != model.end() && it->first < end) return true;
        if (it != model.begin() && std::prev(it)->second > start) return true;
        return false;
    };
    for (int step = 0; step < 20000; step++) {
        u64 start = rng() % 4000;
        u64 size = 1 + rng() % 40;
        switch (rng() % 4) {
        case 0: {
            bool overlaps = model_overlaps(start, start + size);
            EXPECT_EQ(add_cache_extent(&tree, start, size) != 0, overlaps);
            if (!overlaps) model[start] = start + size;
            break;
        }
        case 1: {
            bool overlaps = model_overlaps(start, start + size);
            EXPECT_EQ(add_merge_cache_extent(&tree, start, size), overlaps ? -EEXIST : 0);
            if (!overlaps) {
                u64 s = start, e = start + size;
                auto next = model.find(e);
                if (next != model.end()) {
                    e = next->second;
                    model.erase(next);
                }
                auto it = model.lower_bound(s);
                if (it != model.begin() && std::prev(it)->second == s) {
                    s = std::prev(it)->first;
                    model.erase(std::prev(it));
                }
                model[s] = e;
            }
            break;
        }
        case 2: {
            cache_extent *pe = lookup_cache_extent(&tree, start, size);
            EXPECT_EQ(pe != nullptr, model_overlaps(start, start + size));
            if (pe) {
                ASSERT_EQ(model.count(pe->start), 1u);
                EXPECT_EQ(model[pe->start], pe->start + pe->size);
                model.erase(pe->start);
                remove_cache_extent(&tree, pe);
                free(pe);
            }
            break;
        }
        default: {
            cache_extent *pe = search_cache_extent(&tree, start);
            auto it = model.upper_bound(start);
            if (it != model.begin() && std::prev(it)->second > start) --it;
            if (it == model.end()) {
                EXPECT_EQ(pe, nullptr);
            } else {
                ASSERT_TRUE(pe && pe->start == it->first) << "search at " << start;
            }
        }
        }
        if (step % 500 == 0) {
            ASSERT_TRUE(tree_is_sound(&tree)) << "step " << step;
            Ranges expect(model.begin(), model.end());
            for (auto &r : expect)
                r.second -= r.first;
            ASSERT_EQ(contents(&tree), expect) << "step " << step;
        }
    }
    EXPECT_TRUE(tree_is_sound(&tree));
}

// Takes every free address but a few MiB, then adds records until they run out of room.
// Reserving the addresses (not a limit on them) holds under user-mode emulation too, which
// ignores RLIMIT_AS; the reservations cost no memory, so memory runs out after a few MiB.
[[noreturn, maybe_unused]] void add_until_memory_runs_out()
{
    const size_t room = size_t{8} << 20;
    void *kept = mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (kept == MAP_FAILED) _exit(2);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The largest power of two a size_t holds, halved each time no such span is left.
    for (size_t span = ~(SIZE_MAX >> 1); span >= page; span >>= 1)
        while (mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) !=
               MAP_FAILED) {
        }
    munmap(kept, room);
    cache_tree tree;
    cache_tree_init(&tree);
    for (u64 i = 0;; i++)
        add_cache_extent(&tree, 2 * i, 1);
}

TEST(CacheDeathTest, AnAllocationFailureEndsTheProcessWithItsMessage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator does not let an allocation fail softly";
#else
    EXPECT_EXIT(add_until_memory_runs_out(), ::testing::ExitedWithCode(1), "memory allocation failed");
#endif
}

} // namespace
