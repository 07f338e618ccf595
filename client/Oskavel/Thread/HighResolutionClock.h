#pragma once
// The millisecond clock behind the client's timeouts: the monotonic clock,
// which neither jumps with the wall clock nor drifts against itself.
#include <cstdint>

namespace Oskavel {

class HighResolutionClock {
 public:
  // Milliseconds since an arbitrary origin, with sub-millisecond resolution.
  static double GetMilliseconds();

  // A millisecond count as a 32-bit counter that wraps: the whole
  // milliseconds taken through 64 bits and truncated. Negative and NaN
  // counts give 0.
  static std::uint32_t ToMillisecondCounter(double ms);
};

// HighResolutionClock::GetMilliseconds as a wrapping 32-bit counter; users
// compare counts by unsigned difference.
std::uint32_t GetMillisecondCounter();
double GetMillisecondCounterHiRes();
// Milliseconds times 1000.
std::uint64_t GetMicrosecondCounter();

}  // namespace Oskavel
