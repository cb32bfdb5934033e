#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "common/id_vector.hpp"
#include "common/insertion_sort.hpp"
#include "common/ordered_key.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"
#include "common/radix_order.hpp"
#include "common/row_view.hpp"
#include "common/stable_sort.hpp"
#include "lexicographic/packed_groups.hpp"
#include "lexicographic/packed_row_keys.hpp"
#include "lexicographic/sort_ids_and_inverse.hpp"

// Exact groups (tolerance 0) of a table without NaN: rows equal in every
// column (-0.0 equal to +0.0, an infinity equal to itself) form one group.
// The rows are sorted by their ordered keys column by column: one stable
// radix sort by column 0, then each run of equal keys by the next column, by
// radix passes while the run is long and by an insertion sort of its row
// numbers while it is short (the usual run: a few copies of one row, or rows
// that share a first value by chance). Columns constant over a run are
// skipped without a pass. Since every sort is stable from ascending row
// numbers, equal rows stay in input order, so the first row of each group is
// its smallest. Where two adjacent sorted rows differ is noted while sorting
// (a byte per sorted position), so the groups are known without reading the
// rows again, and the tolerant sort's machinery (working copy, stretches,
// tolerance buckets) is not needed at all. Tables whose rows fit one packed
// key (packed_row_keys.hpp) skip the column sort: one radix sort of the
// packed keys with row numbers orders them, and adjacent keys tell the
// groups. Tables holding a NaN go the tolerant way, which defines their
// groups.

namespace rodu {
namespace internal {

// Below this many rows a run is sorted by insertion: a radix pass's fixed
// cost (histograms, scratch) is higher.
constexpr std::size_t kExactRadixFrom = 64;
// Radix levels nest at most this deep; deeper runs are sorted by
// comparisons, so the stack stays small for any width.
constexpr int kExactRadixDepth = 16;
// Short runs with at most this many columns left are sorted by their keys
// in a local array.
constexpr int kLocalKeyColumns = 4;
// Sorted positions whose rows are fetched ahead of the short runs' sorts.
constexpr std::size_t kRowsAhead = 48;

template <class T, class Index>
class ExactRowSort {
 public:
  using Bits = OrderedBits<T>;

  // starts[k] is set to 1 where sorted position k begins a group; the caller
  // clears it beforehand and sets starts[0].
  ExactRowSort(const T* data, Index width, unsigned char* starts, Poller& poller)
      : data_(data), width_(width), starts_(starts), poller_(&poller) {}

  // Sorts ids[0, size), ascending on entry, lexicographically by exact value.
  void Sort(Index* ids, std::size_t size) { SortRun(ids, size, 0, 0, 0); }

 private:
  const T* Row(Index id) const noexcept { return RowPointer(data_, id, width_); }

  // Rows a and b ordered by their keys in columns [column, width).
  struct Less {
    const ExactRowSort* sort;
    Index column;
    bool operator()(Index a, Index b) const noexcept {
      const T* x = sort->Row(a);
      const T* y = sort->Row(b);
      for (Index j = column; j < sort->width_; ++j) {
        const Bits p = OrderedKey(x[j]);
        const Bits q = OrderedKey(y[j]);
        if (p != q) return p < q;
      }
      return false;
    }
  };

  bool Equal(Index a, Index b, Index column) const noexcept {
    const T* x = Row(a);
    const T* y = Row(b);
    for (Index j = column; j < width_; ++j) {
      if (OrderedKey(x[j]) != OrderedKey(y[j])) return false;
    }
    return true;
  }

