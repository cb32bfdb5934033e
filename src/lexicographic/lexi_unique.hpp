#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "common/extents.hpp"
#include "common/gathered_rows.hpp"
#include "common/huge_pages.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/row_major_array.hpp"
#include "common/row_view.hpp"
#include "lexicographic/hashed_groups.hpp"
#include "lexicographic/ranked_groups.hpp"
#include "lexicographic/sort_ids_and_inverse.hpp"
#include "lexicographic/unique_ids.hpp"

// The lexicographic method's driver: tolerant sort of the rows (unique_ids.hpp,
// arg_sort_along_height.hpp), groups found in one walk of the sorted order,
// optionally renumbered by first occurrence (sort_ids_and_inverse.hpp), and
// the result arrays. At tolerance 0 tables without NaN skip the tolerant
// sort: their groups are found by rank numbers (ranked_groups.hpp), by
// hashing the rows (hashed_groups.hpp) or by an exact sort
// (exact_groups.hpp), with the results (a) describes. What
// callers, the scale-out among them, may rely on,
// for float32 and float64 alike, with t the tolerance in the query's type
// and every difference computed in that type:
//
// (a) Tolerance 0. The rows without NaN form exactly one group per class of
//     rows equal in every column (x == y per coordinate: -0.0 equals 0.0, an
//     infinity equals itself), the groups of np.unique(axis=0) once -0.0 is
//     made 0.0. With sorted_index false they are numbered in ascending
//     lexicographic order of their rows, as np.unique numbers them; with
//     sorted_index true each group's index is its first row and groups are
//     numbered by first occurrence. Rows holding a NaN form groups of their
//     own as (b) says: there a NaN coordinate matches anything, so
//     such a group holds rows that agree wherever both hold a number, and two
//     equal rows holding a NaN may still fall into different groups when a
//     different row sorts between them.
// (b) NaN. A row holding a NaN in any column never shares a group with a row
//     without one. The rows without NaN group exactly as in a call without
//     the others: the same groups, representatives and, with sorted_index
//     false, numbers. The rows holding a NaN group as in a call on them
//     alone, in the same relative order: the same groups and
//     representatives; with sorted_index false their groups come after all
//     others, numbered as alone plus the number of groups without NaN.
// (c) Locality, for t >= 0. Rows without NaN are apart from the others when
//     |p0 - q0| > t (strictly greater, computed in the query's type) for each
//     of them p and each other row q without NaN, p0 and q0 being first
//     coordinates; by monotone rounding it suffices to check the nearest
//     value on each side of the gaps. Such rows group exactly as in a call on
//     them alone, in the same relative order: the same groups and the same
//     representative for each row, with either sorted_index. With
//     sorted_index false their groups carry consecutive numbers, offset by
//     the number of groups of rows with smaller first coordinates: the parts
//     a query splits into at such gaps are numbered in ascending order of
//     their first coordinates, and the groups holding a NaN after all of
//     them. With sorted_index true groups are numbered by ascending
//     representative over the whole query, so a part's groups keep their
//     order and `index`/`unique` entries (renamed to the whole query's rows)
//     but interleave with the others' numbers. Rows holding a NaN are never
//     part of such a set, whatever their first coordinate; (b) covers them.
//     Infinite coordinates are fine: +inf lies farther than any finite t
//     from every finite value, while equal infinities (a NaN difference) are
//     never apart. With t = +inf or NaN no difference exceeds t, so no rows
//     are apart; with t < 0 every row without NaN is a group of its own
//     unless all of its differences to another row are NaN (rows equal and
//     infinite in every column), so groups are local too, but rows with
//     equal first coordinates may be apart and their numbers with
//     sorted_index false follow the whole lexicographic order.
// These hold as long as the sort gets its scratch memory; without it the
// first column is sorted by comparisons over all rows, which keeps (a) and
// (b) but not (c) where values chain.

