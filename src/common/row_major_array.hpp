#pragma once

#include <pybind11/numpy.h>

namespace rodu {

// The query as the drivers read it: native-order T, C-contiguous, a plain
// ndarray. Converting to it copies only when the input is not already so.
template <class T>
using RowMajorArray = pybind11::array_t<T, pybind11::array::c_style | pybind11::array::forcecast>;

}  // namespace rodu
