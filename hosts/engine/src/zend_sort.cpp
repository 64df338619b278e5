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

	// Sorts [lo, hi): three-way partition around the middle element, so that a run of equal
	// keys is settled in one pass instead of splitting off one element at a time; recursing on
	// the smaller side keeps the depth logarithmic. [lo, lt) is below the pivot, [lt, i) equal
	// to it (lt always holds an element equal to it), [gt, hi) above it.
	void sort(size_t lo, size_t hi) const
	{
		while (hi - lo > 16) {
			swap(lo, lo + (hi - lo) / 2);
			size_t lt = lo;
			size_t i = lo + 1;
			size_t gt = hi;
			while (i < gt) {
				int c = cmp(at(i), at(lt));
				if (c < 0) {
					swap(lt++, i++);
				} else if (c > 0) {
					swap(i, --gt);
				} else {
					i++;
				}
			}
			if (lt - lo < hi - gt) {
				sort(lo, lt);
				lo = gt;
			} else {
				sort(gt, hi);
				hi = lt;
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
