// Named threads: names, the priority scale, affinity, and cooperative stop
// and join (a thread is never killed: its clean-up after the loop always runs).
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Oskavel/Thread/PlatformThread.h"
#include "Oskavel/Thread/Thread.h"

namespace {

using Oskavel::Thread;

// Runs a body given by the test; stops itself in its destructor as every
// subclass must.
class TestThread : public Thread {
 public:
  explicit TestThread(const std::string& name, std::function<void(TestThread&)> body = nullptr)
      : Thread(name), body_(std::move(body)) {}
  // Run uses the members of this class. They are destroyed before the base destructor starts, so
  // joining there would be too late for a thread still running.
  ~TestThread() override { Stop(); }

  void Run() override {
    // Asked from inside the thread, so these are the values the system holds for it. Both fields
    // are plain, and tests read them only after Stop has joined.
    os_name = platform::GetThreadName(pthread_self());
    affinity = platform::GetThreadAffinityMask(pthread_self());
    ++runs;
    if (body_) {
      body_(*this);
    } else {
      while (!ShouldStop()) Sleep(1);
    }
    // Reached only when the body returns normally; a body that throws raises `runs` but not this
    // count.
    finished_runs.fetch_add(1);
  }

  std::string os_name;
  std::uint64_t affinity = 0;
  std::atomic<int> runs{0};
  std::atomic<int> finished_runs{0};

 private:
  std::function<void(TestThread&)> body_;
};

// Polls every millisecond and gives up after 5 seconds, so a condition that never comes true fails
// the test instead of hanging it.
bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(Thread, NamesAreCutToFifteenCharactersAndGivenToTheSystem) {
  struct Case {
    const char* name;
    // Linux keeps 16 bytes for a thread name, the closing zero included, which leaves 15
    // characters: the letters A to T are cut after O.
    const char* kept;
  } cases[] = {
      {"Bonjour", "Bonjour"},
      {"Client", "Client"},
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestThread thread(c.name);
    EXPECT_EQ(thread.GetName(), c.kept);
    ASSERT_TRUE(thread.Start());
    // Joins the thread, after which os_name can be read without a race.
    thread.Stop();
    EXPECT_EQ(thread.os_name, c.kept);
  }
  EXPECT_EQ(Thread::GetCurrentThreadName(), "name lookup not implemented");
}

TEST(Thread, PriorityScaleMapsToSevenLevels) {
  using L = Thread::PriorityLevel;
  // Priorities outside 0 to 10 take the level of the nearer end: -3 is kIdle like 0, and 12 is
  // kTimeCritical like 10.
  struct Case {
    int priority;
    L level;
  } cases[] = {
      {-3, L::kIdle},        {0, L::kIdle},         {1, L::kLowest},      {2, L::kBelowNormal},
      {4, L::kBelowNormal},  {5, L::kNormal},       {6, L::kNormal},      {7, L::kAboveNormal},
      {8, L::kAboveNormal},  {9, L::kHighest},      {10, L::kTimeCritical}, {12, L::kTimeCritical},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.priority);
    EXPECT_EQ(Thread::PriorityLevelFor(c.priority), c.level);
  }
}

TEST(Thread, StartRunsTheBodyAndStopJoinsIt) {
  TestThread thread("Worker");
  EXPECT_FALSE(thread.IsRunning());
  // With no thread running the id is 0 and the processor -1.
  EXPECT_EQ(thread.GetThreadId(), 0u);
  EXPECT_EQ(thread.GetProcessor(), -1);

  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_NE(thread.GetThreadId(), 0u);
  EXPECT_NE(thread.GetThreadId(), platform::CurrentThreadId());
  EXPECT_TRUE(thread.SetPriority(7));
  EXPECT_FALSE(thread.ShouldStop());

  thread.Stop();
  EXPECT_TRUE(thread.ShouldStop());  // stays set until the next Start
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.GetThreadId(), 0u);
  EXPECT_EQ(thread.finished_runs.load(), 1);
  EXPECT_FALSE(thread.SetPriority(5));
}

