#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/prefetch.hpp"
#include "sweep/coordinate_cells.hpp"
#include "sweep/separated_runs.hpp"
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
// than building them costs. Where the sampled values of some coordinate
// lie so far apart that hardly a row has another within the tolerance
// along it, no cells are planned: the sweep goes by runs along that
// coordinate (separated_runs.hpp), which costs one sort of its values
// where the cells would cost the probes, their build and a walk per seed
// for a candidate or two. During the
// sweep the same model picks the cheaper way for each seed from its actual
// window length, unless nearly every sampled window was long enough for its
// walk to win (walks_all): then every seed walks without pricing its own.
// The plan changes speed only: both ways take the same rows.
//
// Planning itself costs a few tens of microseconds per column, which is
// more than a small or sparse query's whole scan. So before any of it the
// windows' total length is counted exactly on queries of a few thousand
// rows (one pass over the sorted projections with two pointers) and
// estimated from the sampled windows on larger ones: it bounds the scan's
// candidate tests, and where scanning all of them costs less than building
// the cells, or less than a few times what planning would cost, the
// windows are scanned without planning. The pass stops as soon as the
// total passes that bound, so crowded queries pay for only a part of it.

namespace rodu {
namespace internal {

// Costs measured on an x86-64 server core (10^6 rows of three columns), in
// nanoseconds; only their ratios matter, and only for speed. A scanned
// window row of up to three columns costs about a nanosecond in float64
// (windows of tens to thousands of rows, their entry and exit included) and
// six tenths of that in float32, whose vector lanes hold twice the rows; wider
// rows usually fail their test within the first few columns, scanned or
// visited. A row of a cache line or more is a line of its own to fetch for
// every candidate the scan passes, which costs about three times as much
// (128 float32 columns, windows of a few hundred rows). A cell's walk is
// cheap while the cursors of all cells stay in the core's second-level
// cache, up to about 32768 of them (256 KiB of cursors, a quarter to all of
// that cache on current cores), and dear beyond: then its cursor and the
// list entries beside it are each a miss. 4096 cells keep their cursors in
// the first-level cache as well.
struct PruneCosts {
  static double ScanRow(std::int64_t width, std::size_t element_bytes) noexcept {
    if (width <= 3) return element_bytes <= 4 ? 0.6 : 1.0;
    if (width == 4) return 1.0;
    return static_cast<double>(width) * static_cast<double>(element_bytes) >= 64.0 ? 6.0 : 2.0;
  }
  static double Candidate(std::int64_t width) noexcept { return width <= 4 ? 3.0 : 5.0; }
  static constexpr double kCachedCells = 4096.0;
  static constexpr double kCheapCells = 32768.0;
  static double Cell(std::int64_t cells) noexcept {
    return static_cast<double>(cells) <= kCheapCells ? 6.0 : 30.0;
  }
  static constexpr double kBuildRow = 8.0;  // two passes over the rows
  // Planning, per column: sorting its sampled values, laying out its axes
  // and finding every probe's cell in them.
  static double Planning(std::int64_t width, std::int64_t edge_samples, std::int64_t probes) noexcept {
    return static_cast<double>(width) *
           (20000.0 + 30.0 * static_cast<double>(edge_samples) + 10.0 * static_cast<double>(probes));
  }
  // Planning pays only where the scan it could shorten costs this many
  // times more.
  static constexpr double kPlanningShare = 8.0;
  // Window bytes beyond which the cells' lists keep values beside their
  // positions: half of a current core's second-level cache.
  static constexpr double kValuesFrom = 512.0 * 1024.0;
  // Rows are swept by runs along a coordinate when at most this share of
  // them has a neighbour within the tolerance along it: runs then hold a
  // row or two, and the sort costs about what building cells would.
  static constexpr double kRunsLinked = 0.25;
  // Pairs within runs, per row, beyond which the runs' sweep gives way to
  // the cells: each pair may be a distance test.
  static constexpr double kRunPairsPerRow = 4.0;
};

template <class Index>
struct PrunePlan {
  bool build = false;
  // Sweep by runs along runs_column instead (no cells are built).
  bool runs = false;
  Index runs_column = 0;
  CellPlan<Index> cells{};
  double share = 1.0;  // of a window's rows that a seed's cells hold
  double scan_row = 1.0;
  double cell = 1.0;
  double candidate = 1.0;

