#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/huge_pages.hpp"
#include "common/id_vector.hpp"
#include "common/ordered_key.hpp"
#include "common/poll.hpp"
#include "common/prefetch.hpp"
#include "common/radix_order.hpp"
#include "common/row_view.hpp"

// Mixed-radix numbers of rows by the dense ranks of their values in a few
// leading columns that hold few distinct values. Tables of such columns (codes,
// categories, small integer grids) repeat each leading value over long runs,
// and a sort by one column at a time then spends most of its work inside
// those runs; numbering each row by its ranks in all such columns at once
// lets one integer sort order the rows by all of them. One pass over the rows
// finds each column's distinct values in a small hash table (at most
// kMostDistinct per column, so the tables stay in the cache, and a column
// stops counting as soon as it holds more) and notes every row's first-seen
// code per column; the distinct values are then sorted, and a second,
// sequential pass turns the codes into ranks and the ranks into one number.
// Values compare by their ordered keys: -0.0 and +0.0 share a rank.

namespace rodu {
namespace internal {

constexpr std::size_t kMostDistinct = 1024;
constexpr int kCodeBits = 10;  // codes of 0 ... kMostDistinct - 1
constexpr int kMostRankedColumns = 6;  // six 10-bit codes fit 64 bits

// One column's distinct values: open addressing with linear probing over
// twice as many places as values, keyed by the values' ordered keys. The
// empty mark is a key no value without NaN has.
template <class T>
class DistinctValues {
 public:
  using Key = OrderedBits<T>;
  static constexpr Key kEmpty = ~Key(0);  // the key of a NaN

  DistinctValues() { places_.fill(Place{kEmpty, 0}); }

  // The code of `key` (the order in which keys were first seen), adding it
  // when new; kMostDistinct when the table is full and `key` is new.
  std::uint32_t CodeOf(Key key) noexcept {
    std::size_t place = Hash(key);
    while (true) {
      Place& at = places_[place];
      if (at.key == key) return at.code;
      if (at.key == kEmpty) {
        if (count_ == kMostDistinct) return static_cast<std::uint32_t>(kMostDistinct);
        at = Place{key, static_cast<std::uint32_t>(count_)};
        keys_[count_++] = key;
        return at.code;
      }
      place = (place + 1) & (kPlaces - 1);
    }
  }

  std::size_t Count() const noexcept { return count_; }

  // rank[code]: the place of each code's value in ascending value order.
  void Ranks(std::array<std::uint32_t, kMostDistinct>& rank) const {
    std::array<std::uint32_t, kMostDistinct> by_value;
    for (std::size_t c = 0; c < count_; ++c) by_value[c] = static_cast<std::uint32_t>(c);
    // Keys are distinct, so the order is unique.
    std::sort(by_value.begin(), by_value.begin() + static_cast<std::ptrdiff_t>(count_),
              [this](std::uint32_t a, std::uint32_t b) { return keys_[a] < keys_[b]; });
    for (std::size_t r = 0; r < count_; ++r) rank[by_value[r]] = static_cast<std::uint32_t>(r);
  }

 private:
  static constexpr std::size_t kPlaces = 2 * kMostDistinct;
  struct Place {
    Key key;
    std::uint32_t code;
  };
  static std::size_t Hash(Key key) noexcept {
    const std::uint64_t mixed = static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> 53) & (kPlaces - 1);  // the top 11 bits
  }

