#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/id_vector.hpp"
#include "common/poll.hpp"

// Cells along one or two coordinates of the rows in sweep order, so that a
// seed can visit only the rows of its window whose values in those
// coordinates may lie within the tolerance of its own, instead of the whole
// window. One coordinate serves clouds, whose windows are thin slabs; two
// serve rows whose windows are wide, such as planes and lattices of equal
// sums. Each cell keeps its sweep positions ascending, and a cursor per cell
// moves past the positions before the last seed that visited it: seeds come
// in ascending order, so no position is passed twice.
//
// Why a skipped row is never one the seed would take: a row is left out only
// when, in one of the coordinates, its value x lies outside the cells of
// [lo, hi], where lo and hi are the seed's value s minus and plus the
// tolerance, formed in double and then moved one step outwards, so that
// lo <= s - tol and hi >= s + tol in exact
// arithmetic (a rounded result is the nearest double, so the next one beyond
// it lies beyond the exact value). The cell of a value is a monotone function
// of it (a subtraction and a multiplication by a positive number, each
// rounded, a clamp and a truncation), so x outside those cells means x < lo or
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

  // The cell of a finite value, or of an infinite bound of a seed's range:
  // the clamp is tested in double before any conversion, and a conversion
  // of a positive quotient truncates it, as a floor would.
  Index CellOf(double value) const noexcept {
    const double quotient = (value - low) * inverse_width;
    if (!(quotient > 0.0)) return 0;
    if (!(quotient < static_cast<double>(cells))) return cells - 1;
    return static_cast<Index>(quotient);
  }

  // The cells [first, last] that may hold values within the tolerance of
  // `value`; empty (first > last) when `value` is not finite.
  void CellsNear(double value, double tolerance, Index& first, Index& last) const noexcept {
    first = 0;
    last = -1;
    if (!std::isfinite(value)) return;
    first = CellOf(NextDown(value - tolerance));
    last = CellOf(NextUp(value + tolerance));
  }

  // The neighbouring doubles of a finite or infinite value, which is never
  // NaN here: std::nextafter without the call.
  static double NextUp(double value) noexcept {
    if (!(value < std::numeric_limits<double>::infinity())) return value;
    if (value == 0.0) return std::numeric_limits<double>::denorm_min();
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits = value > 0.0 ? bits + 1 : bits - 1;
    std::memcpy(&value, &bits, sizeof bits);
    return value;
  }
  static double NextDown(double value) noexcept { return -NextUp(-value); }
};

// One or two layouts; with one, the second is a single cell of the same
// column.
template <class Index>
struct CellPlan {
  CellLayout<Index> along[2];
  int dimensions;
  std::int64_t Cells() const noexcept {
    return std::int64_t{along[0].cells} * std::int64_t{along[1].cells};
  }
};

template <class T, class Index>
class CoordinateCells {
 public:
  // A seed's cells: [first[d], last[d]] along each coordinate d.
  struct Near {
    Index first[2];
    Index last[2];
    bool Empty() const noexcept { return first[0] > last[0] || first[1] > last[1]; }
    std::int64_t Count() const noexcept {
      if (Empty()) return 0;
      return (std::int64_t{last[0]} - first[0] + 1) * (std::int64_t{last[1]} - first[1] + 1);
    }
  };

  // rows: `height` rows of `width` columns in sweep order; plan.Cells() must
  // fit the index type.
  CoordinateCells(const T* rows, Index height, Index width, T tolerance, CellPlan<Index> plan,
                  Poller& poller)
      : rows_(rows), width_(width), tolerance_(static_cast<double>(tolerance)), plan_(plan) {
    const std::size_t size = static_cast<std::size_t>(height);
    starts_.assign(static_cast<std::size_t>(plan_.Cells()) + 1, 0);
    PolledFor(size, poller, [&](std::size_t i) {
      const Index cell = CellOfRow(i);
      if (cell >= 0) ++starts_[static_cast<std::size_t>(cell) + 1];
    });
    for (std::size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
    positions_.resize(static_cast<std::size_t>(starts_.back()));
    cursor_.assign(starts_.begin(), starts_.end() - 1);
    PolledFor(size, poller, [&](std::size_t i) {
      const Index cell = CellOfRow(i);
      if (cell >= 0) positions_[static_cast<std::size_t>(cursor_[cell]++)] = static_cast<Index>(i);
    });
    cursor_.assign(starts_.begin(), starts_.end() - 1);
  }

  Near CellsNear(const T* seed_row) const noexcept {
    Near near{};
    for (int d = 0; d < 2; ++d) {
      if (d < plan_.dimensions) {
        plan_.along[d].CellsNear(static_cast<double>(seed_row[plan_.along[d].column]), tolerance_,
                                 near.first[d], near.last[d]);
      } else {
        near.first[d] = 0;
        near.last[d] = 0;
      }
    }
    return near;
  }

  // Calls visit(i) for every position i in (seed, end) whose row lies in the
  // seed's cells; the rows of other positions fail the seed's test.
  template <class Visit>
  void ForCandidates(Index seed, const Near& near, Index end, Visit&& visit) {
    if (near.Empty()) return;
    if (plan_.dimensions == 1) {
      for (Index cell = near.first[0]; cell <= near.last[0]; ++cell) {
        Walk(cell, seed, end, visit);
      }
      return;
    }
    const Index stride = plan_.along[1].cells;
    for (Index outer = near.first[0]; outer <= near.last[0]; ++outer) {
      for (Index inner = near.first[1]; inner <= near.last[1]; ++inner) {
        Walk(outer * stride + inner, seed, end, visit);
      }
    }
  }

 private:
  template <class Visit>
  void Walk(Index cell, Index seed, Index end, Visit& visit) {
    Index& cursor = cursor_[cell];
    const Index stop = starts_[cell + 1];
    while (cursor < stop && positions_[cursor] <= seed) ++cursor;
    for (Index at = cursor; at < stop && positions_[at] < end; ++at) visit(positions_[at]);
  }

  // The row's cell, or -1 when a value it is sorted by is not finite.
  Index CellOfRow(std::size_t i) const noexcept {
    const T* row = rows_ + i * static_cast<std::size_t>(width_);
    Index cell = 0;
    for (int d = 0; d < 2; ++d) {
      const double value =
          d < plan_.dimensions ? static_cast<double>(row[plan_.along[d].column]) : 0.0;
      if (!std::isfinite(value)) return -1;
      const Index along = d < plan_.dimensions ? plan_.along[d].CellOf(value) : 0;
      cell = cell * plan_.along[d].cells + along;
    }
    return cell;
  }

  const T* rows_;
  Index width_;
  double tolerance_;
  CellPlan<Index> plan_;
  IdVector starts_;
  IdVector positions_;
  IdVector cursor_;
};

}  // namespace internal
}  // namespace rodu
