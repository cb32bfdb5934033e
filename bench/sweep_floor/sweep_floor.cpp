// The sweep's one-thread floor on a query at tiny window occupancy: what any
// projection sweep must do at least. Row sums left to right in T, an LSD
// radix sort of (sum key, row number) pairs by 11-bit digits with ping-pong
// buffers on huge pages (digits that all keys share are skipped), one gather
// of the rows in that order, and one scalar pass that
// scans every position's window of sums with the squared distance test and
// counts the rows taken (no grouping, no results). Built -O3 without fused
// multiply-add by bench/sweep_ladder.py and timed on the query rodu gets.
//
//   sweep_floor QUERY.raw ROWS COLUMNS f|d TOLERANCE REPEATS  -> best seconds
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Buffers on huge pages where the system has them, so that first touches
// cost what they cost rodu, which asks for them too.
template <class T>
struct Huge {
  using value_type = T;
  Huge() = default;
  template <class U>
  Huge(const Huge<U>&) {}
  T* allocate(std::size_t n) {
    constexpr std::size_t kPage = std::size_t(1) << 21;
    const std::size_t bytes = (n * sizeof(T) + kPage - 1) / kPage * kPage;
    void* memory = std::aligned_alloc(kPage, bytes);
    if (!memory) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<T*>(memory);
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
  template <class U>
  bool operator==(const Huge<U>&) const { return true; }
  template <class U>
  bool operator!=(const Huge<U>&) const { return false; }
};
template <class T>
using Buffer = std::vector<T, Huge<T>>;

template <class T>
struct Bits;
template <>
struct Bits<double> {
  using Key = std::uint64_t;
};
template <>
struct Bits<float> {
  using Key = std::uint32_t;
};

// Order-preserving unsigned key of a float (NaN sums do not occur here).
template <class T>
typename Bits<T>::Key KeyOf(T value) {
  using Key = typename Bits<T>::Key;
  Key bits;
  std::memcpy(&bits, &value, sizeof bits);
  const Key sign = Key(1) << (8 * sizeof(Key) - 1);
  return (bits & sign) ? ~bits : bits | sign;
}

template <class T>
std::uint64_t Floor(const T* query, std::int64_t rows, std::int64_t columns, T tolerance) {
  using Key = typename Bits<T>::Key;
  const std::size_t n = static_cast<std::size_t>(rows);
  Buffer<Key> keys(n), keys2(n);
  Buffer<std::int32_t> ids(n), ids2(n);
  for (std::size_t r = 0; r < n; ++r) {
    const T* row = query + r * columns;
    T sum = row[0];
    for (std::int64_t c = 1; c < columns; ++c) sum = sum + row[c];
    keys[r] = KeyOf(sum);
    ids[r] = static_cast<std::int32_t>(r);
  }
  constexpr int kDigit = 11;
  constexpr int kBuckets = 1 << kDigit;
  for (int shift = 0; shift < int(8 * sizeof(Key)); shift += kDigit) {
    std::vector<std::size_t> count(kBuckets + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++count[((keys[i] >> shift) & (kBuckets - 1)) + 1];
    // A digit all keys share (the sign and high exponent bits of sums of
    // one range) orders nothing: its pass is skipped.
    if (n == 0 || count[((keys[0] >> shift) & (kBuckets - 1)) + 1] == n) continue;
    for (int b = 0; b < kBuckets; ++b) count[b + 1] += count[b];
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = count[(keys[i] >> shift) & (kBuckets - 1)]++;
      keys2[at] = keys[i];
      ids2[at] = ids[i];
    }
    keys.swap(keys2);
    ids.swap(ids2);
  }
  Buffer<T> gathered(n * columns);
  for (std::size_t k = 0; k < n; ++k) {
    std::memcpy(&gathered[k * columns], query + static_cast<std::size_t>(ids[k]) * columns,
                columns * sizeof(T));
  }
  Buffer<T> sums(n);
  for (std::size_t k = 0; k < n; ++k) {
    const T* row = &gathered[k * columns];
    T sum = row[0];
    for (std::int64_t c = 1; c < columns; ++c) sum = sum + row[c];
    sums[k] = sum;
  }
  const T squared = tolerance * tolerance;
  std::uint64_t taken = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const T* seed = &gathered[k * columns];
    for (std::size_t i = k + 1; i < n && tolerance > sums[i] - sums[k]; ++i) {
      const T* row = &gathered[i * columns];
      T d = 0;
      for (std::int64_t c = 0; c < columns; ++c) {
        const T difference = seed[c] - row[c];
        d = d + difference * difference;
      }
      taken += squared > d;
    }
  }
  return taken;
}

template <class T>
double Best(const char* path, std::int64_t rows, std::int64_t columns, T tolerance, int repeats) {
  std::vector<T> query(static_cast<std::size_t>(rows * columns));
  FILE* file = std::fopen(path, "rb");
  if (!file || std::fread(query.data(), sizeof(T), query.size(), file) != query.size()) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  std::fclose(file);
  double best = std::numeric_limits<double>::infinity();
  std::uint64_t check = 0;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    check += Floor(query.data(), rows, columns, tolerance);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  std::fprintf(stderr, "%llu\n", static_cast<unsigned long long>(check));
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s QUERY.raw ROWS COLUMNS f|d TOLERANCE REPEATS\n", argv[0]);
    return 2;
  }
  const std::int64_t rows = std::atoll(argv[2]);
  const std::int64_t columns = std::atoll(argv[3]);
  const double tolerance = std::atof(argv[5]);
  const int repeats = std::atoi(argv[6]);
  const double best = argv[4][0] == 'f'
                          ? Best<float>(argv[1], rows, columns, static_cast<float>(tolerance), repeats)
                          : Best<double>(argv[1], rows, columns, tolerance, repeats);
  std::printf("%.9f\n", best);
  return 0;
}
