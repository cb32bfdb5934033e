#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "common/ordered_key.hpp"
#include "common/poll.hpp"
#include "common/row_view.hpp"
#include "lexicographic/grid_row_keys.hpp"

// Whole rows as one integer key of up to 64 + kLowKeyBits bits, when their
// columns' ordered keys hold few bits that vary. Real tables without NaN
// that deduplicate exactly (grids, quantised or rounded coordinates, codes)
// spend most of a column's key on bits every value shares or few values use:
// the sign and exponent bits, of which a column holds a few patterns, and
// trailing mantissa bits that are zero throughout. A column's key is
// therefore either its offset from the column's smallest key, or the rank of
// its sign and exponent among the patterns that occur followed by the
// offset of its mantissa bits, whichever is narrower, each with the trailing
// bits all keys share shifted out; both keep the keys' order and tell equal
// keys only (a zero among values of one exponent would widen the plain
// offset to nearly the whole key). The columns' parts side by side, column 0
// most significant, order the rows as their keys do column by column, so a
// sort of these keys with row numbers is the whole lexicographic sort, with
// no row read again. The layout is planned in one pass over the rows, which
// also finds any NaN, so that a caller needs no pass of its own for that.

namespace rodu {
namespace internal {

// Bits a key may hold below its 64-bit word: one digit pass over them, at
// most as many buckets as a radix pass writes to at once.
constexpr int kLowKeyBits = 11;

template <class T>
struct PackedKeyLayout {
  using Bits = OrderedBits<T>;
  static constexpr int kKeyBits = static_cast<int>(sizeof(Bits) * 8);
  // Sign and exponent: the high bits of a key.
  static constexpr int kTopBits = kKeyBits - std::numeric_limits<T>::digits + 1;
  static constexpr int kRestBits = kKeyBits - kTopBits;
  static constexpr Bits kRestMask = (Bits(1) << kRestBits) - 1;
  struct Column {
    Bits smallest;  // of the keys, when not ranked
    int shift;      // trailing bits all keys (or, ranked, mantissas) share
    int bits;       // width of the column's part of the whole key
    int offset;     // place of the part's lowest bit in the whole key
    int rest_bits;  // when ranked: width of the shifted mantissa below the rank
    std::vector<std::uint16_t> rank;  // of each sign-and-exponent pattern; empty if plain
    std::vector<std::uint16_t> top_of_rank;  // the pattern of each rank
    bool on_grid = false;  // the part is the offset of the value's grid integer
    GridColumn<T> grid;
  };
  std::vector<Column> columns;
  int total_bits = 0;  // 0 when every column is constant
  int low_bits = 0;    // bits of the whole key below its high 64-bit word

  // The whole key of `row`: its high 64 bits, and the bits below them.
  void Pack(const T* row, std::uint64_t& high, std::uint32_t& low) const noexcept {
    std::uint64_t h = 0;
    std::uint32_t l = 0;
    for (const Column& c : columns) {
      if (c.bits == 0) continue;
      // The ordered key, as OrderedKey makes it, with the raw bits kept.
      const T canonical = row[&c - columns.data()] + T(0);
      Bits raw;
      std::memcpy(&raw, &canonical, sizeof raw);
      const Bits negative = static_cast<Bits>(Bits(0) - (raw >> (kKeyBits - 1)));
      const Bits key = raw ^ (negative | (Bits(1) << (kKeyBits - 1)));
      std::uint64_t v;
      if (c.on_grid) {
        bool ok = true;  // the caller's checks come from PackBlock
        v = GridPart(row[&c - columns.data()], c.grid, ok);
      } else if (c.rank.empty()) {
        v = static_cast<std::uint64_t>((key - c.smallest) >> c.shift);
      } else {
        // A negative value's mantissa orders backwards: complemented within
        // its width once shifted.
        const Bits all = static_cast<Bits>((Bits(1) << c.rest_bits) - 1);
        const Bits part = static_cast<Bits>(((raw & kRestMask) >> c.shift) ^ (all & negative));
        v = (static_cast<std::uint64_t>(c.rank[static_cast<std::size_t>(key >> kRestBits)])
             << c.rest_bits) |
            static_cast<std::uint64_t>(part);
      }
      const int above_low = c.offset - low_bits;
      if (above_low >= 0) {
        h |= v << above_low;  // above_low + bits <= 64
      } else {
        h |= v >> -above_low;  // -above_low <= low_bits < 64
        l |= static_cast<std::uint32_t>((v << c.offset) & ((std::uint64_t{1} << low_bits) - 1));
      }
    }
    high = h;
    low = l;
  }

