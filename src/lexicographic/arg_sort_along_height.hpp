#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "common/gathered_rows.hpp"
#include "common/id_vector.hpp"
#include "common/nan_last.hpp"
#include "common/poll.hpp"
#include "common/row_view.hpp"
#include "common/stable_sort.hpp"
#include "common/unstable_sort.hpp"
#include "lexicographic/column_radix_sort.hpp"
#include "lexicographic/tolerant_order.hpp"

namespace rodu {
namespace internal {

// The tolerant sort of row numbers, keeping what it learnt for the walk that
// follows: rows holding a NaN go behind all others (a NaN ties with every
// value, so among the others it would scramble their order) and are sorted
// among themselves by comparisons; the rest by ColumnRadixSort, whose working
// copy then serves the walk's reads.
template <bool Stable, class T, class Index>
class TolerantRowSort {
 public:
  TolerantRowSort(const T* data, Index width, T tolerance, Poller& poller)
      : data_(data),
        width_(width),
        tolerance_(tolerance),
        poller_(&poller),
        clean_sort_(data, width, tolerance, poller) {}

  void Sort(Index* ids, std::size_t size) {
    const T* data = data_;
    const Index width = width_;
    // Most queries hold no NaN: a scan that only reads, without a branch per
    // row, finds that for less than the partition, which writes every id.
    clean_ = size;
    if (AnyRowHasNaN(data, width, ids, size, *poller_)) {
      clean_ = StablePartitionLast(ids, size, [data, width](Index row) {
        return RowHasNaN(RowPointer(data, row, width), width);
      }, *poller_);
    }
    clean_sort_.Sort(ids, clean_);
    const auto less = Polled(TolerantRowLess<T, Index>{data_, width_, tolerance_}, *poller_);
    if (Stable) {
      GuardedStableSort(ids + clean_, ids + size, less);
    } else {
      GuardedSort(ids + clean_, ids + size, less);
    }
  }

  // Row `row`, which stands at sorted position k.
  const T* SortedRow(Index row, std::size_t k) const noexcept {
    const T* in_query = RowPointer(data_, row, width_);
    return k < clean_ ? clean_sort_.SortedRow(in_query, k) : in_query;
  }

  // Where the rows before WithoutNaN() are read (ColumnRadixSort::Copied).
  auto Copied() const noexcept { return clean_sort_.Copied(); }

  void Prefetch(Index row, std::size_t k) const noexcept { PrefetchRead(SortedRow(row, k)); }

  // The rows at the ascending sorted positions positions[0, count) copied
  // into out (row g at out + g * width) by the same last reader, in one go:
  // ids[k] is the row at sorted position k. Rows holding a NaN, which the
  // working copy does not hold, come from the query.
  void CopyLastRows(const Index* positions, const Index* ids, std::size_t count, T* out) {
    const std::size_t copied = static_cast<std::size_t>(
        std::lower_bound(positions, positions + count, static_cast<Index>(clean_)) - positions);
    clean_sort_.CopyLastRows(positions, ids, copied, out, *poller_);
    CopyRowsAt(data_, width_, count - copied,
               [positions, ids, copied](std::size_t g) { return ids[positions[copied + g]]; },
               out + copied * static_cast<std::size_t>(width_), *poller_);
  }

  // Buffers the sort reads no more, lent as scratch (ColumnRadixSort::Spare).
  std::size_t Spare(ScatterRoom* rooms) noexcept { return clean_sort_.Spare(rooms); }
  void ReleaseSpare() noexcept { clean_sort_.ReleaseSpare(); }

  // Numbers of the sorted positions before WithoutNaN() that rows share
  // exactly when they are equal, where the sort found them; null otherwise.
  const Index* GroupNumbers() const noexcept { return clean_sort_.GroupNumbers(); }

  // Whether SortedRow gives bit-for-bit copies of the query's rows (not so
  // where one column's working copy was read back from its keys).
  bool SortedRowsAreBitCopies() const noexcept { return clean_sort_.SortedRowsAreBitCopies(); }

  // How many rows without NaN lead the sorted order; the rows holding a NaN
  // follow them.
  std::size_t WithoutNaN() const noexcept { return clean_; }

 private:
  const T* data_;
  Index width_;
  T tolerance_;
  Poller* poller_;
  std::size_t clean_ = 0;
  ColumnRadixSort<Stable, T, Index> clean_sort_;
};

// Sorts the row numbers in `sorted_ids` by the tolerant order of the rows
// they name; the rows themselves never move.
template <bool Stable, class T, class Index>
void ArgSortAlongHeight(const T* data, Index height, Index width, T tolerance,
                        IdVector& sorted_ids, Poller* poller = nullptr) {
  if (static_cast<Index>(sorted_ids.size()) != height) {
    throw std::runtime_error(
        "internal::ArgSortAlongHeight - input sorted_ids does not match size of arrays to be "
        "sorted.");
  }
  Poller never;
  TolerantRowSort<Stable, T, Index>(data, width, tolerance, poller != nullptr ? *poller : never)
      .Sort(sorted_ids.data(), sorted_ids.size());
}

}  // namespace internal
}  // namespace rodu
