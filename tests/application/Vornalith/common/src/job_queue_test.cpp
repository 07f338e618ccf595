// The job queue alone, without JUCE: what IsIdle says while other threads
// queue work and the worker runs it. Built under ThreadSanitizer too, where
// a read of the queue's state without its lock is reported.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/gate.h"
#include "common/src/JobQueue.h"

namespace {

namespace v = Oskavel::Vornalith;

using Gate = testsupport::Gate;

TEST(JobQueueTest, IsIdleOnlyWhenNothingRunsAndNothingWaits) {
  v::JobQueue queue("Test");
  EXPECT_TRUE(queue.IsIdle());
  Gate gate;
  std::atomic<bool> started{false};
  queue.Submit("held", [&](v::JobContext&) {
    started = true;
    gate.Wait();
  });
  queue.Submit("next", [](v::JobContext&) {});
  // Queued or running, the queue is busy until the last job has ended.
  EXPECT_FALSE(queue.IsIdle());
  while (!started) std::this_thread::yield();
  EXPECT_FALSE(queue.IsIdle());
  gate.Open();
  ASSERT_TRUE(queue.WaitIdle(30000));
  EXPECT_TRUE(queue.IsIdle());
}

// Threads submit jobs while others ask IsIdle all along; whenever it says
// idle, every job queued before the question has ended.
TEST(JobQueueTest, IsIdleAskedFromOtherThreadsWhileJobsComeAndGo) {
  constexpr int kSubmitters = 2;
  constexpr int kJobsEach = 300;
  v::JobQueue queue("Test");
  std::atomic<int> submitted{0};
  std::atomic<int> ended{0};
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> askers;
  for (int a = 0; a < 2; ++a) {
    askers.emplace_back([&] {
      while (!done) {
        const int before = submitted.load();
        if (queue.IsIdle() && ended.load() < before) ++wrong;
      }
    });
  }
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&] {
      for (int j = 0; j < kJobsEach; ++j) {
        queue.Submit("job", [&](v::JobContext&) { ++ended; });
        ++submitted;
        if (j % 16 == 0) std::this_thread::yield();
      }
    });
  }
  for (auto& submitter : submitters) submitter.join();
  ASSERT_TRUE(queue.WaitIdle(30000));
  done = true;
  for (auto& asker : askers) asker.join();
  EXPECT_EQ(ended.load(), kSubmitters * kJobsEach);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(queue.IsIdle());
}

}  // namespace
