#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Large working buffers are filled once and read a few times; on Linux with
// transparent huge pages in "madvise" mode (a common default) each 4 KiB page
// of a fresh buffer costs a page fault on first touch, which dominates
// filling it. NumPy advises huge pages for its large arrays; so does this.
// Large buffers are also placed on 2 MiB boundaries, so that the advice
// covers all of them rather than the whole huge pages inside.

namespace rodu {
namespace internal {

constexpr std::size_t kHugePage = std::size_t{1} << 21;
// Buffers from this size on are worth whole huge pages: the memory lost to
// rounding up to one stays below an eighth.
constexpr std::size_t kHugePageBufferBytes = 8 * kHugePage;

// Asks the kernel for transparent huge pages over a large buffer that has
// not been touched yet: first-touch page faults otherwise dominate filling
// it. Only whole 2 MiB pages inside the buffer are advised; elsewhere, and
// off Linux, this does nothing.
inline void AdviseHugePages(void* buffer, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kPage = kHugePage;
  if (bytes < 4 * kPage) return;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(buffer) + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(buffer) + bytes) & ~(kPage - 1);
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

// Whether AllocateBuffer gives `bytes` their own huge pages. Only on Linux,
// where the advice exists; elsewhere large buffers are allocated as usual.
constexpr bool OnHugePages(std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  return bytes >= kHugePageBufferBytes;
#else
  return static_cast<void>(bytes), false;
#endif
}

// Storage for `bytes` (aligned for any scalar): large buffers start on a huge
// page and are advised; throws std::bad_alloc when the memory is missing.
inline void* AllocateBuffer(std::size_t bytes) {
  if (!OnHugePages(bytes)) return ::operator new(bytes);
  void* buffer = ::operator new(bytes, std::align_val_t{kHugePage});
  AdviseHugePages(buffer, bytes);
  return buffer;
}

// The same, or null when the memory is missing.
inline void* TryAllocateBuffer(std::size_t bytes) noexcept {
  if (!OnHugePages(bytes)) return ::operator new(bytes, std::nothrow);
  void* buffer = ::operator new(bytes, std::align_val_t{kHugePage}, std::nothrow);
  if (buffer != nullptr) AdviseHugePages(buffer, bytes);
  return buffer;
}

// Frees what AllocateBuffer or TryAllocateBuffer gave for the same `bytes`.
inline void FreeBuffer(void* buffer, std::size_t bytes) noexcept {
  if (buffer == nullptr) return;
  if (OnHugePages(bytes)) {
    ::operator delete(buffer, std::align_val_t{kHugePage});
  } else {
    ::operator delete(buffer);
  }
}

// Gives the whole 2 MiB pages inside [buffer, buffer + bytes) back to the
// system: for the front of a large buffer that is never read again while
// the rest still is, so that it stops counting against the peak memory.
// Their contents are lost. Elsewhere than on Linux this does nothing.
inline void ReleasePages(void* buffer, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_DONTNEED)
  constexpr std::uintptr_t kPage = kHugePage;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(buffer) + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(buffer) + bytes) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#else
  static_cast<void>(buffer);
  static_cast<void>(bytes);
#endif
}

// Releases the front of a buffer that is read from front to back, a few
// huge pages at a time, as the reading passes them.
class FrontRelease {
 public:
  FrontRelease(void* buffer, std::size_t bytes) noexcept
      : base_(static_cast<char*>(buffer)), bytes_(bytes) {}
  // Bytes from the front given back so far (whole huge pages); reading
  // them gives zeros.
  std::size_t Released() const noexcept { return released_; }
  // Nothing before byte `passed` is read again.
  void Passed(std::size_t passed) noexcept {
    if (passed > bytes_ || passed < released_ + kStep) return;
    ReleasePages(base_ + released_, passed - released_);
    // Up to the last page boundary at or before `passed`: the next release
    // starts there, so that no page between two releases is left out.
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(base_);
    const std::uintptr_t boundary = (start + passed) & ~(std::uintptr_t{kHugePage} - 1);
    if (boundary > start + released_) released_ = boundary - start;
  }

 private:
  static constexpr std::size_t kStep = 4 * kHugePage;
  char* base_;
  std::size_t bytes_;
  std::size_t released_ = 0;
};

// An uninitialised array of trivial values from TryAllocateBuffer, freed
// with it. Allocate() reports missing memory instead of throwing, so that
// callers can fall back.
template <class T>
class ScratchBuffer {
  static_assert(std::is_trivial<T>::value, "values are left unset");
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "plain allocation aligns them");

 public:
  ScratchBuffer() = default;
  explicit ScratchBuffer(std::size_t count) noexcept { Allocate(count); }
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  ~ScratchBuffer() { FreeBuffer(data_, bytes_); }

  // Room for `count` values, replacing any held before; false when missing.
  bool Allocate(std::size_t count) noexcept {
    FreeBuffer(data_, bytes_);
    data_ = nullptr;
    bytes_ = 0;
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) return false;
    data_ = static_cast<T*>(TryAllocateBuffer(count * sizeof(T)));
    if (data_ != nullptr) bytes_ = count * sizeof(T);
    return data_ != nullptr;
  }

  T* get() const noexcept { return data_; }
  explicit operator bool() const noexcept { return data_ != nullptr; }

 private:
  std::size_t bytes_ = 0;
  T* data_ = nullptr;
};

}  // namespace internal
}  // namespace rodu