  std::array<Place, kPlaces> places_;
  std::array<Key, kMostDistinct> keys_;
  std::size_t count_ = 0;
};

// For the rows rows[0, size) of the row-major `data` (no value NaN), finds
// the longest run of leading columns 0 ... m - 1 (at most kMostRankedColumns)
// each holding at most kMostDistinct distinct values, none infinite, whose
// numbers of distinct values multiply to less than 2^31, and writes for each
// input position i into numbers[at[i]] the row's ranks in those columns as
// one mixed-radix number, the leading column most significant: numbers
// ascend in the lexicographic order of the rows' values in those columns, and
// rows share a number exactly when they hold equal values there. Returns m;
// 0 (numbers untouched) when column 0 does not qualify. `numbers` must hold
// the largest at[i] + 1 entries; `domain` receives the product, a bound above
// every number.
template <class T, class Index>
int DenseRankNumbers(const T* data, Index width, const Index* rows, const Index* at,
                     std::size_t size, Index* numbers, std::size_t& domain, Poller& poller) {
  const int columns = static_cast<int>(std::min<Index>(width, kMostRankedColumns));
  if (columns == 0 || size == 0) return 0;
  std::vector<DistinctValues<T>> distinct(static_cast<std::size_t>(columns));
  int open = columns;  // columns still counted: each qualifies so far
  UninitializedVector<std::uint64_t> codes(size);
  // A column that fails ends the run there; column 0 failing ends it all,
  // usually within the first few thousand rows.
  for (std::size_t begin = 0; begin < size && open > 0; begin += kPollInterval) {
    const std::size_t end = std::min(size, begin + static_cast<std::size_t>(kPollInterval));
    for (std::size_t i = begin; i < end; ++i) {
      const T* row = RowPointer(data, rows[i], width);
      std::uint64_t packed = 0;
      for (int j = 0; j < open; ++j) {
        const T value = row[j];
        const std::uint32_t code =
            std::fabs(value) <= std::numeric_limits<T>::max()
                ? distinct[static_cast<std::size_t>(j)].CodeOf(OrderedKey(value))
                : static_cast<std::uint32_t>(kMostDistinct);  // infinite
        if (code == kMostDistinct) {
          open = j;
          break;
        }
        packed |= static_cast<std::uint64_t>(code) << (kCodeBits * j);
      }
      codes[i] = packed;
    }
    poller.Tick(static_cast<std::ptrdiff_t>(end - begin));
  }
  int ranked = 0;
  std::uint64_t product = 1;
  while (ranked < open &&
         product * distinct[static_cast<std::size_t>(ranked)].Count() < (std::uint64_t{1} << 31)) {
    product *= distinct[static_cast<std::size_t>(ranked)].Count();
    ++ranked;
  }
  if (ranked == 0) return 0;
  domain = static_cast<std::size_t>(product);
  std::vector<std::array<std::uint32_t, kMostDistinct>> rank(static_cast<std::size_t>(ranked));
  std::array<std::uint32_t, kMostRankedColumns> radix{};
  for (int j = 0; j < ranked; ++j) {
    distinct[static_cast<std::size_t>(j)].Ranks(rank[static_cast<std::size_t>(j)]);
    radix[static_cast<std::size_t>(j)] =
        static_cast<std::uint32_t>(distinct[static_cast<std::size_t>(j)].Count());
  }
  // Codes of the ranked columns were written for every row: a column stays
  // open for a row only while all before it did.
  PolledFor(size, poller, [&](std::size_t i) {
    const std::uint64_t packed = codes[i];
    std::uint32_t number = 0;
    for (int j = 0; j < ranked; ++j) {
      const std::uint32_t code =
          static_cast<std::uint32_t>(packed >> (kCodeBits * j)) & (kMostDistinct - 1);
      number = number * radix[static_cast<std::size_t>(j)] + rank[static_cast<std::size_t>(j)][code];
    }
    numbers[at[i]] = static_cast<Index>(number);
  });
  return ranked;
}

// Below this many numbers a counting sort's table stays in the cache.
constexpr std::size_t kCountingDomain = std::size_t{1} << 20;

// Sorts the positions order[0, size) stably by numbers[position], each in
// [0, domain <= kCountingDomain), by one counting pass and one scatter, which
// calls placed(i, slot) as the position that stood at i goes to `slot`, so a
// caller can move its own data along in the same pass (placed.Prefetch(slot)
// announces a slot about to be written). False, with order
// unchanged and placed never called, when memory is missing.
template <class Index, class Placed>
bool CountingOrder(const Index* numbers, Index* order, std::size_t size, std::size_t domain,
                   Poller& poller, Placed placed) {
  ScratchBuffer<Index> starts(domain);
  ScratchBuffer<Index> sorted(size);
  if (!starts || !sorted) return false;
  Index* next = starts.get();
  std::fill(next, next + domain, Index(0));
  PolledFor(size, poller, [&](std::size_t i) { ++next[numbers[order[i]]]; });
  Index total = 0;
  for (std::size_t number = 0; number < domain; ++number) {
    const Index count = next[number];
    next[number] = total;
    total += count;
  }
  Index* const out = sorted.get();
  const Index* const in = order;
  const std::size_t ahead = static_cast<std::size_t>(kPrefetchDistance);
  PolledFor(size, poller, [=, &placed](std::size_t i) {
    if (size - i > ahead) {
      // Where the row `ahead` steps on goes, give or take the rows of its
      // number placed in between: its cache line is fetched in time.
      const std::size_t soon = static_cast<std::size_t>(next[numbers[in[i + ahead]]]);
      placed.Prefetch(soon);
      PrefetchWrite(out + soon);
    }
    const Index position = in[i];
    const Index slot = next[numbers[position]]++;
    out[slot] = position;
    placed(i, static_cast<std::size_t>(slot));
  });
  std::copy(out, out + size, order);
  return true;
}

}  // namespace internal
}  // namespace rodu
