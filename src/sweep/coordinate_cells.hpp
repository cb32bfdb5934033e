#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"

// Cells along one or two coordinates of the rows in sweep order, so that a
// seed can visit only the rows of its window whose values in those
// coordinates may lie within the tolerance of its own, instead of the whole
// window. One coordinate serves clouds, whose windows are thin slabs; two
// serve rows whose windows are wide, such as planes and lattices of equal
// sums. Each cell keeps its sweep positions ascending, and a cursor per cell
// moves past the positions before the last seed that visited it: seeds come
// in ascending order, so no position is passed twice.
//
// Cells of unequal widths. Along each coordinate a few coarse edges, taken
// from quantiles of sampled values, split the values into coarse cells of
// about equal numbers of rows, and each coarse cell between two edges is
// split into the same power of two of equal fine cells; the two end cells
// (below the first edge, from the last edge on) are one fine cell each. Far
// outliers then widen only the coarse cells they fall in, where equal cells
// over the whole span would grow until the rows between the outliers share
// a few of them.
//
// The sweep's rules hold whichever rows the cells leave out: seeds are met
// in sweep order, every position still without a group when reached; a
// seed assigns its group to every row it takes, also one an earlier seed
// took; and a candidate is skipped only when a bound proves the seed's test
// would fail on it. That bound: a row is left out only when, in one of the
// coordinates, its value x lies outside the cells of [lo, hi], where lo and
// hi are the seed's value s minus and plus the tolerance, formed in double
// and then moved at least one step outwards, so that lo <= s - tol and
// hi >= s + tol in exact arithmetic (a rounded result is the nearest
// double, so the next one beyond it lies beyond the exact value; see
// CellAxis::Below for the sweep's cheaper move). The cell of a value is a
// monotone function of it: its coarse cell is the number of edges at or
// below it, its fine cell within the coarse one comes from a subtraction
// and a multiplication by a non-negative number, each rounded, a clamp and
// a truncation, and all fine cells of a lower coarse cell come before those
// of a higher one. So x outside those cells means x < lo or x > hi, hence
// |s - x| > tol exactly. The tolerance is a value of T and rounding is
// monotone, so the difference computed in T is at least the tolerance in
// magnitude too, its square rounded to T at least the squared tolerance,
// and adding the other non-negative squares never lowers a rounded sum: the
// squared distance is not below the squared tolerance, and the row's test
// would fail. Rows whose value is not finite are in no cell: their
// difference to any seed is infinite or NaN, so their test always fails,
// and a seed whose value is not finite takes no row for the same reason.
// Values beyond the edges fall into the end cells, which adds candidates
// but never loses one.

namespace rodu {
namespace internal {

// The cells along one column. `edges` are finite, strictly increasing;
// coarse cell j holds the values with j edges at or below them, 0 to
// edges.size(). Coarse cells between two edges have `fine` fine cells of
// equal width, the end cells one.
template <class Index>
struct CellAxis {
  Index column = 0;
  std::vector<double> edges;
  Index fine = 1;
  // Per coarse cell: its lower edge and the number of fine cells per unit,
  // 0 for the end cells, whose values all fall into their first fine cell.
  std::vector<double> lows;
  std::vector<double> scales;
  // Equal buckets over the edges' span, each holding the coarse cell of
  // some value in it: a guess that CoarseDown and CoarseUp then correct.
  std::vector<std::uint8_t> guesses;
  std::vector<double> padded;  // the edges, then two infinities
  double guess_low = 0.0;
  double guess_scale = 0.0;
  // Two edges, equal fine cells between them: the common layout, whose
  // cells Equal finds with a few operations and no table.
  bool equal = false;
  // For Equal: the two edges, the scale between them and the index of the
  // last fine cell there, in double.
  double equal_low = 0.0;
  double equal_high = 0.0;
  double equal_scale = 0.0;
  double equal_top = 0.0;

