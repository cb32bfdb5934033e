#pragma once

#include <cstddef>
#include <utility>

#include "common/insertion_sort.hpp"
#include "common/prefetch.hpp"

// Introspective sort of ids for comparators that need not be strict weak
// orderings (the tolerant row order is one). Every loop is bounded by
// positions, never by what the comparator answers, so the sort ends and
// stays inside the range for any comparator. For a strict weak ordering the
// result is sorted, as with any correct sort.

namespace rodu {
namespace internal {

constexpr std::ptrdiff_t kUnstableSmallRange = 16;

template <class Id, class Less>
void SiftDown(Id* heap, std::ptrdiff_t root, std::ptrdiff_t size, Less& less) {
  const Id value = heap[root];
  for (;;) {
    std::ptrdiff_t child = 2 * root + 1;
    if (child >= size) break;
    if (child + 1 < size && less(heap[child], heap[child + 1])) ++child;
    if (!less(value, heap[child])) break;
    heap[root] = heap[child];
    root = child;
  }
  heap[root] = value;
}

template <class Id, class Less>
void HeapSort(Id* first, Id* last, Less& less) {
  const std::ptrdiff_t size = last - first;
  for (std::ptrdiff_t root = size / 2; root-- > 0;) SiftDown(first, root, size, less);
  for (std::ptrdiff_t end = size - 1; end > 0; --end) {
    std::swap(first[0], first[end]);
    SiftDown(first, 0, end, less);
  }
}

// Swaps the median of *a, *b, *c into *first.
template <class Id, class Less>
void MoveMedianToFirst(Id* first, Id* a, Id* b, Id* c, Less& less) {
  if (less(*a, *b)) {
    if (less(*b, *c)) std::swap(*first, *b);
    else if (less(*a, *c)) std::swap(*first, *c);
    else std::swap(*first, *a);
  } else if (less(*a, *c)) {
    std::swap(*first, *a);
  } else if (less(*b, *c)) {
    std::swap(*first, *c);
  } else {
    std::swap(*first, *b);
  }
}

// Hoare partition around the pivot at *first, scanning inwards from `left`
// and `right` (exclusive). Both scans stop on elements equal to the pivot,
// which keeps splits balanced on runs of equal keys. Returns the pivot's
// final position; both sides are strictly smaller than the range.
template <class Id, class Less>
Id* FinishPartition(Id* first, Id* last, Id* left, Id* right, Id pivot, Less& less) {
  for (;;) {
    do {
      ++left;
      PrefetchAhead(less, static_cast<const Id*>(left), static_cast<const Id*>(last));
    } while (left < last && less(*left, pivot));
    do {
      --right;
      PrefetchBehind(less, static_cast<const Id*>(right), static_cast<const Id*>(first));
    } while (right > first && less(pivot, *right));
    if (left >= right) break;
    std::swap(*left, *right);
  }
  std::swap(*first, *right);
  return right;
}

constexpr int kPartitionBlock = 64;

// Block partition: the comparisons of a whole block are recorded as offsets
// without branching on their outcome, then misplaced elements are swapped in
// pairs. On unsorted data this avoids a mispredicted branch per element. The
// unpartitioned middle left at the end is finished by the plain scans above.
template <class Id, class Less>
Id* PartitionAroundFirst(Id* first, Id* last, Less& less) {
  const Id pivot = *first;
  Id* left = first + 1;  // [left, right) is not partitioned yet
  Id* right = last;
  unsigned char left_offsets[kPartitionBlock];
  unsigned char right_offsets[kPartitionBlock];
  int left_count = 0, left_start = 0, right_count = 0, right_start = 0;
  while (right - left > 2 * kPartitionBlock) {
    if (left_count == 0) {
      left_start = 0;
      for (int i = 0; i < kPartitionBlock; ++i) {
        PrefetchAhead(less, static_cast<const Id*>(left + i), static_cast<const Id*>(right));
        left_offsets[left_count] = static_cast<unsigned char>(i);
        left_count += !less(left[i], pivot);
      }
    }
    if (right_count == 0) {
      right_start = 0;
      for (int i = 0; i < kPartitionBlock; ++i) {
        PrefetchBehind(less, static_cast<const Id*>(right - i), static_cast<const Id*>(left));
        right_offsets[right_count] = static_cast<unsigned char>(i);
        right_count += !less(pivot, *(right - 1 - i));
      }
    }
    const int swaps = left_count < right_count ? left_count : right_count;
    for (int i = 0; i < swaps; ++i) {
      std::swap(left[left_offsets[left_start + i]], *(right - 1 - right_offsets[right_start + i]));
    }
    left_count -= swaps;
    right_count -= swaps;
    left_start += swaps;
    right_start += swaps;
    if (left_count == 0) left += kPartitionBlock;
    if (right_count == 0) right -= kPartitionBlock;
  }
  return FinishPartition(first, last, left - 1, right, pivot, less);
}

template <class Id, class Less>
void IntroSortLoop(Id* first, Id* last, int depth_budget, Less& less) {
  while (last - first > kUnstableSmallRange) {
    if (depth_budget == 0) {
      HeapSort(first, last, less);
      return;
    }
    --depth_budget;
    Id* middle = first + (last - first) / 2;
    MoveMedianToFirst(first, first + 1, middle, last - 1, less);
    Id* cut = PartitionAroundFirst(first, last, less);
    // Recurse into the smaller side so the stack stays logarithmic.
    if (cut - first < last - cut) {
      IntroSortLoop(first, cut, depth_budget, less);
      first = cut + 1;
    } else {
      IntroSortLoop(cut + 1, last, depth_budget, less);
      last = cut;
    }
  }
  // Small ranges are finished where they are, so an inconsistent comparator
  // can never make insertion sort run across the whole array.
  GuardedInsertionSort(first, last, less);
}

}  // namespace internal

template <class Id, class Less>
void GuardedSort(Id* first, Id* last, Less less) {
  if (last - first < 2) return;
  int depth_budget = 0;
  for (std::ptrdiff_t n = last - first; n > 1; n >>= 1) depth_budget += 2;
  internal::IntroSortLoop(first, last, depth_budget, less);
}

}  // namespace rodu
