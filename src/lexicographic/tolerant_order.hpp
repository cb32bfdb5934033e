#pragma once

#include <cmath>

#include "common/prefetch.hpp"
#include "common/row_view.hpp"

namespace rodu {
namespace internal {

// Tolerant lexicographic order: row a goes before row b when, at the first
// column whose difference is not strictly within the tolerance, a's
// coordinate is smaller. A NaN difference decides with "false" both ways.
// Arithmetic stays in T, so float32 rows are never widened.
template <class T, class Index>
struct TolerantRowLess {
  const T* data;
  Index width;
  T tolerance;

  bool operator()(Index a, Index b) const noexcept {
    const T* row_a = RowPointer(data, a, width);
    const T* row_b = RowPointer(data, b, width);
    for (Index j = 0; j < width; ++j) {
      const T difference = row_a[j] - row_b[j];
      if (tolerance > std::fabs(difference)) continue;
      return difference < T(0);
    }
    return false;
  }

  void Prefetch(Index row) const noexcept { PrefetchRead(RowPointer(data, row, width)); }
};

// Row match test: the rows differ when some column differs by strictly more
// than the tolerance. A NaN difference (or a NaN tolerance) never differs.
template <class T, class Index>
bool RowsDiffer(const T* representative, const T* candidate, Index width, T tolerance) noexcept {
  for (Index j = 0; j < width; ++j) {
    if (std::fabs(representative[j] - candidate[j]) > tolerance) return true;
  }
  return false;
}

}  // namespace internal
}  // namespace rodu
