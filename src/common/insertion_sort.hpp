#pragma once

namespace rodu {
namespace internal {

// Stable insertion sort whose inner loop is bounded by `first`, so it stays
// inside the range whatever the comparator answers. The comparator is
// copied in: the ids written here could otherwise alias its fields (widths,
// pointers), which would then be read again for every comparison.
template <class Id, class Less>
void GuardedInsertionSort(Id* first, Id* last, Less& shared_less) {
  if (last - first < 2) return;
  Less less = shared_less;
  for (Id* next = first + 1; next < last; ++next) {
    const Id value = *next;
    Id* hole = next;
    for (; hole > first && less(value, *(hole - 1)); --hole) *hole = *(hole - 1);
    *hole = value;
  }
}

}  // namespace internal
}  // namespace rodu
