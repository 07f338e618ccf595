#pragma once
// The Linux side of Thread: naming, processor affinity and ids of POSIX
// threads. Thread priorities have no counterpart here: an ordinary process
// may not raise a thread above the normal scheduling class, and lowering
// threads would only slow the client's own work, so the priority scale is
// kept as a mapping and applied as nothing.
#include <pthread.h>

#include <cstdint>
#include <string>

namespace platform {

// The kernel keeps at most 15 characters of a thread's name.
inline constexpr std::size_t kMaxThreadNameLength = 15;

// The name cut to its first 15 characters.
std::string TruncateThreadName(const std::string& name);

// Names a thread for debuggers, ps and /proc; the name is cut to 15 characters.
bool SetThreadName(pthread_t thread, const std::string& name);

// The name the kernel holds for a thread; empty when it cannot be read.
std::string GetThreadName(pthread_t thread);

// Restricts a thread to one processor (processor modulo 32, as a 32-bit
// mask would). False for a negative processor or one the system lacks.
bool SetThreadAffinity(pthread_t thread, int processor);

// The processors a thread may run on, as a bit mask of the first 64.
std::uint64_t GetThreadAffinityMask(pthread_t thread);

// The kernel's id of the calling thread.
std::uint32_t CurrentThreadId();

}  // namespace platform
