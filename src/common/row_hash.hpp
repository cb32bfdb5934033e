#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// A hash of a row's values and an exact equality of rows, both on the
// values' bits with -0.0 folded onto +0.0, so that they agree with x == y
// for every value but NaN (an infinity equals itself, subnormals are
// compared as they are). Working on bits rather than on floating-point
// comparisons keeps them right in builds that assume no NaN or signed zero.
// The hash must spread values whose information sits in their top bits
// (small integers, powers of two, short decimals) as well as random ones:
// each column is mixed in by an odd multiply, which carries every bit
// upwards, and a shift down, which brings the top bits back into the low
// ones before the next column; the top bits of the result are the best
// mixed, so users take table positions from them.

namespace rodu {
namespace internal {

template <class T>
using ValueBits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

// The value's bits, +0.0's for either zero.
template <class T>
inline ValueBits<T> FoldedBits(T value) noexcept {
  static_assert(std::is_floating_point<T>::value && (sizeof(T) == 4 || sizeof(T) == 8),
                "float or double");
  ValueBits<T> bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Only the zeros have every bit but the sign clear.
  return static_cast<ValueBits<T>>(bits << 1) == 0 ? ValueBits<T>(0) : bits;
}

// Whether folded (or raw) bits are a NaN's: exponent all ones, mantissa not zero.
template <class T>
inline bool IsNaNBits(ValueBits<T> bits) noexcept {
  constexpr int kTop = static_cast<int>(sizeof(ValueBits<T>) * 8 - 1);
  const ValueBits<T> magnitude = bits & static_cast<ValueBits<T>>(~(ValueBits<T>(1) << kTop));
  const ValueBits<T> infinity = sizeof(T) == 4 ? ValueBits<T>(0x7f800000u)
                                               : static_cast<ValueBits<T>>(0x7ff0000000000000ull);
  return magnitude > infinity;
}

constexpr std::uint64_t kRowHashStep = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t kRowHashFinish = 0xd6e8feb86659fd93ull;

// The row's hash; `nan` is set (never cleared) when a value is NaN.
template <class T>
inline std::uint64_t RowHash(const T* row, std::size_t width, bool& nan) noexcept {
  std::uint64_t hash = 0;
  bool any = false;
  for (std::size_t j = 0; j < width; ++j) {
    const ValueBits<T> bits = FoldedBits(row[j]);
    any |= IsNaNBits<T>(bits);
    hash = (hash ^ static_cast<std::uint64_t>(bits)) * kRowHashStep;
    hash ^= hash >> 32;
  }
  nan |= any;
  hash *= kRowHashFinish;
  return hash ^ (hash >> 29);
}

// Whether rows a and b (without NaN) are equal in every column.
template <class T>
inline bool RowsEqual(const T* a, const T* b, std::size_t width) noexcept {
  for (std::size_t j = 0; j < width; ++j) {
    if (FoldedBits(a[j]) != FoldedBits(b[j])) return false;
  }
  return true;
}

}  // namespace internal
}  // namespace rodu
