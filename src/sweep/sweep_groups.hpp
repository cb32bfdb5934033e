#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "sweep/cell_grid.hpp"
#include "sweep/distance.hpp"
#include "sweep/window_scan.hpp"

// The sweep proper, over rows and projections already in sweep order: each
// position still without a group seeds one and takes every later position in
// its window (projection exceeding the seed's by less than the tolerance)
// whose squared distance is below the squared tolerance. Two ways find the
// same rows: scanning the window, which is fastest when windows are short,
// and asking a CellGrid for the positions that may pass, which bounds the
// work by the rows near the seed when windows are crowded (lattices, planes,
// rows of equal sums). The choice follows the windows met during the sweep
// and changes speed only.

namespace rodu {
namespace internal {

enum class SweepPath { kChoose, kWindows, kCells };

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
  bool InWindow(T seed_projection, Index i) const noexcept {
    return tolerance > ProjectionAt(i) - seed_projection;
  }
};

// Windows longer than this on average make the grid pay for its lookups.
constexpr std::int64_t kCrowdedWindow = 48;
// Positions swept before the average decides, so that a few long windows at
// the start do not.
constexpr std::int64_t kDecideAfter = 4096;

// The grid needs a coordinate to hash and cells of finite, positive width;
// with a squared tolerance of zero no row is ever taken anyway.
template <class T, class Index>
bool CellsUsable(const SweptRows<T, Index>& swept) {
  const T cell_width = swept.tolerance + swept.tolerance;
  return swept.width >= 1 && swept.tolerance > T(0) && std::isfinite(cell_width) &&
         swept.squared_tolerance > T(0);
}

// Fills group_at[0, height) with group numbers and returns their count;
// on_seed(k, group) is called for each seed, in sweep order.
template <class T, class Index, class OnSeed>
Index SweepGroups(const SweptRows<T, Index>& swept, Index* group_at, OnSeed&& on_seed,
                  Poller& poller, SweepPath path = SweepPath::kChoose) {
  const Index height = swept.height;
  for (Index k = 0; k < height; ++k) group_at[k] = -1;
  // Scanning windows is the start unless the grid is asked for. Each seed's
  // window length is known before it is scanned (its end is found first), so
  // the choice follows the windows met so far: once they average more than
  // kCrowdedWindow the grid is built and serves the remaining seeds. Both
  // find the same rows, so the switch changes speed only.
  bool deciding = path == SweepPath::kChoose && CellsUsable(swept);
  std::optional<CellGrid<T, Index>> grid;
  const auto build_grid = [&] {
    grid.emplace([&swept](Index k) { return swept.Row(k); }, height, swept.width, swept.tolerance,
                 poller);
  };
  if (path == SweepPath::kCells && CellsUsable(swept)) build_grid();
  std::int64_t window_work = 0;
  Index count = 0;
  Index end = 0;
  // Window ends never move back as seeds advance (the window test is
  // monotone along ascending projections, NaN last): one pointer finds them.
  for (Index k = 0; k < height; ++k) {
    if (group_at[k] != -1) continue;
    const Index group = count++;
    on_seed(k, group);
    group_at[k] = group;
    const T seed_projection = swept.ProjectionAt(k);
    if (end <= k) end = k + 1;
    while (end < height && swept.InWindow(seed_projection, end)) ++end;
    if (deciding) {
      // Seeds are about every other position where rows come in pairs, so
      // their windows count twice against the positions passed.
      window_work += 2 * std::int64_t{end - k - 1};
      if (window_work > kCrowdedWindow * (std::int64_t{k} + kDecideAfter)) {
        build_grid();
        deciding = false;
      }
    }
    const T* seed_row = swept.Row(k);
    if (!grid) {
      TakeWithinWindow(swept.rows, swept.width, seed_row, k + 1, end, swept.squared_tolerance,
                       group, group_at, poller);
    } else {
      std::ptrdiff_t visited = 0;
      // A crowded window can hold most rows: the check runs within it too.
      grid->ForCandidates(k, seed_row, end, [&](Index i) {
        if ((++visited & (kPollInterval - 1)) == 0) poller.Tick(kPollInterval);
        if (WithinSquaredTolerance(seed_row, swept.Row(i), swept.width, swept.squared_tolerance)) {
          group_at[i] = group;
        }
      });
      poller.Tick(visited & (kPollInterval - 1));
    }
    poller.Tick(1);
  }
  return count;
}

}  // namespace internal
}  // namespace rodu
