#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/id_vector.hpp"
#include "common/poll.hpp"

// A uniform grid over the first two coordinates of the rows in sweep order,
// so that a seed can visit only the rows that may pass its distance test
// instead of its whole window. The pruning is exact: a row is left out only
// when a hashed coordinate differs from the seed's by at least the tolerance
// in exact arithmetic; the difference computed in T is then at least the
// tolerance too (rounding is monotone and the tolerance is a value of T), its
// square at least the squared tolerance, and a sum of non-negative terms
// never decreases, so the row's test fails in T.
//
// Cells are twice the tolerance wide. Two coordinates less than a tolerance
// apart then have quotients x / cell less than 1/2 apart, and the quotients
// are computed in double with an error far below 1/2 as long as their
// magnitude is below 2^40; so their cells are equal or adjacent. Rows whose
// quotients are larger are "direct": every seed checks them. Rows with a
// non-finite hashed coordinate can never pass any distance test (their
// difference to every row is infinite or NaN), so they are in no list and
// take no row as seeds. Cells are found through a hash of their two
// coordinates in an open-addressed table that keeps 32 bits of each hash
// beside the cell's number (8 bytes a slot, two slots a row); two cells
// whose kept bits agree only merge their lists, which adds candidates but
// never loses one.

namespace rodu {
namespace internal {

template <class T, class Index>
class CellGrid {
 public:
  static constexpr Index kNoCell = -1;     // non-finite: never a candidate
  static constexpr Index kDirect = -2;     // checked by every seed

  // row_at(k): the row of `width` (at least 1) columns at sweep position k.
  template <class RowAt>
  CellGrid(RowAt row_at, Index height, Index width, T tolerance, Poller& poller)
      : columns_(width >= 2 ? 2 : 1), inverse_cell_(0.5 / static_cast<double>(tolerance)) {
    const std::size_t size = static_cast<std::size_t>(height);
    cell_of_.resize(size);
    std::size_t capacity = 16;
    while (capacity < 2 * size) capacity *= 2;
    slots_.assign(capacity, Slot{0, -1});
    mask_ = capacity - 1;
    IdVector sizes;  // rows per cell
    Index cells = 0;
    PolledFor(size, poller, [&](std::size_t i) {
      const T* row = row_at(static_cast<Index>(i));
      std::int64_t coordinates[2] = {0, 0};
      Index kind = 0;
      for (int c = 0; c < columns_; ++c) {
        const double value = static_cast<double>(row[c]);
        if (!std::isfinite(value)) {
          kind = kNoCell;
          break;
        }
        const double quotient = value * inverse_cell_;
        if (!(std::fabs(quotient) < kLargestQuotient)) {
          kind = kDirect;
        } else {
          coordinates[c] = static_cast<std::int64_t>(std::floor(quotient));
        }
      }
      if (kind != 0) {
        cell_of_[i] = kind;
        if (kind == kDirect) direct_.push_back(static_cast<Index>(i));
        return;
      }
      const std::uint64_t key = Key(coordinates[0], coordinates[1]);
      Slot& slot = Find(key);
      if (slot.cell < 0) {
        slot.tag = Tag(key);
        slot.cell = cells++;
        sizes.push_back(0);
      }
      ++sizes[static_cast<std::size_t>(slot.cell)];
      cell_of_[i] = slot.cell;
    });
    // Lists of positions per cell, each ascending: filled in sweep order.
    starts_.assign(static_cast<std::size_t>(cells) + 1, 0);
    for (std::size_t c = 0; c < static_cast<std::size_t>(cells); ++c) {
      starts_[c + 1] = starts_[c] + sizes[c];
    }
    sizes = IdVector();
    positions_.resize(starts_.back());
    IdVector next(starts_.begin(), starts_.end() - 1);
    PolledFor(size, poller, [&](std::size_t i) {
      const Index cell = cell_of_[i];
      if (cell >= 0) positions_[next[cell]++] = static_cast<Index>(i);
    });
    cursor_.assign(starts_.begin(), starts_.end() - 1);
  }

