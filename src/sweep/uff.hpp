#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/gathered_rows.hpp"
#include "common/huge_pages.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/float_semantics.hpp"
#include "common/prefetch.hpp"
#include "common/row_view.hpp"
#include "sweep/arg_sort.hpp"

namespace rodu {
namespace internal {

// Left-to-right dot product in T, each product and partial sum rounded to T.
template <class T, class Index>
T Projection(const T* row, const T* weights, Index width) noexcept {
  if (width == 0) return T(0);
  T sum = row[0] * weights[0];
  for (Index j = 1; j < width; ++j) sum = sum + row[j] * weights[j];
  return sum;
}

// Whether the squared Euclidean distance, summed in T from zero and left to
// right, is below `squared_tolerance`. The terms are squares and adding a
// non-negative value never lowers a rounded sum, so once a partial sum is not
// below the bound the full sum is not either (a NaN partial sum fails too):
// stopping there decides exactly as the full sum would. The check runs every
// few columns, so short rows pay for it once.
template <class T, class Index>
bool WithinSquaredTolerance(const T* a, const T* b, Index width, T squared_tolerance) noexcept {
  constexpr Index kBlock = 4;
  T sum = T(0);
  Index j = 0;
  for (; j + kBlock <= width; j += kBlock) {
    for (Index c = j; c < j + kBlock; ++c) {
      const T difference = a[c] - b[c];
      sum = sum + difference * difference;
    }
    if (!(squared_tolerance > sum)) return false;
  }
  for (; j < width; ++j) {
    const T difference = a[j] - b[j];
    sum = sum + difference * difference;
  }
  return squared_tolerance > sum;
}

// Squared Euclidean distance in T, summed left to right from zero: the sum
// WithinSquaredTolerance compares, computed in full.
template <class T, class Index>
T SquaredDistance(const T* a, const T* b, Index width) noexcept {
  T sum = T(0);
  for (Index j = 0; j < width; ++j) {
    const T difference = a[j] - b[j];
    sum = sum + difference * difference;
  }
  return sum;
}

template <class T, class Index>
void CopyRow(const T* data, Index row, Index width, T* unique, Index slot) noexcept {
  if (width == 0) return;
  std::memcpy(RowPointer(unique, slot, width), RowPointer(data, row, width),
              static_cast<std::size_t>(width) * sizeof(T));
}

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
         Index* inverse, internal::Poller* poller = nullptr) {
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
  const IdVector order = ArgSort<Index, T>(projection, &polls);
  // The sweep reads projections in sweep order only: gathered once, the
  // window scans run over consecutive memory.
  {
    UninitializedVector<T> swept(static_cast<std::size_t>(height));
    internal::AdviseHugePages(swept);
    internal::PolledFor(static_cast<std::size_t>(height), polls,
                        [&](std::size_t k) { swept[k] = projection[order[k]]; });
    projection.swap(swept);
  }

  // Windows read rows in sweep order: gathered once, the scans stream them.
  UninitializedVector<T> rows;
  {
    const Index* sweep = order.data();
    internal::GatherRows(data, width, static_cast<std::size_t>(height),
                         [sweep](std::size_t k) { return sweep[k]; }, rows, polls);
  }
  const auto swept_row = [&rows, width](Index k) {
    return rows.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(width);
  };

  // Groups are recorded by sweep position, so the sweep reads and writes
  // only consecutive memory; one pass afterwards hands them to the rows.
  IdVector group_at(static_cast<std::size_t>(height));
  internal::AdviseHugePages(group_at);
  std::fill(group_at.begin(), group_at.end(), Index(-1));
  for (Index k = 0; k < height; ++k) {
    if (group_at[k] != -1) continue;
    const Index group = count;
    const T* seed_row = swept_row(k);
    if (!SortedIndex) {
      if (width > 0) {
        std::memcpy(internal::RowPointer(unique, group, width), seed_row,
                    static_cast<std::size_t>(width) * sizeof(T));
      }
      index[group] = order[k];
    }
    group_at[k] = group;
    const T seed_projection = projection[k];
    polls.Tick();
    for (Index i = k + 1; i < height; ++i) {
      if (!(tolerance > projection[i] - seed_projection)) break;
      // A crowded window can hold most rows: check within it too.
      if (((i - k) & (internal::kPollInterval - 1)) == 0) polls.Tick(internal::kPollInterval);
      if (internal::WithinSquaredTolerance(seed_row, swept_row(i), width, squared_tolerance)) {
        group_at[i] = group;
      }
    }
    count = group + 1;
  }
  rows = UninitializedVector<T>();
  internal::PolledFor(static_cast<std::size_t>(height), polls,
                      [&](std::size_t k) { inverse[order[k]] = group_at[k]; });

  if (SortedIndex) {
    IdVector new_id(static_cast<std::size_t>(height), -1);
    Index next = 0;
    internal::PolledFor(static_cast<std::size_t>(height), polls, [&](std::size_t position) {
      const Index r = static_cast<Index>(position);
      const Index group = inverse[r];
      if (new_id[group] == -1) {
        internal::CopyRow(data, r, width, unique, next);
        index[next] = r;
        new_id[group] = next++;
      }
      inverse[r] = new_id[group];
    });
  }
}

}  // namespace rodu
