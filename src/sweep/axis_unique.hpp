#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <vector>

#include "common/extents.hpp"
#include "common/row_major_array.hpp"
#include "sweep/uff.hpp"

namespace rodu {

// Sweep method: results are created at their largest size, filled in place
// by the sweep, then shrunk to the number of groups without copying.
template <class T, class Index>
pybind11::tuple AxisUnique(RowMajorArray<T> query, T tolerance, bool sorted_index,
                           internal::Poller* poller = nullptr) {
  namespace py = pybind11;
  const T* data = query.data();
  // shape(axis) raises IndexError "invalid axis: ..." for a missing axis.
  const py::ssize_t rows = query.shape(0);
  const py::ssize_t columns = query.shape(1);
  if (query.ndim() > 2) throw std::runtime_error("input array must be 2D");
  const Index height = internal::NarrowExtent(rows, "height");
  const Index width = internal::NarrowExtent(columns, "width");

  // An empty query needs no weights; building them anyway would allocate
  // `width` values for nothing.
  const std::vector<T> weights(height > 0 ? static_cast<std::size_t>(width) : 0u, T(1));
  py::array_t<Index> index(height);
  py::array_t<Index> inverse(height);
  Index count = 0;
  py::array_t<T> unique({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
  if (height > 0) {
    if (sorted_index) {
      Uff<true, T, Index>(data, height, width, weights.data(), tolerance, sorted_index,
                          unique.mutable_data(), index.mutable_data(), count,
                          inverse.mutable_data(), poller);
    } else {
      Uff<false, T, Index>(data, height, width, weights.data(), tolerance, sorted_index,
                           unique.mutable_data(), index.mutable_data(), count,
                           inverse.mutable_data(), poller);
    }
  }
  unique.resize({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(width)}, false);
  index.resize({static_cast<py::ssize_t>(count)}, false);
  return py::make_tuple(std::move(unique), std::move(index), std::move(inverse));
}

}  // namespace rodu