  // Pack for the rows [0, count) of a row-major block of `width` columns:
  // high[i] and low[i] as Pack gives them for row i. One column at a time,
  // with that column's way of packing chosen once for the block rather than
  // once per value; the block should lie in the cache, which each column
  // reads again. False when a grid column's value is off its grid (the keys
  // then mean nothing).
  bool PackBlock(const T* rows, std::size_t count, std::size_t width, std::uint64_t* high,
                 std::uint32_t* low) const noexcept {
    bool ok = true;
    std::fill(high, high + count, std::uint64_t{0});
    std::fill(low, low + count, std::uint32_t{0});
    for (std::size_t j = 0; j < columns.size(); ++j) {
      const Column& c = columns[j];
      if (c.bits == 0) continue;
      if (c.on_grid) {
        ok &= PlaceGridColumn(rows + j, count, width, c, high);
      } else if (c.rank.empty()) {
        const Bits smallest = c.smallest;
        const int shift = c.shift;
        PlaceColumn(rows + j, count, width, c, high, low, [=](Bits key, Bits, Bits) {
          return static_cast<std::uint64_t>((key - smallest) >> shift);
        });
      } else {
        const std::uint16_t* const rank = c.rank.data();
        const int shift = c.shift;
        const int rest_bits = c.rest_bits;
        const Bits all = static_cast<Bits>((Bits(1) << c.rest_bits) - 1);
        PlaceColumn(rows + j, count, width, c, high, low, [=](Bits key, Bits raw, Bits negative) {
          const Bits part = static_cast<Bits>(((raw & kRestMask) >> shift) ^ (all & negative));
          return (static_cast<std::uint64_t>(rank[static_cast<std::size_t>(key >> kRestBits)])
                  << rest_bits) |
                 static_cast<std::uint64_t>(part);
        });
      }
    }
    return ok;
  }

  // Whether every column is a grid column (GridLayout): the keys are then
  // one word each, made by PackGridRows.
  bool OnGrid() const noexcept {
    return !columns.empty() && columns.front().on_grid;
  }

  // For a grid layout: keys[i] = the whole key of row i of a row-major block
  // of `count` rows of `width` columns, row by row in one read of the block;
  // false when a value is off its column's grid (the keys then mean
  // nothing).
  bool PackGridRows(const T* rows, std::size_t count, std::size_t width,
                    std::uint64_t* keys) const noexcept {
    constexpr std::size_t kMostColumns = 64;
    std::array<GridColumn<T>, kMostColumns> grid;
    std::array<int, kMostColumns> offset{};
    const std::size_t used = std::min(columns.size(), kMostColumns);
    for (std::size_t j = 0; j < used; ++j) {
      grid[j] = columns[j].grid;
      offset[j] = columns[j].bits == 0 ? 0 : columns[j].offset;
    }
    bool ok = used == width;
    for (std::size_t i = 0; i < count; ++i) {
      const T* row = rows + i * width;
      std::uint64_t key = 0;
      for (std::size_t j = 0; j < used; ++j) key |= GridPart(row[j], grid[j], ok) << offset[j];
      keys[i] = key;
    }
    return ok;
  }

  // The values of a row whose whole key Pack gave as (high, low), written
  // to row[0, columns). A zero comes back as +0.0, whichever zero it was.
  void Unpack(std::uint64_t high, std::uint32_t low, T* row) const noexcept {
    for (std::size_t j = 0; j < columns.size(); ++j) {
      const Column& c = columns[j];
      std::uint64_t v = 0;
      if (c.bits > 0) {
        const int above_low = c.offset - low_bits;
        v = above_low >= 0 ? high >> above_low
                           : (high << -above_low) | (static_cast<std::uint64_t>(low) >> c.offset);
        if (c.bits < 64) v &= (std::uint64_t{1} << c.bits) - 1;
      }
      if (c.on_grid) {
        row[j] = GridValue(v, c.grid);
        continue;
      }
      Bits key;
      if (c.rank.empty()) {
        key = static_cast<Bits>((static_cast<Bits>(v) << c.shift) + c.smallest);
      } else {
        const Bits top = c.top_of_rank[static_cast<std::size_t>(v >> c.rest_bits)];
        const Bits all = static_cast<Bits>((Bits(1) << c.rest_bits) - 1);
        const Bits part = static_cast<Bits>(v) & all;
        const bool negative = (top >> (kTopBits - 1)) == 0;
        const Bits mantissa = static_cast<Bits>((negative ? all - part : part) << c.shift);
        key = static_cast<Bits>((top << kRestBits) |
                                (negative ? mantissa ^ kRestMask : mantissa));
      }
      row[j] = ValueOfKey<T>(key);
    }
  }

