#pragma once

#include <cstddef>

#include "common/float_semantics.hpp"

// The sweep's arithmetic on rows, each operation rounded to T in the order
// written: the projection and the squared distance decide which rows group,
// bit for bit.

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

// Projection's sum for rows of Width (1 to 4) columns, spelled out column by
// column like FixedSquaredDistance below: the same products and partial sums
// in the same order, so the same bits.
template <int Width, class T>
inline T FixedProjection(const T* row, const T* weights) noexcept {
  static_assert(Width >= 1 && Width <= 4, "widths 1 to 4");
  T sum = row[0] * weights[0];
  if constexpr (Width > 1) sum = sum + row[1] * weights[1];
  if constexpr (Width > 2) sum = sum + row[2] * weights[2];
  if constexpr (Width > 3) sum = sum + row[3] * weights[3];
  return sum;
}

// Whether the squared Euclidean distance, summed in T from zero and left to
// right, is below `squared_tolerance`. The terms are squares and adding a
// non-negative value never lowers a rounded sum, so once a partial sum is not
// below the bound the full sum is not either (a NaN partial sum fails too):
// stopping there decides exactly as the full sum would. The check runs every
// few columns, so short rows pay for it once.
template <class T, class Index>
inline bool WithinSquaredTolerance(const T* a, const T* b, Index width, T squared_tolerance) noexcept {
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

// The squared distance of rows of Width (1 to 4) columns, spelled out column
// by column: compilers keep a loop over the columns even when its length is
// a constant, which chains one candidate's work to the next one's. The sum
// is WithinSquaredTolerance's (from zero, left to right in T; with at most
// four columns its early exit is the final test), so decisions on it are the
// same bit for bit.
template <int Width, class T>
inline T FixedSquaredDistance(const T* a, const T* b) noexcept {
  static_assert(Width >= 1 && Width <= 4, "widths 1 to 4");
  const T d0 = a[0] - b[0];
  T sum = T(0) + d0 * d0;
  if constexpr (Width > 1) {
    const T d1 = a[1] - b[1];
    sum = sum + d1 * d1;
  }
  if constexpr (Width > 2) {
    const T d2 = a[2] - b[2];
    sum = sum + d2 * d2;
  }
  if constexpr (Width > 3) {
    const T d3 = a[3] - b[3];
    sum = sum + d3 * d3;
  }
  return sum;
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

}  // namespace internal
}  // namespace rodu
