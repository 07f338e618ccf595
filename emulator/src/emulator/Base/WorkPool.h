#pragma once
// Threads of the emulator's own that run work handed to them in the order it
// came: requests whose work scales with the library (view builds, exports)
// or that must wait for the disk (edits) run here, so that the transport's
// few workers stay free for every other request. A pool of one thread runs
// its work strictly one after the other.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace emulator {

class WorkPool {
 public:
  // `threads` at least 1; they start with the first Post. Background
  // threads run at a lower priority, so that short requests get a core
  // before them (threads they start inherit it).
  explicit WorkPool(std::size_t threads, bool background = false);
  // Stop().
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Runs `work` on one of the pool's threads. After Stop() it runs at once
  // on the calling thread, so that no request is left without an answer.
  // Work that throws is reported on the standard error stream.
  void Post(std::function<void()> work);
  // Lets the threads finish everything posted, then joins them.
  void Stop();

 private:
  void Run();

  const std::size_t size_;
  const bool background_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace emulator
