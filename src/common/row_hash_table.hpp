#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/huge_pages.hpp"
#include "common/id_vector.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"
#include "common/row_hash.hpp"
#include "common/row_view.hpp"

// Groups of exactly equal rows (row_hash.hpp's equality) in one pass over
// the rows, in input order, without sorting them: each row looks its hash up
// in an open-addressing table of the groups met so far; a row found equal to
// a group's first row joins it, any other row begins a new group. Groups are
// therefore numbered by first occurrence and each is represented by its
// smallest row number, what a stable sort followed by renumbering gives.
//
// Shape, for speed on tables far larger than the cache:
//   - a slot is one 64-bit word, the hash's top 32 bits (the tag) beside the
//     group number plus one (0: empty), so probing reads no row unless the
//     tags agree; the slot's home is the tag's top bits, so the table grows
//     by re-placing tags without reading a row or hashing again;
//   - the groups' first rows are copied in group order into a buffer of
//     their own, so that a row is compared with a copy that sits among the
//     other groups' rows, not somewhere in the whole table;
//   - hashes are computed a chunk of rows at a time, and each row's slot is
//     fetched some rows ahead of its lookup, and the group row its slot
//     names (when the tags agree) a few rows later, so that the random reads
//     of many rows overlap instead of waiting one after the other.
// Linear probing with the table at most half full keeps the probes short;
// the hash (row_hash.hpp) may be replaced, which the tests use to force
// every row onto one slot. The hash has no secret, so rows can be built to
// share one hash and make every lookup walk one long chain (quadratic in the
// rows): the caller may bound the probes per row, and a pass that passes the
// bound stops, so that such tables take the sort instead.

namespace rodu {
namespace internal {

// Rows whose hashes are computed together, and how far ahead of its lookup
// a row's slot, and the group row its slot names, are fetched.
constexpr std::size_t kHashChunkRows = 256;
constexpr std::size_t kSlotsAhead = 32;
constexpr std::size_t kGroupRowsAhead = 12;
// The smallest table (slots, a power of two).
constexpr int kLeastSlotBits = 10;

class RowHashTable {
 public:
  // Room for `groups` groups; false when memory is missing.
  bool Reserve(std::size_t groups) noexcept {
    int bits = kLeastSlotBits;
    while (bits < 32 && MostGroupsOf(bits) < groups) ++bits;
    if (bits <= bits_) return true;
    return Rebuild(bits);
  }

  std::size_t Capacity() const noexcept { return std::size_t{1} << bits_; }

  // The bytes of the slots an empty table reserves for `groups` groups (at
  // most 2^30), so that callers can weigh the table before building it.
  static std::size_t BytesFor(std::size_t groups) noexcept {
    int bits = kLeastSlotBits;
    while (bits < 31 && MostGroupsOf(bits) < groups) ++bits;
    return (std::size_t{1} << bits) * sizeof(std::uint64_t);
  }

  // Slots read past the home slots so far.
  std::size_t Probes() const noexcept { return probes_; }

  // The most groups the table takes before it must grow.
  std::size_t MostGroups() const noexcept { return slots_ ? MostGroupsOf(bits_) : 0; }

  static std::uint32_t TagOf(std::uint64_t hash) noexcept {
    return static_cast<std::uint32_t>(hash >> 32);
  }

  void PrefetchSlot(std::uint32_t tag) const noexcept { PrefetchRead(slots_.get() + Home(tag)); }

  // The group in the tag's home slot, or -1 when the slot holds another tag.
  std::int64_t GroupAtHome(std::uint32_t tag) const noexcept {
    const std::uint64_t slot = slots_.get()[Home(tag)];
    if (slot == 0 || static_cast<std::uint32_t>(slot >> 32) != tag) return -1;
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(slot)) - 1;
  }

