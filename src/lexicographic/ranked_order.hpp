#pragma once

#include <algorithm>
#include <cstddef>

#include "common/dense_ranks.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"
#include "common/radix_order.hpp"
#include "common/row_view.hpp"
#include "lexicographic/stretch_sort.hpp"
#include "lexicographic/working_rows.hpp"

// Exact order (tolerance 0) of rows whose leading columns hold few distinct
// values: one stable radix sort of the rows' rank numbers in those columns
// (DenseRankNumbers) from input order, then each run of equal numbers is
// sorted on from the first column not ranked. The stretches are then the
// runs of rows equal in all those columns, the same runs the column-by-
// column sort reaches, in the same order and with ties in input order as
// well. Infinite values end the ranked columns, so ties between equal
// infinities stay those of the column-by-column sort. A path of its own
// because it replaces the leading column's passes and gather altogether.

namespace rodu {
namespace internal {

// Sorts the slots of `rows` (numbered for ids[0, size), rows without NaN)
// this way and writes the row numbers back into ids. When every column is
// ranked the rows do not move and `group_numbers` receives, per sorted
// position, the number rows share exactly when they are equal; otherwise
// `slots` holds the sorted slots of the working copy. False, with nothing
// changed but the numbering of the slots, when column 0 does not qualify or
// memory is missing.
template <bool Stable, class T, class Index>
bool SortByRanks(const T* data, Index width, T tolerance, Index* ids, std::size_t size,
                 WorkingRows<T, Index>& rows, StretchSort<Stable, T, Index>& stretches,
                 IdVector& slots, IdVector& group_numbers, Poller& poller) {
  if (!(tolerance == T(0)) || width < 2 || size < kColumnRadixFrom) return false;
  const Index* origin = rows.Origin();
  std::size_t extent = 0;
  for (std::size_t i = 0; i < size; ++i) {
    extent = std::max(extent, static_cast<std::size_t>(origin[i]) + 1);
  }
  IdVector numbers(extent);
  std::size_t domain = 0;  // numbers lie in [0, domain)
  const int ranked =
      DenseRankNumbers(data, width, ids, origin, size, numbers.data(), domain, poller);
  if (ranked == 0) return false;
  if (domain <= kCountingDomain && ranked == width) {
    // Every column is ranked: rows are equal exactly when their numbers
    // are, so the numbers in sorted order tell the groups and no row needs
    // to move; the caller reads rows in the query.
    group_numbers.resize(size);
    struct KeepNumber {
      const Index* numbers;
      const Index* origin;
      Index* sorted;
      void operator()(std::size_t i, std::size_t slot) const noexcept {
        sorted[slot] = numbers[origin[i]];
      }
      void Prefetch(std::size_t slot) const noexcept { PrefetchWrite(sorted + slot); }
    };
    // origin is rewritten only after the scatter, so it still names the
    // position that stood at i when the number of i is placed.
    if (!CountingOrder(numbers.data(), rows.Origin(), size, domain, poller,
                       KeepNumber{numbers.data(), origin, group_numbers.data()})) {
      group_numbers = IdVector();
      return false;
    }
    IdVector identity(size);
    for (std::size_t s = 0; s < size; ++s) identity[s] = static_cast<Index>(s);
    rows.WriteBack(ids, identity.data(), size, poller);
    return true;
  }
  if (domain <= kCountingDomain && width <= kGatherWidth) {
    // The rows move into the working copy in the counting sort's scatter,
    // read in sequence, instead of a gather that reads them at random.
    UninitializedVector<T>& copy = rows.Copy();
    copy.resize(size * static_cast<std::size_t>(width));
    struct MoveRow {
      const T* data;
      const Index* rows;
      T* out;
      Index width;
      void operator()(std::size_t i, std::size_t slot) const noexcept {
        CopyRowBits(RowPointer(data, rows[i], width),
                    out + slot * static_cast<std::size_t>(width), width);
      }
      void Prefetch(std::size_t slot) const noexcept {
        PrefetchWrite(out + slot * static_cast<std::size_t>(width));
      }
    };
    if (!CountingOrder(numbers.data(), rows.Origin(), size, domain, poller,
                       MoveRow{data, ids, copy.data(), width})) {
      return false;
    }
  } else {
    if (!RadixOrder(numbers.data(), rows.Origin(), size, nullptr, &poller)) return false;
    rows.Gather(ids, size, poller);
  }
  slots.resize(size);
  for (std::size_t s = 0; s < size; ++s) slots[s] = static_cast<Index>(s);
  if (ranked < width) {
    std::size_t start = 0;
    while (start < size) {
      const Index number = numbers[static_cast<std::size_t>(origin[start])];
      std::size_t end = start + 1;
      while (end < size && numbers[static_cast<std::size_t>(origin[end])] == number) ++end;
      poller.Tick(static_cast<std::ptrdiff_t>(end - start));
      stretches.SortFrom(slots.data() + start, end - start, static_cast<Index>(ranked), 1);
      start = end;
    }
  }
  // Rows equal in every column are in input order already: the radix sort
  // is stable.
  rows.WriteBack(ids, slots.data(), size, poller);
  return true;
}

}  // namespace internal
}  // namespace rodu
