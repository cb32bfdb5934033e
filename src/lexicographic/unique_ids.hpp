#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bucketed_scatter.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"
#include "common/row_view.hpp"
#include "lexicographic/arg_sort_along_height.hpp"
#include "lexicographic/tolerant_order.hpp"

namespace rodu {
namespace internal {

// The walk's inverse writes go through id buckets when the sort's spent
// buffers hold all but this share of the pairs (the rest in fresh memory).
constexpr std::size_t kScatterOwnShare = 64;

// The default for UniqueIds' `representatives`: nothing to copy.
struct IgnoreRepresentatives {
  template <class Index, class RowOf>
  void operator()(Index, RowOf&&) const noexcept {}
};

}  // namespace internal

// Sorts the rows tolerantly into `sorted_ids`, leaves in `unique_ids` the
// first sorted position of every group and, when `inverse` is non-null,
// writes each row's group number there. A group starts at each sorted row
// that differs from the first row of the current group, so chains of rows
// that are each close to the previous one do not merge without bound, and at
// the first row holding a NaN: those rows sort behind all others, and the
// match test ignores a NaN column, so without the cut the first of them
// would join whatever group of rows without NaN happened to come last.
//
// `representatives`, when given, is called last as representatives(count,
// copy_rows) while the sort's working copy still lives, if that copy holds
// the rows bit for bit: copy_rows(out), called at most once, writes the
// representative row of group g to out + g * width for every group, read
// from the copy, so that a caller copying the unique rows reads them in
// nearly sequential order instead of at random in the query. Otherwise it
// is not called. The copy is given back to the system behind the reads.
template <bool Stable, class T, class Index,
          class Representatives = internal::IgnoreRepresentatives>
void UniqueIds(const T* data, Index height, Index width, T tolerance, IdVector& sorted_ids,
               IdVector& unique_ids, Index* inverse, internal::Poller* poller = nullptr,
               Representatives&& representatives = {}) {
  internal::Poller never;
  internal::Poller& polls = poller != nullptr ? *poller : never;
  // A negative height converts to a size beyond max_size(): length error.
  sorted_ids.resize(static_cast<std::size_t>(height));
  unique_ids.resize(static_cast<std::size_t>(height));
  internal::PolledFor(sorted_ids.size(), polls,
                      [&](std::size_t i) { sorted_ids[i] = static_cast<Index>(i); });

  // The sort checks nothing here: sorted_ids has height entries.
  internal::TolerantRowSort<Stable, T, Index> sort(data, width, tolerance, polls);
  sort.Sort(sorted_ids.data(), sorted_ids.size());

  if (height == 0) return;
  // One pass finds the groups and, at the same representative per position,
  // the inverse: each sorted position is compared once with the first row of
  // its group. Rows are read where the sort left its working copy, in nearly
  // sequential order.
  const Index* ids = sorted_ids.data();
  Index count = 1;
  unique_ids[0] = 0;
  const T* representative = sort.SortedRow(ids[0], 0);
  // The first sorted position of a row holding a NaN (height when none is).
  const Index first_nan = static_cast<Index>(sort.WithoutNaN());
  const Index* numbers = sort.GroupNumbers();
  if (inverse != nullptr) inverse[ids[0]] = 0;
  Index k_from = 1;  // the first position the general walk below takes
  const auto copied = sort.Copied();
  if (numbers == nullptr && copied.rows != nullptr && first_nan > 1) {
    // The rows without NaN stand in the working copy: the same walk with
    // the copy's rows addressed directly, its state in registers rather
    // than reloaded through the sort for every row.
    const T* rows = copied.rows;
    const Index* slots = copied.slots;
    const std::size_t row_elements = static_cast<std::size_t>(width);
    const auto row_at = [rows, slots, row_elements](Index k) {
      return rows + static_cast<std::size_t>(slots[k]) * row_elements;
    };
    Index* firsts = unique_ids.data();
    Index groups = count;
    const T* current = representative;
    const Index ahead = static_cast<Index>(internal::kPrefetchDistance);
    const auto walk = [&](auto&& write) {
      internal::PolledFor(static_cast<std::size_t>(first_nan) - 1, polls, [&](std::size_t step) {
        const Index k = static_cast<Index>(step) + 1;
        if (k + ahead < first_nan) internal::PrefetchRead(row_at(k + ahead));
        const T* candidate = row_at(k);
        if (internal::RowsDiffer(current, candidate, width, tolerance)) {
          firsts[groups++] = k;
          current = candidate;
        }
        write(k, groups - 1);
      });
    };
    // inverse is written by row number, in an order unrelated to memory:
    // through id buckets (bucketed_scatter.hpp) in the sort's spent buffers
    // when they hold the pairs, else directly with the writes announced.
    internal::ScatterRoom rooms[2];
    const std::size_t lent = sort.Spare(rooms);
    std::size_t room = 0;
    for (std::size_t r = 0; r < lent; ++r) room += rooms[r].bytes / sizeof(std::uint64_t);
    const std::size_t height_size = static_cast<std::size_t>(height);
    if (inverse == nullptr) {
      walk([](Index, Index) {});
    } else if (room >= height_size - height_size / internal::kScatterOwnShare) {
      internal::BucketedScatter<Index> writes(height_size, rooms, lent);
      walk([&writes, ids](Index k, Index group) { writes.Put(ids[k], group); });
      writes.Finish(inverse, polls);
    } else {
      walk([inverse, ids, ahead, height](Index k, Index group) {
        if (k + ahead < height) internal::PrefetchWrite(inverse + ids[k + ahead]);
        inverse[ids[k]] = group;
      });
    }
    count = groups;
    representative = current;
    k_from = first_nan;
  }
  // Whatever road was taken, the spent buffers go before the unique rows
  // are copied.
  sort.ReleaseSpare();
  internal::PolledFor(static_cast<std::size_t>(height - k_from), polls, [&](std::size_t step) {
    const Index k = static_cast<Index>(step) + k_from;
    const Index ahead = k + static_cast<Index>(internal::kPrefetchDistance);
    if (ahead < height) {
      if (numbers == nullptr || ahead >= first_nan) {
        sort.Prefetch(ids[ahead], static_cast<std::size_t>(ahead));
      }
      // inverse is written by row number, in an order unrelated to memory
      if (inverse != nullptr) internal::PrefetchWrite(inverse + ids[ahead]);
    }
    const Index row = ids[k];
    if (numbers != nullptr && k < first_nan) {
      // Rows equal exactly when their numbers are: the match test at
      // tolerance 0 without reading the rows.
      if (numbers[k] != numbers[unique_ids[count - 1]]) unique_ids[count++] = k;
    } else {
      const T* candidate = sort.SortedRow(row, static_cast<std::size_t>(k));
      if (k == first_nan || internal::RowsDiffer(representative, candidate, width, tolerance)) {
        unique_ids[count++] = k;
        representative = candidate;
      }
    }
    if (inverse != nullptr) inverse[row] = count - 1;
  });
  unique_ids.resize(static_cast<std::size_t>(count));
  if (!sort.SortedRowsAreBitCopies()) return;
  const Index* firsts = unique_ids.data();
  representatives(count, [&sort, ids, firsts, count](T* out) {
    sort.CopyLastRows(firsts, ids, static_cast<std::size_t>(count), out);
  });
}

}  // namespace rodu
