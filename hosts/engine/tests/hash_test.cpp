// Ordered hash tables: order, integer and string keys, deletion while walking, growth
// under a held position, sorting (also with comparisons that are not transitive).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "engine_harness.h"

using harness::Script;
using harness::Value;

namespace {

// Drives the hash table functions on arrays built through the C API or the harness, then checks
// keys, values and counts. Each test opens a Script before creating its values. The sorting tests
// plug in different callbacks: an honest one on long values, a random one, and one that counts its
// calls in a global. The last two tests walk arrays through script.foreach, by reference and by
// value.
std::string keys_of(HashTable *ht)
{
	std::string out;
	zend_string *key;
	zend_ulong h;
	zval *v;
	ZEND_HASH_FOREACH_KEY_VAL(ht, h, key, v) {
		(void)v;
		out += key ? std::string(ZSTR_VAL(key)) : std::to_string(h);
		out += ' ';
	} ZEND_HASH_FOREACH_END();
	return out;
}

// The sort passes whole buckets, not zvals, and the values must be longs because their type is not
// checked.
int compare_long_values(const void *a, const void *b)
{
	zend_long x = Z_LVAL(static_cast<const Bucket *>(a)->val);
	zend_long y = Z_LVAL(static_cast<const Bucket *>(b)->val);
	return x < y ? -1 : (x > y ? 1 : 0);
}

std::mt19937 chaos;
int compare_at_random(const void *, const void *)
{
	return static_cast<int>(chaos() % 3) - 1;
}

} // namespace

TEST(Hash, KeepsInsertionOrderAcrossKeyKindsAndUpdates)
{
	Script script;
	Value a;
	array_init(a.zv());
	add_assoc_long(a.zv(), "b", 1);
	add_index_long(a.zv(), 5, 2);
	add_assoc_long(a.zv(), "10", 3); // a numeric string key becomes the integer 10
	// The append takes key 11, one past the 10 that the string key "10" became.
	add_next_index_long(a.zv(), 4);
	add_assoc_long(a.zv(), "b", 5); // update keeps the position
	EXPECT_EQ(keys_of(Z_ARRVAL_P(a.zv())), "b 5 10 11 ");
	EXPECT_EQ(a[Value("b")].as_long(), 5);
	EXPECT_FALSE(HT_IS_PACKED(Z_ARRVAL_P(a.zv())));
}

TEST(Hash, ListStaysPackedUntilAKeyBreaksTheSequence)
{
	Script script;
	Value list = Value::list({1, 2, 3});
	HashTable *ht = Z_ARRVAL_P(list.zv());
	EXPECT_TRUE(HT_IS_PACKED(ht) && HT_IS_WITHOUT_HOLES(ht));
	// Deleting in the middle leaves a hole but does not renumber, so the table is still packed
	// afterwards.
	zend_hash_index_del(ht, 1);
	EXPECT_TRUE(HT_IS_PACKED(ht));
	EXPECT_FALSE(HT_IS_WITHOUT_HOLES(ht));
	zval v;
	ZVAL_LONG(&v, 9);
	// Key 7 skips 3 to 6, and this gap is expected to end the packed form.
	zend_hash_index_update(ht, 7, &v);
	EXPECT_FALSE(HT_IS_PACKED(ht));
}

TEST(Hash, DeletingDuringAWalkKeepsTheWalkGoing)
{
	Script script;
	Value a;
	array_init(a.zv());
	for (int i = 0; i < 100; i++) {
		add_next_index_long(a.zv(), i);
	}
	HashTable *ht = Z_ARRVAL_P(a.zv());
	zend_long seen = 0;
	zend_ulong h;
	zval *v;
	ZEND_HASH_FOREACH_NUM_KEY_VAL(ht, h, v) {
		seen += Z_LVAL_P(v);
		if (h % 2 == 0) {
			// The deleted element is the one the walk would reach next, so the odd values must not
			// enter the sum.
			zend_hash_index_del(ht, h + 1);
		}
	} ZEND_HASH_FOREACH_END();
	EXPECT_EQ(seen, 2450); // the even numbers 0..98
	EXPECT_EQ(zend_hash_num_elements(ht), 50u);
}

TEST(Hash, HeldPositionSurvivesGrowthAndDeletion)
{
	Script script;
	Value a = Value::list({0, 1, 2, 3});
	HashTable *ht = Z_ARRVAL_P(a.zv());
	HashPosition pos;
	zend_hash_internal_pointer_reset_ex(ht, &pos);
	zend_hash_move_forward_ex(ht, &pos);
	// The registered iterator stands on the element with value 1. The appends below make the table
	// grow, so the position is read back from the iterator instead of trusting the old pos.
	uint32_t iter = zend_hash_iterator_add(ht, pos);
	zend_hash_index_del(ht, 0);
	for (int i = 4; i < 200; i++) {
		add_next_index_long(a.zv(), i);
	}
	pos = zend_hash_iterator_pos(iter, ht);
	EXPECT_EQ(Z_LVAL_P(zend_hash_get_current_data_ex(ht, &pos)), 1);
	zend_hash_iterator_del(iter);
}

