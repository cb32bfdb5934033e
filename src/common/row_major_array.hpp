#pragma once

#include <pybind11/numpy.h>

namespace rodu {

// NumPy's flag for data whose address is a multiple of the element size.
constexpr int kAlignedArray = pybind11::detail::npy_api::NPY_ARRAY_ALIGNED_;

// The query as the drivers read it: native-order T, C-contiguous, aligned, a
// plain ndarray. Converting to it copies only when the input is not already
// so; a C-contiguous view at an odd byte offset (np.frombuffer with an offset,
// a memmap) is copied too, since every row read would otherwise be a
// misaligned load.
template <class T>
using RowMajorArray =
    pybind11::array_t<T, pybind11::array::c_style | pybind11::array::forcecast | kAlignedArray>;

}  // namespace rodu
