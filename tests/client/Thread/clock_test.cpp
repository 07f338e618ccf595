// The millisecond clock: monotonic, and a 32-bit counter that wraps instead
// of overflowing.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Oskavel/Thread/HighResolutionClock.h"

namespace {

using Oskavel::HighResolutionClock;

TEST(HighResolutionClock, CounterWrapsAt32Bits) {
  struct Case {
    double ms;
    std::uint32_t counter;
  } cases[] = {
      {0.0, 0u},
      {1234.9, 1234u},
      {4294967295.5, 4294967295u},
      {4294967296.0, 0u},
      {4294967296.0 + 5.75, 5u},
      {1099511627776.0 + 123.0, 123u},  // 2^40 + 123
      {-1.0, 0u},
      {std::numeric_limits<double>::quiet_NaN(), 0u},
      {1.0e30, static_cast<std::uint32_t>(std::fmod(std::fmod(1.0e30, 18446744073709551616.0), 4294967296.0))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(HighResolutionClock::ToMillisecondCounter(c.ms), c.counter);
  }
}

TEST(HighResolutionClock, RunsForwardInMilliseconds) {
  // Both starts are read before the wait begins, the microseconds first.
  const std::uint64_t before_us = Oskavel::GetMicrosecondCounter();
  const double before = HighResolutionClock::GetMilliseconds();
  double now = before;
  while (now - before < 2.0) now = HighResolutionClock::GetMilliseconds();
  EXPECT_GE(Oskavel::GetMillisecondCounterHiRes(), now);
  EXPECT_GE(Oskavel::GetMicrosecondCounter() - before_us, 2000u);
  // The counter is the same clock, truncated.
  const std::uint32_t counter = Oskavel::GetMillisecondCounter();
  const std::uint32_t expected = HighResolutionClock::ToMillisecondCounter(HighResolutionClock::GetMilliseconds());
  EXPECT_LE(static_cast<std::uint32_t>(expected - counter), 5u);
}

}  // namespace
