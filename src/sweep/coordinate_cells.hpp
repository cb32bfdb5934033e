#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/id_vector.hpp"
#include "common/poll.hpp"

// Cells along one coordinate of the rows in sweep order, so that a seed can
// visit only the rows of its window whose value in that coordinate may lie
// within the tolerance of its own, instead of the whole window. Each cell
// keeps its sweep positions ascending, and a cursor per cell moves past the
// positions before the last seed that visited it: seeds come in ascending
// order, so no position is passed twice.
//
// Why a skipped row is never one the seed would take: a row is left out only
// when its value x lies outside the cells of [lo, hi], where lo and hi are
// the seed's value s minus and plus the tolerance, formed in double and then
// moved one step outwards, so that lo <= s - tol and hi >= s + tol in exact
// arithmetic (a rounded result is the nearest double, so the next one beyond
// it lies beyond the exact value). The cell of a value is a monotone function
// of it (a subtraction and a multiplication by a positive number, each
// rounded, a floor and a clamp), so x outside those cells means x < lo or
// x > hi, hence |s - x| >= tol exactly. The tolerance is a value of T and
// rounding is monotone, so the difference computed in T is at least the
// tolerance in magnitude too, its square rounded to T at least the squared
// tolerance, and adding the other non-negative squares never lowers a
// rounded sum: the squared distance is not below the squared tolerance, and
// the row's test would fail. Rows whose value is not finite are in no cell:
// their difference to any seed is infinite or NaN, so their test always
// fails, and a seed whose value is not finite takes no row for the same
// reason. Values beyond the cells' span fall into the end cells (the clamp),
// which adds candidates but never loses one.

namespace rodu {
namespace internal {

// Cells of width 1 / inverse_width from `low` on, along one column; values
// beyond the last cell belong to it, values below `low` to the first. Any
// positive width keeps the skips exact; widths of at least the tolerance keep
// a seed's cells few. `cells` is at least 1.
template <class Index>
struct CellLayout {
  Index column;
  double low;
  double inverse_width;
  Index cells;
};

template <class T, class Index>
class CoordinateCells {
 public:
  using Layout = CellLayout<Index>;

  // rows: `height` rows of `width` columns in sweep order.
  CoordinateCells(const T* rows, Index height, Index width, T tolerance, Layout layout,
                  Poller& poller)
      : rows_(rows), width_(width), tolerance_(static_cast<double>(tolerance)), layout_(layout) {
    const std::size_t size = static_cast<std::size_t>(height);
    starts_.assign(static_cast<std::size_t>(layout_.cells) + 1, 0);
    PolledFor(size, poller, [&](std::size_t i) {
      const Index cell = CellOfRow(static_cast<Index>(i));
      if (cell >= 0) ++starts_[static_cast<std::size_t>(cell) + 1];
    });
    for (std::size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
    positions_.resize(static_cast<std::size_t>(starts_.back()));
    cursor_.assign(starts_.begin(), starts_.end() - 1);
    PolledFor(size, poller, [&](std::size_t i) {
      const Index cell = CellOfRow(static_cast<Index>(i));
      if (cell >= 0) positions_[static_cast<std::size_t>(cursor_[cell]++)] = static_cast<Index>(i);
    });
    cursor_.assign(starts_.begin(), starts_.end() - 1);
  }

  // The cells [first, last] that may hold rows within the tolerance of the
  // seed's row; empty (first > last) when the seed's value is not finite.
  void CellsNear(const T* seed_row, Index& first, Index& last) const noexcept {
    const double value = static_cast<double>(seed_row[layout_.column]);
    first = 0;
    last = -1;
    if (!std::isfinite(value)) return;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    first = CellOf(std::nextafter(value - tolerance_, -kInf));
    last = CellOf(std::nextafter(value + tolerance_, kInf));
  }

  // Calls visit(i) for every position i in (seed, end) whose row lies in the
  // cells [first, last]; the rows of other positions fail the seed's test.
  template <class Visit>
  void ForCandidates(Index seed, Index first, Index last, Index end, Visit&& visit) {
    for (Index cell = first; cell <= last; ++cell) {
      Index& cursor = cursor_[cell];
      const Index stop = starts_[cell + 1];
      while (cursor < stop && positions_[cursor] <= seed) ++cursor;
      for (Index at = cursor; at < stop && positions_[at] < end; ++at) visit(positions_[at]);
    }
  }

  // The cell of a value, or -1 when it is not finite. Finite values beyond
  // the span clamp to the end cells; so do infinite bounds of a seed's range,
  // which is why the test is made in double before any conversion.
  Index CellOf(double value) const noexcept {
    const double quotient = std::floor((value - layout_.low) * layout_.inverse_width);
    if (!(quotient > 0.0)) return 0;
    if (!(quotient < static_cast<double>(layout_.cells))) return layout_.cells - 1;
    return static_cast<Index>(quotient);
  }

 private:
  Index CellOfRow(Index i) const noexcept {
    const double value = static_cast<double>(
        rows_[static_cast<std::size_t>(i) * static_cast<std::size_t>(width_) +
              static_cast<std::size_t>(layout_.column)]);
    if (!std::isfinite(value)) return -1;
    return CellOf(value);
  }

  const T* rows_;
  Index width_;
  double tolerance_;
  Layout layout_;
  IdVector starts_;
  IdVector positions_;
  IdVector cursor_;
};

}  // namespace internal
}  // namespace rodu
