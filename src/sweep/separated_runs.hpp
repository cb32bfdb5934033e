#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/id_vector.hpp"
#include "common/ordered_key.hpp"
#include "common/poll.hpp"
#include "common/radix_order.hpp"
#include "sweep/coordinate_cells.hpp"
#include "sweep/distance.hpp"
#include "sweep/swept_rows.hpp"

// The sweep over rows that lie apart along one coordinate: windows that
// hold most rows (equal projections, as when the summed coordinates cancel
// or are constant) while, in some coordinate, nearly every row is farther
// than the tolerance from every other. Cells along that coordinate would
// still be built, walked and probed at every seed for a candidate or two;
// here the rows are sorted by their value in it once, and split wherever
// two neighbouring values lie more than the tolerance apart. The pieces
// between the splits (runs) cannot interact: a seed takes a row only when
// every coordinate differs by less than the tolerance. So each run is swept
// on its own, its rows in sweep order, and a run of one row, the common
// case, needs no test at all: its row is a seed that takes nothing.
//
// Why every skip is exact: for sorted values a <= b whose neighbours in the
// sorted order are split (b > hi, hi being a + tol formed in double and then
// moved one double upwards, so hi >= a + tol exactly), every row of the
// later run has a value >= b and every row of the earlier run one <= a, so
// the two differ by more than the tolerance exactly. As in the cells
// (coordinate_cells.hpp), the difference formed in T is then at least the
// tolerance (a value of T; rounding is monotone), its rounded square at
// least the squared tolerance, and a rounded sum of non-negative squares
// never below one of them: the seed's test fails. A row whose value in the
// coordinate is not finite has an infinite or NaN difference to every row,
// so it is never taken and takes no row: a run of its own.
//
// Within a run the sweep is the plain one: its rows in ascending sweep
// position; a row no earlier seed of the run took is a seed; it tests the
// later rows of the run while they lie in its window (the window test holds
// up to some position and fails from there on, so the first failure ends
// it) and marks each one within the squared tolerance with its own
// position, over whatever an earlier seed marked. A last pass over all
// positions numbers the seeds in sweep order and hands every other row the
// number of the seed that marked it last, which lies before it.

namespace rodu {
namespace internal {

// From a column's finite values sampled at `samples` evenly spaced sweep
// positions of `height`, sorted: about the share of rows whose next value
// along the column lies within the tolerance. Between two neighbouring
// sampled values lie about height / samples rows; where their gap is
// wide the rows are mostly farther apart than the tolerance.
inline double LinkedShare(const std::vector<double>& sorted, std::int64_t samples,
                          std::int64_t height, double tolerance) {
  if (sorted.size() < 2 || samples < 1) return 1.0;
  const double rows_between = static_cast<double>(height) / static_cast<double>(samples);
  double linked = 0.0;
  for (std::size_t j = 1; j < sorted.size(); ++j) {
    const double gap = sorted[j] - sorted[j - 1];
    const double share = gap > 0.0 ? tolerance * rows_between / gap : 1.0;
    linked += share < 1.0 ? share : 1.0;
  }
  return linked / static_cast<double>(sorted.size() - 1);
}

// Sweeps the rows by runs along `column`; fills group_at[0, height) with
// group numbers, sets `count` and calls on_seed(k, group) for each seed in
// sweep order. Returns false, having called no on_seed and set no group,
// when the runs' pairs number more than `most_pairs` (the sweep within them
// would cost more than that many tests) or the sort gets no memory.
template <class T, class Index, class OnSeed>
bool SweepSeparatedRuns(const SweptRows<T, Index>& swept, Index column, Index* group_at,
                        OnSeed& on_seed, Poller& poller, Index& count,
                        std::int64_t most_pairs) {
  using Bits = OrderedBits<T>;
  const std::size_t height = static_cast<std::size_t>(swept.height);
  const std::size_t width = static_cast<std::size_t>(swept.width);
  const T* const values = swept.rows + static_cast<std::size_t>(column);
  // Positions with a finite value, ascending: the others are runs of one.
  IdVector order(height);
  std::size_t finite = 0;
  PolledFor(height, poller, [&](std::size_t i) {
    order[finite] = static_cast<Index>(i);
    finite += std::isfinite(values[i * width]) ? 1 : 0;
  });
  UninitializedVector<Bits> keys(finite);
  if (finite >= 2) {
    int low = 0;
    const auto address_of = [values, width](Index id) {
      return values + static_cast<std::size_t>(id) * width;
    };
    if (!RadixOrderOfColumn<T>(address_of, order.data(), finite, keys.data(),
                               [](T) { return 0; }, &low, poller)) {
      return false;
    }
  }
  const double tolerance = static_cast<double>(swept.tolerance);
  // Whether the sorted values at j - 1 and j belong to one run.
  const auto joined = [&](std::size_t j) {
    const double before = static_cast<double>(ValueOfKey<T>(keys[j - 1]));
    return !(static_cast<double>(ValueOfKey<T>(keys[j])) > CellAxis<Index>::NextUp(before + tolerance));
  };
  // The runs' pairs, counted before anything is written.
  std::int64_t pairs = 0;
  std::int64_t length = 1;
  for (std::size_t j = 1; j < finite; ++j) {
    length = joined(j) ? length + 1 : 1;
    pairs += length - 1;  // the new row pairs with each before it in its run
    if (pairs > most_pairs) return false;
  }
  poller.Tick(static_cast<std::ptrdiff_t>(finite));

  for (std::size_t k = 0; k < height; ++k) group_at[k] = -1;
  const T squared_tolerance = swept.squared_tolerance;
  std::vector<Index> members;
  std::size_t first = 0;
  while (first < finite) {
    std::size_t last = first + 1;
    while (last < finite && joined(last)) ++last;
    if (last - first >= 2) {
      members.assign(order.begin() + static_cast<std::ptrdiff_t>(first),
                     order.begin() + static_cast<std::ptrdiff_t>(last));
      std::sort(members.begin(), members.end());
      const std::size_t m = members.size();
      for (std::size_t a = 0; a < m; ++a) {
        const Index seed = members[a];
        if (group_at[seed] != -1) continue;
        const T* seed_row = swept.Row(seed);
        const T seed_projection = swept.ProjectionAt(seed);
        std::size_t b = a + 1;
        for (; b < m && swept.InWindow(seed_projection, members[b]); ++b) {
          if (WithinSquaredTolerance(seed_row, swept.Row(members[b]), swept.width,
                                     squared_tolerance)) {
            group_at[members[b]] = seed;
          }
        }
        poller.Tick(static_cast<std::ptrdiff_t>(b - a));
      }
    }
    first = last;
  }

  Index groups = 0;
  PolledFor(height, poller, [&](std::size_t k) {
    const Index taker = group_at[k];
    if (taker < 0) {
      const Index group = groups++;
      on_seed(static_cast<Index>(k), group);
      group_at[k] = group;
    } else {
      group_at[k] = group_at[taker];
    }
  });
  count = groups;
  return true;
}

}  // namespace internal
}  // namespace rodu
