// The one-thread floor of the lexicographic method on this machine: the least
// work any sort of the rows by their first column must do. Order-preserving
// integer keys of column 0 (as wide as the element) are made together with
// the row numbers in one pass that also counts every digit; an LSD radix sort
// by 11-bit digits moves the (key, row) pairs between two buffers (a digit
// all keys share costs no pass); one gather then copies the rows into a new
// array in that order. Buffers are allocated per call, as a real call must,
// with transparent huge pages advised so that first-touch faults stay small.
// Built by bench/floor/floor.py as a shared library; rodu's code is not used.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr int kDigitBits = 11;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
constexpr std::size_t kHugePage = std::size_t{1} << 21;
constexpr std::size_t kAhead = 16;

void* Allocate(std::size_t bytes) {
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = std::aligned_alloc(kHugePage, rounded == 0 ? kHugePage : rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (memory != nullptr && rounded > 0) madvise(memory, rounded, MADV_HUGEPAGE);
#endif
  return memory;
}

template <class T>
using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

template <class T>
inline Bits<T> Key(T value) {
  using B = Bits<T>;
  constexpr int kTop = static_cast<int>(sizeof(B) * 8 - 1);
  const T canonical = value + T(0);
  B bits;
  std::memcpy(&bits, &canonical, sizeof bits);
  const B negative = B(0) - (bits >> kTop);
  return bits ^ (negative | (B(1) << kTop));
}

// One sort-and-gather of `height` rows of `width` elements; returns a value
// of the result so that the work cannot be dropped.
template <class T>
std::uint64_t Once(const T* data, std::size_t height, std::size_t width) {
  using B = Bits<T>;
  constexpr int kDigits = static_cast<int>((sizeof(B) * 8 + kDigitBits - 1) / kDigitBits);
  if (height == 0 || width == 0) return 0;
  B* keys[2] = {static_cast<B*>(Allocate(height * sizeof(B))),
                static_cast<B*>(Allocate(height * sizeof(B)))};
  std::uint32_t* ids[2] = {static_cast<std::uint32_t*>(Allocate(height * 4)),
                           static_cast<std::uint32_t*>(Allocate(height * 4))};
  T* rows = static_cast<T*>(Allocate(height * width * sizeof(T)));
  if (!keys[0] || !keys[1] || !ids[0] || !ids[1] || !rows) std::abort();
  std::vector<std::uint32_t> counts(kDigits * kBuckets, 0);
  for (std::size_t i = 0; i < height; ++i) {
    const B key = Key(data[i * width]);
    keys[0][i] = key;
    ids[0][i] = static_cast<std::uint32_t>(i);
    for (int d = 0; d < kDigits; ++d) ++counts[d * kBuckets + ((key >> (d * kDigitBits)) & (kBuckets - 1))];
  }
  int source = 0;
  for (int d = 0; d < kDigits; ++d) {
    std::uint32_t* count = counts.data() + d * kBuckets;
    bool trivial = false;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      if (count[b] != 0) {
        trivial = count[b] == height;
        break;
      }
    }
    if (trivial) continue;
    std::uint32_t next = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      const std::uint32_t size = count[b];
      count[b] = next;
      next += size;
    }
    const B* in_keys = keys[source];
    const std::uint32_t* in_ids = ids[source];
    B* out_keys = keys[1 - source];
    std::uint32_t* out_ids = ids[1 - source];
    const int shift = d * kDigitBits;
    for (std::size_t i = 0; i < height; ++i) {
      const B key = in_keys[i];
      const std::uint32_t slot = count[(key >> shift) & (kBuckets - 1)]++;
      out_keys[slot] = key;
      out_ids[slot] = in_ids[i];
    }
    source = 1 - source;
  }
  const std::uint32_t* order = ids[source];
  for (std::size_t k = 0; k < height; ++k) {
    if (k + kAhead < height) __builtin_prefetch(data + order[k + kAhead] * width);
    std::memcpy(rows + k * width, data + order[k] * width, width * sizeof(T));
  }
  std::uint64_t check = 0;
  std::memcpy(&check, rows + (height / 2) * width, std::min(sizeof check, width * sizeof(T)));
  check ^= order[height - 1];
  std::free(keys[0]);
  std::free(keys[1]);
  std::free(ids[0]);
  std::free(ids[1]);
  std::free(rows);
  return check;
}

template <class T>
double Best(const T* data, std::int64_t height, std::int64_t width, int repeats,
            std::uint64_t* check) {
  double best = std::numeric_limits<double>::infinity();
  for (int r = 0; r < repeats; ++r) {
    const auto begin = std::chrono::steady_clock::now();
    *check ^= Once(data, static_cast<std::size_t>(height), static_cast<std::size_t>(width));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    best = std::min(best, seconds);
  }
  return best;
}

}  // namespace

extern "C" {

// Best of `repeats` wall-clock seconds of the floor on a C-contiguous query.
double floor_seconds_f64(const double* data, std::int64_t height, std::int64_t width, int repeats,
                         std::uint64_t* check) {
  return Best(data, height, width, repeats, check);
}

double floor_seconds_f32(const float* data, std::int64_t height, std::int64_t width, int repeats,
                         std::uint64_t* check) {
  return Best(data, height, width, repeats, check);
}

}
