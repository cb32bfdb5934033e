#pragma once

#include <type_traits>
#include <utility>

#if defined(_MSC_VER) && !defined(__clang__)
#if defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#elif defined(_M_ARM64)
#include <intrin.h>
#endif
#endif

namespace rodu {
namespace internal {

// How far ahead of the element being compared the sorts ask for the data of
// a later element. Sorting ids reads rows (or values) scattered over memory;
// asking early lets several cache misses overlap.
constexpr std::ptrdiff_t kPrefetchDistance = 12;

// A prefetch has no effect the compiler can see, so GCC counts a small
// function that only prefetches (a comparator's Prefetch) as free of side
// effects and deletes calls to it, prefetch and all; an empty asm statement
// that takes the address keeps every prefetch in place. MSVC gets the
// intrinsic of its target, which it never removes.
inline void PrefetchRead(const void* address) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address, 0, 3);
  __asm__ __volatile__("" : : "r"(address));
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#elif defined(_MSC_VER) && defined(_M_ARM64)
  __prefetch(address);
#else
  static_cast<void>(address);
#endif
}

// The same for a location about to be written (a scatter by row number).
inline void PrefetchWrite(void* address) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address, 1, 3);
  __asm__ __volatile__("" : : "r"(address));
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#elif defined(_MSC_VER) && defined(_M_ARM64)
  __prefetch(address);
#else
  static_cast<void>(address);
#endif
}

// A comparator may offer Prefetch(id) to announce the data it will read for
// that id; comparators without one are used as they are.
template <class Less, class Id, class = void>
struct HasPrefetch : std::false_type {};

template <class Less, class Id>
struct HasPrefetch<Less, Id, std::void_t<decltype(std::declval<const Less&>().Prefetch(std::declval<Id>()))>>
    : std::true_type {};

// Announces the data for *(position + kPrefetchDistance) when that position
// lies before `end`.
template <class Less, class Id>
inline void PrefetchAhead(const Less& less, const Id* position, const Id* end) noexcept {
  if constexpr (HasPrefetch<Less, Id>::value) {
    if (end - position > kPrefetchDistance) less.Prefetch(position[kPrefetchDistance]);
  }
}

// The same, walking backwards over [begin, end): announces
// *(end - 1 - kPrefetchDistance) when that position is not before `begin`.
template <class Less, class Id>
inline void PrefetchBehind(const Less& less, const Id* end, const Id* begin) noexcept {
  if constexpr (HasPrefetch<Less, Id>::value) {
    if (end - begin > kPrefetchDistance) less.Prefetch(*(end - 1 - kPrefetchDistance));
  }
}

}  // namespace internal
}  // namespace rodu