  // Calls visit(i) for every position i in (seed, end) that may pass the
  // seed's distance test; others certainly fail it. Seeds must come in
  // ascending order: each cell keeps a cursor past the positions before the
  // last seed that visited it, so skipping them costs nothing twice.
  template <class Visit>
  void ForCandidates(Index seed, const T* row, Index end, Visit&& visit) {
    const Index kind = cell_of_[seed];
    if (kind == kNoCell) return;
    if (kind == kDirect) {
      for (Index i = seed + 1; i < end; ++i) visit(i);
      return;
    }
    // Candidates lie less than half a cell away in quotient (plus the
    // quotients' error, far below kEdgeMargin): beside the seed's own cell,
    // only the neighbour on the side the seed is near can hold any.
    std::int64_t low[2] = {0, 0};
    std::int64_t high[2] = {0, 0};
    std::int64_t coordinates[2] = {0, 0};
    for (int c = 0; c < columns_; ++c) {
      const double quotient = static_cast<double>(row[c]) * inverse_cell_;
      const double cell = std::floor(quotient);
      const double offset = quotient - cell;  // exact: both lie within one of each other
      coordinates[c] = static_cast<std::int64_t>(cell);
      low[c] = offset < 0.5 + kEdgeMargin ? -1 : 0;
      high[c] = offset > 0.5 - kEdgeMargin ? 1 : 0;
    }
    Index seen[9];
    int seen_count = 0;
    for (std::int64_t dx = low[0]; dx <= high[0]; ++dx) {
      for (std::int64_t dy = low[1]; dy <= high[1]; ++dy) {
        const Slot& slot = Find(Key(coordinates[0] + dx, coordinates[1] + dy));
        if (slot.cell < 0) continue;
        // Cells whose hashes collide share one list: visit it once.
        if (std::find(seen, seen + seen_count, slot.cell) != seen + seen_count) continue;
        seen[seen_count++] = slot.cell;
        Index& cursor = cursor_[slot.cell];
        const Index last = starts_[slot.cell + 1];
        while (cursor < last && positions_[cursor] <= seed) ++cursor;
        for (Index at = cursor; at < last && positions_[at] < end; ++at) visit(positions_[at]);
      }
    }
    VisitRange(direct_.data(), direct_.data() + direct_.size(), seed, end, visit);
  }

 private:
  struct Slot {
    std::uint32_t tag;  // the hash's high half; its low bits chose the slot
    Index cell;
  };

  static constexpr double kLargestQuotient = 1099511627776.0;  // 2^40
  // The quotients' rounding error stays below 2^40 * 4 * 2^-53 < 1e-3.
  static constexpr double kEdgeMargin = 1e-3;

  static std::uint64_t Key(std::int64_t x, std::int64_t y) noexcept {
    std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                      (static_cast<std::uint64_t>(y) + 0x632BE59BD9B4E019ull);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return h;
  }

  static std::uint32_t Tag(std::uint64_t key) noexcept {
    return static_cast<std::uint32_t>(key >> 32);
  }

  Slot& Find(std::uint64_t key) {
    const std::uint32_t tag = Tag(key);
    std::size_t at = static_cast<std::size_t>(key) & mask_;
    while (slots_[at].cell >= 0 && slots_[at].tag != tag) at = (at + 1) & mask_;
    return slots_[at];
  }
  const Slot& Find(std::uint64_t key) const {
    const std::uint32_t tag = Tag(key);
    std::size_t at = static_cast<std::size_t>(key) & mask_;
    while (slots_[at].cell >= 0 && slots_[at].tag != tag) at = (at + 1) & mask_;
    return slots_[at];
  }

  template <class Visit>
  static void VisitRange(const Index* first, const Index* last, Index seed, Index end,
                         Visit& visit) {
    for (const Index* at = std::upper_bound(first, last, seed); at < last && *at < end; ++at) {
      visit(*at);
    }
  }

  int columns_;
  double inverse_cell_;
  std::size_t mask_ = 0;
  std::vector<Slot> slots_;
  IdVector cell_of_;
  IdVector starts_;
  IdVector positions_;
  IdVector cursor_;
  IdVector direct_;
};

}  // namespace internal
}  // namespace rodu