namespace rodu {

namespace internal {

// The result triple for groups whose representative rows are
// representatives[g], read from the query.
template <class T, class Index>
pybind11::tuple ResultsOf(const T* data, Index width, const IdVector& representatives,
                          pybind11::array_t<Index> inverse, Poller& polls) {
  namespace py = pybind11;
  const Index count = static_cast<Index>(representatives.size());
  py::array_t<Index> index(count);
  std::copy(representatives.begin(), representatives.end(), index.mutable_data());
  py::array_t<T> unique({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(width)});
  const Index* rows = representatives.data();
  CopyRowsAt(data, width, representatives.size(), [rows](std::size_t k) { return rows[k]; },
             unique.mutable_data(), polls);
  return py::make_tuple(std::move(unique), std::move(index), std::move(inverse));
}

// Unique rows in sorted order come from the sort's working copy while they
// are at most height / kFewUniqueRows, or while the copy has at least
// kGivenBackCopyBytes: the copy is given back behind the reads a few huge
// pages at a time, and what it keeps beside the unique rows (the pages
// behind the reads and a release step, about 12 MiB) is then a small share
// of them. Many unique rows of a smaller copy come from the query once the
// sort is gone, since the copy and the unique rows would otherwise live at
// the same time and raise the call's peak memory above the sort's own.
constexpr int kFewUniqueRows = 8;
constexpr std::size_t kGivenBackCopyBytes = 48 * kHugePage;

}  // namespace internal

// Lexicographic method: tolerant sort of the rows, groups in sorted order,
// optionally renumbered by first occurrence; returns (unique, index, inverse).
template <class T, class Index>
pybind11::tuple LexiUnique(const RowMajorArray<T>& query, T tolerance, bool sorted_index,
                           internal::Poller* poller = nullptr) {
  namespace py = pybind11;
  if (query.ndim() != 2) throw std::runtime_error("input array must be 2D");
  const Index height = internal::NarrowExtent(query.shape(0), "height");
  const Index width = internal::NarrowExtent(query.shape(1), "width");
  const T* data = query.data();
  internal::Poller never;
  internal::Poller& polls = poller != nullptr ? *poller : never;

  py::array_t<Index> inverse(height);
  Index* inverse_data = inverse.mutable_data();
  IdVector sorted_ids;
  IdVector unique_ids;
  py::array_t<T> unique;
  bool copied = false;
  if (tolerance == T(0)) {
    // Tables of few distinct values per column group without a sort; other
    // tables without NaN by hashing their rows or by an exact sort
    // (hashed_groups.hpp chooses), neither of which needs a working copy.
    IdVector representatives;
    if (internal::RankedGroups(data, height, width, sorted_index, polls, representatives,
                               inverse_data)) {
      return internal::ResultsOf<T, Index>(data, width, representatives, std::move(inverse),
                                           polls);
    }
    // In sorted order the exact sort may write the unique rows itself, from
    // its sorted keys in sequence.
    const auto unique_rows = [&](std::size_t count) -> T* {
      unique = py::array_t<T>({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(width)});
      copied = true;
      return unique.mutable_data();
    };
    if (internal::ExactGroupsByData(data, height, width, sorted_index, polls, representatives,
                                    inverse_data, unique_rows)) {
      if (!copied) {
        return internal::ResultsOf<T, Index>(data, width, representatives, std::move(inverse),
                                             polls);
      }
      py::array_t<Index> index(static_cast<py::ssize_t>(representatives.size()));
      std::copy(representatives.begin(), representatives.end(), index.mutable_data());
      return py::make_tuple(std::move(unique), std::move(index), std::move(inverse));
    }
  }
  if (sorted_index) {
    UniqueIds<true, T, Index>(data, height, width, tolerance, sorted_ids, unique_ids, inverse_data,
                              &polls);
  } else {
    // Groups are numbered in sorted order here, so the unique rows are the
    // representatives in that order: copied from the sort's working copy,
    // where they lie nearly in sequence, instead of at random in the query.
    // A large copy is given back to the system behind the reads, so that
    // many unique rows take its place rather than adding to the peak memory
    // (kGivenBackCopyBytes).
    UniqueIds<false, T, Index>(
        data, height, width, tolerance, sorted_ids, unique_ids, inverse_data, &polls,
        [&](Index count, auto&& copy_rows) {
          const std::size_t copy_bytes = static_cast<std::size_t>(height) *
                                         static_cast<std::size_t>(width) * sizeof(T);
          if (count > height / internal::kFewUniqueRows &&
              copy_bytes < internal::kGivenBackCopyBytes) {
            return;
          }
          unique = py::array_t<T>(
              {static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(width)});
          if (count > 0 && width > 0) copy_rows(unique.mutable_data());
          copied = true;
        });
  }
  const Index count = static_cast<Index>(unique_ids.size());

  py::array_t<Index> index(count);
  Index* index_data = index.mutable_data();
  internal::PolledFor(static_cast<std::size_t>(count), polls,
                      [&](std::size_t k) { index_data[k] = sorted_ids[unique_ids[k]]; });
  if (sorted_index) SortIdsAndInverse<Index>(count, index_data, height, inverse_data, &polls);

  if (!copied) {
    unique = py::array_t<T>({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(width)});
    if (count > 0 && width > 0) {
      // With groups in sorted order the representatives lie anywhere in
      // the query: CopyRowsAt reads them with prefetches.
      internal::CopyRowsAt(data, width, static_cast<std::size_t>(count),
                           [index_data](std::size_t k) { return index_data[k]; },
                           unique.mutable_data(), polls);
    }
  }
  return py::make_tuple(std::move(unique), std::move(index), std::move(inverse));
}

}  // namespace rodu
