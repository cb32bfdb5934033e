#pragma once

namespace rodu {
namespace internal {

// Stable insertion sort whose inner loop is bounded by `first`, so it stays
// inside the range whatever the comparator answers.
template <class Id, class Less>
void GuardedInsertionSort(Id* first, Id* last, Less& less) {
  if (last - first < 2) return;
  for (Id* next = first + 1; next < last; ++next) {
    const Id value = *next;
    Id* hole = next;
    for (; hole > first && less(value, *(hole - 1)); --hole) *hole = *(hole - 1);
    *hole = value;
  }
}

}  // namespace internal
}  // namespace rodu
