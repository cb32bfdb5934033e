#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/bucketed_scatter.hpp"
#include "common/gathered_rows.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/row_view.hpp"
#include "lexicographic/leading_order.hpp"
#include "lexicographic/leading_stretches.hpp"
#include "lexicographic/ranked_order.hpp"
#include "lexicographic/stretch_sort.hpp"
#include "lexicographic/working_rows.hpp"

// Tolerant lexicographic sort of rows without NaN, done mostly by radix
// passes. Sorting by one column's values (a stable radix sort) cuts the rows
// into stretches (stretch_cuts.hpp), across which that column decides every
// comparison exactly as the tolerant order does. The passes ignore the key
// bits finer than the tolerance (values that differ only there are within it
// of each other, so they never fall into different stretches), which saves
// passes and leaves such values in input order. Inside a stretch:
//   - when the column is within tolerance for every pair (its span is), the
//     decision passes to the next column: the stretch is sorted the same way
//     by that column, recursively;
//   - when every pair ties (no column left, or equal values that decide as a
//     tie), the stretch goes in input order for a stable sort, and stays as
//     the passes left it for an unstable one (input_order.hpp);
//   - otherwise values chain within the tolerance: the stretch is cut into
//     pieces narrower than the tolerance, each sorted by the later columns,
//     and the bounded comparison sort, with ties by input position, repairs
//     the order across the pieces.
// Where the tolerant order is a strict weak ordering the stable result is
// exactly that of a stable sort from input order. After the first pass the
// rows are gathered once into a working copy in value order
// (working_rows.hpp). Stretches too short for a radix pass are sorted the
// same way in small local arrays. Rows of one column whose values fill few
// buckets half a tolerance wide are ordered by those buckets in one scatter
// instead of the first column's passes (tolerance_buckets.hpp); the
// stretches they give are the same. At tolerance 0, leading columns that hold
// few distinct values (dense_ranks.hpp) are sorted together by one radix sort
// of each row's number of ranks in them: the stretches are then the runs of
// rows equal in all those columns, the same runs the column-by-column sort
// reaches, in the same order and with ties in input order as well.
//
// This file holds the sort's steps in their order; the first column's
// order is leading_order.hpp, the rank path ranked_order.hpp, the sort of
// one stretch by the later columns stretch_sort.hpp, and the arrangement of
// the leading column's stretches that keeps far parts independent of each
// other leading_stretches.hpp.

namespace rodu {
namespace internal {

template <bool Stable, class T, class Index>
class ColumnRadixSort {
 public:
  ColumnRadixSort(const T* data, Index width, T tolerance, Poller& poller)
      : data_(data),
        width_(width),
        tolerance_(tolerance),
        poller_(&poller),
        rows_(data, width),
        stretches_(rows_, width, tolerance, poller) {}
  // The stretch sort refers to the working rows inside the object.
  ColumnRadixSort(const ColumnRadixSort&) = delete;
  ColumnRadixSort& operator=(const ColumnRadixSort&) = delete;

  // Sorts the row numbers rows[0, size) (rows without NaN) in place.
  void Sort(Index* rows, std::size_t size) {
    if (size < 2 || width_ == 0) return;  // without columns every pair ties
    rows_.Number(rows, size);
    if (SortByRanks<Stable>(data_, width_, tolerance_, rows, size, rows_, stretches_, slots_,
                            group_numbers_, *poller_)) {
      return;
    }
    LeadingOrder<T> leading;
    OrderLeadingColumn(rows_, rows, size, width_, tolerance_, *poller_, leading);
    bit_copies_ = leading.bit_copies;
    slots_.resize(size);
    for (std::size_t s = 0; s < size; ++s) slots_[s] = static_cast<Index>(s);
    if (!leading.buckets.empty()) {
      Leading().SortByBuckets(slots_.data(), leading.buckets);
    } else if (leading.keys.empty()) {
      stretches_.CompareSort(slots_.data(), size, 0);
    } else {
      Leading().SortByKeys(slots_.data(), leading.keys.data(), size, leading.low);
    }
    // The leading keys and the slots' origin are read no more; their pages,
    // already touched, are lent to the caller's inverse writes (Spare). Keys
    // of 64 bits hold a (row, group) pair each on their own: the origin is
    // then given back at once, as keeping it would raise the peak memory.
    // Rows read where they lie are walked without them (Copied): kept there,
    // they would live on beside the unique rows the caller copies.
    const bool lend = rows_.CopiedRows() != nullptr;
    if (lend) spare_keys_ = std::move(leading.keys);
    leading = LeadingOrder<T>();
    IdVector origin = rows_.WriteBack(rows, slots_.data(), size, *poller_);
    if (lend && sizeof(OrderedBits<T>) < sizeof(std::uint64_t)) spare_origin_ = std::move(origin);
  }

