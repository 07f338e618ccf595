#pragma once
// The resident memory of this process, for tests that check that what a peer
// sends cannot grow the process without limit.
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace testsupport {

// Resident bytes now (from /proc/self/statm); 0 when it cannot be read.
inline std::int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size_pages = 0;
  std::int64_t resident_pages = 0;
  if (!(statm >> size_pages >> resident_pages)) return 0;
  return resident_pages * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace testsupport