  // The group g with this tag for which same(g), else `fresh`, entered
  // under the tag. The table must hold fewer than MostGroups() groups.
  template <class Same>
  std::uint32_t FindOrInsert(std::uint32_t tag, std::uint32_t fresh, Same&& same) noexcept {
    std::uint64_t* const slots = slots_.get();
    const std::size_t mask = Capacity() - 1;
    for (std::size_t at = Home(tag);; at = (at + 1) & mask, ++probes_) {
      const std::uint64_t slot = slots[at];
      if (slot == 0) {
        slots[at] = (static_cast<std::uint64_t>(tag) << 32) | (std::uint64_t{fresh} + 1);
        return fresh;
      }
      if (static_cast<std::uint32_t>(slot >> 32) == tag) {
        const std::uint32_t group = static_cast<std::uint32_t>(slot) - 1;
        if (same(group)) return group;
      }
    }
  }

 private:
  // At most half full: a miss then probes about 2.5 slots on average,
  // nearly always in the home slot's cache line (measured 10% faster than
  // 11/16 full at 5 * 10^5 groups).
  static std::size_t MostGroupsOf(int bits) noexcept { return std::size_t{1} << (bits - 1); }

  std::size_t Home(std::uint32_t tag) const noexcept {
    return static_cast<std::size_t>(tag >> (32 - bits_));
  }

  // A table of 2^bits slots holding the entries of this one.
  bool Rebuild(int bits) noexcept {
    const std::size_t count = std::size_t{1} << bits;
    const std::size_t bytes = count * sizeof(std::uint64_t);
    auto* const to = static_cast<std::uint64_t*>(TryAllocateBuffer(bytes));
    if (to == nullptr) return false;
    std::memset(to, 0, bytes);
    const std::size_t mask = count - 1;
    const std::uint64_t* const from = slots_.get();
    for (std::size_t k = 0; from != nullptr && k < Capacity(); ++k) {
      const std::uint64_t slot = from[k];
      if (slot == 0) continue;
      std::size_t at = static_cast<std::size_t>(static_cast<std::uint32_t>(slot >> 32) >> (32 - bits));
      while (to[at] != 0) at = (at + 1) & mask;
      to[at] = slot;
    }
    slots_.Reset(to, bytes);
    bits_ = bits;
    return true;
  }

  // The slots, freed with the table.
  class Slots {
   public:
    Slots() = default;
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    ~Slots() { FreeBuffer(data_, bytes_); }
    void Reset(std::uint64_t* data, std::size_t bytes) noexcept {
      FreeBuffer(data_, bytes_);
      data_ = data;
      bytes_ = bytes;
    }
    std::uint64_t* get() const noexcept { return data_; }
    explicit operator bool() const noexcept { return data_ != nullptr; }

   private:
    std::uint64_t* data_ = nullptr;
    std::size_t bytes_ = 0;
  };

