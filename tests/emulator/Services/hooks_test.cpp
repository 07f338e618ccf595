// The hooks' timer for delayed answers: work runs in the order it falls due,
// also when sooner work arrives while the timer waits for later work, and
// whatever is left runs when the hooks stop.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/Services/Hooks.h"

namespace {

using std::chrono::milliseconds;

class Recorder {
 public:
  std::function<void()> Mark(int i) {
    return [this, i] {
      std::lock_guard<std::mutex> lock(mutex_);
      order_.push_back(i);
      changed_.notify_all();
    };
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, milliseconds(10000), [&] { return order_.size() >= count; });
  }
  std::vector<int> Order() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> order_;
};

TEST(Hooks, DelayedWorkRunsWhenDueAndWhatIsLeftRunsAtStop) {
  Recorder recorder;
  emulator::Hooks hooks;
  hooks.RunLater(600000, recorder.Mark(0));
  // Give the timer time to start waiting for that far entry: sooner work then
  // grows the queue under it (its entries move) while it waits.
  std::this_thread::sleep_for(milliseconds(50));
  for (int i = 1; i <= 4; ++i) hooks.RunLater(400 - 100 * i, recorder.Mark(i));
  ASSERT_TRUE(recorder.WaitFor(4));
  EXPECT_EQ(recorder.Order(), (std::vector<int>{4, 3, 2, 1}));

  hooks.Stop();
  EXPECT_EQ(recorder.Order(), (std::vector<int>{4, 3, 2, 1, 0}));
  // Once stopped, delayed work runs at once rather than never.
  hooks.RunLater(600000, recorder.Mark(5));
  EXPECT_EQ(recorder.Order().back(), 5);
}

}  // namespace
