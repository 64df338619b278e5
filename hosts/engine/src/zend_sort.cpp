// The engine's sort: a quicksort that falls back to heapsort, with insertion sort for short
// ranges. Not stable. Every index stays inside [0, nmemb) whatever the comparison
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

	// The index among a, b and c whose element is the median of the three.
	size_t median3(size_t a, size_t b, size_t c) const
	{
		if (cmp(at(a), at(b)) < 0) {
			if (cmp(at(b), at(c)) < 0) {
				return b;
			}
			return cmp(at(a), at(c)) < 0 ? c : a;
		}
		if (cmp(at(a), at(c)) < 0) {
			return a;
		}
		return cmp(at(b), at(c)) < 0 ? c : b;
	}

	// The median of three, or for longer ranges the median of three such medians spread over
	// the range: the middle element alone is the maximum of ascending-then-descending input,
	// and the ends alone are its minima.
	size_t pivot(size_t lo, size_t hi) const
	{
		size_t n = hi - lo;
		size_t mid = lo + n / 2;
		if (n <= 128) {
			return median3(lo, mid, hi - 1);
		}
		size_t step = n / 8;
		return median3(median3(lo, lo + step, lo + 2 * step), median3(mid - step, mid, mid + step),
			median3(hi - 1 - 2 * step, hi - 1 - step, hi - 1));
	}

	// Heap over [lo, lo + count): moves the element at lo + root down to its place.
	void sift_down(size_t lo, size_t root, size_t count) const
	{
		// root <= (count - 2) / 2 keeps 2 * root + 2 from overflowing.
		while (count >= 2 && root <= (count - 2) / 2) {
			size_t child = 2 * root + 1;
			if (child + 1 < count && cmp(at(lo + child), at(lo + child + 1)) < 0) {
				child++;
			}
			if (cmp(at(lo + root), at(lo + child)) >= 0) {
				return;
			}
			swap(lo + root, lo + child);
			root = child;
		}
	}

	// The fall-back when partitions keep coming out lopsided: n log n whatever the input.
	void heap(size_t lo, size_t hi) const
	{
		size_t count = hi - lo;
		for (size_t i = count / 2; i-- > 0;) {
			sift_down(lo, i, count);
		}
		for (size_t end = count; end-- > 1;) {
			swap(lo, lo + end);
			sift_down(lo, 0, end);
		}
	}

	// Sorts [lo, hi): three-way partition, so that a run of equal keys is settled in one pass
	// instead of splitting off one element at a time; recursing on the smaller side keeps the
	// stack logarithmic, and after depth lopsided partitions the range goes to heapsort.
	// [lo, lt) is below the pivot, [lt, i) equal to it (lt always holds an element equal to
	// it), [gt, hi) above it.
	void sort(size_t lo, size_t hi, unsigned depth) const
	{
		while (hi - lo > 16) {
			if (depth-- == 0) {
				heap(lo, hi);
				return;
			}
			swap(lo, pivot(lo, hi));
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
				sort(lo, lt, depth);
				lo = gt;
			} else {
				sort(gt, hi, depth);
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
	unsigned depth = 0;
	for (size_t n = nmemb; n > 1; n >>= 1) {
		depth += 2;
	}
	sorter{static_cast<char *>(base), siz, cmp, swp}.sort(0, nmemb, depth);
}

ZEND_API void zend_sort(void *base, size_t nmemb, size_t siz, compare_func_t cmp, swap_func_t swp)
{
	zend_qsort(base, nmemb, siz, cmp, swp);
}

} // extern "C"
