/*
 * Runs a subclass's Run on a std::thread and ends it by a flag and a join. Start, Stop and the
 * destructor join under control_mutex_, so one controlling thread at a time replaces or joins
 * thread_. Atomics carry the state between the two sides: Start raises running_, the new thread
 * publishes its ids, and ThreadEntry clears all three once Run has ended.
 */
#include "Oskavel/Thread/Thread.h"

#include <chrono>
#include <future>

#include "Oskavel/Thread/PlatformThread.h"

namespace Oskavel {

Thread::Thread(const std::string& name) : name_(platform::TruncateThreadName(name)) {}

Thread::~Thread() {
  stop_.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> lock(control_mutex_);
  JoinLocked();
}

bool Thread::IsCalledFromOwnThread() const {
  // With no thread running, own_id_ holds the default id, which no running thread has.
  return own_id_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void Thread::JoinLocked() {
  if (thread_.joinable()) thread_.join();
}

bool Thread::Start(int priority, int /*reserved*/, int processor) {
  if (IsCalledFromOwnThread()) return false;
  std::lock_guard<std::mutex> lock(control_mutex_);
  stop_.store(true, std::memory_order_release);
  JoinLocked();
  stop_.store(false, std::memory_order_release);
  processor_ = processor;

  // The new thread restricts itself to its processor and reports its kernel
  // id before Run() begins, so both hold when Start returns.
  std::promise<void> started;
  std::future<void> started_future = started.get_future();
  // Set before the thread exists: set afterwards, it could overwrite the false stored by a Run
  // that ended at once.
  running_.store(true, std::memory_order_release);
  thread_ = std::thread([this, processor, started = std::move(started)]() mutable {
    own_id_.store(std::this_thread::get_id(), std::memory_order_release);
    thread_id_.store(platform::CurrentThreadId(), std::memory_order_release);
    if (processor != -1) SetThreadAffinity(pthread_self(), processor);
    started.set_value();
    ThreadEntry();
  });
  started_future.wait();
  SetThreadPriority(thread_.native_handle(), priority);
  return true;
}

void Thread::ThreadEntry() {
  SetCurrentThreadName(name_);
  try {
    Run();
  } catch (...) {
    // An escaping exception would end the process; the thread ends instead.
  }
  thread_id_.store(0, std::memory_order_release);
  // The system may give a joined thread's id to a new thread, so a stale id here could match an
  // unrelated caller.
  own_id_.store(std::thread::id(), std::memory_order_release);
  // Cleared last, so a reader that sees this false also sees both ids cleared.
  running_.store(false, std::memory_order_release);
}

void Thread::Stop(int /*timeout_ms*/) {
  stop_.store(true, std::memory_order_release);
  // Returns before taking the lock, which another thread may hold while it joins this one.
  if (IsCalledFromOwnThread()) return;
  std::lock_guard<std::mutex> lock(control_mutex_);
  JoinLocked();
}

bool Thread::SetPriority(int priority) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  // A finished thread stays joinable until it is joined, so both are checked. Holding the lock
  // keeps it from being joined while its handle is in use.
  if (!IsRunning() || !thread_.joinable()) return false;
  return SetThreadPriority(thread_.native_handle(), priority);
}

bool Thread::SetAffinity(int processor) {
  if (processor == -1) return false;
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (!IsRunning() || !thread_.joinable()) return false;
  return SetThreadAffinity(thread_.native_handle(), processor);
}

// Values outside 0 to 10 fall to the nearer end: -3 is kIdle and 12 is kTimeCritical. The default
// of 5 is kNormal.
Thread::PriorityLevel Thread::PriorityLevelFor(int priority) {
  if (priority <= 0) return PriorityLevel::kIdle;
  if (priority == 1) return PriorityLevel::kLowest;
  if (priority <= 4) return PriorityLevel::kBelowNormal;
  if (priority <= 6) return PriorityLevel::kNormal;
  if (priority <= 8) return PriorityLevel::kAboveNormal;
  if (priority == 9) return PriorityLevel::kHighest;
  return PriorityLevel::kTimeCritical;
}

bool Thread::SetThreadPriority(std::thread::native_handle_type handle, int /*priority*/) {
  // Mapped to nothing on Linux (see PlatformThread.h).
  return handle != std::thread::native_handle_type{};
}

bool Thread::SetThreadAffinity(std::thread::native_handle_type handle, int processor) {
  if (processor == -1 || handle == std::thread::native_handle_type{}) return false;
  return platform::SetThreadAffinity(handle, processor);
}

void Thread::Sleep(int ms) {
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// 1500 sleeps one millisecond; 999 comes to 0, for which Sleep only yields.
void Thread::SleepMicroseconds(int us) { Sleep(us / 1000); }

void Thread::Yield() { std::this_thread::yield(); }

void Thread::SetCurrentThreadName(const char* name) {
  platform::SetThreadName(pthread_self(), name ? std::string(name) : std::string());
}

void Thread::SetCurrentThreadName(const std::string& name) { platform::SetThreadName(pthread_self(), name); }

std::string Thread::GetCurrentThreadName() { return "name lookup not implemented"; }

}  // namespace Oskavel
