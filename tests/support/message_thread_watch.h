#pragma once
// Measures how long the message thread takes to answer: another thread asks
// it to note the time every 10 ms while the watch lives, one question at a
// time; the longest wait between asking and being answered is the longest
// the window could not react to input. Reset starts a new measurement; a
// question still unanswered then counts from the reset on.
//
// What the program does is measured, not how busy the machine is: the time
// the message thread spent ready to run but waiting for a core (the
// kernel's run-queue delay of that thread, /proc/.../schedstat) is taken off
// each wait. A thread blocked on the instrument, or busy itself, counts in
// full; where the kernel does not say, the wall time counts.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <juce_events/juce_events.h>

#include "Oskavel/Thread/PlatformThread.h"

namespace testsupport {

class MessageThreadWatch {
 public:
  MessageThreadWatch() : shared_(std::make_shared<Shared>()) {
    std::shared_ptr<Shared> shared = shared_;
    // Made on the message thread (as tests do), the first question is
    // measured like the others.
    if (juce::MessageManager::existsAndIsCurrentThread()) shared->message_tid = platform::CurrentThreadId();
    asker_ = std::thread([shared] {
      while (!shared->stop) {
        const long long queued_before = RunQueueDelayUs(shared->message_tid.load());
        const auto asked = std::chrono::steady_clock::now();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        juce::MessageManager::callAsync([shared, asked, answered, queued_before] {
          const long tid = platform::CurrentThreadId();
          shared->message_tid = tid;
          // A question asked before a reset counts from the reset: what the
          // thread did before it belongs to the measurement before.
          const auto from = std::max(asked, std::chrono::steady_clock::time_point(
                                                std::chrono::steady_clock::duration(shared->reset_at.load())));
          long long waited =
              std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - from).count();
          if (queued_before >= 0) {
            const long long queued = RunQueueDelayUs(tid) - queued_before;
            if (queued >= 0) waited = std::max(0LL, waited - queued);
          }
          long long longest = shared->longest_us.load();
          while (waited > longest && !shared->longest_us.compare_exchange_weak(longest, waited)) {
          }
          *answered = true;
        });
        // The next question waits for this answer (or the end of the
        // watch), so a blocked thread counts once, for as long as it was.
        while (!*answered && !shared->stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~MessageThreadWatch() {
    shared_->stop = true;
    asker_.join();
  }
  MessageThreadWatch(const MessageThreadWatch&) = delete;
  MessageThreadWatch& operator=(const MessageThreadWatch&) = delete;

  // The longest wait since the watch began or was reset, in milliseconds.
  double LongestWaitMs() const { return static_cast<double>(shared_->longest_us.load()) / 1000.0; }
  void Reset() {
    shared_->reset_at = std::chrono::steady_clock::now().time_since_epoch().count();
    shared_->longest_us = 0;
  }

 private:
  // How long the thread has waited for a core in all, in microseconds; -1
  // where it is not known.
  static long long RunQueueDelayUs(long tid) {
    if (tid <= 0) return -1;
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return -1;
    unsigned long long on_cpu_ns = 0, waiting_ns = 0;
    const int read = std::fscanf(file, "%llu %llu", &on_cpu_ns, &waiting_ns);
    std::fclose(file);
    return read == 2 ? static_cast<long long>(waiting_ns / 1000) : -1;
  }

  struct Shared {
    std::atomic<long> message_tid{0};
    std::atomic<bool> stop{false};
    std::atomic<long long> longest_us{0};
    std::atomic<std::chrono::steady_clock::rep> reset_at{0};
  };
  std::shared_ptr<Shared> shared_;
  std::thread asker_;
};

}  // namespace testsupport
