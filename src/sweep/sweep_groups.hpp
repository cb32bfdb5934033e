#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/branch_hint.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "sweep/coordinate_cells.hpp"
#include "sweep/distance.hpp"
#include "sweep/prune_plan.hpp"
#include "sweep/separated_runs.hpp"
#include "sweep/swept_rows.hpp"
#include "sweep/window_end.hpp"
#include "sweep/window_scan.hpp"

// The sweep proper, over rows already in sweep order: each position still
// without a group seeds one and takes every later position in its window
// (projection exceeding the seed's by less than the tolerance) whose squared
// distance is below the squared tolerance, also positions an earlier seed
// took. Two ways find the same rows: scanning the window, fastest when
// windows are short, and walking the seed's CoordinateCells, which visits
// only the window rows near the seed in one well separating coordinate when
// windows are crowded (clouds at larger tolerances, lattices, planes, rows of
// equal sums). Whether the cells are built, and which way each seed takes,
// is decided by PlanPruning's cost model from the windows' measured lengths
// and the coordinates' measured spread within them; it changes speed only.

namespace rodu {
namespace internal {

// kWindows and the kCells paths force one way for every seed (tests compare
// them): kCells with the cost model's coordinates, kCellsAlongOne and
// kCellsAlongTwo with one or (where there are two columns) two, kCellsUnequal
// with the model's coordinates and cells of unequal widths along them,
// kCellsValues with the model's coordinates and the first one's values kept
// beside the lists; kRuns sweeps by runs along the coordinate that separates
// the rows best, however many pairs the runs hold.
enum class SweepPath {
  kChoose,
  kWindows,
  kCells,
  kCellsAlongOne,
  kCellsAlongTwo,
  kCellsUnequal,
  kCellsValues,
  kRuns
};

// The seed at position k takes the rows of its cells `near` that lie
// in its window (up to `end`) and within its squared tolerance. Width is the
// rows' width when it is 1 to 4, else 0 (any width). In line in the seeds'
// loop: most seeds walk a few cells and find nothing in them.
template <int Width, class T, class Index>
RODU_ALWAYS_INLINE void WalkCells(const SweptRows<T, Index>& swept,
                                  CoordinateCells<T, Index>& cells, Index k,
                                  const typename CoordinateCells<T, Index>::Near& near, Index end,
                                  Index group, Index* group_at, Poller& poller) {
  const T* seed_row = swept.Row(k);
  std::ptrdiff_t visited = 0;
  // A crowded window can hold most rows: the check runs within it too.
  cells.ForCandidates(k, near, end, [&](Index i) {
    if ((++visited & (kPollInterval - 1)) == 0) poller.Tick(kPollInterval);
    bool taken;
    if constexpr (Width == 0) {
      taken = WithinSquaredTolerance(seed_row, swept.Row(i), swept.width, swept.squared_tolerance);
    } else {
      taken = swept.squared_tolerance > FixedSquaredDistance<Width>(seed_row, swept.Row(i));
    }
    if (taken) group_at[i] = group;
  });
  poller.Tick(visited & (kPollInterval - 1));
}

// The seeds in sweep order, for rows of Width columns (1 to 4; 0 for any
// width): compiled once per width, so that forming projections, finding
// window ends and scanning short windows are straight-line code at every
// seed instead of loops over the columns.
//
// Window ends never move back as seeds advance (the window test holds up to
// some position and fails from there on), so one pointer finds them. The
// projections are formed ahead of it, kBatch positions at a time, into the
// ring `kept`, whose first kWindowStep slots are repeated after its end so
// that the kWindowStep positions from the pointer on always lie in a row:
// each seed moves the pointer by LeadingInWindow's count of them until one
// fails (window_end.hpp), the same end a test of one position at a time
// finds, without a loop whose exit depends on the data. Positions at or
// past `height` hold NaN, which fails every window test, so the pointer
// stops at `height` at the latest. Every seed lies at or behind the pointer
// (a position past every window so far belongs to no group yet, so it is
// the next seed before any later one); a seed further behind than the ring
// holds forms its projection from its row: the same bits either way.
template <int Width, class T, class Index, class OnSeed>
Index SweepSeeds(const SweptRows<T, Index>& swept, Index* group_at, OnSeed& on_seed,
                 Poller& poller, const PrunePlan<Index>& plan,
                 std::optional<CoordinateCells<T, Index>>& cells, bool always_walk) {
  const Index height = swept.height;
  const T tolerance = swept.tolerance;
  const T squared_tolerance = swept.squared_tolerance;
  constexpr std::int64_t kKept = 256;  // a power of two, above kBatch + 2 * kWindowStep
  constexpr std::int64_t kBatch = 64;
  static_assert(kBatch + 2 * kWindowStep < kKept, "the pointer's positions stay in the ring");
  T kept[kKept + kWindowStep];
  // Positions [formed - kKept, formed) from 0 on are in the ring; 64 bits,
  // since it runs past the last position.
  std::int64_t formed = 0;
  const auto form_to = [&](std::int64_t stop) {
    for (; formed < stop; ++formed) {
      const T projection = formed < height
                               ? swept.template ProjectionAt<Width>(static_cast<Index>(formed))
                               : std::numeric_limits<T>::quiet_NaN();
      const std::size_t slot = static_cast<std::size_t>(formed & (kKept - 1));
      kept[slot] = projection;
      if (slot < static_cast<std::size_t>(kWindowStep)) kept[kKept + slot] = projection;
    }
  };
  Index count = 0;
  Index end = 0;
  for (Index k = 0; k < height; ++k) {
    if (group_at[k] != -1) continue;
    const Index group = count++;
    on_seed(k, group);
    group_at[k] = group;
    if (end == k) end = k + 1;
    if (formed < std::int64_t{end} + kWindowStep) form_to(std::int64_t{end} + kWindowStep + kBatch);
    const T seed_projection = formed - k <= kKept
                                  ? kept[static_cast<std::size_t>(k & (kKept - 1))]
                                  : swept.template ProjectionAt<Width>(k);
    for (;;) {
      const int in = LeadingInWindow(kept + static_cast<std::size_t>(end & (kKept - 1)),
                                     seed_projection, tolerance);
      end += in;
      if (in < kWindowStep) break;
      if (formed < std::int64_t{end} + kWindowStep) {
        form_to(std::int64_t{end} + kWindowStep + kBatch);
      }
    }
    const T* seed_row = swept.Row(k);
    typename CoordinateCells<T, Index>::Near near{};
    if (cells) {
      near = cells->CellsNear(seed_row);
      cells->FetchAhead(k);
    }
    if (!cells || !(always_walk || plan.Walks(std::int64_t{end} - k - 1, near.Count()))) {
      TakeWithinWindowOf<Width>(swept.rows, swept.width, seed_row, k + 1, end, squared_tolerance,
                                group, group_at, poller);
    } else {
      WalkCells<Width>(swept, *cells, k, near, end, group, group_at, poller);
    }
    poller.Tick(1);
  }
  return count;
}

// The seeds in sweep order when no cells are walked: each seed scans forward
// as a plain pass does, testing each position's projection against its own
// and, while it is within the tolerance, that position's squared distance,
// for at most kAhead positions. Only a window that goes on beyond them has
// its end found by the window pointer (as in SweepSeeds) and the rest
// scanned by TakeWithinWindowOf, in vector lanes where it is long. At low
// occupancy nearly every window ends within the first few positions, and
// the seed then costs one loop whose exit is the one branch the processor
// cannot foresee, instead of one to find the window's end and one more to
// scan it. The positions scanned are those of the window either way (the
// first kAhead of them, then the rest up to its end), so the same rows are
// taken.
//
// Projections are formed kBatch positions at a time into the ring `kept`,
// ahead of the seed and the kAhead positions after it; positions a seed has
// passed are not formed, since no later seed reads them.
template <int Width, class T, class Index, class OnSeed>
Index ScanSeeds(const SweptRows<T, Index>& swept, Index* group_at, OnSeed& on_seed,
                Poller& poller) {
  const Index height = swept.height;
  const T tolerance = swept.tolerance;
  const T squared_tolerance = swept.squared_tolerance;
  constexpr Index kKept = 256;  // a power of two, above kAhead + kBatch + 1
  constexpr Index kAhead = 16;
  constexpr Index kBatch = 64;
  static_assert(kAhead + kBatch + 1 < kKept, "a seed's positions stay in the ring");
  T kept[kKept];
  // Row addresses from a local base and the compiled width: group_at is of
  // the rows' index type, so a store to it could otherwise change swept's
  // width as far as the compiler knows, and every candidate would load it.
  const T* const rows = swept.rows;
  const std::size_t stride =
      Width > 0 ? static_cast<std::size_t>(Width) : static_cast<std::size_t>(swept.width);
  const auto row = [rows, stride](Index position) {
    return rows + static_cast<std::size_t>(position) * (Width > 0 ? Width : stride);
  };
  Index formed = 0;  // projections of the positions before `formed` from the seed on are kept
  Index end = 0;     // for long windows: never past the current seed's window end
  Index count = 0;
  for (Index k = 0; k < height; ++k) {
    if (group_at[k] != -1) continue;
    const Index group = count++;
    on_seed(k, group);
    group_at[k] = group;
    const Index limit = height - k > kAhead ? k + 1 + kAhead : height;
    // An earlier seed's window reached past this one's first kAhead
    // positions: so does this seed's (window ends never move back), and the
    // positions up to the pointer need no projection test. The window is
    // then mostly long, as its neighbours' were: the pointer goes on to its
    // end and the whole of it is scanned in vector lanes, without the
    // positions one at a time first. Where windows are short this is rare,
    // and the hint keeps the short windows' path as it was.
    if (RODU_UNLIKELY(end > limit)) {
      const T seed_projection = swept.template ProjectionAt<Width>(k);
      while (end < height &&
             tolerance > swept.template ProjectionAt<Width>(end) - seed_projection) {
        ++end;
      }
      TakeWithinWindowOf<Width>(swept.rows, swept.width, row(k), k + 1, end, squared_tolerance,
                                group, group_at, poller);
      poller.Tick(1);
      continue;
    }
    if (formed < limit) {
      if (formed < k) formed = k;
      const Index stop = height - limit > kBatch ? limit + kBatch : height;
      for (; formed < stop; ++formed) {
        kept[formed & (kKept - 1)] = swept.template ProjectionAt<Width>(formed);
      }
    }
    const T seed_projection = kept[k & (kKept - 1)];
    const T* seed_row = row(k);
    Index i = k + 1;
    for (; i < limit && tolerance > kept[i & (kKept - 1)] - seed_projection; ++i) {
      bool taken;
      if constexpr (Width == 0) {
        taken = WithinSquaredTolerance(seed_row, row(i), static_cast<Index>(stride),
                                       squared_tolerance);
      } else {
        taken = squared_tolerance > FixedSquaredDistance<Width>(seed_row, row(i));
      }
      if (taken) group_at[i] = group;
    }
    // Every position up to the limit was in the window: it may go on. The
    // pointer, left at the end of an earlier seed's window, is no further
    // than this one's, and neither is i.
    if (i == limit && limit < height) {
      if (end < i) end = i;
      while (end < height &&
             tolerance > swept.template ProjectionAt<Width>(end) - seed_projection) {
        ++end;
      }
      TakeWithinWindowOf<Width>(swept.rows, swept.width, seed_row, i, end, squared_tolerance,
                                group, group_at, poller);
    }
    poller.Tick(i - k);
  }
  return count;
}

// Fills group_at[0, height) with group numbers and returns their count;
// on_seed(k, group) is called for each seed, in sweep order.
template <class T, class Index, class OnSeed>
Index SweepGroups(const SweptRows<T, Index>& swept, Index* group_at, OnSeed&& on_seed,
                  Poller& poller, SweepPath path = SweepPath::kChoose) {
  const Index height = swept.height;
  PrunePlan<Index> plan;
  const bool always_walk = path == SweepPath::kCells || path == SweepPath::kCellsAlongOne ||
                           path == SweepPath::kCellsAlongTwo || path == SweepPath::kCellsUnequal ||
                           path == SweepPath::kCellsValues;
  if (path != SweepPath::kWindows) {
    plan = PlanPruning(swept, always_walk,
                       path == SweepPath::kCellsAlongOne   ? 1
                       : path == SweepPath::kCellsAlongTwo ? 2
                                                           : 0,
                       path == SweepPath::kCellsUnequal, path == SweepPath::kCellsValues,
                       path == SweepPath::kRuns ? 1 : 0);
  }
  if (plan.runs) {
    const std::int64_t most_pairs =
        path == SweepPath::kRuns
            ? std::numeric_limits<std::int64_t>::max()
            : static_cast<std::int64_t>(PruneCosts::kRunPairsPerRow * static_cast<double>(height));
    Index count = 0;
    if (SweepSeparatedRuns(swept, plan.runs_column, group_at, on_seed, poller, count, most_pairs)) {
      return count;
    }
    // More pairs than the model allowed for: the cells, planned without runs.
    plan = PlanPruning(swept, false, 0, false, false, -1);
  }
  std::optional<CoordinateCells<T, Index>> cells;
  // group_at holds the rows' cells while the cells are built, then no group.
  if (plan.build) {
    cells.emplace(swept.rows, height, swept.width, swept.tolerance, plan.cells, group_at, poller);
  }
  for (Index k = 0; k < height; ++k) group_at[k] = -1;
  if (!cells) {
    switch (swept.width) {
      case 1: return ScanSeeds<1>(swept, group_at, on_seed, poller);
      case 2: return ScanSeeds<2>(swept, group_at, on_seed, poller);
      case 3: return ScanSeeds<3>(swept, group_at, on_seed, poller);
      case 4: return ScanSeeds<4>(swept, group_at, on_seed, poller);
      default: return ScanSeeds<0>(swept, group_at, on_seed, poller);
    }
  }
  const bool walks = always_walk || plan.walks_all;
  switch (swept.width) {
    case 1: return SweepSeeds<1>(swept, group_at, on_seed, poller, plan, cells, walks);
    case 2: return SweepSeeds<2>(swept, group_at, on_seed, poller, plan, cells, walks);
    case 3: return SweepSeeds<3>(swept, group_at, on_seed, poller, plan, cells, walks);
    case 4: return SweepSeeds<4>(swept, group_at, on_seed, poller, plan, cells, walks);
    default: return SweepSeeds<0>(swept, group_at, on_seed, poller, plan, cells, walks);
  }
}

}  // namespace internal
}  // namespace rodu
