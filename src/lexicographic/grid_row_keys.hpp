#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "common/poll.hpp"
#include "common/row_view.hpp"

// Columns of grid values as exact integers, so that a whole row of them fits
// one 64-bit key. Rounded or quantised data (floor(x / 2^-k) * 2^-k, fixed
// point coordinates, integer codes) holds in each column integer multiples of
// one power of two 2^-k within a small range: u = v * 2^k is then an exact
// integer, strictly increasing in v with -0.0 and 0.0 both 0, and u minus the
// column's smallest u needs only as many bits as the range has grid steps
// (20 for values of [0, 1) on a 2^-20 grid, where the ordered key's offsets
// keep 24: the exponents cost bits there). The columns' offsets side by side,
// column 0 highest, order the rows lexicographically by value.
//
// The grid step is guessed from a sample of rows, so tables of arbitrary
// doubles, whose steps are far too fine, are turned away after a few hundred
// values; a table that looks like a grid is then checked on every value in
// the pass that packs the keys, after one that finds each column's exact
// range; any value off the grid (a finer step, an infinity) turns the table
// away. Every
// check is on the value itself: u is formed only where it is known to be an
// integer below 2^digits, so no conversion can overflow whatever the data.

namespace rodu {
namespace internal {

template <class T>
struct GridColumn {
  T scale = T(1);    // 2^k: v * scale is the value's grid integer
  T unscale = T(1);  // 2^-k, to turn the integer back into the value
  std::int64_t origin = 0;  // the column's smallest grid integer
  int bits = 0;             // width of the offsets from the origin
};

namespace grid_keys {

// Integers of T below this magnitude are exact, and so is every step
// between them.
template <class T>
constexpr T kExactLimit = T(std::uint64_t{1} << std::numeric_limits<T>::digits);

// The grid integer of v at `scale`, when v lies on the grid of 2^-k and its
// integer is below kExactLimit; else `ok` turns false (and 0 comes back).
// Branch-free: the conversion sees only values known to be in range.
template <class T>
inline std::int64_t GridInteger(T v, T scale, T unscale, bool& ok) noexcept {
  const T u = v * scale;
  const bool small = std::fabs(u) < kExactLimit<T>;  // false for NaN and inf
  const T in_range = small ? u : T(0);
  const std::int64_t i = static_cast<std::int64_t>(in_range);
  // u integral, and no rounding on the way there: a product that underflowed
  // to 0 does not give v back.
  ok &= small & (static_cast<T>(i) == u) & (static_cast<T>(i) * unscale == v);
  return i;
}

// Exponent of the lowest set bit of a finite nonzero v (v = odd * 2^result).
template <class T>
int LowestBitExponent(T v) noexcept {
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  constexpr int kMantissa = std::numeric_limits<T>::digits - 1;
  constexpr int kBias = std::numeric_limits<T>::max_exponent - 1;
  Bits raw;
  std::memcpy(&raw, &v, sizeof raw);
  const int biased = static_cast<int>((raw >> kMantissa) &
                                      ((Bits(1) << (sizeof(T) * 8 - 1 - kMantissa)) - 1));
  Bits mantissa = raw & ((Bits(1) << kMantissa) - 1);
  int exponent = 1 - kBias - kMantissa;  // of the mantissa's lowest bit, subnormal
  if (biased != 0) {
    mantissa |= Bits(1) << kMantissa;
    exponent = biased - kBias - kMantissa;
  }
  while ((mantissa & 1) == 0) {
    mantissa >>= 1;
    ++exponent;
  }
  return exponent;
}

inline int BitsOf(std::uint64_t span) noexcept {
  int bits = 0;
  while (bits < 64 && (span >> bits) != 0) ++bits;
  return bits;
}

}  // namespace grid_keys

// Rows sampled to guess each column's grid step.
constexpr std::size_t kGridSampleRows = 256;
// Most bits the whole key may take.
constexpr int kGridKeyBits = 64;

enum class GridPlan { kNaN, kNotGrid, kPlanned };

// For the rows [0, height) of the row-major `data` (height >= 1, width >= 1):
// fills `columns` (column 0 first) from each column's sampled grid step and
// its exact range, and returns kPlanned when the range's ends lie on that
// grid and the offsets' widths sum to at most 64 bits. The other values are
// not checked here: whoever packs them checks each (GridPart) and turns the
// table away if one fails. kNaN: a value is NaN (every value is looked at
// for that once the sample passed). kNotGrid otherwise; a table that the
// sample turns away costs a read of its sampled rows only.
template <class T, class Index>
GridPlan PlanGridKeys(const T* data, Index height, Index width, Poller& poller,
                      std::vector<GridColumn<T>>& columns) {
  if (height < 1 || width < 1 || width > kGridKeyBits) return GridPlan::kNotGrid;
  const std::size_t size = static_cast<std::size_t>(height);
  const std::size_t count = static_cast<std::size_t>(width);
  columns.assign(count, GridColumn<T>());
  // The sample: each column's finest step and its range in those steps.
  const std::size_t sampled = std::min(size, kGridSampleRows);
  const std::size_t stride = size / sampled;
  constexpr int kHighest = std::numeric_limits<T>::max_exponent - 1;  // 2^k stays normal
  constexpr int kLowest = std::numeric_limits<T>::min_exponent - 1;
  int estimated = 0;
  for (std::size_t j = 0; j < count; ++j) {
    int finest = std::numeric_limits<int>::max();
    T low = std::numeric_limits<T>::infinity();
    T high = -low;
    for (std::size_t s = 0; s < sampled; ++s) {
      const T v = RowPointer(data, static_cast<Index>(s * stride), width)[j];
      if (!std::isfinite(v)) return GridPlan::kNotGrid;
      low = std::min(low, v);
      high = std::max(high, v);
      if (v != T(0)) finest = std::min(finest, grid_keys::LowestBitExponent(v));
    }
    const int k = finest == std::numeric_limits<int>::max() ? 0 : -finest;
    if (k > kHighest || k < kLowest) return GridPlan::kNotGrid;
    GridColumn<T>& c = columns[j];
    c.scale = std::ldexp(T(1), k);
    c.unscale = std::ldexp(T(1), -k);
    // The whole range holds the sample's ends: when their grid integers are
    // not exact (fine steps on large values, as random doubles have), the
    // range's cannot be either, and no pass over the table is needed.
    bool exact = true;
    grid_keys::GridInteger(low, c.scale, c.unscale, exact);
    grid_keys::GridInteger(high, c.scale, c.unscale, exact);
    if (!exact) return GridPlan::kNotGrid;
    const T steps = (high - low) * c.scale;
    if (!(steps < T(std::uint64_t{1} << 62))) return GridPlan::kNotGrid;
    estimated += grid_keys::BitsOf(static_cast<std::uint64_t>(steps));
    if (estimated > kGridKeyBits) return GridPlan::kNotGrid;
  }
  // The columns' exact ranges, and any NaN, over every value.
  std::vector<T> low(count, std::numeric_limits<T>::infinity());
  std::vector<T> high(count, -std::numeric_limits<T>::infinity());
  bool nan = false;
  constexpr std::size_t kChunk = static_cast<std::size_t>(kPollInterval);
  for (std::size_t begin = 0; begin < size; begin += kChunk) {
    const std::size_t end = std::min(size, begin + kChunk);
    for (std::size_t j = 0; j < count; ++j) {
      const T* column = RowPointer(data, static_cast<Index>(begin), width) + j;
      T lo = low[j];
      T hi = high[j];
      for (std::size_t i = 0; i < end - begin; ++i) {
        const T v = column[i * count];
        nan |= v != v;
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
      }
      low[j] = lo;
      high[j] = hi;
    }
    if (nan) return GridPlan::kNaN;
    poller.Tick(static_cast<std::ptrdiff_t>(end - begin));
  }
  int total = 0;
  for (std::size_t j = 0; j < count; ++j) {
    GridColumn<T>& c = columns[j];
    bool ok = true;
    const std::int64_t smallest = grid_keys::GridInteger(low[j], c.scale, c.unscale, ok);
    const std::int64_t largest = grid_keys::GridInteger(high[j], c.scale, c.unscale, ok);
    if (!ok) return GridPlan::kNotGrid;  // off the grid, or infinite
    c.origin = smallest;
    // Both ends are below 2^digits in magnitude: the span cannot wrap.
    c.bits = grid_keys::BitsOf(static_cast<std::uint64_t>(largest - smallest));
    total += c.bits;
    if (total > kGridKeyBits) return GridPlan::kNotGrid;
  }
  return GridPlan::kPlanned;
}

// A grid column's part of the key: the offset of v's grid integer from the
// origin, and `ok` false when v is off the grid or outside the planned
// range. Whatever v is, nothing overflows.
template <class T>
inline std::uint64_t GridPart(T v, const GridColumn<T>& grid, bool& ok) noexcept {
  const std::uint64_t part =
      static_cast<std::uint64_t>(grid_keys::GridInteger(v, grid.scale, grid.unscale, ok)) -
      static_cast<std::uint64_t>(grid.origin);
  ok &= grid.bits >= 64 || (part >> grid.bits) == 0;
  return part;
}

// The value of a grid column's part: exact, the integer being below
// 2^digits; a zero comes back as +0.0.
template <class T>
inline T GridValue(std::uint64_t part, const GridColumn<T>& grid) noexcept {
  const std::int64_t u = static_cast<std::int64_t>(part + static_cast<std::uint64_t>(grid.origin));
  return static_cast<T>(u) * grid.unscale;
}

}  // namespace internal
}  // namespace rodu
