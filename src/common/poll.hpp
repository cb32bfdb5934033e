#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <utility>

#include "common/prefetch.hpp"

// A long call stops when its caller asks it to. The algorithms count their
// work on a Poller and, every kPollInterval units, ask the caller's check
// whether to stop; a yes throws Interrupted, which unwinds through the
// algorithms (all their buffers are owned by vectors) to the caller. The
// check is a plain function pointer, so these headers need nothing from
// Python: the binding's check looks for pending signals, and plain C++ users
// get a poller that never stops.

namespace rodu {

// Thrown when the caller's check asked to stop.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

namespace internal {

// Units of work between two checks: one unit is a comparison, a row moved or
// a value sorted, each at most a few hundred nanoseconds even on wide rows.
constexpr std::ptrdiff_t kPollInterval = std::ptrdiff_t{1} << 14;

class Poller {
 public:
  using Check = bool (*)(void* context);

  Poller() = default;  // never stops
  Poller(Check check, void* context) : check_(check), context_(context) {}

  // Counts `work` units; checks when the interval is used up.
  void Tick(std::ptrdiff_t work = 1) {
    budget_ -= work;
    if (budget_ <= 0) Poll();
  }

  void Poll() {
    budget_ = kPollInterval;
    if (check_ != nullptr && check_(context_)) throw Interrupted();
  }

 private:
  Check check_ = nullptr;
  void* context_ = nullptr;
  std::ptrdiff_t budget_ = kPollInterval;
};

// Runs body(i) for i in [0, size) in chunks with a check between them, so the
// inner loop stays as tight as without one.
template <class Body>
void PolledFor(std::size_t size, Poller& poller, Body&& body) {
  constexpr std::size_t kChunk = static_cast<std::size_t>(kPollInterval);
  for (std::size_t begin = 0; begin < size; begin += kChunk) {
    const std::size_t end = std::min(size, begin + kChunk);
    for (std::size_t i = begin; i < end; ++i) body(i);
    poller.Tick(static_cast<std::ptrdiff_t>(end - begin));
  }
}

// A comparator that counts each comparison as a unit of work, so a sort
// checks at bounded intervals without any change to the sort itself.
template <class Less>
struct PolledLess {
  Less less;
  Poller* poller;

  template <class Id>
  bool operator()(Id a, Id b) {
    poller->Tick();
    return less(a, b);
  }

  template <class Id, class Inner = Less>
  auto Prefetch(Id id) const noexcept -> decltype(std::declval<const Inner&>().Prefetch(id)) {
    return less.Prefetch(id);
  }
};

template <class Less>
PolledLess<Less> Polled(Less less, Poller& poller) {
  return PolledLess<Less>{std::move(less), &poller};
}

}  // namespace internal
}  // namespace rodu