  // Unpack for `count` whole keys (high[g], low[g]) into the rows [0, count)
  // of a row-major block of `width` columns, a column at a time, like
  // PackBlock.
  void UnpackBlock(const std::uint64_t* high, const std::uint32_t* low, std::size_t count,
                   std::size_t width, T* rows) const noexcept {
    for (std::size_t j = 0; j < columns.size(); ++j) {
      const Column& c = columns[j];
      T* const column = rows + j;
      if (c.bits == 0) {
        // A constant column is plain (every key is the smallest) or on its
        // grid's origin.
        const T value = c.on_grid ? GridValue(0, c.grid) : ValueOfKey<T>(c.smallest);
        for (std::size_t g = 0; g < count; ++g) column[g * width] = value;
        continue;
      }
      const int above_low = c.offset - low_bits;
      const int offset = c.offset;
      const std::uint64_t mask =
          c.bits < 64 ? (std::uint64_t{1} << c.bits) - 1 : ~std::uint64_t{0};
      const auto part_at = [=](std::size_t g) {
        const std::uint64_t v = above_low >= 0 ? high[g] >> above_low
                                               : (high[g] << -above_low) |
                                                     (static_cast<std::uint64_t>(low[g]) >> offset);
        return v & mask;
      };
      if (c.on_grid) {
        const GridColumn<T> grid = c.grid;
        for (std::size_t g = 0; g < count; ++g) column[g * width] = GridValue(part_at(g), grid);
      } else if (c.rank.empty()) {
        const Bits smallest = c.smallest;
        const int shift = c.shift;
        for (std::size_t g = 0; g < count; ++g) {
          column[g * width] =
              ValueOfKey<T>(static_cast<Bits>((static_cast<Bits>(part_at(g)) << shift) + smallest));
        }
      } else {
        const std::uint16_t* const top_of_rank = c.top_of_rank.data();
        const int shift = c.shift;
        const int rest_bits = c.rest_bits;
        const Bits all = static_cast<Bits>((Bits(1) << c.rest_bits) - 1);
        for (std::size_t g = 0; g < count; ++g) {
          const std::uint64_t v = part_at(g);
          const Bits top = top_of_rank[static_cast<std::size_t>(v >> rest_bits)];
          const Bits part = static_cast<Bits>(v) & all;
          const bool negative = (top >> (kTopBits - 1)) == 0;
          const Bits mantissa = static_cast<Bits>((negative ? all - part : part) << shift);
          column[g * width] = ValueOfKey<T>(static_cast<Bits>(
              (top << kRestBits) | (negative ? mantissa ^ kRestMask : mantissa)));
        }
      }
    }
  }

 private:
  // Ors a grid column's parts into high[i] (a grid layout has no low bits);
  // false when a value is off the grid.
  static bool PlaceGridColumn(const T* column, std::size_t count, std::size_t width,
                              const Column& c, std::uint64_t* high) noexcept {
    const GridColumn<T> grid = c.grid;
    const int offset = c.offset;
    bool ok = true;
    for (std::size_t i = 0; i < count; ++i) {
      high[i] |= GridPart(column[i * width], grid, ok) << offset;
    }
    return ok;
  }

