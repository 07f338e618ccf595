#pragma once
// A named thread of the client framework with a cooperative stop flag.
//
//   class Worker : public Thread {
//     void Run() override { while (!ShouldStop()) { ...wait at most a second... } }
//   };
//
// Stopping never kills a thread: Stop sets the flag and joins, so Run must
// poll ShouldStop() between waits of bounded length. A subclass must stop its
// thread in its own destructor, before its members go; the base destructor
// stops and joins too, but by then the subclass is gone.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace Oskavel {

class Thread {
 public:
  // The priority scale of 0 to 10 in the levels an operating system offers.
  enum class PriorityLevel {
    kIdle,
    kLowest,
    kBelowNormal,
    kNormal,
    kAboveNormal,
    kHighest,
    kTimeCritical,
  };

  static constexpr int kDefaultPriority = 5;

  // The name is cut to its first 15 characters.
  explicit Thread(const std::string& name);
  // Sets the stop flag and joins a running thread. A Thread must not be
  // deleted from its own Run().
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // The thread's body.
  virtual void Run() = 0;

  // Stops and joins a thread that still runs, clears the stop flag and
  // begins a new thread running Run(), named after this Thread, with the
  // given priority and, unless processor is -1, restricted to that
  // processor. `reserved` has no effect. Returns false only when called from
  // this Thread's own thread, which cannot wait for itself to end.
  bool Start(int priority = kDefaultPriority, int reserved = 0, int processor = -1);

  // Sets the stop flag and waits until Run() has returned. A thread is never
  // terminated by force, so the wait has no limit whatever timeout_ms says;
  // the threads of the client poll the flag at least once a second. Called
  // from the thread itself it only sets the flag.
  void Stop(int timeout_ms = -1);

  // Whether Run() is executing (from Start until Run returns).
  bool IsRunning() const { return running_.load(std::memory_order_acquire); }

  // The stop flag, for Run() to poll. It stays set after a stop until the
  // next Start.
  bool ShouldStop() const { return stop_.load(std::memory_order_acquire); }

  const std::string& GetName() const { return name_; }
  // The kernel's id of the running thread; 0 when none runs.
  std::uint32_t GetThreadId() const { return thread_id_.load(std::memory_order_acquire); }
  // The processor given to the last Start; -1 for none.
  int GetProcessor() const { return processor_; }

  // Applies the priority scale to this thread; false when none runs.
  bool SetPriority(int priority);
  // Restricts this thread to one processor; false for -1, when none runs, or
  // when the mask cannot be set.
  bool SetAffinity(int processor);

  static PriorityLevel PriorityLevelFor(int priority);
  // The scale is a mapping only on Linux (see PlatformThread.h): true for a
  // valid thread handle.
  static bool SetThreadPriority(std::thread::native_handle_type handle, int priority);
  static bool SetThreadAffinity(std::thread::native_handle_type handle, int processor);

  static void Sleep(int ms);
  // Sleeps us / 1000 whole milliseconds.
  static void SleepMicroseconds(int us);
  static void Yield();

  // Names the calling thread (cut to 15 characters).
  static void SetCurrentThreadName(const char* name);
  static void SetCurrentThreadName(const std::string& name);
  // Always "name lookup not implemented".
  static std::string GetCurrentThreadName();

 private:
  void ThreadEntry();
  // Joins the current thread, if any. Requires control_mutex_.
  void JoinLocked();
  bool IsCalledFromOwnThread() const;

  const std::string name_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<std::uint32_t> thread_id_{0};
  std::atomic<std::thread::id> own_id_{};
  int processor_ = -1;
  // Serialises Start, Stop and the destructor among controlling threads.
  std::mutex control_mutex_;
  std::thread thread_;
};

}  // namespace Oskavel
