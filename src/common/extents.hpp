#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace rodu {
namespace internal {

// Row numbers, counts and the returned index arrays are 32-bit, so a query
// extent beyond that range is refused rather than silently truncated.
inline int NarrowExtent(std::int64_t extent, const char* name) {
  constexpr std::int64_t kLimit = std::numeric_limits<int>::max();
  if (extent > kLimit) {
    throw std::length_error("query " + std::string(name) + " " + std::to_string(extent) +
                            " exceeds the limit of " + std::to_string(kLimit));
  }
  return static_cast<int>(extent);
}

}  // namespace internal
}  // namespace rodu