  // Ors column c's parts, part(key, raw bits, sign mask) of each value
  // column[i * width], into high[i] and low[i].
  template <class Part>
  void PlaceColumn(const T* column, std::size_t count, std::size_t width, const Column& c,
                   std::uint64_t* high, std::uint32_t* low, Part part) const noexcept {
    const auto each = [&](auto&& place) {
      for (std::size_t i = 0; i < count; ++i) {
        const T canonical = column[i * width] + T(0);
        Bits raw;
        std::memcpy(&raw, &canonical, sizeof raw);
        const Bits negative = static_cast<Bits>(Bits(0) - (raw >> (kKeyBits - 1)));
        const Bits key = raw ^ (negative | (Bits(1) << (kKeyBits - 1)));
        place(i, part(key, raw, negative));
      }
    };
    const int above_low = c.offset - low_bits;
    if (above_low >= 0) {
      each([=](std::size_t i, std::uint64_t v) { high[i] |= v << above_low; });
    } else {
      const int offset = c.offset;
      const std::uint64_t low_mask = (std::uint64_t{1} << low_bits) - 1;
      each([=](std::size_t i, std::uint64_t v) {
        high[i] |= v >> -above_low;  // -above_low <= low_bits < 64
        low[i] |= static_cast<std::uint32_t>((v << offset) & low_mask);
      });
    }
  }
};

enum class PackedKeys { kNaN, kTooWide, kPacked };

// Rows are summarised and packed a column at a time over blocks of about
// this many bytes, which the level-2 cache holds.
constexpr std::size_t kPlanBlockBytes = std::size_t{1} << 17;

namespace packed_keys {

// Shared trailing bits and width of the offsets from `smallest` of keys
// whose bits differ from one of them at `differing`, `largest` the largest.
template <class Bits>
void OffsetWidth(Bits smallest, Bits largest, Bits differing, int& shift, int& bits) noexcept {
  constexpr int kKeyBits = static_cast<int>(sizeof(Bits) * 8);
  shift = 0;
  bits = 0;
  if (differing == 0) return;
  while (((differing >> shift) & 1) == 0) ++shift;
  const Bits span = static_cast<Bits>((largest - smallest) >> shift);
  while (bits < kKeyBits && (span >> bits) != 0) ++bits;
}

// What the planning pass gathers of one column.
template <class T>
struct ColumnSummary {
  using Layout = PackedKeyLayout<T>;
  using Bits = typename Layout::Bits;
  static constexpr std::size_t kTops = std::size_t{1} << Layout::kTopBits;
  Bits smallest = ~Bits(0), largest = 0, differing = 0, first = 0;
  Bits raw_bits = 0;  // the union of the values' bits: their mantissas' below kRestMask
  std::array<unsigned char, kTops> seen{};  // sign-and-exponent patterns that occur

  // Adds column[0], column[stride], ... (count values); returns whether one
  // is NaN, for which the summary means nothing. One column at a time over
  // a block of rows keeps the summary in registers; the patterns are noted
  // by plain byte stores, which unlike setting bits in words do not wait on
  // each other.
  bool AddStrided(const T* column, std::size_t stride, std::size_t count) noexcept {
    Bits low = smallest, high = largest, changed = differing, bits = raw_bits;
    const Bits base = first;
    bool nan = false;
    for (std::size_t i = 0; i < count; ++i) {
      const T value = column[i * stride];
      nan |= value != value;
      // The ordered key, as OrderedKey makes it, with the raw bits kept.
      const T canonical = value + T(0);
      Bits raw;
      std::memcpy(&raw, &canonical, sizeof raw);
      const Bits negative = static_cast<Bits>(Bits(0) - (raw >> (Layout::kKeyBits - 1)));
      const Bits key = raw ^ (negative | (Bits(1) << (Layout::kKeyBits - 1)));
      low = std::min(low, key);
      high = std::max(high, key);
      changed |= key ^ base;
      bits |= raw;
      seen[static_cast<std::size_t>(key >> Layout::kRestBits)] = 1;
    }
    smallest = low;
    largest = high;
    differing = changed;
    raw_bits = bits;
    return nan;
  }

  bool Seen(std::size_t top) const noexcept { return seen[top] != 0; }

  std::size_t TopCount() const noexcept {
    std::size_t count = 0;
    for (unsigned char top : seen) count += top;
    return count;
  }

