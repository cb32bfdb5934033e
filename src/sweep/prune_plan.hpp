#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "sweep/coordinate_cells.hpp"
#include "sweep/swept_rows.hpp"

// Whether the sweep builds CoordinateCells, and along which coordinates, is
// decided from the data before the sweep starts: seeds at evenly spaced
// sweep positions give the windows' lengths (found by bisection, since the
// window test holds up to some position and fails from there on), and a few
// rows spread over each sampled window tell, for every coordinate, which
// share of the window lies close enough to the seed in that coordinate to be
// visited. The coordinate that leaves the smallest share carries the cells:
// one that is constant, or constant within windows, leaves all of it and is
// never chosen. A second coordinate joins it when the cost model says the
// smaller share pays for the more cells each seed walks. The model weighs
// scanning every window row against walking the seed's cells and testing
// what they hold, and the cells are built when the walks would save more
// than building them costs. During the
// sweep the same model picks the cheaper way for each seed from its actual
// window length. The plan changes speed only: both ways take the same rows.

namespace rodu {
namespace internal {

// Costs measured on an x86-64 server core (10^6 rows of three columns), in
// nanoseconds; only their ratios matter, and only for speed. Vector lanes
// scan twice as many float32 rows as float64 rows per instruction; wider
// rows usually fail their test within the first few columns, scanned or
// visited. A cell's walk is cheap while the cursors of all cells stay in the
// core's cache, about 4096 of them, and dear beyond: then its cursor and the
// list entries beside it are each a miss.
struct PruneCosts {
  static double ScanRow(std::int64_t width, std::size_t element_bytes) noexcept {
    if (width <= 3) return element_bytes <= 4 ? 0.35 : 0.75;
    return width == 4 ? 1.0 : 2.0;
  }
  static double Candidate(std::int64_t width) noexcept { return width <= 4 ? 3.0 : 5.0; }
  static double Cell(std::int64_t cells) noexcept { return cells <= 4096 ? 6.0 : 30.0; }
  static constexpr double kBuildRow = 8.0;  // two passes over the rows
};

template <class Index>
struct PrunePlan {
  bool build = false;
  CellPlan<Index> cells{};
  double share = 1.0;  // of a window's rows that a seed's cells hold
  double scan_row = 1.0;
  double cell = 1.0;
  double candidate = 1.0;