  // Nearly every sampled window is long enough for its walk to beat its
  // scan: each seed walks without pricing its own window, which costs a few
  // tens of instructions a seed where the price would mostly say the same.
  bool walks_all = false;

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

// The first position after k outside the window of the seed at k; `known`
// is k or a later position already known to lie in that window. Window ends
// never move back as the seed advances (a larger seed projection never
// makes the rounded difference to a later one larger), so every position
// after a later seed and before an earlier seed's window end lies in the
// later seed's window too: searching on from there, sampled seeds whose
// windows span most rows read a row or two each instead of bisecting
// through all of them again, each probe a cache miss.
template <class T, class Index>
Index WindowEnd(const SweptRows<T, Index>& swept, Index k, Index known) {
  const T seed_projection = swept.ProjectionAt(k);
  // last position known in the window (k counts)
  std::int64_t inside = std::max<std::int64_t>(k, known);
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

template <class T, class Index>
Index WindowEnd(const SweptRows<T, Index>& swept, Index k) {
  return WindowEnd(swept, k, k);
}

// The sum over all positions of their windows' lengths (the later positions
// within the tolerance of their projection), counted until it passes
// `enough`: at least the number of candidates the scan tests, since its
// seeds are some of the positions. Window ends never move back as the
// position advances (the rounded difference to a larger projection is never
// larger), so one pointer finds them all, forming each projection once; the
// latest kKept are kept for the positions behind it.
template <class T, class Index>
std::int64_t WindowLengths(const SweptRows<T, Index>& swept, std::int64_t enough) {
  const std::int64_t height = swept.height;
  const T tolerance = swept.tolerance;
  constexpr std::int64_t kKept = 256;  // a power of two
  T kept[kKept];
  std::int64_t end = 0;  // kept[end % kKept] is the projection at `end` while end < height
  const auto reach = [&](std::int64_t position) {
    end = position;
    if (end < height) kept[end & (kKept - 1)] = swept.ProjectionAt(static_cast<Index>(end));
  };
  if (height > 0) reach(0);
  std::int64_t total = 0;
  for (std::int64_t k = 0; k < height; ++k) {
    const T projection =
        end - k < kKept ? kept[k & (kKept - 1)] : swept.ProjectionAt(static_cast<Index>(k));
    if (end == k) reach(k + 1);
    while (end < height && tolerance > kept[end & (kKept - 1)] - projection) reach(end + 1);
    total += end - k - 1;
    if (total > enough) break;
  }
  return total;
}

// The axis of a column from its sorted finite sampled values: coarse edges
// at evenly spaced ranks, none closer than the tolerance to the one before,
// fewer where the cells must be few, and as many fine cells per coarse cell
// as keep the axis within `most_cells` cells and the
// typical fine cell no narrower than the tolerance.
template <class Index>
CellAxis<Index> QuantileAxis(Index column, const std::vector<double>& sorted, double tolerance,
                             double most_cells) {
  constexpr double kCoarse = 64.0;
  CellAxis<Index> axis;
  axis.column = column;
  const std::size_t n = sorted.size();
  const std::size_t coarse =
      static_cast<std::size_t>(std::max(1.0, std::min(kCoarse, std::floor(most_cells / 4.0))));
  for (std::size_t e = 0; e <= coarse && n > 0; ++e) {
    const double value = sorted[(n - 1) * e / coarse];
    if (axis.edges.empty() || value - axis.edges.back() >= tolerance) axis.edges.push_back(value);
  }
  std::vector<double> widths;
  for (std::size_t e = 1; e < axis.edges.size(); ++e) {
    widths.push_back(axis.edges[e] - axis.edges[e - 1]);
  }
  double typical = 0.0;
  if (!widths.empty()) {
    std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2),
                     widths.end());
    typical = widths[widths.size() / 2];
  }
  const double fine =
      std::min(most_cells / static_cast<double>(axis.edges.size() + 1), typical / tolerance);
  // Below 2^24 fine cells, so that the cells' count fits the index type.
  axis.fine = static_cast<Index>(std::max(1.0, std::min(16777216.0, std::floor(fine))));
  axis.Seal();
  return axis;
}

// Equal cells, none narrower than the tolerance and at most `most_cells`,
// between two edges spanning the sorted finite sampled values less a few
// far ones at either end: one in 64 of them may lie beyond a quarter of the
// inner span past the inner values without widening the cells, and falls
// into an end cell. Where no value lies that far out the edges span the
// sampled values' full range.
template <class Index>
CellAxis<Index> EqualAxis(Index column, const std::vector<double>& sorted, double tolerance,
                          double most_cells) {
  CellAxis<Index> axis;
  axis.column = column;
  const std::size_t n = sorted.size();
  if (n > 0) {
    const std::size_t trim = n / 64;
    const double inner_low = sorted[trim];
    const double inner_high = sorted[n - 1 - trim];
    const double margin = (inner_high - inner_low) / 4.0;
    const double low = std::max(sorted.front(), inner_low - margin);
    const double high = std::min(sorted.back(), inner_high + margin);
    const double span = high - low;
    axis.edges.push_back(low);
    if (std::isfinite(span) && span >= tolerance) {
      axis.edges.push_back(high);
      const double fine = std::min(most_cells - 2.0, std::floor(span / tolerance));
      axis.fine = static_cast<Index>(std::max(1.0, std::min(16777216.0, fine)));
    }
  }
  axis.Seal();
  return axis;
}

// `forced`: plan cells whenever they are usable, whatever they would save;
// `dimensions` 1 or 2 forces cells along that many coordinates (two only
// where there are two columns), 0 leaves it to the cost model; `unequal`
// forces cells of unequal widths; `values` forces the lists to keep the
// first axis's values; `runs` 1 forces runs along the coordinate that
// separates the rows best (a constant one when none varies), -1 rules them
// out, 0 leaves them to the model.
template <class T, class Index>
PrunePlan<Index> PlanPruning(const SweptRows<T, Index>& swept, bool forced, int dimensions = 0,
                             bool unequal = false, bool values = false, int runs = 0) {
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
  // Every seed walks where all but one in kWalksAllOf sampled windows would
  // still walk kWalksAllMargin times the sampled seeds' mean number of cells.
  constexpr std::int64_t kWalksAllOf = 8;
  constexpr double kWalksAllMargin = 1.5;
  const std::int64_t samples = std::min(height, kSamples);
  plan.scan_row = PruneCosts::ScanRow(width, sizeof(T));
  plan.candidate = PruneCosts::Candidate(width);
  // Probes: a few rows spread over each sampled window that is not short;
  // fewer for wide rows, whose every column is looked at.
  // Fewer for few rows too: about one probe for every eight rows, so that
  // planning stays a small part of the sweep.
  const std::int64_t probes_per_window = std::max<std::int64_t>(
      2, std::min({kProbes, kProbeValues / (samples * width), height / (8 * samples)}));
  // Each column's values at this many evenly spaced positions give the
  // edges' quantiles; fewer for wide rows, as for the probes, since every
  // column's values are read from rows far apart and sorted, and only the
  // one or two columns chosen need fine quantiles.
  constexpr std::int64_t kEdgeSamples = 2048;
  const std::int64_t edge_samples =
      std::min({std::max<std::int64_t>(256, height / 8), height, kEdgeSamples,
                std::max<std::int64_t>(256, kProbeValues / (2 * width))});
  const double build_cost = static_cast<double>(height) * PruneCosts::kBuildRow;
  // The scan's bound below which neither building the cells nor planning
  // them can pay, in candidate tests.
  const double enough_cost =
      std::max(build_cost, PruneCosts::kPlanningShare *
                               PruneCosts::Planning(width, edge_samples, samples * probes_per_window));
  const double enough = std::min(enough_cost / plan.scan_row, 9.0e18);
  // The sampled seeds and their windows' lengths, and below the probes, on
  // the heap: together about 100 KB, too much for a stack that a caller's
  // thread may have made small.
  std::vector<Index> seed_store(static_cast<std::size_t>(samples));
  std::vector<std::int64_t> length_store(static_cast<std::size_t>(samples));
  Index* const seeds = seed_store.data();
  std::int64_t* const lengths = length_store.data();
  double scan_total = 0.0;
  const auto sample_windows = [&] {
    std::int64_t previous_end = 0;  // of the sampled seed before
    for (std::int64_t s = 0; s < samples; ++s) {
      seeds[s] = static_cast<Index>(s * height / samples);
      const std::int64_t known = std::max<std::int64_t>(seeds[s], previous_end - 1);
      previous_end = WindowEnd(swept, seeds[s], static_cast<Index>(known));
      lengths[s] = previous_end - std::int64_t{seeds[s]} - 1;
      scan_total += static_cast<double>(lengths[s]) * plan.scan_row;
    }
  };
  const double scale = static_cast<double>(height) / static_cast<double>(samples);
  // The exact count forms every projection it passes and meets a branch
  // the processor cannot foresee at each; beyond a few thousand rows it
  // would cost a good part of a sparse query's scan, and the sampled
  // windows estimate the same total instead.
  constexpr std::int64_t kCountedRows = 8192;
  const bool chosen = forced || runs > 0;
  if (!chosen && height <= kCountedRows &&
      static_cast<double>(WindowLengths(swept, static_cast<std::int64_t>(enough))) <= enough) {
    return plan;
  }
  sample_windows();
  if (!chosen && scan_total * scale < enough_cost) return plan;

  // At most a cell for every four rows: the lists then cost little memory.
  const double most_cells = static_cast<double>(std::max<std::int64_t>(1, height / 4));
  const double tolerance = static_cast<double>(swept.tolerance);
  const std::size_t most_probes = static_cast<std::size_t>(samples * probes_per_window);
  std::vector<std::int64_t> probe_seed(most_probes);
  std::vector<Index> probe_at(most_probes);
  std::int64_t probes = 0;
  for (std::int64_t s = 0; s < samples; ++s) {
    if (lengths[s] < kShortWindow) continue;
    const std::int64_t count = std::min(lengths[s], probes_per_window);
    for (std::int64_t p = 0; p < count; ++p) {
      probe_seed[static_cast<std::size_t>(probes)] = s;
      probe_at[static_cast<std::size_t>(probes++)] =
          static_cast<Index>(seeds[s] + 1 + p * lengths[s] / count);
    }
  }
  // Each column's finite values at evenly spaced positions, sorted
  // (operator< is a strict weak order on them): the edges' quantiles. The
  // sampled rows lie far apart, a cache miss each: each is read once for
  // all its columns, a few rows ahead of its use.
  std::vector<std::vector<double>> sampled(static_cast<std::size_t>(width));
  for (std::vector<double>& values : sampled) values.reserve(static_cast<std::size_t>(edge_samples));
  constexpr std::int64_t kAhead = 8;
  for (std::int64_t s = 0; s < edge_samples; ++s) {
    if (s + kAhead < edge_samples) {
      PrefetchRead(swept.Row(static_cast<Index>((s + kAhead) * height / edge_samples)));
    }
    const T* row = swept.Row(static_cast<Index>(s * height / edge_samples));
    for (std::int64_t column = 0; column < width; ++column) {
      const double value = static_cast<double>(row[column]);
      if (std::isfinite(value)) sampled[static_cast<std::size_t>(column)].push_back(value);
    }
  }
  for (std::vector<double>& values : sampled) std::sort(values.begin(), values.end());
  // A column whose sampled values are all one would be one cell holding
  // every probe: it can neither carry the cells nor add to another column's,
  // and laying it out and testing the probes against it would be most of
  // planning where several columns are constant.
  std::vector<char> spread(static_cast<std::size_t>(width));
  for (std::int64_t column = 0; column < width; ++column) {
    const std::vector<double>& values = sampled[static_cast<std::size_t>(column)];
    spread[static_cast<std::size_t>(column)] = !values.empty() && values.front() < values.back();
  }
  if (!forced && runs >= 0) {
    double least = 2.0;
    for (std::int64_t column = 0; column < width; ++column) {
      if (!spread[static_cast<std::size_t>(column)]) continue;
      const double linked =
          LinkedShare(sampled[static_cast<std::size_t>(column)], edge_samples, height, tolerance);
      if (linked < least) {
        least = linked;
        plan.runs_column = static_cast<Index>(column);
      }
    }
    if (runs > 0 || least <= PruneCosts::kRunsLinked) {
      plan.runs = true;
      return plan;
    }
  }
  // Whether probes lie in their seeds' cells along an axis, the seeds'
  // cells found once for all their probes; a value that is not finite is
  // in none.
  struct SeedCells {
    Index first;
    Index last;
  };
  const auto seed_cells_of = [&](const CellAxis<Index>& axis) {
    std::vector<SeedCells> found(static_cast<std::size_t>(samples));
    for (std::int64_t s = 0; s < samples; ++s) {
      SeedCells& cells = found[static_cast<std::size_t>(s)];
      axis.CellsNear(static_cast<double>(swept.Row(seeds[s])[axis.column]), tolerance, cells.first,
                     cells.last);
    }
    return found;
  };
  // The probes' values in each column, read from their rows once: every
  // axis tried along the column looks at them all again, and the probes'
  // rows lie far apart where windows are wide, so each row is read once
  // for all its columns, a few probes ahead of its use, when the first
  // column is asked for.
  std::vector<std::vector<double>> probe_values(static_cast<std::size_t>(width));
  bool probes_read = false;
  const auto values_of = [&](Index column) -> const std::vector<double>& {
    if (!probes_read) {
      probes_read = true;
      for (std::vector<double>& values : probe_values) values.resize(static_cast<std::size_t>(probes));
      for (std::int64_t p = 0; p < probes; ++p) {
        if (p + kAhead < probes) PrefetchRead(swept.Row(probe_at[static_cast<std::size_t>(p + kAhead)]));
        const T* row = swept.Row(probe_at[static_cast<std::size_t>(p)]);
        for (std::int64_t c = 0; c < width; ++c) {
          probe_values[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)] =
              static_cast<double>(row[c]);
        }
      }
    }
    return probe_values[static_cast<std::size_t>(column)];
  };
  const auto near = [&](std::int64_t p, const CellAxis<Index>& axis,
                        const std::vector<SeedCells>& seed_cells, const std::vector<double>& values) {
    const double value = values[static_cast<std::size_t>(p)];
    if (!std::isfinite(value)) return false;
    const SeedCells& cells =
        seed_cells[static_cast<std::size_t>(probe_seed[static_cast<std::size_t>(p)])];
    const Index cell = axis.CellOf(value);
    return cell >= cells.first && cell <= cells.last;
  };
  // The share of the probes in their seeds' cells along one axis, from
  // every fourth probe: it only tells equal and unequal cells apart.
  const auto axis_share = [&](const CellAxis<Index>& axis) {
    std::int64_t hits = 0;
    std::int64_t asked = 0;
    const std::vector<SeedCells> seed_cells = seed_cells_of(axis);
    const std::vector<double>& values = values_of(axis.column);
    for (std::int64_t p = 0; p < probes; p += 4, ++asked) {
      hits += near(p, axis, seed_cells, values) ? 1 : 0;
    }
    return static_cast<double>(hits + 1) / static_cast<double>(asked + 1);
  };
  // Unequal cells only where they hold a clearly smaller share: equal ones
  // are found faster. The choice is made once per column, with the cells
  // one coordinate would have.
  std::vector<signed char> unequal_along(static_cast<std::size_t>(width), -1);
  const auto lay_out = [&](std::int64_t column, double cells) {
    const std::vector<double>& values = sampled[static_cast<std::size_t>(column)];
    signed char& choice = unequal_along[static_cast<std::size_t>(column)];
    if (choice < 0) {
      choice = unequal ||
               axis_share(QuantileAxis(static_cast<Index>(column), values, tolerance, cells)) <
                   0.75 * axis_share(EqualAxis(static_cast<Index>(column), values, tolerance, cells));
    }
    return choice != 0 ? QuantileAxis(static_cast<Index>(column), values, tolerance, cells)
                       : EqualAxis(static_cast<Index>(column), values, tolerance, cells);
  };
  const auto share_of = [&](const CellPlan<Index>& cells) {
    if (probes == 0) return 1.0;
    const std::vector<SeedCells> first_cells = seed_cells_of(cells.along[0]);
    const std::vector<SeedCells> second_cells =
        cells.dimensions == 2 ? seed_cells_of(cells.along[1]) : std::vector<SeedCells>();
    const std::vector<double>& first_values = values_of(cells.along[0].column);
    const std::vector<double>& second_values = values_of(cells.along[1].column);
    std::int64_t hits = 0;
    for (std::int64_t p = 0; p < probes; ++p) {
      bool in = near(p, cells.along[0], first_cells, first_values);
      if (cells.dimensions == 2) in = in && near(p, cells.along[1], second_cells, second_values);
      hits += in ? 1 : 0;
    }
    return static_cast<double>(hits) / static_cast<double>(probes);
  };
  // Cells a sampled seed walks along an axis, on average, and one more:
  // the samples are few, and a walk beyond the cache costs much.
  const auto walked = [&](const CellAxis<Index>& axis) {
    double total = 0.0;
    std::int64_t counted = 0;
    for (std::int64_t s = 0; s < samples; ++s) {
      Index first;
      Index last;
      axis.CellsNear(static_cast<double>(swept.Row(seeds[s])[axis.column]), tolerance, first, last);
      if (first > last) continue;
      total += static_cast<double>(last - first + 1);
      ++counted;
    }
    return counted == 0 ? 2.0 : total / static_cast<double>(counted) + 1.0;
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
  std::vector<double> shares(static_cast<std::size_t>(width), 2.0);
  double best_share = std::numeric_limits<double>::infinity();
  CellPlan<Index> one{};
  for (std::int64_t column = 0; column < width; ++column) {
    if (!spread[static_cast<std::size_t>(column)]) continue;
    CellPlan<Index> candidate{};
    candidate.dimensions = 1;
    candidate.along[0] = lay_out(column, most_cells);
    candidate.along[1].column = static_cast<Index>(column);  // one cell
    candidate.along[1].Seal();
    const double share = share_of(candidate);
    shares[static_cast<std::size_t>(column)] = share;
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
  // Keeps a layout when the sampled seeds would cost less with it than with
  // the best one so far.
  const auto keep_if_cheaper = [&](const CellPlan<Index>& cells) {
    const double share = share_of(cells);
    const double cost = sampled_cost(cells, share);
    if (cost < best_cost) {
      best_cost = cost;
      plan.cells = cells;
      plan.share = share;
    }
  };
  // The same coordinate in cells few enough for their cursors to stay in
  // the cache: each holds more of the window, but a seed walks fewer, and
  // where the cells would be too many for the cache a walk costs a fifth.
  const double cached_cells = std::min(most_cells, PruneCosts::kCachedCells);
  if (dimensions != 2 && cached_cells < most_cells) {
    CellPlan<Index> cached{};
    cached.dimensions = 1;
    cached.along[0] = lay_out(one.along[0].column, cached_cells);
    cached.along[1].column = one.along[0].column;  // one cell
    cached.along[1].Seal();
    keep_if_cheaper(cached);
  }
  // Two coordinates: the first one's and the one, among the few next best
  // alone, that adds most to it, the cells shared out evenly between them.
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
  // Where one coordinate leaves less than a row per window to test, a
  // second cannot save more than it costs to look for it.
  double mean_length = 0.0;
  for (std::int64_t s = 0; s < samples; ++s) mean_length += static_cast<double>(lengths[s]);
  mean_length /= static_cast<double>(samples);
  const bool pair_up = dimensions == 2 || (dimensions == 0 && mean_length * best_share >= 1.0);
  for (std::int64_t column = 0; column < width && pair_up; ++column) {
    const std::int64_t first = one.along[0].column;
    if (column == first || !spread[static_cast<std::size_t>(column)]) continue;
    if (shares[static_cast<std::size_t>(column)] > partner_share) continue;
    // As many cells as may be, and as many as stay in the cache: one
    // layout when the two caps agree.
    const int caps = cached_cells < most_cells ? 2 : 1;
    for (int cap = 0; cap < caps; ++cap) {
      const double cells = cap == 0 ? most_cells : cached_cells;
      CellPlan<Index> candidate{};
      candidate.dimensions = 2;
      candidate.along[0] = lay_out(first, std::sqrt(cells));
      candidate.along[1] = lay_out(column, std::sqrt(cells));
      if (static_cast<double>(candidate.Cells()) > most_cells) continue;
      keep_if_cheaper(candidate);
    }
  }
  // The lists keep the first axis's values where a window's rows are far
  // more than the cache holds: a candidate's row is then a miss of its own,
  // and its value beside its position mostly shows it too far.
  plan.cells.values =
      values || mean_length * static_cast<double>(width) * static_cast<double>(sizeof(T)) >
                    PruneCosts::kValuesFrom;
  plan.cell = PruneCosts::Cell(plan.cells.Cells());
  if (!std::isfinite(best_cost)) best_cost = sampled_cost(plan.cells, plan.share);
  plan.build = forced || scan_total - best_cost > build_cost / scale;
  // Where nearly every sampled window is long enough for its walk to beat
  // its scan by a margin (the sampled seeds walk different numbers of cells
  // than their mean), every seed walks. The few short windows, mostly at
  // the ends of the sweep, where sums are rare, then cost a walk of their
  // cells instead of a scan of a few rows, less than pricing every window
  // costs the others.
  if (plan.build) {
    double walks = walked(plan.cells.along[0]);
    if (plan.cells.dimensions == 2) walks *= walked(plan.cells.along[1]);
    std::int64_t walking = 0;
    for (std::int64_t s = 0; s < samples; ++s) {
      const double l = static_cast<double>(lengths[s]);
      walking += l * plan.scan_row > plan.WalkCost(l, kWalksAllMargin * walks) ? 1 : 0;
    }
    plan.walks_all = walking * kWalksAllOf >= samples * (kWalksAllOf - 1);
  }
  return plan;
}

}  // namespace internal
}  // namespace rodu
