#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace rodu {

// Allocator adaptor whose value-less construct() default-initialises, so
// growing a vector of integers leaves the new entries unset instead of
// zeroing them. Every user writes each entry before reading it.
template <class T, class A = std::allocator<T>>
class DefaultInitializationAllocator : public A {
  using Traits = std::allocator_traits<A>;

 public:
  template <class U>
  struct rebind {
    using other = DefaultInitializationAllocator<U, typename Traits::template rebind_alloc<U>>;
  };

  using A::A;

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
