#pragma once

#include <cstddef>
#include <cstring>

namespace rodu {
namespace internal {

// Start of row `row` in a row-major matrix of `width` columns. The offset is
// formed in a 64-bit signed type so that matrices of more than 2^31 elements
// are addressed correctly even though rows and columns are 32-bit numbers.
template <class T, class Index>
inline T* RowPointer(T* data, Index row, Index width) noexcept {
  return data + static_cast<std::ptrdiff_t>(row) * static_cast<std::ptrdiff_t>(width);
}

// Copies the `width` elements of one row bit for bit. Short rows go element
// by element: a library call per row of a few elements costs more than the
// copy itself.
template <class T, class Index>
inline void CopyRowBits(const T* from, T* to, Index width) noexcept {
  const std::size_t elements = static_cast<std::size_t>(width);
  if (elements <= 8) {
    for (std::size_t j = 0; j < elements; ++j) std::memcpy(to + j, from + j, sizeof(T));
  } else if (elements > 0) {
    std::memcpy(to, from, elements * sizeof(T));
  }
}

// A row width fixed when compiling (kWidth > 0) or given at run time.
template <std::size_t kWidth>
struct RowColumns {
  std::size_t width;
  std::size_t operator()() const noexcept { return kWidth > 0 ? kWidth : width; }
};

// Calls body(columns) with a RowColumns for `width`: fixed for rows of 1 to 4
// values, whose loops over a row then unroll, run time for the others.
template <class Body>
decltype(auto) WithRowColumns(std::size_t width, Body&& body) {
  switch (width) {
    case 1:
      return body(RowColumns<1>{width});
    case 2:
      return body(RowColumns<2>{width});
    case 3:
      return body(RowColumns<3>{width});
    case 4:
      return body(RowColumns<4>{width});
    default:
      return body(RowColumns<0>{width});
  }
}

}  // namespace internal
}  // namespace rodu
