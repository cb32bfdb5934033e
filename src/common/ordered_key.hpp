#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

// Unsigned keys whose integer order is the order of the values they are made
// from, so that radix passes and integer comparisons can stand in for
// floating-point ones; and how many of their low bits a tolerant order may
// ignore. Every sort by keys (radix passes, the tolerant sorts' local
// insertion sorts) takes them from here, so all of them agree bit for bit.

namespace rodu {
namespace internal {

template <class T>
using OrderedBits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

// Signed integers order as their two's complement with the sign bit flipped.
inline std::uint32_t OrderedKey(std::int32_t value) noexcept {
  return static_cast<std::uint32_t>(value) ^ 0x80000000u;
}

// Maps a non-NaN value to an unsigned key with the same order; -0.0 and +0.0
// get the same key, as they compare equal.
template <class T, class = std::enable_if_t<std::is_floating_point<T>::value>>
inline OrderedBits<T> OrderedKey(T value) noexcept {
  using Bits = OrderedBits<T>;
  constexpr int kTopBit = static_cast<int>(sizeof(Bits) * 8 - 1);
  const T canonical = value + T(0);  // -0.0 + 0.0 is +0.0
  Bits bits;
  std::memcpy(&bits, &canonical, sizeof bits);
  const Bits negative = static_cast<Bits>(0) - (bits >> kTopBit);  // all ones when negative
  return bits ^ (negative | (Bits(1) << kTopBit));
}

// How many low key bits an order may ignore when values closer than
// `tolerance` need not be told apart. Keys of finite values of magnitude at
// most `largest` that agree in all but their low L bits share sign and
// exponent, so their difference is exact and at most (2^L - 1) ulps of
// `largest`; L is chosen with 2^L ulps <= tolerance, so that difference is
// strictly within the tolerance. Zero when nothing may be ignored (tolerance
// 0, negative or NaN). At most the mantissa's width, so the bits that stay
// always include sign and exponent: infinities keep keys of their own.
template <class T>
int LowBitsWithinTolerance(T largest, T tolerance) noexcept {
  static_assert(std::is_floating_point<T>::value, "keys of floating-point values");
  if (!(tolerance > T(0)) || !(largest == largest)) return 0;
  constexpr int kMantissa = std::numeric_limits<T>::digits - 1;
  const T finite_tolerance = std::min(tolerance, std::numeric_limits<T>::max());
  // ulp of `largest`: 2^(exponent - mantissa), and the subnormal spacing below.
  const int ulp_exponent =
      largest >= std::numeric_limits<T>::min()
          ? std::ilogb(largest) - kMantissa
          : std::numeric_limits<T>::min_exponent - 1 - kMantissa;
  const int bits = std::ilogb(finite_tolerance) - ulp_exponent;
  return std::max(0, std::min(bits, kMantissa));
}

// Largest magnitude among the finite values[order[0, size)], the scale
// LowBitsWithinTolerance needs; NaN when there is a NaN, which the radix
// passes refuse anyway.
template <class T, class Index>
T LargestFiniteMagnitude(const T* values, const Index* order, std::size_t size) noexcept {
  T largest = T(0);
  for (std::size_t i = 0; i < size; ++i) {
    const T magnitude = std::fabs(values[order[i]]);
    if (magnitude != magnitude) return magnitude;
    if (magnitude <= std::numeric_limits<T>::max() && magnitude > largest) largest = magnitude;
  }
  return largest;
}

// The value a key was made from (+0.0 for either zero).
template <class T>
inline T ValueOfKey(OrderedBits<T> key) noexcept {
  using Bits = OrderedBits<T>;
  constexpr int kTopBit = static_cast<int>(sizeof(Bits) * 8 - 1);
  T value;
  if constexpr (std::is_floating_point<T>::value) {
    const Bits bits = (key >> kTopBit) != 0 ? key ^ (Bits(1) << kTopBit) : ~key;
    std::memcpy(&value, &bits, sizeof value);
  } else {
    const Bits bits = key ^ (Bits(1) << kTopBit);
    std::memcpy(&value, &bits, sizeof value);
  }
  return value;
}

}  // namespace internal
}  // namespace rodu