  // Finishes the axis once column, edges (at most 254) and fine are set.
  void Seal() {
    const std::size_t coarse = edges.size() + 1;
    lows.assign(coarse, 0.0);
    scales.assign(coarse, 0.0);
    for (std::size_t j = 1; j + 1 < coarse; ++j) {
      lows[j] = edges[j - 1];
      const double width = edges[j] - edges[j - 1];
      // An infinite width gives a scale of 0: one fine cell, still monotone.
      scales[j] = std::isfinite(width) && width > 0.0 ? static_cast<double>(fine) / width : 0.0;
    }
    equal = edges.size() == 2;
    if (equal) {
      equal_low = edges[0];
      equal_high = edges[1];
      equal_scale = scales[1];
      equal_top = static_cast<double>(fine - 1);
    }
    padded = edges;
    padded.resize(edges.size() + 2, std::numeric_limits<double>::infinity());
    guesses.assign(4 * coarse, 0);
    guess_scale = 0.0;
    if (edges.size() >= 2) {
      guess_low = edges.front();
      const double span = edges.back() - edges.front();
      if (std::isfinite(span) && span > 0.0) guess_scale = static_cast<double>(guesses.size()) / span;
    }
    // The buckets' lower bounds ascend with g, so the count of edges at or
    // below them does too: one walk up through the edges serves them all.
    std::size_t j = 0;
    for (std::size_t g = 0; g < guesses.size(); ++g) {
      const double value = guess_scale > 0.0 ? guess_low + static_cast<double>(g) / guess_scale
                                             : guess_low;
      while (j < edges.size() && edges[j] <= value) ++j;
      guesses[g] = static_cast<std::uint8_t>(j);
    }
  }

  Index CoarseCells() const noexcept { return static_cast<Index>(edges.size() + 1); }
  // The end cells hold one fine cell each, the others `fine`.
  Index Cells() const noexcept {
    return edges.empty() ? Index{1} : static_cast<Index>(2 + (edges.size() - 1) * static_cast<std::size_t>(fine));
  }
  // The first fine cell of coarse cell j.
  Index Base(Index j) const noexcept { return j == 0 ? Index{0} : 1 + (j - 1) * fine; }

  // The number of edges at or below a value that is not NaN. With more
  // than two edges, the guess is
  // the count at its bucket's lower bound, so the value's count is mostly
  // the guess or one or two more: two steps up without a branch, then the
  // walks settle it exactly, whatever the guess was (the walk down stops at
  // the value's cell when it starts above it, the walk up when it starts at
  // or below it).
  Index Coarse(double value) const noexcept {
    const std::size_t count = edges.size();
    // At most two edges (equal cells between them): counted directly.
    if (count <= 2) {
      return static_cast<Index>(std::min<std::size_t>(
          count, std::size_t{padded[0] <= value} + std::size_t{padded[1] <= value}));
    }
    const double quotient = (value - guess_low) * guess_scale;
    std::size_t g = 0;
    if (quotient > 0.0) {
      g = quotient < static_cast<double>(guesses.size()) ? static_cast<std::size_t>(quotient)
                                                          : guesses.size() - 1;
    }
    std::size_t j = guesses[g];
    j += padded[j] <= value ? 1 : 0;
    j += padded[j] <= value ? 1 : 0;
    return CoarseUp(value, CoarseDown(value, static_cast<Index>(std::min(j, count))));
  }
  // From a coarse cell at or above the value's, down to the value's.
  Index CoarseDown(double value, Index j) const noexcept {
    while (j > 0 && edges[static_cast<std::size_t>(j) - 1] > value) --j;
    return j;
  }
  // From a coarse cell at or below the value's, up to the value's.
  Index CoarseUp(double value, Index j) const noexcept {
    while (static_cast<std::size_t>(j) < edges.size() && edges[static_cast<std::size_t>(j)] <= value) {
      ++j;
    }
    return j;
  }
  // The fine cell of a value (not NaN) in its coarse cell j. The clamp is
  // tested in double before any conversion, and a conversion of a positive
  // quotient truncates it, as a floor would.
  Index Fine(double value, Index j) const noexcept {
    const double quotient =
        (value - lows[static_cast<std::size_t>(j)]) * scales[static_cast<std::size_t>(j)];
    const Index base = Base(j);
    if (!(quotient > 0.0)) return base;
    if (!(quotient < static_cast<double>(fine))) return base + fine - 1;
    return base + static_cast<Index>(quotient);
  }
  Index CellOf(double value) const noexcept {
    return equal ? Equal(value) : Fine(value, Coarse(value));
  }
  // Fine(value, Coarse(value)) with two edges, spelled out: below the first
  // edge cell 0, from the second on the last cell, between them Fine's
  // clamped quotient in coarse cell 1.
  // Written as selects the compiler turns into conditional moves, on
  // copies of the two edges and the scale kept beside each other: a seed
  // asks for four of these, and branches on them cost more than the few
  // operations. A quotient that is not above 0 (NaN included) selects 0,
  // one at or above the last fine cell's index selects that index, and the
  // truncation of a quotient in [fine - 1, fine) gives fine - 1 as well,
  // so the cells are those of the clamps spelled out.
  Index Equal(double value) const noexcept {
    double quotient = (value - equal_low) * equal_scale;
    quotient = quotient > 0.0 ? quotient : 0.0;
    quotient = quotient < equal_top ? quotient : equal_top;
    Index cell = 1 + static_cast<Index>(quotient);
    cell = equal_high <= value ? 1 + fine : cell;
    return equal_low <= value ? cell : Index{0};
  }

