#pragma once

// A hint that a condition is mostly false, for a branch whose rare side
// would otherwise take the registers and the straight path from the common
// one. It changes code layout only, never what the code computes; compilers
// without the builtin get the condition as it is.

#if defined(__GNUC__) || defined(__clang__)
#define RODU_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#else
#define RODU_UNLIKELY(condition) (condition)
#endif

// A function the caller's loop should have in line: a call per seed costs
// the saving and restoring of the registers that loop keeps its state in,
// more than the few tests the function makes when it has nothing to do.
// Compilers without the attribute get a plain inline function.
#if defined(__GNUC__) || defined(__clang__)
#define RODU_ALWAYS_INLINE __attribute__((always_inline)) inline
#elif defined(_MSC_VER)
#define RODU_ALWAYS_INLINE __forceinline
#else
#define RODU_ALWAYS_INLINE inline
#endif
