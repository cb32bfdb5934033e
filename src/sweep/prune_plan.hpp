#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "sweep/coordinate_cells.hpp"
#include "sweep/swept_rows.hpp"

// Whether the sweep builds CoordinateCells, and along which coordinate, is
// decided from the data before the sweep starts: seeds at evenly spaced
// sweep positions give the windows' lengths (found by bisection, since the
// window test holds up to some position and fails from there on), and a few
// rows spread over each sampled window tell, for every coordinate, which
// share of the window lies close enough to the seed in that coordinate to be
// visited. The coordinate that leaves the smallest share carries the cells:
// one that is constant, or constant within windows, leaves all of it and is
// never chosen. A cost model then weighs scanning every window row against
// walking the seed's cells and testing what they hold, and the cells are
// built when the walks would save more than building them costs. During the
// sweep the same model picks the cheaper way for each seed from its actual
// window length. The plan changes speed only: both ways take the same rows.

namespace rodu {
namespace internal {

// Costs measured on an x86-64 server core (10^6 rows of three columns), in
// nanoseconds; only their ratios matter, and only for speed. Vector lanes
// scan twice as many float32 rows as float64 rows per instruction. A cell's
// walk is cheap while the cursors of all cells stay in the core's cache,
// about 4096 of them, and dear beyond: then its cursor and the list entries
// beside it are each a miss.
struct PruneCosts {
  static double ScanRow(std::int64_t width, std::size_t element_bytes) noexcept {
    if (width <= 3) return element_bytes <= 4 ? 0.35 : 0.75;
    return 0.25 * static_cast<double>(width);
  }
  static double Candidate(std::int64_t width) noexcept {
    return 3.0 + (width <= 3 ? 0.0 : 0.25 * static_cast<double>(width));
  }
  static double Cell(std::int64_t cells) noexcept { return cells <= 4096 ? 6.0 : 30.0; }
  static constexpr double kBuildRow = 8.0;  // two passes over the rows
};

template <class Index>
struct PrunePlan {
  bool build = false;
  CellLayout<Index> layout{0, 0.0, 1.0, 1};
  double share = 1.0;  // of a window's rows that the cells hand to a seed
  double scan_row = 1.0;
  double cell = 1.0;
  double candidate = 1.0;

