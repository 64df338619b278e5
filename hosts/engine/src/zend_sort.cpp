// The engine's quicksort. Every index stays inside [0, nmemb) whatever the comparison
// answers, because callers sort with comparisons that are not transitive (mixed numeric
// and collation order) and must not be able to walk outside the array.
#include "zend.h"

namespace {

void byte_swap(void *a, void *b, size_t size)
{
	auto *x = static_cast<unsigned char *>(a);
	auto *y = static_cast<unsigned char *>(b);
	for (size_t i = 0; i < size; i++) {
		unsigned char t = x[i];
		x[i] = y[i];
		y[i] = t;
	}
}

struct sorter {
	char *base;
	size_t size;
	compare_func_t cmp;
	swap_func_t swp;

	char *at(size_t i) const { return base + i * size; }
	void swap(size_t i, size_t j) const
	{
		if (i == j) {
			return;
		}
		if (swp) {
			swp(at(i), at(j));
		} else {
			byte_swap(at(i), at(j), size);
		}
	}

	void insertion(size_t lo, size_t hi) const
	{
		for (size_t i = lo + 1; i < hi; i++) {
			for (size_t j = i; j > lo && cmp(at(j - 1), at(j)) > 0; j--) {
				swap(j - 1, j);
			}
		}
	}

	// Sorts [lo, hi): Lomuto partition around the middle element, recursing on the
	// smaller side so the depth stays logarithmic.
	void sort(size_t lo, size_t hi) const
	{
		while (hi - lo > 16) {
			swap(lo, lo + (hi - lo) / 2);
			size_t store = lo;
			for (size_t i = lo + 1; i < hi; i++) {
				if (cmp(at(i), at(lo)) < 0) {
					swap(++store, i);
				}
			}
			swap(lo, store);
			if (store - lo < hi - store) {
				sort(lo, store);
				lo = store + 1;
			} else {
				sort(store + 1, hi);
				hi = store;
			}
		}
		insertion(lo, hi);
	}
};

} // namespace

extern "C" {

ZEND_API void zend_qsort(void *base, size_t nmemb, size_t siz, compare_func_t cmp, swap_func_t swp)
{
	if (nmemb < 2) {
		return;
	}
	sorter{static_cast<char *>(base), siz, cmp, swp}.sort(0, nmemb);
}

ZEND_API void zend_sort(void *base, size_t nmemb, size_t siz, compare_func_t cmp, swap_func_t swp)
{
	zend_qsort(base, nmemb, siz, cmp, swp);
}

} // extern "C"
