/*
 * Wraps the Linux calls for the names, affinity and ids of threads, turning the error codes of the
 * pthread calls into false, an empty string or 0.
 */
#include "Oskavel/Thread/PlatformThread.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

std::string TruncateThreadName(const std::string& name) { return name.substr(0, kMaxThreadNameLength); }

bool SetThreadName(pthread_t thread, const std::string& name) {
  // pthread_setname_np refuses a longer name instead of cutting it, so the cut comes first.
  return pthread_setname_np(thread, TruncateThreadName(name).c_str()) == 0;
}

std::string GetThreadName(pthread_t thread) {
  char buffer[kMaxThreadNameLength + 1] = {};
  if (pthread_getname_np(thread, buffer, sizeof buffer) != 0) return std::string();
  return buffer;
}

bool SetThreadAffinity(pthread_t thread, int processor) {
  if (processor < 0) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Processor 33 selects bit 1.
  CPU_SET(processor % 32, &set);
  return pthread_setaffinity_np(thread, sizeof set, &set) == 0;
}

std::uint64_t GetThreadAffinityMask(pthread_t thread) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (pthread_getaffinity_np(thread, sizeof set, &set) != 0) return 0;
  std::uint64_t mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu) {
    // Processors 0 and 2 give the mask 5. The 1 is 64 bits wide because shifting an int by 32 or
    // more is undefined.
    if (CPU_ISSET(cpu, &set)) mask |= std::uint64_t{1} << cpu;
  }
  return mask;
}

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

}  // namespace platform