  // Buffers of the sort read no more, kept for a caller's scratch: their
  // pages are touched already, which fresh memory's are not. Overwriting
  // them changes nothing the sort still gives. Up to two; `rooms` gets them.
  std::size_t Spare(ScatterRoom* rooms) noexcept {
    std::size_t count = 0;
    if (!spare_keys_.empty()) {
      rooms[count++] = {spare_keys_.data(), spare_keys_.size() * sizeof(spare_keys_[0])};
    }
    if (!spare_origin_.empty()) {
      rooms[count++] = {spare_origin_.data(), spare_origin_.size() * sizeof(spare_origin_[0])};
    }
    return count;
  }

  // Gives the spare buffers back to the system.
  void ReleaseSpare() noexcept {
    spare_keys_ = UninitializedVector<OrderedBits<T>>();
    spare_origin_ = IdVector();
  }

  // Whether the working copy holds the rows bit for bit: not when it was
  // read back from keys, which turn -0.0 into +0.0.
  bool SortedRowsAreBitCopies() const noexcept { return bit_copies_; }

  // When every column was ranked: for each sorted position the number that
  // rows share exactly when they are equal (in every column, -0.0 equal to
  // +0.0); null otherwise.
  const Index* GroupNumbers() const noexcept {
    return group_numbers_.empty() ? nullptr : group_numbers_.data();
  }

  // The row at sorted position k after Sort, read from the working copy.
  const T* SortedRow(const T* fallback, std::size_t k) const noexcept {
    return slots_.empty() ? fallback : rows_.Row(slots_[k]);
  }

  // Where SortedRow reads: the row at sorted position k is
  // rows + slots[k] * width. Both null when it reads elsewhere (the query,
  // or wide rows where they lie).
  struct SortedCopy {
    const T* rows;
    const Index* slots;
  };
  SortedCopy Copied() const noexcept {
    if (slots_.empty() || rows_.CopiedRows() == nullptr) return {nullptr, nullptr};
    return {rows_.CopiedRows(), slots_.data()};
  }

  // The rows at the ascending sorted positions positions[0, count) as one
  // copy into out, for the same last reader (WorkingRows::CopyLastRows);
  // ids[k] is the row at sorted position k.
  void CopyLastRows(const Index* positions, const Index* ids, std::size_t count, T* out,
                    Poller& poller) {
    const auto in_query = [data = data_, width = width_, positions, ids](std::size_t g) {
      return RowPointer(data, ids[positions[g]], width);
    };
    if (slots_.empty()) {
      CopyRowsAt(data_, width_, count, [positions, ids](std::size_t g) { return ids[positions[g]]; },
                 out, poller);
      return;
    }
    const Index* slots = slots_.data();
    rows_.CopyLastRows(count, [slots, positions](std::size_t g) { return slots[positions[g]]; },
                       in_query, out, poller);
  }

 private:
  LeadingStretches<Stable, T, Index> Leading() noexcept {
    return {stretches_, rows_, tolerance_, *poller_};
  }

  const T* data_;
  Index width_;
  T tolerance_;
  Poller* poller_;
  WorkingRows<T, Index> rows_;
  StretchSort<Stable, T, Index> stretches_;
  IdVector slots_;
  bool bit_copies_ = true;
  IdVector group_numbers_;  // see GroupNumbers
  UninitializedVector<OrderedBits<T>> spare_keys_;  // see Spare
  IdVector spare_origin_;
};

}  // namespace internal
}  // namespace rodu
