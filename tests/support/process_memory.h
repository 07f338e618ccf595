#pragma once
// The resident memory of this process, for tests that check that what a peer
// sends cannot grow the process without limit.
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace testsupport {

// Under the sanitizers resident memory says little of what the program
// holds: AddressSanitizer keeps freed memory aside for a while, and both
// keep shadow memory beside what is used. Bounds on its growth are checked
// in the plain builds only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentBytesTellGrowth = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kResidentBytesTellGrowth = false;
#else
inline constexpr bool kResidentBytesTellGrowth = true;
#endif
#else
inline constexpr bool kResidentBytesTellGrowth = true;
#endif

// Whether resident memory grew by less than `bound` bytes since `before`
// (always true where growth cannot be told).
inline bool GrewLessThan(std::int64_t before, std::int64_t bound);

// Resident bytes now (from /proc/self/statm); 0 when it cannot be read.
inline std::int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size_pages = 0;
  std::int64_t resident_pages = 0;
  if (!(statm >> size_pages >> resident_pages)) return 0;
  return resident_pages * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

inline bool GrewLessThan(std::int64_t before, std::int64_t bound) {
  return !kResidentBytesTellGrowth || ResidentBytes() - before < bound;
}

}  // namespace testsupport