  double WalkCost(double length, double cells) const noexcept {
    return cells * cell + length * share * candidate;
  }
  // Whether walking `cells` cells beats scanning a window of `length` rows.
  bool Walks(std::int64_t length, std::int64_t cells) const noexcept {
    const double l = static_cast<double>(length);
    return l * scan_row > WalkCost(l, static_cast<double>(cells));
  }
};

// The cells need a coordinate, a tolerance whose square is positive and
// cells of finite width; with a squared tolerance of zero no row is taken.
template <class T, class Index>
bool CellsUsable(const SweptRows<T, Index>& swept) {
  return swept.width >= 1 && swept.tolerance > T(0) && std::isfinite(swept.tolerance) &&
         swept.squared_tolerance > T(0);
}

// The first position after k outside the window of the seed at k.
template <class T, class Index>
Index WindowEnd(const SweptRows<T, Index>& swept, Index k) {
  const T seed_projection = swept.ProjectionAt(k);
  std::int64_t inside = k;  // last position known in the window (k counts)
  std::int64_t step = 1;
  std::int64_t outside = swept.height;  // first position known outside
  while (inside + step < outside) {
    if (!swept.InWindow(seed_projection, static_cast<Index>(inside + step))) {
      outside = inside + step;
      break;
    }
    inside += step;
    step += step;
  }
  while (outside - inside > 1) {
    const std::int64_t middle = inside + (outside - inside) / 2;
    if (swept.InWindow(seed_projection, static_cast<Index>(middle))) {
      inside = middle;
    } else {
      outside = middle;
    }
  }
  return static_cast<Index>(outside);
}

// `forced`: plan cells whenever they are usable, whatever they would save.
template <class T, class Index>
PrunePlan<Index> PlanPruning(const SweptRows<T, Index>& swept, bool forced) {
  PrunePlan<Index> plan;
  if (!CellsUsable(swept)) return plan;
  const std::int64_t height = swept.height;
  const std::int64_t width = swept.width;
  constexpr std::int64_t kSamples = 512;
  constexpr std::int64_t kProbes = 16;
  // Short windows are scanned whatever the cells hold.
  constexpr std::int64_t kShortWindow = 8;
  const std::int64_t samples = std::min(height, kSamples);
  plan.scan_row = PruneCosts::ScanRow(width, sizeof(T));
  plan.candidate = PruneCosts::Candidate(width);
  Index seeds[kSamples];
  std::int64_t lengths[kSamples];
  double scan_total = 0.0;
  for (std::int64_t s = 0; s < samples; ++s) {
    seeds[s] = static_cast<Index>(s * height / samples);
    lengths[s] = WindowEnd(swept, seeds[s]) - std::int64_t{seeds[s]} - 1;
    scan_total += static_cast<double>(lengths[s]) * plan.scan_row;
  }
  const double scale = static_cast<double>(height) / static_cast<double>(samples);
  const double build_cost = static_cast<double>(height) * PruneCosts::kBuildRow;
  if (!forced && scan_total * scale < build_cost) return plan;

  // At most a cell for every four rows: the lists then cost little memory.
  const double most_cells = static_cast<double>(std::max<std::int64_t>(1, height / 4));
  const double tolerance = static_cast<double>(swept.tolerance);
  double best_share = std::numeric_limits<double>::infinity();
  for (std::int64_t column = 0; column < width; ++column) {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (std::int64_t s = 0; s < samples; ++s) {
      const double value = static_cast<double>(swept.Row(seeds[s])[column]);
      if (!std::isfinite(value)) continue;
      low = std::min(low, value);
      high = std::max(high, value);
    }
    const double span = high - low;
    if (!std::isfinite(span)) continue;  // no finite value, or a span beyond double
    const double cell_width = std::max(tolerance, span / most_cells);
    if (!(cell_width > 0.0) || !std::isfinite(cell_width)) continue;
    // A probe is visited when it lies within the seed's cells, roughly
    // within a tolerance and a cell of the seed.
    const double reach = tolerance + cell_width;
    std::int64_t probes = 0;
    std::int64_t near = 0;
    for (std::int64_t s = 0; s < samples; ++s) {
      if (lengths[s] < kShortWindow) continue;
      const T* seed_row = swept.Row(seeds[s]);
      const std::int64_t count = std::min(lengths[s], kProbes);
      for (std::int64_t p = 0; p < count; ++p) {
        const std::int64_t at = seeds[s] + 1 + p * lengths[s] / count;
        const double difference = static_cast<double>(swept.Row(static_cast<Index>(at))[column]) -
                                  static_cast<double>(seed_row[column]);
        ++probes;
        // Not finite: in no cell, never visited.
        if (std::fabs(difference) < reach) ++near;
      }
    }
    const double share = probes == 0 ? 1.0 : static_cast<double>(near) / static_cast<double>(probes);
    if (share < best_share) {
      best_share = share;
      const double cells = std::min(most_cells, std::floor(span / cell_width) + 1.0);
      plan.layout = {static_cast<Index>(column), low, 1.0 / cell_width,
                     static_cast<Index>(std::max(1.0, cells))};
      plan.share = share;
    }
  }
  if (!std::isfinite(best_share)) return plan;
  plan.cell = PruneCosts::Cell(plan.layout.cells);
  if (forced) {
    plan.build = true;
    return plan;
  }
  const double cells_per_seed =
      2.0 * tolerance * plan.layout.inverse_width + 2.0;  // the range and its two edges
  double saved = 0.0;
  for (std::int64_t s = 0; s < samples; ++s) {
    const double length = static_cast<double>(lengths[s]);
    saved += std::max(0.0, length * plan.scan_row - plan.WalkCost(length, cells_per_seed));
  }
  plan.build = saved * scale > build_cost;
  return plan;
}

}  // namespace internal
}  // namespace rodu
