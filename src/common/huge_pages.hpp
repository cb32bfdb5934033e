#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Large working buffers are filled once and read a few times; on Linux with
// transparent huge pages in "madvise" mode (a common default) each 4 KiB page
// of a fresh buffer costs a page fault on first touch, which dominates
// filling it. NumPy advises huge pages for its large arrays; so does this.

namespace rodu {
namespace internal {

// Asks the kernel for transparent huge pages over a large buffer that has
// not been touched yet: first-touch page faults otherwise dominate filling
// it. Only whole 2 MiB pages inside the buffer are advised; elsewhere, and
// off Linux, this does nothing.
inline void AdviseHugePages(void* buffer, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
  if (bytes < 4 * kHugePage) return;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(buffer) + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(buffer) + bytes) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  static_cast<void>(buffer);
  static_cast<void>(bytes);
#endif
}

// The same for a vector's storage, before it is first written.
template <class Vector>
void AdviseHugePages(Vector& vector) noexcept {
  AdviseHugePages(vector.data(), vector.size() * sizeof(*vector.data()));
}

}  // namespace internal
}  // namespace rodu
