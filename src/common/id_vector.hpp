#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/huge_pages.hpp"

namespace rodu {

// Allocator adaptor whose value-less construct() default-initialises, so
// growing a vector of integers leaves the new entries unset instead of
// zeroing them. Every user writes each entry before reading it. Over the
// standard allocator, large arrays get huge pages of their own
// (AllocateBuffer): the methods' working vectors are each filled once in a
// pass, where first-touch page faults of 4 KiB pages cost more than the pass.
template <class T, class A = std::allocator<T>>
class DefaultInitializationAllocator : public A {
  using Traits = std::allocator_traits<A>;

 public:
  template <class U>
  struct rebind {
    using other = DefaultInitializationAllocator<U, typename Traits::template rebind_alloc<U>>;
  };

  using A::A;

  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "plain allocation aligns it");

  T* allocate(std::size_t n) {
    if constexpr (std::is_same<A, std::allocator<T>>::value) {
      if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
      return static_cast<T*>(internal::AllocateBuffer(n * sizeof(T)));
    } else {
      return A::allocate(n);
    }
  }

  void deallocate(T* ptr, std::size_t n) noexcept {
    if constexpr (std::is_same<A, std::allocator<T>>::value) {
      internal::FreeBuffer(ptr, n * sizeof(T));
    } else {
      A::deallocate(ptr, n);
    }
  }

  template <class U>
  void construct(U* ptr) noexcept(std::is_nothrow_default_constructible<U>::value) {
    ::new (static_cast<void*>(ptr)) U;
  }

  template <class U, class... Args>
  void construct(U* ptr, Args&&... args) {
    Traits::construct(static_cast<A&>(*this), ptr, std::forward<Args>(args)...);
  }
};

// Growable array of row numbers, group numbers or positions.
using IdVector = std::vector<int, DefaultInitializationAllocator<int>>;

// Same growth rule for vectors of element values (projections).
template <class T>
using UninitializedVector = std::vector<T, DefaultInitializationAllocator<T>>;

}  // namespace rodu
