#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/gathered_rows.hpp"
#include "common/huge_pages.hpp"
#include "common/id_set.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"
#include "common/row_view.hpp"
#include "sweep/arg_sort.hpp"
#include "sweep/distance.hpp"
#include "sweep/sweep_groups.hpp"

namespace rodu {

namespace internal {
// How far ahead of the row it writes the scatter into `inverse` announces
// the next ones: farther than the sorts' distance, since each write is
// cheap and the misses are many.
constexpr std::size_t kScatterAhead = 32;
}  // namespace internal

// Projection sweep clustering. Rows are visited in ascending order of their
// projection onto `weights`; every row still ungrouped when reached seeds a
// group and takes each later row whose projection exceeds its own by less
// than the tolerance and whose squared distance to it is below the squared
// tolerance, even a row an earlier seed had taken. With `SortedIndex` the
// groups are renumbered by their first row in the query, which also becomes
// the group's unique row; otherwise the seeds are the unique rows, in sweep
// order.
template <bool SortedIndex, class T, class Index>
void Uff(const T* data, const Index& height, const Index& width, const T* weights,
         const T& tolerance, const bool& sorted_index, T* unique, Index* index, Index& count,
         Index* inverse, internal::Poller* poller = nullptr,
         internal::SweepPath path = internal::SweepPath::kChoose) {
  static_cast<void>(sorted_index);  // carried by SortedIndex
  internal::Poller never;
  internal::Poller& polls = poller != nullptr ? *poller : never;
  count = 0;
  const T squared_tolerance = tolerance * tolerance;

  UninitializedVector<T> projection(static_cast<std::size_t>(height));
  internal::AdviseHugePages(projection);
  internal::PolledFor(static_cast<std::size_t>(height), polls, [&](std::size_t r) {
    projection[r] =
        internal::Projection(internal::RowPointer(data, static_cast<Index>(r), width), weights, width);
  });
  // The gathered rows' buffer is filled only after the sort: it lends the
  // sort its pages for scratch, so they are touched once for both.
  UninitializedVector<T> rows(static_cast<std::size_t>(height) * static_cast<std::size_t>(width));
  internal::AdviseHugePages(rows);
  IdVector order = ArgSort<Index, T>(
      projection, &polls, internal::LentMemory{rows.data(), rows.size() * sizeof(T)});
  // Windows read rows in sweep order: they are gathered once, and the sweep
  // forms each projection again from its gathered row.
  projection = UninitializedVector<T>();
  {
    const Index* sweep = order.data();
    internal::GatherRows(data, width, static_cast<std::size_t>(height),
                         [sweep](std::size_t k) { return sweep[k]; }, rows, polls);
  }

  // Groups are recorded by sweep position, so the sweep reads and writes
  // only consecutive memory; one pass afterwards hands them to the rows.
  IdVector group_at(static_cast<std::size_t>(height));
  internal::AdviseHugePages(group_at);
  const internal::SweptRows<T, Index> swept{rows.data(), weights,   height,
                                            width,       tolerance, squared_tolerance};
  // A seed reads only its own and later positions: the gathered rows before
  // it are given back as the sweep passes them, so that in sweep order the
  // unique rows, copied as the seeds are met, take their place.
  const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(T);
  internal::FrontRelease passed_rows(rows.data(), rows.size() * sizeof(T));
  count = internal::SweepGroups(swept, group_at.data(), [&](Index k, Index group) {
    passed_rows.Passed(static_cast<std::size_t>(k) * row_bytes);
    if (SortedIndex) return;
    internal::CopyRowBits(swept.Row(k), internal::RowPointer(unique, group, width), width);
    index[group] = order[k];
  }, polls, path);
  rows = UninitializedVector<T>();
  // `inverse` is written in sweep order, so at rows all over the query: a
  // cache miss per row once it outgrows the cache, and where rows are mostly
  // distinct (tiny tolerances) a good part of the whole call. Asking for
  // the line a few dozen rows ahead lets those misses overlap. The request
  // stands in each loop's own body: in a function of its own, which then
  // writes no memory, the compiler may (and GCC does) drop the calls to it.
  const std::size_t size = static_cast<std::size_t>(height);
  const std::size_t announced = size > internal::kScatterAhead ? size - internal::kScatterAhead : 0;
  if (!SortedIndex) {
    internal::PolledFor(size, polls, [&](std::size_t k) {
      if (k < announced) internal::PrefetchWrite(inverse + order[k + internal::kScatterAhead]);
      inverse[order[k]] = group_at[k];
    });
    return;
  }

  // As many groups as rows (the common case at tiny tolerances): each row is
  // a group of its own, and numbered by first rows the groups are the rows
  // themselves, so row r is group r and its own unique row. Renumbering,
  // the scattered pass into `inverse` and the unique rows' copy in bitmap
  // order would cost a good part of the whole call here; all three are
  // passes in query order instead.
  if (count == height) {
    order = IdVector();
    group_at = IdVector();
    internal::PolledFor(size, polls, [&](std::size_t r) {
      inverse[r] = static_cast<Index>(r);
      index[r] = static_cast<Index>(r);
    });
    if (width > 0) {
      const std::size_t row_elements = static_cast<std::size_t>(width);
      internal::PolledFor(size, polls, [&](std::size_t r) {
        internal::CopyRowBits(data + r * row_elements, unique + r * row_elements, width);
      });
    }
    return;
  }

  // Renumbering by first rows: a group's members lie near its seed in sweep
  // order, and groups are numbered in seed order, so finding each group's
  // smallest row reads and writes nearly consecutive memory; the first rows'
  // ranks then come from a bitmap that stays in the cache. The new numbers
  // go straight into the one scattered pass that writes `inverse`.
  IdVector renumbered(static_cast<std::size_t>(count), height);
  internal::PolledFor(static_cast<std::size_t>(height), polls, [&](std::size_t k) {
    Index& first = renumbered[group_at[k]];
    first = std::min(first, order[k]);
  });
  internal::IdSet<Index> first_rows(static_cast<std::size_t>(height));
  for (const Index first : renumbered) first_rows.Insert(first);
  first_rows.Seal();
  internal::PolledFor(static_cast<std::size_t>(count), polls, [&](std::size_t g) {
    renumbered[g] = first_rows.Rank(renumbered[g]);
  });
  internal::PolledFor(size, polls, [&](std::size_t k) {
    if (k < announced) internal::PrefetchWrite(inverse + order[k + internal::kScatterAhead]);
    inverse[order[k]] = renumbered[group_at[k]];
  });
  // The unique rows come last, once the working vectors are gone: they are
  // as large as the query, and the peak memory is what is alive together.
  order = IdVector();
  group_at = IdVector();
  renumbered = IdVector();
  Index next = 0;
  first_rows.ForEachAscending(polls, [&](Index r) {
    internal::CopyRowBits(internal::RowPointer(data, r, width),
                          internal::RowPointer(unique, next, width), width);
    index[next++] = r;
  });
}

}  // namespace rodu