TEST(Hash, SortOrdersAndRenumbers)
{
	Script script;
	Value a = Value::map({{"x", 3}, {"y", 1}, {"z", 2}});
	// With 0 the keys travel with their values; the second sort passes 1, which discards them and
	// numbers the elements from 0.
	zend_hash_sort(Z_ARRVAL_P(a.zv()), compare_long_values, 0);
	EXPECT_EQ(keys_of(Z_ARRVAL_P(a.zv())), "y z x ");
	zend_hash_sort(Z_ARRVAL_P(a.zv()), compare_long_values, 1);
	EXPECT_EQ(keys_of(Z_ARRVAL_P(a.zv())), "0 1 2 ");
	EXPECT_TRUE(HT_IS_PACKED(Z_ARRVAL_P(a.zv())));
}

TEST(Hash, SortWithAnIncoherentComparisonStaysInBounds)
{
	Script script;
	Value a;
	array_init(a.zv());
	for (int i = 0; i < 500; i++) {
		add_next_index_long(a.zv(), i);
	}
	// Seeded here, so that the answers are the same however many tests ran before.
	chaos.seed(7);
	zend_hash_sort(Z_ARRVAL_P(a.zv()), compare_at_random, 1);
	zend_long sum = 0;
	zval *v;
	ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(a.zv()), v) {
		sum += Z_LVAL_P(v);
	} ZEND_HASH_FOREACH_END();
	EXPECT_EQ(sum, 500 * 499 / 2); // nothing lost or duplicated
}

// A global, because the callback has no parameter for context; it must be reset before each
// measured sort.
size_t comparisons;
int counting_compare(const void *a, const void *b)
{
	comparisons++;
	return compare_long_values(a, b);
}

TEST(Hash, SortSettlesEqualKeysInLinearTime)
{
	// Any number of equal keys, and few distinct ones among many: sorted, with about
	// n log n comparisons at most (a partition that splits off one tie at a time needs n^2/2).
	constexpr int n = 20000;
	std::mt19937 rng(11);
	for (int distinct : {1, 2, 3, 50}) {
		SCOPED_TRACE(distinct);
		Script script;
		Value a;
		array_init(a.zv());
		for (int i = 0; i < n; i++) {
			add_next_index_long(a.zv(), static_cast<zend_long>(rng() % distinct));
		}
		comparisons = 0;
		zend_hash_sort(Z_ARRVAL_P(a.zv()), counting_compare, 1);
		// The limit is 400000 comparisons. n log2 n is about 286000 for n = 20000, while n^2/2
		// would be 200 million, so the two growth rates are clearly told apart.
		EXPECT_LT(comparisons, static_cast<size_t>(n) * 20);
		// Starts below the smallest possible value, 0, so the first element passes the order
		// check.
		zend_long previous = -1;
		size_t count = 0;
		zval *v;
		ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(a.zv()), v) {
			EXPECT_LE(previous, Z_LVAL_P(v));
			previous = Z_LVAL_P(v);
			count++;
		} ZEND_HASH_FOREACH_END();
		EXPECT_EQ(count, static_cast<size_t>(n));
	}
}

TEST(Hash, SortStaysWithinNLogNOnCommonShapes)
{
	// A pivot taken from one fixed place, or a recursion without a depth bound, goes
	// quadratic on one of these (organ pipe: 10^8 comparisons for 20,000 integers).
	constexpr zend_long n = 20000;
	std::mt19937 rng(23);
	struct {
		const char *shape;
		std::function<zend_long(zend_long)> at;
	} shapes[] = {
		{"sorted", [](zend_long i) { return i; }},
		{"reversed", [](zend_long i) { return n - i; }},
		{"organ pipe", [](zend_long i) { return i < n / 2 ? i : n - i; }},
		{"valley", [](zend_long i) { return i < n / 2 ? n / 2 - i : i - n / 2; }},
		{"sawtooth", [](zend_long i) { return i % 1000; }},
		{"all equal", [](zend_long) { return 7; }},
		{"few distinct", [](zend_long i) { return (i * 7919) % 4; }},
		{"sorted, one out of place", [](zend_long i) { return i == n - 1 ? 0 : i + 1; }},
		{"random", [&](zend_long) { return static_cast<zend_long>(rng() % n); }},
	};
	double n_log_n = static_cast<double>(n) * std::log2(static_cast<double>(n));
	for (auto &s : shapes) {
		SCOPED_TRACE(s.shape);
		Script script;
		Value a;
		array_init(a.zv());
		std::vector<zend_long> expected;
		for (zend_long i = 0; i < n; i++) {
			expected.push_back(s.at(i));
			add_next_index_long(a.zv(), expected.back());
		}
		std::sort(expected.begin(), expected.end());
		comparisons = 0;
		zend_hash_sort(Z_ARRVAL_P(a.zv()), counting_compare, 1);
		EXPECT_LT(static_cast<double>(comparisons), 3 * n_log_n);
		std::vector<zend_long> got;
		zval *v;
		ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(a.zv()), v) {
			got.push_back(Z_LVAL_P(v));
		} ZEND_HASH_FOREACH_END();
		EXPECT_EQ(got, expected);
	}
}

