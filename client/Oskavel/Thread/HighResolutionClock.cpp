/*
 * Reads the monotonic clock as fractional milliseconds and derives the integer counters from that
 * value through WholeCount.
 */
#include "Oskavel/Thread/HighResolutionClock.h"

#include <cmath>
#include <ctime>

namespace Oskavel {
namespace {

constexpr double kTwoTo64 = 18446744073709551616.0;

std::uint64_t WholeCount(double count) {
  // Written as a negation so that NaN, for which >= is false, also gives 0.
  if (!(count >= 0.0)) return 0;
  // Converting a double of 2^64 or more would be undefined, so it is wrapped first.
  if (count >= kTwoTo64) count = std::fmod(count, kTwoTo64);
  return static_cast<std::uint64_t>(count);
}

}  // namespace

double HighResolutionClock::GetMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
}

std::uint32_t HighResolutionClock::ToMillisecondCounter(double ms) {
  // The narrowing keeps the low 32 bits: 4294967301.7 becomes 4294967301 and then 5.
  return static_cast<std::uint32_t>(WholeCount(ms));
}

std::uint32_t GetMillisecondCounter() {
  return HighResolutionClock::ToMillisecondCounter(HighResolutionClock::GetMilliseconds());
}

double GetMillisecondCounterHiRes() { return HighResolutionClock::GetMilliseconds(); }

std::uint64_t GetMicrosecondCounter() { return WholeCount(HighResolutionClock::GetMilliseconds() * 1000.0); }

}  // namespace Oskavel
