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