  // The run ids[0, size) at sorted position `at`, equal in the columns
  // before `column`.
  void SortRun(Index* ids, std::size_t size, std::size_t at, Index column, int depth) {
    if (size < 2) return;
    if (size < kExactRadixFrom || depth >= kExactRadixDepth) {
      CompareSort(ids, size, at, column);
      return;
    }
    UninitializedVector<T> values(size);
    for (; column < width_; ++column) {
      // The column's values in run order, and whether they all share a key.
      const Bits first = OrderedKey(Row(ids[0])[column]);
      bool constant = true;
      const std::size_t ahead = static_cast<std::size_t>(kPrefetchDistance);
      PolledFor(size, *poller_, [&](std::size_t i) {
        if (size - i > ahead) PrefetchRead(Row(ids[i + ahead]) + column);
        const T value = Row(ids[i])[column];
        values[i] = value;
        constant &= OrderedKey(value) == first;
      });
      if (!constant) break;
    }
    if (column == width_) return;  // equal in every column: one group
    // On the whole table the ids are still 0 ... size - 1, the positions the
    // passes sort: they sort the ids themselves.
    const bool identity = at == 0 && depth == 0;
    IdVector order(identity ? 0 : size);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<Index>(i);
    Index* const sorted = identity ? ids : order.data();
    {
      UninitializedVector<Bits> keys(size);
      if (!RadixOrder(values.data(), sorted, size, keys.data(), poller_)) {
        values = UninitializedVector<T>();
        CompareSort(ids, size, at, column);  // no memory for the passes
        return;
      }
      values = UninitializedVector<T>();
      // Runs of equal keys end where the key changes: a new group at least.
      for (std::size_t i = 1; i < size; ++i) {
        if (keys[i] != keys[i - 1]) starts_[at + i] = 1;
      }
      poller_->Tick(static_cast<std::ptrdiff_t>(size));
    }
    if (!identity) {
      IdVector moved(size);
      PolledFor(size, *poller_, [&](std::size_t i) { moved[i] = ids[order[i]]; });
      std::copy(moved.begin(), moved.end(), ids);
    }
    order = IdVector();
    // Each run of equal keys goes on with the next column. The runs' own
    // marks fall strictly inside them, after their ends were found.
    const Index next = column + 1;
    std::size_t ahead = 0;  // rows fetched ahead of the short runs' sorts
    std::size_t begin = 0;
    while (begin < size) {
      std::size_t end = begin + 1;
      while (end < size && starts_[at + end] == 0) ++end;
      // Short runs read their rows at random: fetch a few runs ahead.
      const std::size_t reach = std::min(size, end + kRowsAhead);
      for (ahead = std::max(ahead, end); ahead < reach && next < width_; ++ahead) {
        const T* row = Row(ids[ahead]);
        PrefetchRead(row + next);
        PrefetchRead(row + (width_ - 1));
      }
      if (next < width_) SortRun(ids + begin, end - begin, at + begin, next, depth + 1);
      begin = end;
    }
  }

  // A short run (or one the radix passes could not take): a stable sort of
  // the row numbers by comparisons, then a new group wherever adjacent rows
  // differ.
  void CompareSort(Index* ids, std::size_t size, std::size_t at, Index column) {
    if (column == width_) return;
    if (size <= kExactRadixFrom && width_ - column <= kLocalKeyColumns) {
      SortLocally(ids, size, at, column);
      return;
    }
    Less less{this, column};
    if (size <= kExactRadixFrom) {
      GuardedInsertionSort(ids, ids + size, less);
    } else {
      GuardedStableSort(ids, ids + size, less);
    }
    for (std::size_t i = 1; i < size; ++i) {
      if (!Equal(ids[i - 1], ids[i], column)) starts_[at + i] = 1;
    }
    poller_->Tick(static_cast<std::ptrdiff_t>(size));
  }

  // A short run of rows with few columns left: their keys are read once
  // into a small local array and sorted there by a stable insertion sort,
  // instead of through the row numbers at every comparison.
  void SortLocally(Index* ids, std::size_t size, std::size_t at, Index column) {
    if (size < 2 || size > kExactRadixFrom) return;  // callers pass short runs only
    struct Entry {
      std::array<Bits, kLocalKeyColumns> keys;
      Index id;
    };
    std::array<Entry, kExactRadixFrom> entries;
    const int columns = static_cast<int>(width_ - column);
    auto less = [columns](const Entry& a, const Entry& b) {
      for (int c = 0; c < columns; ++c) {
        if (a.keys[c] != b.keys[c]) return a.keys[c] < b.keys[c];
      }
      return false;
    };
    for (std::size_t i = 0; i < size; ++i) {
      const T* row = Row(ids[i]) + column;
      Entry entry;
      entry.keys.fill(Bits(0));
      for (int c = 0; c < columns; ++c) entry.keys[c] = OrderedKey(row[c]);
      entry.id = ids[i];
      std::size_t hole = i;
      for (; hole > 0 && less(entry, entries[hole - 1]); --hole) entries[hole] = entries[hole - 1];
      entries[hole] = entry;
    }
    ids[0] = entries[0].id;
    for (std::size_t i = 1; i < size; ++i) {
      ids[i] = entries[i].id;
      if (less(entries[i - 1], entries[i])) starts_[at + i] = 1;
    }
    poller_->Tick(static_cast<std::ptrdiff_t>(size));
  }