// An adversary that decides each element's value only when a comparison forces it, always
// against the element that looks like the pivot: every quicksort pivot rule then splits off
// a few elements at a time, and only the depth bound keeps the sort n log n.
struct adversary {
	std::vector<zend_long> value;
	zend_long gas;
	zend_long solid = 0;
	zend_long candidate = -1;

	explicit adversary(zend_long n) : value(static_cast<size_t>(n), n), gas(n) {}
	void freeze(zend_long item) { value[static_cast<size_t>(item)] = solid++; }
	bool is_gas(zend_long item) const { return value[static_cast<size_t>(item)] == gas; }
};
adversary *against;

int adversary_compare(const void *a, const void *b)
{
	comparisons++;
	zend_long x = Z_LVAL(static_cast<const Bucket *>(a)->val);
	zend_long y = Z_LVAL(static_cast<const Bucket *>(b)->val);
	if (against->is_gas(x) && against->is_gas(y)) {
		against->freeze(x == against->candidate ? x : y);
	}
	if (against->is_gas(x)) {
		against->candidate = x;
	} else if (against->is_gas(y)) {
		against->candidate = y;
	}
	zend_long vx = against->value[static_cast<size_t>(x)];
	zend_long vy = against->value[static_cast<size_t>(y)];
	return vx < vy ? -1 : (vx > vy ? 1 : 0);
}

TEST(Hash, SortBoundsItsDepthAgainstAnAdversary)
{
	constexpr zend_long n = 20000;
	adversary adv(n);
	against = &adv;
	Script script;
	Value a;
	array_init(a.zv());
	for (zend_long i = 0; i < n; i++) {
		add_next_index_long(a.zv(), i);
	}
	comparisons = 0;
	zend_hash_sort(Z_ARRVAL_P(a.zv()), adversary_compare, 1);
	double n_log_n = static_cast<double>(n) * std::log2(static_cast<double>(n));
	EXPECT_LT(static_cast<double>(comparisons), 6 * n_log_n);
	zend_long previous = -1;
	zval *v;
	ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(a.zv()), v) {
		zend_long value = adv.value[static_cast<size_t>(Z_LVAL_P(v))];
		EXPECT_LE(previous, value);
		previous = value;
	} ZEND_HASH_FOREACH_END();
}

TEST(Hash, ForeachByReferenceWritesThroughAndSeesAppends)
{
	Script script;
	Value a = Value::list({1, 2, 3});
	// The alias shares the array, so the writes below must not show through it.
	Value alias = a;
	int steps = 0;
	script.foreach(a, [&](const Value &, Value &v) {
		ZVAL_LONG(Z_REFVAL_P(v.zv()), v.deref().as_long() * 10);
		if (++steps == 1) {
			// The empty key appends 4 during the first step; the walk is expected to reach it as a
			// fourth step and turn it into 40.
			script.set_dim(a, Value(), 4);
		}
		return true;
	}, true);
	EXPECT_EQ(steps, 4);
	EXPECT_EQ(a[Value(3)].as_long(), 40);
	EXPECT_EQ(alias[Value(0)].as_long(), 1); // the shared copy was separated first
}

TEST(Hash, ForeachByValueWalksASnapshot)
{
	Script script;
	Value a = Value::map({{"k", 1}, {2, "two"}});
	std::string seen;
	script.foreach(a, [&](const Value &k, Value &v) {
		seen += k.as_string() + "=" + v.as_string() + ";";
		// Key 2 is removed in the first step but must still be visited; the second step then
		// unsets a key that is already gone.
		script.unset_dim(a, Value(2));
		return true;
	});
	EXPECT_EQ(seen, "k=1;2=two;");
	EXPECT_EQ(a.size(), 1u);
}
