#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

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
// rows of equal sums). The choice is made per call and changes speed only.

namespace rodu {
namespace internal {

enum class SweepPath { kChoose, kWindows, kCells };

template <class T, class Index>
struct SweptRows {
  const T* rows;        // height rows of width columns, in sweep order
  const T* projection;  // ascending, NaN last
  Index height;
  Index width;
  T tolerance;
  T squared_tolerance;

  const T* Row(Index k) const noexcept {
    return rows + static_cast<std::size_t>(k) * static_cast<std::size_t>(width);
  }
  bool InWindow(T seed_projection, Index i) const noexcept {
    return tolerance > projection[i] - seed_projection;
  }
};

// Sum over all positions of their window lengths: the work of scanning every
// window, an upper bound of the seeds' share. Window ends never move back as
// the seed advances, so two pointers count it in one pass.
template <class T, class Index>
std::int64_t WindowWork(const SweptRows<T, Index>& swept) {
  std::int64_t work = 0;
  Index end = 0;
  for (Index k = 0; k < swept.height; ++k) {
    if (end <= k) end = k + 1;
    const T seed_projection = swept.projection[k];
    while (end < swept.height && swept.InWindow(seed_projection, end)) ++end;
    work += end - k - 1;
  }
  return work;
}

// Windows longer than this on average make the grid pay for its lookups.
constexpr std::int64_t kCrowdedWindow = 48;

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
  if (!CellsUsable(swept)) {
    path = SweepPath::kWindows;
  } else if (path == SweepPath::kChoose) {
    const bool crowded = WindowWork(swept) > kCrowdedWindow * std::int64_t{height};
    path = crowded ? SweepPath::kCells : SweepPath::kWindows;
  }
  // Window ends never move back as seeds advance (the window test is
  // monotone along ascending projections, NaN last): one pointer finds them,
  // and each seed then visits the positions of its window that may pass.
  const auto sweep = [&](auto&& visit_window) {
    Index count = 0;
    Index end = 0;
    for (Index k = 0; k < height; ++k) {
      if (group_at[k] != -1) continue;
      const Index group = count++;
      on_seed(k, group);
      group_at[k] = group;
      const T seed_projection = swept.projection[k];
      if (end <= k) end = k + 1;
      while (end < height && swept.InWindow(seed_projection, end)) ++end;
      visit_window(k, swept.Row(k), end, group);
      poller.Tick(1);
    }
    return count;
  };
  if (path == SweepPath::kWindows) {
    return sweep([&](Index k, const T* seed_row, Index end, Index group) {
      TakeWithinWindow(swept.rows, swept.width, seed_row, k + 1, end, swept.squared_tolerance,
                       group, group_at, poller);
    });
  }
  CellGrid<T, Index> grid([&swept](Index k) { return swept.Row(k); }, height, swept.width,
                          swept.tolerance, poller);
  return sweep([&](Index k, const T* seed_row, Index end, Index group) {
    std::ptrdiff_t visited = 0;
    // A crowded window can hold most rows: the check runs within it too.
    grid.ForCandidates(k, seed_row, end, [&](Index i) {
      if ((++visited & (kPollInterval - 1)) == 0) poller.Tick(kPollInterval);
      if (WithinSquaredTolerance(seed_row, swept.Row(i), swept.width, swept.squared_tolerance)) {
        group_at[i] = group;
      }
    });
    poller.Tick(visited & (kPollInterval - 1));
  });
}

}  // namespace internal
}  // namespace rodu
