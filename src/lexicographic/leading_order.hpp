#pragma once

#include <cstddef>
#include <vector>

#include "common/id_vector.hpp"
#include "common/ordered_key.hpp"
#include "common/poll.hpp"
#include "common/radix_order.hpp"
#include "lexicographic/stretch_sort.hpp"
#include "lexicographic/tolerance_buckets.hpp"
#include "lexicographic/working_rows.hpp"

// The first order of a column sort: the rows by their leading column, by
// radix passes over its keys (the bits finer than the tolerance ignored) or,
// for one-column rows whose values fill few tolerance buckets, by one
// scatter into those buckets; the rows then stand in the working copy in
// that order. What the order leaves behind (the sorted keys or the buckets)
// is what the leading stretches are cut from (leading_stretches.hpp). Kept
// apart from the column sort because it is the one place that decides how
// memory is borrowed and how the first, largest pass is done.

namespace rodu {
namespace internal {

template <class T>
struct LeadingOrder {
  // Column 0's keys in sorted order, when the passes ran; empty when they
  // could not (no memory) and the rows stay in input order.
  UninitializedVector<OrderedBits<T>> keys;
  // Column 0's tolerance buckets in value order, when one-column rows fill
  // few of them (the rows are then in bucket order).
  std::vector<ToleranceBucket<T>> buckets;
  int low = 0;              // key bits the passes ignored
  bool bit_copies = true;   // the working copy holds the rows bit for bit
};

// Orders the slots of `rows` (numbered for the row numbers ids[0, size),
// rows without NaN, size >= 2, width >= 1) by their leading column and fills
// the working copy in that order; the result says how (see LeadingOrder).
template <class T, class Index>
void OrderLeadingColumn(WorkingRows<T, Index>& rows, const Index* ids, std::size_t size,
                        Index width, T tolerance, Poller& poller, LeadingOrder<T>& order) {
  if (width >= 2) {
    // The passes read the first column where it lies, and borrow the
    // working copy, which the gather fills only after them, as scratch:
    // fewer large buffers, fewer pages touched for the first time.
    order.keys.resize(size);
    LentMemory lent;
    if (width <= kGatherWidth) {
      UninitializedVector<T>& copy = rows.Copy();
      copy.resize(size * static_cast<std::size_t>(width));
      lent = {copy.data(), copy.size() * sizeof(T)};
    }
    if (!RadixOrderOfColumn<T>(
            rows.LeadingAddress(ids), rows.Origin(), size, order.keys.data(),
            [tolerance](T largest) { return IgnoredKeyBits(largest, tolerance); }, &order.low,
            poller, lent)) {
      order.keys.clear();  // no memory for the passes: compare in input order
    }
  } else {
    UninitializedVector<T> leading;
    const T* values = rows.LeadingColumn(ids, size, leading, poller);
    // Rows of one column in few tolerance buckets skip the radix passes:
    // in bucket order their values are the working copy. Wider rows are
    // gathered after the sort anyway, and there the scatter to many
    // buckets measured slower than the passes.
    order.buckets =
        OrderByToleranceBuckets(values, rows.Origin(), size, tolerance, rows.Copy(), poller);
    if (order.buckets.empty()) {
      order.keys.resize(size);
      order.low =
          IgnoredKeyBits(LargestFiniteMagnitude(values, rows.Origin(), size), tolerance);
      if (!RadixOrder(values, rows.Origin(), size, order.keys.data(), &poller, order.low)) {
        order.keys.clear();  // no memory for the passes: compare in input order
      }
    }
  }
  if (width == 1 && !order.keys.empty()) {
    // The sorted keys are the rows (either zero read back as +0.0, which
    // compares the same).
    UninitializedVector<T>& copy = rows.Copy();
    copy.resize(size);
    PolledFor(size, poller, [&](std::size_t s) { copy[s] = ValueOfKey<T>(order.keys[s]); });
    order.bit_copies = false;
  } else if (order.buckets.empty()) {  // bucket order filled the copy already
    rows.Gather(ids, size, poller);
  }
}

}  // namespace internal
}  // namespace rodu
