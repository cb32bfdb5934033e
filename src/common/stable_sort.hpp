#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "common/huge_pages.hpp"
#include "common/insertion_sort.hpp"
#include "common/prefetch.hpp"

// Stable merge sort of ids for comparators that need not be strict weak
// orderings (the tolerant row order, or a less-than over values with NaN).
// Every loop is bounded by positions. For a strict weak ordering the result
// is exactly the stable order. The merge buffer is optional: when it is
// smaller than a merge needs, the merge splits itself by rotation instead.

namespace rodu {
namespace internal {

constexpr std::ptrdiff_t kStableSmallRange = 24;

// A comparator may offer SureBefore(id): a bound such that every id below it
// goes before `id`, known without comparing them (ids that number positions
// in an order the comparator knows to agree with its own on such pairs). The
// merges then pass over those ids by their numbers alone.
template <class Less, class Id, class = void>
struct HasSureBefore : std::false_type {};

template <class Less, class Id>
struct HasSureBefore<Less, Id,
                     std::void_t<decltype(std::declval<const Less&>().SureBefore(std::declval<Id>()))>>
    : std::true_type {};

// Merges [first, middle) and [middle, last) with the left run moved out into
// `buffer`; ties take the left element first. The comparator is copied in,
// as in GuardedInsertionSort, so that its fields stay in registers while ids
// are written.
//
// Until the right run's first id goes out, the merge compares that one id
// with each left id in turn and keeps the left ids where they are: a scan in
// place, whose comparisons do not wait for each other, finds how far that
// reaches, and only the rest of the left run goes through the buffer. The
// comparisons made, and so the result, are those of the plain merge; runs
// that overlap only near their boundary (the repair of a sort by pieces)
// then cost a read of the left run instead of a copy and a merge of it.
template <class Id, class Less>
void MergeLeftThroughBuffer(Id* first, Id* middle, Id* last, Id* buffer, Less& shared_less) {
  Less less = shared_less;
  const Id first_right = *middle;
  if constexpr (HasSureBefore<Less, Id>::value) {
    const Id sure = less.SureBefore(first_right);
    for (;;) {
      while (first < middle && *first < sure) ++first;
      if (first == middle || less(first_right, *first)) break;
      ++first;
    }
  } else {
    while (first < middle && !less(first_right, *first)) {
      ++first;
      PrefetchAhead(less, static_cast<const Id*>(first), static_cast<const Id*>(middle));
    }
  }
  if (first == middle) return;
  Id* buffer_end = std::copy(first, middle, buffer);
  Id* left = buffer;
  Id* right = middle + 1;
  Id* out = first;
  *out++ = first_right;
  // Branch-free step: on unsorted data the comparison is a coin toss, which a
  // branch would mispredict half the time.
  while (left < buffer_end && right < last) {
    const Id left_id = *left;
    const Id right_id = *right;
    const bool take_right = less(right_id, left_id);
    *out++ = take_right ? right_id : left_id;
    right += take_right;
    left += !take_right;
    PrefetchAhead(less, static_cast<const Id*>(right), static_cast<const Id*>(last));
    PrefetchAhead(less, static_cast<const Id*>(left), static_cast<const Id*>(buffer_end));
  }
  std::copy(left, buffer_end, out);
}

// Same merge with the right run moved out, filling from the back: right ids
// stay in place, found by a scan, until the left run's last id goes out.
template <class Id, class Less>
void MergeRightThroughBuffer(Id* first, Id* middle, Id* last, Id* buffer, Less& shared_less) {
  Less less = shared_less;
  const Id last_left = *(middle - 1);
  while (last > middle && !less(*(last - 1), last_left)) {
    --last;
    PrefetchBehind(less, static_cast<const Id*>(last), static_cast<const Id*>(middle));
  }
  if (last == middle) return;
  Id* buffer_end = std::copy(middle, last, buffer);
  Id* left = middle - 1;
  Id* right = buffer_end;
  Id* out = last;
  *--out = last_left;
  while (right > buffer && left > first) {
    const Id left_id = *(left - 1);
    const Id right_id = *(right - 1);
    const bool take_left = less(right_id, left_id);
    *--out = take_left ? left_id : right_id;
    left -= take_left;
    right -= !take_left;
    PrefetchBehind(less, static_cast<const Id*>(left), static_cast<const Id*>(first));
    PrefetchBehind(less, static_cast<const Id*>(right), static_cast<const Id*>(buffer));
  }
  std::copy_backward(buffer, right, out);
}

// First position in [first, last) whose element does not go before `value`.
template <class Id, class Less>
Id* LowerBound(Id* first, Id* last, Id value, Less& less) {
  std::ptrdiff_t size = last - first;
  while (size > 0) {
    const std::ptrdiff_t half = size / 2;
    if (less(first[half], value)) {
      first += half + 1;
      size -= half + 1;
    } else {
      size = half;
    }
  }
  return first;
}

// First position in [first, last) whose element `value` goes before.
template <class Id, class Less>
Id* UpperBound(Id* first, Id* last, Id value, Less& less) {
  std::ptrdiff_t size = last - first;
  while (size > 0) {
    const std::ptrdiff_t half = size / 2;
    if (less(value, first[half])) {
      size = half;
    } else {
      first += half + 1;
      size -= half + 1;
    }
  }
  return first;
}

// Merges two adjacent runs using at most `buffer_size` ids of `buffer`. Runs
// too long for the buffer are split by a binary search and a rotation; each
// part is at most three quarters of the whole, whatever the comparator says,
// so the recursion is logarithmic.
template <class Id, class Less>
void MergeAdaptive(Id* first, Id* middle, Id* last, Id* buffer, std::ptrdiff_t buffer_size,
                   Less& less) {
  const std::ptrdiff_t left_size = middle - first;
  const std::ptrdiff_t right_size = last - middle;
  if (left_size == 0 || right_size == 0) return;
  if (left_size <= buffer_size && left_size <= right_size) {
    MergeLeftThroughBuffer(first, middle, last, buffer, less);
    return;
  }
  if (right_size <= buffer_size) {
    MergeRightThroughBuffer(first, middle, last, buffer, less);
    return;
  }
  if (left_size <= buffer_size) {
    MergeLeftThroughBuffer(first, middle, last, buffer, less);
    return;
  }
  if (left_size + right_size == 2) {
    if (less(*middle, *first)) std::swap(*first, *middle);
    return;
  }
  Id* left_cut;
  Id* right_cut;
  if (left_size > right_size) {
    left_cut = first + left_size / 2;
    right_cut = LowerBound(middle, last, *left_cut, less);
  } else {
    right_cut = middle + right_size / 2;
    left_cut = UpperBound(first, middle, *right_cut, less);
  }
  Id* new_middle = std::rotate(left_cut, middle, right_cut);
  MergeAdaptive(first, left_cut, new_middle, buffer, buffer_size, less);
  MergeAdaptive(new_middle, right_cut, last, buffer, buffer_size, less);
}

// The default for MergeSortRange's `before_leaf`: nothing to prepare.
struct NothingBeforeLeaf {
  template <class Id>
  void operator()(Id*, Id*) const noexcept {}
};

// The sort splits the range in halves down to short leaves, sorted by
// insertion from left to right, and merges on the way back. No element of a
// leaf is read before before_leaf(first, last) is called for it, and the
// calls come in ascending order of position and cover the range: a caller
// can prepare the ids leaf by leaf (finish sorting them by later columns)
// just before the sort reads them, while they are still in the cache.
// A before_leaf that returns true vouches that every id of the leaf already
// stands in order with the one before it (`less` says no to the pair): the
// insertion sort would then move nothing, whatever `less` is, and is
// skipped.
template <class Id, class Less, class BeforeLeaf>
void MergeSortRange(Id* first, Id* last, Id* buffer, std::ptrdiff_t buffer_size, Less& less,
                    BeforeLeaf& before_leaf) {
  if (last - first <= kStableSmallRange) {
    if constexpr (std::is_same<decltype(before_leaf(first, last)), bool>::value) {
      if (before_leaf(first, last)) return;
    } else {
      before_leaf(first, last);
    }
    GuardedInsertionSort(first, last, less);
    return;
  }
  Id* middle = first + (last - first) / 2;
  MergeSortRange(first, middle, buffer, buffer_size, less, before_leaf);
  MergeSortRange(middle, last, buffer, buffer_size, less, before_leaf);
  // Runs already in order need no merge.
  if (!less(*middle, *(middle - 1))) return;
  MergeAdaptive(first, middle, last, buffer, buffer_size, less);
}

template <class Id, class Less>
void MergeSortRange(Id* first, Id* last, Id* buffer, std::ptrdiff_t buffer_size, Less& less) {
  NothingBeforeLeaf nothing;
  MergeSortRange(first, last, buffer, buffer_size, less, nothing);
}

// The sort with a caller-chosen buffer (of any size, including none).
template <class Id, class Less>
void StableSortWithBuffer(Id* first, Id* last, Id* buffer, std::ptrdiff_t buffer_size,
                          Less less) {
  if (last - first < 2) return;
  MergeSortRange(first, last, buffer, buffer_size, less);
}

}  // namespace internal

// Asks for the largest buffer a merge can use (half the range), halving the
// request while the allocation fails; with no buffer at all it still sorts.
// `before_leaf` as for MergeSortRange; it is called for every range of two
// ids or more.
template <class Id, class Less, class BeforeLeaf = internal::NothingBeforeLeaf>
void GuardedStableSort(Id* first, Id* last, Less less, BeforeLeaf before_leaf = {}) {
  const std::ptrdiff_t size = last - first;
  if (size < 2) return;
  std::ptrdiff_t buffer_size = (size + 1) / 2;
  internal::ScratchBuffer<Id> buffer;
  while (buffer_size > 0) {
    if (buffer.Allocate(static_cast<std::size_t>(buffer_size))) break;
    buffer_size /= 2;
  }
  internal::MergeSortRange(first, last, buffer.get(), buffer ? buffer_size : 0, less, before_leaf);
}

}  // namespace rodu
