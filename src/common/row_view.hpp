#pragma once

#include <cstddef>

namespace rodu {
namespace internal {

// Start of row `row` in a row-major matrix of `width` columns. The offset is
// formed in a 64-bit signed type so that matrices of more than 2^31 elements
// are addressed correctly even though rows and columns are 32-bit numbers.
template <class T, class Index>
inline T* RowPointer(T* data, Index row, Index width) noexcept {
  return data + static_cast<std::ptrdiff_t>(row) * static_cast<std::ptrdiff_t>(width);
}

}  // namespace internal
}  // namespace rodu