  const T* data_;
  Index width_;
  unsigned char* starts_;
  Poller* poller_;
};

// For the rows of the row-major `data` (height >= 1, width >= 1), when none
// holds a NaN: writes each group's representative row (its first) into
// `representatives`, in group order, and each row's group number into
// inverse[0, height), and returns true. Groups are numbered by first
// occurrence when `first_occurrence`, else in ascending lexicographic order.
// Returns false, with nothing written, when a value is NaN. Tables from
// kPackedFromBytes on try packed keys first; tests may choose the road. When
// groups are in sorted order and the rows packed, unique_rows(count) may give
// a place for the groups' `count` rows, which are then written there (null:
// the caller copies them).
//
// The column sort reads each row at random once per run it sorts, which
// costs little while the table stays in the cache and dominates beyond it;
// the packed keys take more work per row (planning, packing) but read the
// table only in sequence. Measured at 10^6 x 3 float64 (24 MB) the column
// sort executed fewer instructions, at 10^7 x 3 the packed keys ran 4-11%
// faster.
//
// Planning keeps a summary of a few KiB per column, so a table of
// more columns than the whole key has bits, which could pack only if nearly
// all were constant, takes the column sort: a wide table of two rows would
// otherwise plan in many times its own size.
constexpr std::size_t kPackedFromBytes = std::size_t{64} << 20;
enum class ExactRoad { kBySize, kColumnSort, kPackedKeys, kGridKeys };

inline ExactRoad ExactRoadBySize(std::size_t height, std::size_t width,
                                 std::size_t element_bytes) noexcept {
  if (width > static_cast<std::size_t>(64 + kLowKeyBits)) return ExactRoad::kColumnSort;
  return height * width * element_bytes >= kPackedFromBytes ? ExactRoad::kPackedKeys
                                                            : ExactRoad::kColumnSort;
}

template <class T, class Index, class UniqueRows = T* (*)(std::size_t)>
bool ExactGroups(const T* data, Index height, Index width, bool first_occurrence, Poller& poller,
                 IdVector& representatives, Index* inverse, ExactRoad road = ExactRoad::kBySize,
                 UniqueRows unique_rows = [](std::size_t) -> T* { return nullptr; }) {
  if (height < 1 || width < 1) return false;
  const std::size_t size = static_cast<std::size_t>(height);
  const bool by_size = road == ExactRoad::kBySize;
  if (by_size) road = ExactRoadBySize(size, static_cast<std::size_t>(width), sizeof(T));
  PackedKeyLayout<T> layout;
  PackedKeys plan = PackedKeys::kTooWide;
  std::vector<GridColumn<T>> grid;
  const GridPlan grid_plan = by_size || road == ExactRoad::kGridKeys
                                 ? PlanGridKeys(data, height, width, poller, grid)
                                 : GridPlan::kNotGrid;
  if (grid_plan == GridPlan::kNaN) return false;
  if (grid_plan == GridPlan::kPlanned) {
    // Grid rows fit one word whatever the table's size: a single radix sort
    // of the words and a walk, reading the table only in sequence. A value
    // off the grid turns the packing away, to the column sort.
    GridLayout(grid, layout);
    plan = PackedKeys::kPacked;
  } else if (road == ExactRoad::kPackedKeys) {
    plan = PlanPackedKeys(data, height, width, poller, layout);  // finds any NaN too
  } else {
    bool nan = false;
    PolledFor(size, poller, [&](std::size_t i) {
      const T* row = RowPointer(data, static_cast<Index>(i), width);
      for (Index j = 0; j < width; ++j) nan |= row[j] != row[j];
    });
    if (nan) plan = PackedKeys::kNaN;
  }
  if (plan == PackedKeys::kNaN) return false;
  bool renumbered = false;  // numbered by first occurrence already
  if (plan != PackedKeys::kPacked ||
      !PackedGroups(data, height, width, layout, first_occurrence, poller, representatives,
                    inverse, renumbered, [&](std::size_t count) -> T* {
                      return first_occurrence ? nullptr : unique_rows(count);
                    })) {
    IdVector ids(size);
    for (std::size_t i = 0; i < size; ++i) ids[i] = static_cast<Index>(i);
    UninitializedVector<unsigned char> starts(size);
    std::fill(starts.begin(), starts.end(), static_cast<unsigned char>(0));
    starts[0] = 1;
    ExactRowSort<T, Index>(data, width, starts.data(), poller).Sort(ids.data(), size);

    representatives.clear();
    representatives.reserve(size);
    Index group = -1;
    const std::size_t ahead = static_cast<std::size_t>(kPrefetchDistance);
    PolledFor(size, poller, [&](std::size_t k) {
      // inverse is written by row number, in an order unrelated to memory
      if (size - k > ahead) PrefetchWrite(inverse + ids[k + ahead]);
      if (starts[k] != 0) {
        ++group;
        representatives.push_back(ids[k]);
      }
      inverse[ids[k]] = group;
    });
  }
  if (first_occurrence && !renumbered) {
    SortIdsAndInverse<Index>(static_cast<Index>(representatives.size()), representatives.data(),
                             height, inverse, &poller);
  }
  return true;
}

}  // namespace internal
}  // namespace rodu