TEST(Thread, StopWithAnyTimeoutWaitsForTheCleanUpAfterTheLoop) {
  // The body needs 200 ms after it sees the flag; a zero or short timeout
  // still returns only once it has finished: nothing is cut off.
  for (int timeout : {0, 10, -1}) {
    SCOPED_TRACE(timeout);
    // Declared before the thread, so it is destroyed after it and the body's reference stays good
    // through the join.
    std::atomic<bool> cleaned_up{false};
    TestThread thread("Slow", [&cleaned_up](TestThread& self) {
      while (!self.ShouldStop()) Thread::Sleep(1);
      Thread::Sleep(200);
      cleaned_up = true;
    });
    ASSERT_TRUE(thread.Start());
    thread.Stop(timeout);
    EXPECT_TRUE(cleaned_up.load());
    EXPECT_FALSE(thread.IsRunning());
  }
}

TEST(Thread, StartWhileRunningFinishesTheOldRunFirst) {
  // `inside` counts the bodies running at this moment and `most_inside` its highest value, which
  // stays 1 if two runs never overlap.
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  TestThread thread("Restart", [&](TestThread& self) {
    const int now = ++inside;
    if (now > most_inside) most_inside = now;
    while (!self.ShouldStop()) Thread::Sleep(1);
    --inside;
  });
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.Start());
  // The second Start has already stopped and joined the first run here, and has cleared the stop
  // flag for the new one.
  EXPECT_EQ(thread.finished_runs.load(), 1);
  EXPECT_FALSE(thread.ShouldStop());
  thread.Stop();
  EXPECT_EQ(thread.runs.load(), 2);
  EXPECT_EQ(most_inside.load(), 1);
}

TEST(Thread, ABodyThatReturnsLeavesTheThreadIdle) {
  TestThread thread("Short", [](TestThread&) {});
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(WaitUntil([&] { return !thread.IsRunning(); }));
  EXPECT_EQ(thread.GetThreadId(), 0u);
  thread.Stop();  // joins what is left
}

TEST(Thread, ABodyMayStopItselfAndAnEscapingExceptionEndsOnlyTheThread) {
  // A thread cannot join itself, so Stop called from the body has to return without waiting; the
  // flag it raised stays up after the run.
  TestThread self_stopping("SelfStop", [](TestThread& self) { self.Stop(); });
  ASSERT_TRUE(self_stopping.Start());
  EXPECT_TRUE(WaitUntil([&] { return !self_stopping.IsRunning(); }));
  EXPECT_TRUE(self_stopping.ShouldStop());

  // An exception leaving a thread's entry function would normally end the process, so getting past
  // this thread at all is part of the check.
  TestThread throwing("Throws", [](TestThread&) { throw std::runtime_error("body failed"); });
  ASSERT_TRUE(throwing.Start());
  throwing.Stop();
  EXPECT_FALSE(throwing.IsRunning());
}

TEST(Thread, DestructionStopsAndJoinsARunningThread) {
  // Lives outside the inner scope, so it can still be read once the destructor has joined the
  // thread.
  std::atomic<bool> cleaned_up{false};
  {
    TestThread thread("Scoped", [&cleaned_up](TestThread& self) {
      while (!self.ShouldStop()) Thread::Sleep(1);
      cleaned_up = true;
    });
    ASSERT_TRUE(thread.Start());
  }
  EXPECT_TRUE(cleaned_up.load());
}

TEST(Thread, AffinityRestrictsTheThreadToOneProcessor) {
  // May be 0 when the number is unknown; the two-processor case is then skipped.
  const unsigned processors = std::thread::hardware_concurrency();
  TestThread first("Pinned");
  ASSERT_TRUE(first.Start(Thread::kDefaultPriority, 0, 0));
  EXPECT_EQ(first.GetProcessor(), 0);
  first.Stop();
  // The mask has one bit per processor, so processor 0 alone gives 1.
  EXPECT_EQ(first.affinity, 1u);

  if (processors >= 2) {
    // Processor numbers count modulo 32, as in a 32-bit mask.
    TestThread second("Pinned33");
    ASSERT_TRUE(second.Start(Thread::kDefaultPriority, 0, 33));
    second.Stop();
    // 33 modulo 32 is processor 1, whose bit has the value 2.
    EXPECT_EQ(second.affinity, 2u);
  }

  TestThread running("Affinity");
  EXPECT_FALSE(running.SetAffinity(0));  // nothing runs yet
  ASSERT_TRUE(running.Start());
  // A negative number is refused even while the thread runs.
  EXPECT_FALSE(running.SetAffinity(-1));
  EXPECT_TRUE(running.SetAffinity(0));
  running.Stop();
}

}  // namespace
