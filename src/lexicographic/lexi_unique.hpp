#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <stdexcept>

#include "common/extents.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/row_major_array.hpp"
#include "common/row_view.hpp"
#include "lexicographic/sort_ids_and_inverse.hpp"
#include "lexicographic/unique_ids.hpp"

namespace rodu {

// At most height / kFewUniqueRows unique rows are copied from the sort's
// working copy.
constexpr int kFewUniqueRows = 8;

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
  if (sorted_index) {
    UniqueIds<true, T, Index>(data, height, width, tolerance, sorted_ids, unique_ids, inverse_data,
                              &polls);
  } else {
    // Groups are numbered in sorted order here, so the unique rows are the
    // representatives in that order: copied from the sort's working copy,
    // where they lie nearly in sequence. Only while they are few: the copy
    // and the unique rows then live at the same time, and many unique rows
    // would raise the call's peak memory above the sort's own.
    UniqueIds<false, T, Index>(
        data, height, width, tolerance, sorted_ids, unique_ids, inverse_data, &polls,
        [&](Index count, auto&& row_of) {
          if (count > height / kFewUniqueRows) return;
          unique = py::array_t<T>(
              {static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(width)});
          if (count > 0 && width > 0) {
            T* unique_data = unique.mutable_data();
            internal::PolledFor(static_cast<std::size_t>(count), polls, [&](std::size_t k) {
              internal::CopyRowBits(row_of(static_cast<Index>(k)),
                                    internal::RowPointer(unique_data, static_cast<Index>(k), width),
                                    width);
            });
          }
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
      T* unique_data = unique.mutable_data();
      internal::PolledFor(static_cast<std::size_t>(count), polls, [&](std::size_t k) {
        internal::CopyRowBits(internal::RowPointer(data, index_data[k], width),
                              internal::RowPointer(unique_data, static_cast<Index>(k), width),
                              width);
      });
    }
  }
  return py::make_tuple(std::move(unique), std::move(index), std::move(inverse));
}

}  // namespace rodu