  double WalkCost(double length, double cells_walked) const noexcept {
    return cells_walked * cell + length * share * candidate;
  }
  // Whether walking `cells_walked` cells beats scanning a window of `length`
  // rows.
  bool Walks(std::int64_t length, std::int64_t cells_walked) const noexcept {
    const double l = static_cast<double>(length);
    return l * scan_row > WalkCost(l, static_cast<double>(cells_walked));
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

// `forced`: plan cells whenever they are usable, whatever they would save;
// `dimensions` 1 or 2 forces cells along that many coordinates (two only
// where there are two columns), 0 leaves it to the cost model.
template <class T, class Index>
PrunePlan<Index> PlanPruning(const SweptRows<T, Index>& swept, bool forced, int dimensions = 0) {
  PrunePlan<Index> plan;
  // No rows, no windows to sample.
  if (!CellsUsable(swept) || swept.height < 1) return plan;
  const std::int64_t height = swept.height;
  const std::int64_t width = swept.width;
  constexpr std::int64_t kSamples = 512;
  constexpr std::int64_t kProbes = 16;
  constexpr std::int64_t kProbeValues = std::int64_t{1} << 17;
  // Short windows are scanned whatever the cells hold.
  constexpr std::int64_t kShortWindow = 8;
  // Of the sampled values of a column, one in this many at either end may
  // lie far beyond the others without widening its cells.
  constexpr std::size_t kOutlierShare = 64;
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
  // Probes: a few rows spread over each sampled window that is not short;
  // fewer for wide rows, whose every column is looked at.
  const std::int64_t probes_per_window =
      std::max<std::int64_t>(2, std::min<std::int64_t>(kProbes, kProbeValues / (samples * width)));
  std::int64_t probe_seed[kSamples * kProbes];
  Index probe_at[kSamples * kProbes];
  std::int64_t probes = 0;
  for (std::int64_t s = 0; s < samples; ++s) {
    if (lengths[s] < kShortWindow) continue;
    const std::int64_t count = std::min(lengths[s], probes_per_window);
    for (std::int64_t p = 0; p < count; ++p) {
      probe_seed[probes] = s;
      probe_at[probes++] = static_cast<Index>(seeds[s] + 1 + p * lengths[s] / count);
    }
  }
  // Each column's span over the sampled seeds, NaN when it has none. A few
  // far outliers among the samples would widen every cell until the rows
  // between them share one: the span reaches at most a margin beyond the
  // values left once the few at either end are set aside, and the values
  // beyond it fall into the end cells. Where no value lies that far out the
  // span is the sampled values' full range.
  std::vector<double> sampled;
  sampled.reserve(static_cast<std::size_t>(samples));
  const auto span_of = [&](std::int64_t column, double& low) {
    sampled.clear();
    for (std::int64_t s = 0; s < samples; ++s) {
      const double value = static_cast<double>(swept.Row(seeds[s])[column]);
      if (std::isfinite(value)) sampled.push_back(value);
    }
    low = std::numeric_limits<double>::infinity();
    if (sampled.empty()) return std::numeric_limits<double>::quiet_NaN();
    const auto [lowest, highest] = std::minmax_element(sampled.begin(), sampled.end());
    const double full_low = *lowest;
    const double full_high = *highest;
    // Finite values: operator< is a strict weak order on them.
    const std::size_t trim = sampled.size() / kOutlierShare;
    const auto at_rank = [&](std::size_t rank) {
      std::nth_element(sampled.begin(), sampled.begin() + static_cast<std::ptrdiff_t>(rank),
                       sampled.end());
      return sampled[rank];
    };
    const double inner_low = trim == 0 ? full_low : at_rank(trim);
    const double inner_high = trim == 0 ? full_high : at_rank(sampled.size() - 1 - trim);
    const double margin = (inner_high - inner_low) / 4.0;
    if (!std::isfinite(margin)) return std::numeric_limits<double>::quiet_NaN();
    low = std::max(full_low, inner_low - margin);
    const double high = std::min(full_high, inner_high + margin);
    const double span = high - low;
    return std::isfinite(span) ? span : std::numeric_limits<double>::quiet_NaN();
  };
  // Lays out `cells` (at least 1) cells over a column's span, none narrower
  // than the tolerance.
  const auto lay_out = [&](std::int64_t column, double low, double span, double cells) {
    const double cell_width = std::max(tolerance, span / cells);
    const double count = std::max(1.0, std::min(cells, std::floor(span / cell_width) + 1.0));
    return CellLayout<Index>{static_cast<Index>(column), low, 1.0 / cell_width,
                             static_cast<Index>(count)};
  };
  // A probe lies in its seed's cells roughly when it lies within a
  // tolerance and a cell of the seed; a value that is not finite is in none.
  const auto near = [&](std::int64_t p, const CellLayout<Index>& layout) {
    const double difference =
        static_cast<double>(swept.Row(probe_at[p])[layout.column]) -
        static_cast<double>(swept.Row(seeds[probe_seed[p]])[layout.column]);
    return std::fabs(difference) < tolerance + 1.0 / layout.inverse_width;
  };
  const auto share_of = [&](const CellPlan<Index>& cells) {
    if (probes == 0) return 1.0;
    std::int64_t hits = 0;
    for (std::int64_t p = 0; p < probes; ++p) {
      bool in = near(p, cells.along[0]);
      if (cells.dimensions == 2) in = in && near(p, cells.along[1]);
      hits += in ? 1 : 0;
    }
    return static_cast<double>(hits) / static_cast<double>(probes);
  };
  // Cells a seed walks along one layout: its range and the two edges.
  const auto walked = [&](const CellLayout<Index>& layout) {
    return std::min(static_cast<double>(layout.cells),
                    2.0 * tolerance * layout.inverse_width + 2.0);
  };
  // What the sampled seeds would cost with these cells, each taking the
  // cheaper way.
  const auto sampled_cost = [&](const CellPlan<Index>& cells, double share) {
    double walks = walked(cells.along[0]);
    if (cells.dimensions == 2) walks *= walked(cells.along[1]);
    const double cell = PruneCosts::Cell(cells.Cells());
    double total = 0.0;
    for (std::int64_t s = 0; s < samples; ++s) {
      const double length = static_cast<double>(lengths[s]);
      total += std::min(length * plan.scan_row,
                        walks * cell + length * share * plan.candidate);
    }
    return total;
  };

  // One coordinate: the one whose cells hold the smallest share.
  std::vector<double> lows(static_cast<std::size_t>(width));
  std::vector<double> spans(static_cast<std::size_t>(width));
  std::vector<double> shares(static_cast<std::size_t>(width), 2.0);
  double best_share = std::numeric_limits<double>::infinity();
  CellPlan<Index> one{};
  for (std::int64_t column = 0; column < width; ++column) {
    spans[column] = span_of(column, lows[column]);
    if (std::isnan(spans[column])) continue;
    CellPlan<Index> candidate{};
    candidate.dimensions = 1;
    candidate.along[0] = lay_out(column, lows[column], spans[column], most_cells);
    candidate.along[1] = {static_cast<Index>(column), 0.0, 1.0, 1};
    const double share = share_of(candidate);
    shares[column] = share;
    if (share < best_share) {
      best_share = share;
      one = candidate;
    }
  }
  if (!std::isfinite(best_share)) return plan;
  double best_cost = dimensions == 2 ? std::numeric_limits<double>::infinity()
                                     : sampled_cost(one, best_share);
  plan.cells = one;
  plan.share = best_share;
  // Two coordinates: the first one's and the one, among the few next best
  // alone, that adds most to it, the cells shared out between them in
  // proportion to their natural counts.
  constexpr int kPartners = 4;
  // The (kPartners + 1)-th smallest share, the first column's included.
  std::vector<double> ranked = shares;
  double partner_share = 2.0;
  for (int pick = 0; pick <= kPartners && !ranked.empty(); ++pick) {
    std::size_t smallest = 0;
    for (std::size_t c = 1; c < ranked.size(); ++c) {
      if (ranked[c] < ranked[smallest]) smallest = c;
    }
    partner_share = ranked[smallest];
    ranked[smallest] = ranked.back();
    ranked.pop_back();
  }
  for (std::int64_t column = 0; column < width && dimensions != 1; ++column) {
    const std::int64_t first = one.along[0].column;
    if (column == first || std::isnan(spans[column])) continue;
    if (shares[column] > partner_share) continue;
    const double natural[2] = {spans[first] / tolerance + 1.0, spans[column] / tolerance + 1.0};
    const double squeeze = std::sqrt(std::max(1.0, natural[0] * natural[1] / most_cells));
    double counts[2];
    for (int d = 0; d < 2; ++d) {
      counts[d] = std::floor(natural[d] / squeeze);
      // Spans beyond what the cells can tell apart, or beyond double.
      if (!(counts[d] < most_cells)) counts[d] = most_cells;
      if (!(counts[d] > 1.0)) counts[d] = 1.0;
    }
    if (counts[0] * counts[1] > most_cells) continue;
    CellPlan<Index> candidate{};
    candidate.dimensions = 2;
    candidate.along[0] = lay_out(first, lows[first], spans[first], counts[0]);
    candidate.along[1] = lay_out(column, lows[column], spans[column], counts[1]);
    const double share = share_of(candidate);
    const double cost = sampled_cost(candidate, share);
    if (cost < best_cost) {
      best_cost = cost;
      plan.cells = candidate;
      plan.share = share;
    }
  }
  plan.cell = PruneCosts::Cell(plan.cells.Cells());
  if (!std::isfinite(best_cost)) best_cost = sampled_cost(plan.cells, plan.share);
  plan.build = forced || scan_total - best_cost > build_cost / scale;
  return plan;
}

}  // namespace internal
}  // namespace rodu
