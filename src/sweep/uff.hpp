#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/id_vector.hpp"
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

// Squared Euclidean distance in T, summed left to right from zero.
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
         Index* inverse) {
  static_cast<void>(sorted_index);  // carried by SortedIndex
  count = 0;
  const T squared_tolerance = tolerance * tolerance;

  UninitializedVector<T> projection(static_cast<std::size_t>(height));
  for (Index r = 0; r < height; ++r) {
    projection[r] = internal::Projection(internal::RowPointer(data, r, width), weights, width);
  }
  const IdVector order = ArgSort<Index, T>(projection);
  // The sweep reads projections in sweep order only: gathered once, the
  // window scans run over consecutive memory.
  {
    UninitializedVector<T> swept(static_cast<std::size_t>(height));
    for (Index k = 0; k < height; ++k) swept[k] = projection[order[k]];
    projection.swap(swept);
  }

  std::fill(inverse, inverse + height, Index(-1));
  // Rows are first read at the far end of a window, and windows advance with
  // the seeds: announcing each sweep position's row once, a fixed distance
  // beyond the furthest window end so far, overlaps those cache misses.
  Index announced = 0;
  const auto announce_through = [&](std::int64_t end) {
    const Index last = static_cast<Index>(std::min<std::int64_t>(end, height));
    for (; announced < last; ++announced) {
      const Index row = order[announced];
      internal::PrefetchRead(inverse + row);
      internal::PrefetchRead(internal::RowPointer(data, row, width));
    }
  };
  for (Index k = 0; k < height; ++k) {
    announce_through(std::int64_t{k} + internal::kPrefetchDistance);
    const Index seed = order[k];
    if (inverse[seed] != -1) continue;
    const Index group = count;
    if (!SortedIndex) {
      internal::CopyRow(data, seed, width, unique, group);
      index[group] = seed;
    }
    inverse[seed] = group;
    const T* seed_row = internal::RowPointer(data, seed, width);
    const T seed_projection = projection[k];
    Index i = k + 1;
    for (; i < height; ++i) {
      if (!(tolerance > projection[i] - seed_projection)) break;
      const Index candidate = order[i];
      const T distance =
          internal::SquaredDistance(seed_row, internal::RowPointer(data, candidate, width), width);
      if (squared_tolerance > distance) inverse[candidate] = group;
    }
    announce_through(std::int64_t{i} + internal::kPrefetchDistance);
    count = group + 1;
  }

  if (SortedIndex) {
    IdVector new_id(static_cast<std::size_t>(height), -1);
    Index next = 0;
    for (Index r = 0; r < height; ++r) {
      const Index group = inverse[r];
      if (new_id[group] == -1) {
        internal::CopyRow(data, r, width, unique, next);
        index[next] = r;
        new_id[group] = next++;
      }
      inverse[r] = new_id[group];
    }
  }
}

}  // namespace rodu
