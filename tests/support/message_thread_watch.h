#pragma once
// Measures how long the message thread takes to answer: another thread asks
// it to note the time every 10 ms while the watch lives, one question at a
// time; the longest wait between asking and being answered is the longest
// the window could not react to input. Reset starts a new measurement; a
// question still unanswered then counts from the reset on.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <juce_events/juce_events.h>

namespace testsupport {

class MessageThreadWatch {
 public:
  MessageThreadWatch() : shared_(std::make_shared<Shared>()) {
    std::shared_ptr<Shared> shared = shared_;
    asker_ = std::thread([shared] {
      while (!shared->stop) {
        const auto asked = std::chrono::steady_clock::now();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        juce::MessageManager::callAsync([shared, asked, answered] {
          // A question asked before a reset counts from the reset: what the
          // thread did before it belongs to the measurement before.
          const auto from = std::max(asked, std::chrono::steady_clock::time_point(
                                                std::chrono::steady_clock::duration(shared->reset_at.load())));
          const long long waited =
              std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - from).count();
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
  struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<long long> longest_us{0};
    std::atomic<std::chrono::steady_clock::rep> reset_at{0};
  };
  std::shared_ptr<Shared> shared_;
  std::thread asker_;
};

}  // namespace testsupport
