#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/huge_pages.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"
#include "common/repeat_sample.hpp"
#include "common/row_hash_table.hpp"
#include "common/row_view.hpp"
#include "lexicographic/exact_groups.hpp"

// Exact groups (tolerance 0) by hashing instead of sorting every row: one
// pass over the rows in input order finds the groups by first occurrence
// (row_hash_table.hpp), which is the numbering sorted_index asks for, with
// each group's smallest row as its representative. Groups in sorted order
// then need only the groups' own rows sorted, by the exact sort
// (exact_groups.hpp) of the copies the pass kept, all distinct, and the
// inverse renumbered through the sorted ranks, which stay in the cache where
// the whole table does not. The results are those of the sorting roads bit
// for bit; what changes is the work: a pass with random reads into a table
// of the groups instead of a sort of all rows, which pays when many rows
// repeat (and always for first occurrence, where the sort's renumbering is
// saved as well). Tables with a NaN are left to the tolerant sort.

namespace rodu {
namespace internal {

enum class HashedGroupsResult { kDone, kNaN, kNoMemory, kCrowded };

// For the rows of the row-major `data` (height >= 1, width >= 1): like
// ExactGroups (exact_groups.hpp), when no value is NaN. With kNaN, kNoMemory
// or (when `bounded`: see FirstOccurrences) kCrowded `representatives` is
// left empty and inverse holds anything.
template <class T, class Index, class UniqueRows = T* (*)(std::size_t),
          class Hash = DefaultRowHash>
HashedGroupsResult HashedGroups(const T* data, Index height, Index width, bool first_occurrence,
                                Poller& poller, IdVector& representatives, Index* inverse,
                                std::size_t expected_groups,
                                UniqueRows unique_rows = [](std::size_t) -> T* { return nullptr; },
                                Hash hash = Hash(), bool bounded = false) {
  representatives.clear();
  const std::size_t size = static_cast<std::size_t>(height);
  const std::size_t columns = static_cast<std::size_t>(width);
  if (height < 1 || width < 1 || size >= (std::size_t{1} << 32) - 1 ||
      size > static_cast<std::size_t>(-1) / sizeof(T) / columns) {
    return HashedGroupsResult::kNoMemory;
  }
  // Room for every row; only the pages the groups' rows reach are touched.
  ScratchBuffer<T> group_rows(size * columns);
  if (!group_rows) return HashedGroupsResult::kNoMemory;
  const HashedRows found = FirstOccurrences(data, size, columns, expected_groups, poller,
                                            representatives, inverse, group_rows.get(), hash,
                                            bounded);
  if (found != HashedRows::kDone) {
    representatives.clear();
    if (found == HashedRows::kNaN) return HashedGroupsResult::kNaN;
    return found == HashedRows::kCrowded ? HashedGroupsResult::kCrowded
                                         : HashedGroupsResult::kNoMemory;
  }
  if (first_occurrence) return HashedGroupsResult::kDone;
  // Sorted order: the groups' rows sorted (each a group of its own), which
  // gives each first-occurrence group its sorted number.
  const Index count = static_cast<Index>(representatives.size());
  IdVector order;
  IdVector rank(static_cast<std::size_t>(count));
  T* copied = nullptr;
  const auto unique_from_keys = [&](std::size_t groups) -> T* {
    return copied = unique_rows(groups);
  };
  if (!ExactGroups(group_rows.get(), count, width, false, poller, order, rank.data(),
                   ExactRoadBySize(static_cast<std::size_t>(count), columns, sizeof(T)),
                   unique_from_keys)) {
    representatives.clear();  // no NaN here: the sort cannot refuse the copies
    return HashedGroupsResult::kNoMemory;
  }
  const Index* const ranks = rank.data();
  PolledFor(size, poller, [&](std::size_t i) { inverse[i] = ranks[inverse[i]]; });
  rank = IdVector();
  if (copied == nullptr) {
    // The unique rows from the groups' copies, a smaller table than the query.
    T* const unique = unique_rows(static_cast<std::size_t>(count));
    if (unique != nullptr) {
      const T* const from = group_rows.get();
      const Index* const rows = order.data();
      const std::size_t ahead = static_cast<std::size_t>(kPrefetchDistance);
      PolledFor(static_cast<std::size_t>(count), poller, [&](std::size_t g) {
        if (static_cast<std::size_t>(count) - g > ahead) {
          PrefetchRead(from + static_cast<std::size_t>(rows[g + ahead]) * columns);
        }
        std::memcpy(unique + g * columns, from + static_cast<std::size_t>(rows[g]) * columns,
                    columns * sizeof(T));
      });
    }
  }
  // Representatives in sorted order: the first rows of the groups sorted.
  Index* const firsts = representatives.data();
  PolledFor(static_cast<std::size_t>(count), poller,
            [&](std::size_t g) { order[g] = firsts[order[g]]; });
  representatives.swap(order);
  return HashedGroupsResult::kDone;
}

// Groups in sorted order are found by hash from this many sampled equal
// row pairs per row on (SampledRepeatShare); below it the sort of all rows
// costs about as much as the hash pass and the sort of the groups' rows
// together, or less. Measured side by side on one CPU, groups in sorted
// order, 3 float64 columns: half the rows repeated (0.75 pairs per row)
// 144-210 ms by hash against 148-200 ms by the sort at 10^6 rows, and
// 14-25 against 10-14 ms at 10^5, where the sort works in the cache; every
// row repeated ten times about (5 pairs per row) 46-142 against 150-165 ms
// at 10^6.
constexpr double kHashedFromRepeatShare = 1.0;
// Groups by first occurrence are found by hash from this share on. Below it
// nearly every row is a group of its own, and the table (two to four slots
// a group) beside the copies of the groups' rows would lift the call's peak
// memory past half that of NumPy's unique (10^7 x 3 float64 rows, all
// distinct: 561 MiB against 345 by the sort and 1002 for NumPy); from 0.4
// on the groups are at most about 0.6 of the rows and both stay smaller.
constexpr double kHashedFirstFromRepeatShare = 0.4;
// Smaller tables of rows at least 16 bytes wide are grouped by first
// occurrence by hash whatever their share: the pass and its copies beat the
// sort and its renumbering even when every row is a group of its own, and
// the hash's extra room (the copies and 16-32 bytes of slots a group) keeps
// the call's peak within half of NumPy's while the rows are at most 2^19 and
// 16 MiB. Side by side on one CPU, rows nearly all distinct, CPU ms (the
// sort, then the hash): 10^4 x 2 float64 1.32 / 0.46, 10^5 x 4 float64
// 14.0 / 6.8 (65M / 29M instructions), 10^5 x 8 float32 23.3 / 10.8,
// 5*10^5 x 4 float32 98.8 / 56.8. Peak extra by VmHWM, MiB (the sort, the
// hash, NumPy):
// 5*10^5 x 2 float64 15.8 / 19.2 / 39.1, 5*10^5 x 4 float64 20.9 / 26.8 /
// 62.0; narrower rows exceed half of NumPy (5*10^5 x 1 float32 10.1 / 13.7 /
// 21.9), and so do more of them (10^6 x 2 float64 31.6 / 39.0 / 77.7).
//
// The slot table is a power of two, so its bytes a row go from 16 (rows
// just below a power of two) to 32 (just above one), and only the rows'
// width pays for the upper end: the hash's extra is its slots, a row and
// about 8 bytes a row, NumPy's about 34 bytes and three rows a row (VmHWM,
// all distinct, rows of 16 to 1600 bytes), so the hash stays within half of
// NumPy's while its slots take at most 9 bytes and half a row a row. Without
// that, 262145 x 2 float64 took 13.9 MiB against NumPy's 20.8 (the sort
// 9.2), and 262145 x 4 float32 14.0 against 20.8. Of the tables above,
// 10^4 x 2 float64 (26 bytes of slots a row) is left to the sort.
constexpr std::size_t kHashedFirstAnyShareRows = std::size_t{1} << 19;
constexpr std::size_t kHashedFirstAnyShareBytes = std::size_t{16} << 20;
constexpr std::size_t kHashedFirstAnyShareRowBytes = 16;
constexpr std::size_t kHashedFirstAnyShareSlotBytesPerRow = 9;

inline bool HashedFirstAtAnyShare(std::size_t height, std::size_t width,
                                  std::size_t element_bytes) noexcept {
  // The row's bytes and the product below cannot wrap once the table's
  // bytes are bounded (height >= 1).
  return width > 0 && height > 0 &&
         width >= (kHashedFirstAnyShareRowBytes + element_bytes - 1) / element_bytes &&
         height <= kHashedFirstAnyShareRows &&
         height <= kHashedFirstAnyShareBytes / element_bytes / width &&
         RowHashTable::BytesFor(height) <=
             height * (kHashedFirstAnyShareSlotBytesPerRow + width * element_bytes / 2);
}

// Exact groups as ExactGroups gives them, by the road the data favours:
// by hash for tables that repeat enough (less for first occurrence, whose
// sort would renumber afterwards, and any for its small tables), else by a
// sort, which also takes the tables whose rows crowd the hash table's
// probes. Returns false, leaving `representatives` empty and inverse holding
// anything, when a value is NaN.
template <class T, class Index, class UniqueRows = T* (*)(std::size_t)>
bool ExactGroupsByData(const T* data, Index height, Index width, bool first_occurrence,
                       Poller& poller, IdVector& representatives, Index* inverse,
                       UniqueRows unique_rows = [](std::size_t) -> T* { return nullptr; }) {
  representatives.clear();
  if (height < 1 || width < 1) return false;
  const std::size_t size = static_cast<std::size_t>(height);
  bool nan = false;
  const double share =
      SampledRepeatShare(data, size, static_cast<std::size_t>(width), nan);
  if (nan) return false;
  const bool hashed =
      first_occurrence
          ? share >= kHashedFirstFromRepeatShare ||
                HashedFirstAtAnyShare(size, static_cast<std::size_t>(width), sizeof(T))
          : share >= kHashedFromRepeatShare;
  if (hashed) {
    // Room for the groups the sample suggests, with a margin; the table
    // grows past them when they were too few.
    const double groups = static_cast<double>(size) * (1.0 - std::min(share, 1.0)) * 1.125;
    const std::size_t expected = static_cast<std::size_t>(std::max(groups, 1024.0));
    const HashedGroupsResult result =
        HashedGroups(data, height, width, first_occurrence, poller, representatives, inverse,
                     std::min(expected, size), unique_rows, DefaultRowHash(), true);
    if (result == HashedGroupsResult::kNaN) return false;
    if (result == HashedGroupsResult::kDone) return true;
  }
  return ExactGroups(data, height, width, first_occurrence, poller, representatives, inverse,
                     ExactRoad::kBySize, unique_rows);
}

}  // namespace internal
}  // namespace rodu