  // The cells [first, last] that may hold values within the tolerance of
  // `value`; empty (first > last) when `value` is not finite. With at most
  // two edges Coarse counts them directly, so the bounds' cells come from
  // the bounds alone.
  void CellsNear(double value, double tolerance, Index& first, Index& last) const noexcept {
    first = 0;
    last = -1;
    if (!std::isfinite(value)) return;
    const double lo = NextDown(value - tolerance);
    const double hi = NextUp(value + tolerance);
    if (equal) {
      first = Equal(lo);
      last = Equal(hi);
      return;
    }
    if (edges.size() <= 2) {
      first = CellOf(lo);
      last = CellOf(hi);
      return;
    }
    CellsNearAmongEdges(value, lo, hi, first, last);
  }
  // The bounds' cells walked to from the value's own, through the edges
  // that Coarse compares with, so they are the ones Coarse would give.
  void CellsNearAmongEdges(double value, double lo, double hi, Index& first,
                           Index& last) const noexcept {
    const Index j = Coarse(value);
    first = Fine(lo, CoarseDown(lo, j));
    last = Fine(hi, CoarseUp(hi, j));
  }

  // The neighbouring doubles of a value that is not NaN: std::nextafter
  // without the call.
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

  // A double at or below (Below) or at or above (Above) the exact sum or
  // difference of two doubles that rounded to `sum`: NextDown's and
  // NextUp's bounds or beyond, without their trips through the integer
  // registers, which lie on the way from each seed's row to its cells'
  // lists. A normal sum lies within half a unit in its last place of the
  // exact value; moving it by 2^-52 of its magnitude (at least that unit)
  // and rounding again cannot end between the sum and the double a unit
  // beyond it, which already lies beyond the exact value. A sum of zero or
  // among the subnormals is exact (the two doubles then lie so close that
  // their difference needs no rounding), and moving it outwards by any
  // amount keeps it a bound. An infinite sum only arises outwards (Below
  // sees minus infinity, Above plus infinity), and stays.
  static double Below(double sum) noexcept { return sum - std::fabs(sum) * kUnitShare; }
  static double Above(double sum) noexcept { return sum + std::fabs(sum) * kUnitShare; }
  static constexpr double kUnitShare = 1.0 / 4503599627370496.0;  // 2^-52
};

// One or two axes; with one, the second is a single cell of the same
// column. `values`: the lists keep each row's value in the first axis's
// column beside its position (see CoordinateCells).
template <class Index>
struct CellPlan {
  CellAxis<Index> along[2];
  int dimensions = 1;
  bool values = false;
  std::int64_t Cells() const noexcept {
    return std::int64_t{along[0].Cells()} * std::int64_t{along[1].Cells()};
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
  // fit the index type. cell_of: `height` entries of the caller's, whatever
  // they hold, overwritten here: each row's cell is found once and kept there
  // until the lists are written, in memory the sweep has anyway instead of
  // a buffer of its own beside the lists.
  CoordinateCells(const T* rows, Index height, Index width, T tolerance, CellPlan<Index> plan,
                  Index* cell_of, Poller& poller)
      : rows_(rows),
        height_(height),
        width_(width),
        tolerance_(static_cast<double>(tolerance)),
        squared_tolerance_(tolerance * tolerance),
        plan_(std::move(plan)),
        inner_cells_(plan_.along[1].Cells()) {
    const std::size_t size = static_cast<std::size_t>(height);
    const std::size_t cells = static_cast<std::size_t>(plan_.Cells());
    IdVector starts(cells + 1, 0);
    PolledFor(size, poller, [&](std::size_t i) {
      const Index cell = CellOfRow(i);
      cell_of[i] = cell;
      if (cell >= 0) ++starts[static_cast<std::size_t>(cell) + 1];
    });
    // Each cell's list is followed by one end mark, so cell c's list begins
    // c entries after the rows of the cells before it. With at most a cell
    // per row the entries number below 2^32, which the cursors hold.
    for (std::size_t c = 1; c < starts.size(); ++c) starts[c] += starts[c - 1];
    positions_.resize(static_cast<std::size_t>(starts.back()) + cells);
    std::vector<std::uint32_t> cursor(cells);
    for (std::size_t c = 0; c < cells; ++c) {
      cursor[c] = static_cast<std::uint32_t>(static_cast<std::size_t>(starts[c]) + c);
      positions_[static_cast<std::size_t>(starts[c + 1]) + c] = kEndMark;
    }
    if (plan_.values) {
      values_.resize(positions_.size());
      const std::size_t column = static_cast<std::size_t>(plan_.along[0].column);
      PolledFor(size, poller, [&](std::size_t i) {
        const Index cell = cell_of[i];
        if (cell < 0) return;
        const std::size_t entry = cursor[static_cast<std::size_t>(cell)]++;
        positions_[entry] = static_cast<Index>(i);
        values_[entry] = rows_[i * static_cast<std::size_t>(width_) + column];
      });
    } else {
      PolledFor(size, poller, [&](std::size_t i) {
        const Index cell = cell_of[i];
        if (cell >= 0) positions_[cursor[static_cast<std::size_t>(cell)]++] = static_cast<Index>(i);
      });
    }
    cursor = std::vector<std::uint32_t>();
    spans_.resize(cells);
    for (std::size_t c = 0; c < cells; ++c) {
      const std::size_t first = static_cast<std::size_t>(starts[c]) + c;
      spans_[c] = Span{static_cast<std::uint32_t>(first), positions_[first]};
    }
  }

  Near CellsNear(const T* seed_row) const noexcept {
    Near near{};
    AxisNear(plan_.along[0], seed_row, near.first[0], near.last[0]);
    if (plan_.dimensions == 2) {
      AxisNear(plan_.along[1], seed_row, near.first[1], near.last[1]);
    } else {
      near.first[1] = 0;
      near.last[1] = 0;
    }
    return near;
  }

  // Where the lists keep values (windows far beyond the cache), a seed's
  // span and the list entries after its cursor are each a miss: for the
  // positions a few ahead of the seed, the spans of their rows' own cells
  // are asked for first, and a few positions later, once those have come,
  // the entries at their cursors. Positions that turn out not to be seeds
  // cost a cell lookup each; the walks read what they read either way.
  void FetchAhead(Index seed) noexcept {
    if (!plan_.values) return;
    if (announced_ <= seed) {
      announced_ = seed + 1;
      readied_ = seed + 1;
    }
    if (readied_ <= seed) readied_ = seed + 1;
    for (; announced_ < height_ && announced_ - seed <= kAnnounce; ++announced_) {
      const Index cell = CellOfRow(static_cast<std::size_t>(announced_));
      ahead_[static_cast<std::size_t>(announced_) & (kAhead - 1)] = cell;
      if (cell >= 0) PrefetchRead(&spans_[static_cast<std::size_t>(cell)]);
    }
    for (; readied_ < announced_ && readied_ - seed <= kReady; ++readied_) {
      const Index cell = ahead_[static_cast<std::size_t>(readied_) & (kAhead - 1)];
      if (cell < 0) continue;
      const std::size_t at = static_cast<std::size_t>(spans_[static_cast<std::size_t>(cell)].cursor);
      PrefetchRead(positions_.data() + at);
      PrefetchRead(values_.data() + at);
    }
  }

  // CellAxis::CellsNear, with its common case of equal cells spelled out
  // here, where the compiler keeps it in line with the seed's loop: the
  // same cells, or one more at either end where Below and Above move a
  // bound further than a step.
  void AxisNear(const CellAxis<Index>& axis, const T* seed_row, Index& first,
                Index& last) const noexcept {
    const double value = static_cast<double>(seed_row[axis.column]);
    if (axis.equal && std::isfinite(value)) {
      first = axis.Equal(CellAxis<Index>::Below(value - tolerance_));
      last = axis.Equal(CellAxis<Index>::Above(value + tolerance_));
      return;
    }
    axis.CellsNear(value, tolerance_, first, last);
  }

  // Calls visit(i) for every position i in (seed, end) whose row lies in the
  // seed's cells; the rows of other positions fail the seed's test.
  template <class Visit>
  void ForCandidates(Index seed, const Near& near, Index end, Visit&& visit) {
    if (near.Empty()) return;
    if (plan_.values) {
      const T value = rows_[static_cast<std::size_t>(seed) * static_cast<std::size_t>(width_) +
                            static_cast<std::size_t>(plan_.along[0].column)];
      ForCells(near, [&](Index cell) { WalkValues(cell, seed, end, value, visit); });
    } else {
      ForCells(near, [&](Index cell) { Walk(cell, seed, end, visit); });
    }
  }

 private:
  template <class Each>
  void ForCells(const Near& near, Each&& each) const {
    if (plan_.dimensions == 1) {
      for (Index cell = near.first[0]; cell <= near.last[0]; ++cell) each(cell);
      return;
    }
    const Index stride = inner_cells_;
    for (Index outer = near.first[0]; outer <= near.last[0]; ++outer) {
      for (Index inner = near.first[1]; inner <= near.last[1]; ++inner) each(outer * stride + inner);
    }
  }

  // Where windows are crowded and cells many, most walks find the cell's
  // next position at or past the window's end: the span's copy of it
  // settles that without reading the list, whose lines for thousands of
  // cells do not stay in the first-level cache. A next position at or past
  // the end also leaves nothing to move the cursor past, since later seeds
  // stand before it too. Otherwise the cursor moves past the positions up
  // to the seed (mostly none, a loop left at once, which the processor
  // foresees) and the list is read up to the end; the end mark stops both
  // loops, as it is above every position and every end.
  template <class Visit>
  void Walk(Index cell, Index seed, Index end, Visit& visit) {
    Span& span = spans_[static_cast<std::size_t>(cell)];
    if (span.next >= end) return;
    const Index* positions = positions_.data();
    for (std::size_t at = Advance(cell, seed); positions[at] < end; ++at) visit(positions[at]);
  }

  // Moves a cell's cursor past the positions up to the seed and returns it.
  std::size_t Advance(Index cell, Index seed) noexcept {
    auto& span = spans_[static_cast<std::size_t>(cell)];
    const Index* positions = positions_.data();
    std::size_t at = span.cursor;
    while (positions[at] <= seed) ++at;
    span.cursor = static_cast<std::uint32_t>(at);
    span.next = positions[at];
    return at;
  }

  // Walk with the first axis's values at hand: a position is visited only
  // when the square of its difference to the seed's value in that column,
  // formed in T as the seed's test forms it, is below the squared
  // tolerance. The test sums that square with the other columns' from zero,
  // and a rounded sum of non-negative terms is never below any one of them,
  // so a position whose square is not below (or is NaN) would fail the test.
  // Where windows span far more rows than the cache holds, the candidates'
  // rows lie anywhere in memory, a miss each, and most of them differ in
  // that column by more than the tolerance; the values lie beside the
  // positions, in the same order.
  template <class Visit>
  void WalkValues(Index cell, Index seed, Index end, T value, Visit& visit) {
    Span& span = spans_[static_cast<std::size_t>(cell)];
    if (span.next >= end) return;
    const Index* positions = positions_.data();
    const T* values = values_.data();
    for (std::size_t at = Advance(cell, seed); positions[at] < end; ++at) {
      const T difference = value - values[at];
      if (squared_tolerance_ > difference * difference) visit(positions[at]);
    }
  }

  // The row's cell, or -1 when a value it is sorted by is not finite.
  Index CellOfRow(std::size_t i) const noexcept {
    const T* row = rows_ + i * static_cast<std::size_t>(width_);
    const double first = static_cast<double>(row[plan_.along[0].column]);
    if (!std::isfinite(first)) return -1;
    const Index outer = plan_.along[0].CellOf(first);
    if (plan_.dimensions == 1) return outer * inner_cells_;
    const double second = static_cast<double>(row[plan_.along[1].column]);
    if (!std::isfinite(second)) return -1;
    return outer * inner_cells_ + plan_.along[1].CellOf(second);
  }

  const T* rows_;
  Index height_;
  Index width_;
  double tolerance_;
  T squared_tolerance_;
  CellPlan<Index> plan_;
  Index inner_cells_;  // along the second axis
  // A cell's list runs from its cursor to its end mark: the cursor moves
  // past the positions before the last seed that walked it, and `next` is
  // the position at the cursor (the end mark when none is left). Both in
  // one entry, one fetch per walk.
  struct Span {
    std::uint32_t cursor;
    Index next;
  };
  // Above every position and every window end, which are at most `height`.
  static constexpr Index kEndMark = std::numeric_limits<Index>::max();
  IdVector positions_;
  UninitializedVector<T> values_;  // with plan_.values, beside positions_
  std::vector<Span> spans_;
  // FetchAhead's state: spans are asked for up to kAnnounce positions past
  // the seed, list entries up to kReady; ahead_ keeps the cells between.
  static constexpr Index kAnnounce = 16;
  static constexpr Index kReady = 8;
  static constexpr std::size_t kAhead = 32;  // a power of two above kAnnounce
  Index announced_ = 0;
  Index readied_ = 0;
  Index ahead_[kAhead] = {};
};

}  // namespace internal
}  // namespace rodu
