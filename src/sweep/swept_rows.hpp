#pragma once

#include <cstddef>

#include "sweep/distance.hpp"

// The rows as the sweep sees them: gathered in sweep order (ascending
// projection, NaN last), with the quantities every part of the sweep tests
// them against.

namespace rodu {
namespace internal {

template <class T, class Index>
struct SweptRows {
  const T* rows;     // height rows of width columns, in sweep order
  const T* weights;  // the projection's direction
  Index height;
  Index width;
  T tolerance;
  T squared_tolerance;

  const T* Row(Index k) const noexcept {
    return rows + static_cast<std::size_t>(k) * static_cast<std::size_t>(width);
  }
  // The projection of the row at position k (ascending along positions, NaN
  // last), formed again from the row: the arithmetic that sorted it, so the
  // same bits, at the cost of a few operations on a row being read anyway,
  // where an array of projections in sweep order would be one more pass
  // through memory and more memory while the sweep runs.
  T ProjectionAt(Index k) const noexcept { return Projection(Row(k), weights, width); }
  // The same for rows of Width columns (1 to 4; 0 for any width), in
  // straight-line code where the width is fixed.
  template <int Width>
  T ProjectionAt(Index k) const noexcept {
    if constexpr (Width == 0) {
      return ProjectionAt(k);
    } else {
      return FixedProjection<Width>(rows + static_cast<std::size_t>(k) * Width, weights);
    }
  }
  // Whether position i lies in the window of a seed of this projection.
  // Along ascending projections, NaN last, the answer is true up to some
  // position and false from there on.
  bool InWindow(T seed_projection, Index i) const noexcept {
    return tolerance > ProjectionAt(i) - seed_projection;
  }
};

}  // namespace internal
}  // namespace rodu