  // Width of the plain and of the ranked part.
  int PlainBits() const noexcept {
    int shift, bits;
    OffsetWidth(smallest, largest, differing, shift, bits);
    return bits;
  }
  int RankedBits(int& rest_shift, int& rest_bits) const noexcept {
    const Bits mantissas = raw_bits & Layout::kRestMask;  // the largest is at most their union
    OffsetWidth(Bits(0), mantissas, mantissas, rest_shift, rest_bits);
    int rank_bits = 0;
    const std::size_t count = TopCount();
    while ((std::size_t{1} << rank_bits) < count) ++rank_bits;
    return rank_bits + rest_bits;
  }
  int Width() const noexcept {
    int shift, bits;
    return std::min(PlainBits(), RankedBits(shift, bits));
  }
};

}  // namespace packed_keys

// Plans the layout for rows [0, height) of the row-major `data`, and tells
// whether a value is NaN (nothing is planned then) or the key would exceed
// 64 + kLowKeyBits bits. Once the keys are known to be too wide, the rest of
// the rows are only checked for NaN.
template <class T, class Index>
PackedKeys PlanPackedKeys(const T* data, Index height, Index width, Poller& poller,
                          PackedKeyLayout<T>& layout) {
  const std::size_t columns = static_cast<std::size_t>(width);
  const std::size_t size = static_cast<std::size_t>(height);
  std::vector<packed_keys::ColumnSummary<T>> summary(columns);
  bool nan = false;
  for (std::size_t j = 0; j < columns && size > 0; ++j) {
    const T value = data[j];
    nan |= value != value;
    if (!nan) summary[j].first = OrderedKey(value);
  }
  if (nan) return PackedKeys::kNaN;
  const auto too_wide = [&]() {
    int total = 0;  // stops once too wide, so that it cannot overflow however many columns
    for (const auto& column : summary) {
      total += column.Width();
      if (total > 64 + kLowKeyBits) return true;
    }
    return false;
  };
  bool wide = false;
  constexpr std::size_t kChunk = static_cast<std::size_t>(kPollInterval);
  for (std::size_t begin = 0; begin < size; begin += kChunk) {
    const std::size_t end = std::min(size, begin + kChunk);
    if (!wide) {
      // Blocks small enough that reading them once per column stays in the
      // cache.
      const std::size_t block_rows =
          std::max<std::size_t>(1, kPlanBlockBytes / (columns * sizeof(T)));
      for (std::size_t from = begin; from < end; from += block_rows) {
        const std::size_t rows = std::min(block_rows, end - from);
        const T* const block = RowPointer(data, static_cast<Index>(from), width);
        for (std::size_t j = 0; j < columns; ++j) {
          nan |= summary[j].AddStrided(block + j, columns, rows);
        }
      }
      wide = too_wide();
    } else {
      for (std::size_t i = begin; i < end; ++i) {
        const T* row = RowPointer(data, static_cast<Index>(i), width);
        for (std::size_t j = 0; j < columns; ++j) nan |= row[j] != row[j];
      }
    }
    if (nan) return PackedKeys::kNaN;
    poller.Tick(static_cast<std::ptrdiff_t>(end - begin));
  }
  if (wide) return PackedKeys::kTooWide;
  layout.columns.resize(columns);
  int offset = 0;
  for (std::size_t j = columns; j-- > 0;) {
    const auto& s = summary[j];
    auto& c = layout.columns[j];
    c.offset = offset;
    c.rest_bits = 0;
    c.rank.clear();
    c.top_of_rank.clear();
    int rest_shift, rest_bits;
    const int ranked = s.RankedBits(rest_shift, rest_bits);
    const int plain = s.PlainBits();
    if (ranked < plain) {
      c.smallest = 0;
      c.shift = rest_shift;
      c.rest_bits = rest_bits;
      c.bits = ranked;
      c.rank.assign(packed_keys::ColumnSummary<T>::kTops, 0);
      c.top_of_rank.clear();
      for (std::size_t top = 0; top < c.rank.size(); ++top) {
        c.rank[top] = static_cast<std::uint16_t>(c.top_of_rank.size());
        if (s.Seen(top)) {
          c.top_of_rank.push_back(static_cast<std::uint16_t>(top));
        }
      }
    } else {
      int shift, bits;
      packed_keys::OffsetWidth(s.smallest, s.largest, s.differing, shift, bits);
      c.smallest = s.smallest;
      c.shift = shift;
      c.bits = bits;
    }
    offset += c.bits;
  }
  layout.total_bits = offset;
  layout.low_bits = std::max(0, offset - 64);
  return PackedKeys::kPacked;
}

// The layout of grid columns (PlanGridKeys), column 0 highest, in one
// 64-bit word.
template <class T>
void GridLayout(const std::vector<GridColumn<T>>& grid, PackedKeyLayout<T>& layout) {
  layout.columns.resize(grid.size());
  int offset = 0;
  for (std::size_t j = grid.size(); j-- > 0;) {
    auto& c = layout.columns[j];
    c = typename PackedKeyLayout<T>::Column();
    c.smallest = 0;
    c.shift = 0;
    c.rest_bits = 0;
    c.on_grid = true;
    c.grid = grid[j];
    c.bits = grid[j].bits;
    c.offset = offset;
    offset += c.bits;
  }
  layout.total_bits = offset;
  layout.low_bits = 0;
}

}  // namespace internal
}  // namespace rodu