  Slots slots_;
  int bits_ = 0;
  std::size_t probes_ = 0;
};

enum class HashedRows { kDone, kNaN, kNoMemory, kCrowded };

// Probes past the home slots a pass may average per row, over a fixed
// allowance, before it stops as crowded (when the caller bounds them): far
// above the few of a table at most half full, far below the thousands of a
// table whose rows were made to share one hash.
constexpr std::size_t kMostProbesPerRow = 64;
constexpr std::size_t kProbeAllowance = 1 << 16;

// The default row hash, row_hash.hpp's.
struct DefaultRowHash {
  template <class T>
  std::uint64_t operator()(const T* row, std::size_t width, bool& nan) const noexcept {
    return RowHash(row, width, nan);
  }
};

// FirstOccurrences (below) for a width that `columns` gives.
template <class T, class Index, class Hash, class Columns>
HashedRows FirstOccurrencesOf(const T* data, std::size_t height, Columns columns,
                              std::size_t expected, Poller& poller, IdVector& firsts,
                              Index* inverse, T* group_rows, Hash& hash, bool bounded) {
  const std::size_t width = columns();
  RowHashTable table;
  if (!table.Reserve(std::min(expected, height))) return HashedRows::kNoMemory;
  // Room for every row as a group; entries are written as groups begin
  // (growth leaves them unset) and the tail is cut at the end.
  firsts.resize(height);
  Index* const first_rows = firsts.data();
  std::uint32_t groups = 0;
  std::uint32_t tags[kHashChunkRows + kSlotsAhead];
  for (std::size_t begin = 0; begin < height; begin += kHashChunkRows) {
    const std::size_t rows = std::min(kHashChunkRows, height - begin);
    // The chunk's hashes and those of the rows its last slots are fetched for.
    const std::size_t hashed = std::min(rows + kSlotsAhead, height - begin);
    bool nan = false;
    const T* const chunk = data + begin * width;
    for (std::size_t r = 0; r < hashed; ++r) {
      tags[r] = RowHashTable::TagOf(hash(chunk + r * width, width, nan));
    }
    if (nan) return HashedRows::kNaN;
    // Growing between chunks only: slots fetched ahead stay the ones read.
    if (groups + rows > table.MostGroups() && !table.Reserve(std::size_t{groups} + rows)) {
      return HashedRows::kNoMemory;
    }
    for (std::size_t r = 0; r < std::min(hashed, kSlotsAhead); ++r) table.PrefetchSlot(tags[r]);
    for (std::size_t r = 0; r < rows; ++r) {
      if (r + kSlotsAhead < hashed) table.PrefetchSlot(tags[r + kSlotsAhead]);
      if (r + kGroupRowsAhead < hashed) {
        const std::int64_t named = table.GroupAtHome(tags[r + kGroupRowsAhead]);
        if (named >= 0) {
          const T* const row = group_rows + static_cast<std::size_t>(named) * width;
          PrefetchRead(row);
          PrefetchRead(row + (width - 1));
        }
      }
      const T* const row = chunk + r * width;
      const std::uint32_t group = table.FindOrInsert(tags[r], groups, [&](std::uint32_t g) {
        return RowsEqual(row, group_rows + std::size_t{g} * width, width);
      });
      if (group == groups) {
        T* const copy = group_rows + std::size_t{groups} * width;
        for (std::size_t j = 0; j < width; ++j) copy[j] = row[j];
        first_rows[groups] = static_cast<Index>(begin + r);
        ++groups;
      }
      inverse[begin + r] = static_cast<Index>(group);
    }
    if (bounded && table.Probes() > kProbeAllowance + kMostProbesPerRow * (begin + rows)) {
      return HashedRows::kCrowded;
    }
    poller.Tick(static_cast<std::ptrdiff_t>(rows));
  }
  firsts.resize(groups);
  return HashedRows::kDone;
}

// For the rows of the row-major `data` (height rows of `width` >= 1 values,
// height below 2^32 - 1): each row's group number, by first occurrence, into
// inverse[0, height), each group's first row into `firsts` and its values
// into group_rows (room for height * width values, group g at g * width).
// `expected` groups are room for the table from the start (it grows past
// them). Stops with kNaN at the first chunk holding a NaN, kNoMemory, or,
// when `bounded`, kCrowded once the probes pass kMostProbesPerRow a row
// (plus kProbeAllowance); the outputs are then unset.
//
// Narrow rows take a pass compiled for their width, whose loops over a
// row's values (hash, comparison, copy) unroll: at 10^6 x 3 float64 rows
// the pass then executes about a fifth fewer instructions. The hashes are
// the same for every width, so the groups and the table are too.
template <class T, class Index, class Hash = DefaultRowHash>
HashedRows FirstOccurrences(const T* data, std::size_t height, std::size_t width,
                            std::size_t expected, Poller& poller, IdVector& firsts, Index* inverse,
                            T* group_rows, Hash hash = Hash(), bool bounded = false) {
  switch (width) {
    case 1:
      return FirstOccurrencesOf(data, height, RowColumns<1>{width}, expected, poller, firsts,
                                inverse, group_rows, hash, bounded);
    case 2:
      return FirstOccurrencesOf(data, height, RowColumns<2>{width}, expected, poller, firsts,
                                inverse, group_rows, hash, bounded);
    case 3:
      return FirstOccurrencesOf(data, height, RowColumns<3>{width}, expected, poller, firsts,
                                inverse, group_rows, hash, bounded);
    case 4:
      return FirstOccurrencesOf(data, height, RowColumns<4>{width}, expected, poller, firsts,
                                inverse, group_rows, hash, bounded);
    default:
      return FirstOccurrencesOf(data, height, RowColumns<0>{width}, expected, poller, firsts,
                                inverse, group_rows, hash, bounded);
  }
}

}  // namespace internal
}  // namespace rodu
