// The listener list: re-entrant adds and removes during a broadcast, and
// removal from another thread, which waits for a running call and is never
// followed by another call.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Oskavel/Util/ListenerList.h"

namespace {

using Oskavel::ListenerList;

struct Listener {
  virtual ~Listener() = default;
  virtual void Changed(int value) = 0;
};

// Records its calls in a shared log and runs an optional action inside them.
struct LoggingListener : Listener {
  LoggingListener(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}
  void Changed(int value) override {
    log->push_back(name + ":" + std::to_string(value));
    if (action) action();
  }
  std::string name;
  std::vector<std::string>* log;
  std::function<void()> action;
};

class ListenerListTest : public ::testing::Test {
 public:
  std::vector<std::string> log_;
  ListenerList<Listener> list_;
  LoggingListener a_{"a", &log_}, b_{"b", &log_}, c_{"c", &log_};
};

TEST_F(ListenerListTest, AddingTwiceKeepsOneEntryAndEmptyBroadcastsCallNothing) {
  list_.Call(&Listener::Changed, 0);
  EXPECT_TRUE(log_.empty());

  list_.Add(&a_);
  list_.Add(&a_);
  list_.Add(nullptr);
  list_.Add(&b_);
  EXPECT_EQ(list_.Size(), 2u);
  list_.Call(&Listener::Changed, 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"a:1", "b:1"}));

  list_.Remove(&a_);
  list_.Remove(&a_);  // a second removal changes nothing
  list_.Call(&Listener::Changed, 2);
  EXPECT_EQ(log_.back(), "b:2");
  EXPECT_FALSE(list_.Contains(&a_));
}

TEST_F(ListenerListTest, RemovalsAndAddsInsideABroadcast) {
  struct Case {
    const char* what;
    std::function<void(ListenerListTest&)> arrange;
    std::vector<std::string> first, second;
  } cases[] = {
      {"a removes itself: b and c still called, a gone afterwards",
       [](ListenerListTest& t) { t.a_.action = [&t] { t.list_.Remove(&t.a_); }; },
       {"a:1", "b:1", "c:1"},
       {"b:2", "c:2"}},
      {"a removes c before its turn: c skipped",
       [](ListenerListTest& t) { t.a_.action = [&t] { t.list_.Remove(&t.c_); }; },
       {"a:1", "b:1"},
       {"a:2", "b:2"}},
      {"c removes a, already called",
       [](ListenerListTest& t) { t.c_.action = [&t] { t.list_.Remove(&t.a_); }; },
       {"a:1", "b:1", "c:1"},
       {"b:2", "c:2"}},
      {"b removes itself and adds it back: called again only next time, now last",
       [](ListenerListTest& t) {
         t.b_.action = [&t] {
           t.list_.Remove(&t.b_);
           t.list_.Add(&t.b_);
         };
       },
       {"a:1", "b:1", "c:1"},
       {"a:2", "c:2", "b:2"}},
      {"a removes everybody",
       [](ListenerListTest& t) { t.a_.action = [&t] { t.list_.RemoveAll(); }; },
       {"a:1"},
       {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    a_.action = b_.action = c_.action = nullptr;
    list_.RemoveAll();
    for (auto* l : {&a_, &b_, &c_}) list_.Add(l);
    c.arrange(*this);
    list_.Call(&Listener::Changed, 1);
    EXPECT_EQ(log_, c.first);
    // Compacted when the broadcast ended: no empty entries left.
    EXPECT_EQ(list_.EntryCountForTesting(), list_.Size());
    a_.action = b_.action = c_.action = nullptr;
    log_.clear();
    list_.Call(&Listener::Changed, 2);
    EXPECT_EQ(log_, c.second);
  }
}

TEST_F(ListenerListTest, AListenerAddedDuringABroadcastWaitsForTheNextOne) {
  list_.Add(&a_);
  a_.action = [this] { list_.Add(&b_); };
  list_.Call(&Listener::Changed, 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"a:1"}));
  a_.action = nullptr;
  list_.Call(&Listener::Changed, 2);
  EXPECT_EQ(log_, (std::vector<std::string>{"a:1", "a:2", "b:2"}));
}

TEST_F(ListenerListTest, CompactionWaitsForTheOutermostBroadcast) {
  list_.Add(&a_);
  list_.Add(&b_);
  int nested = 0;
  a_.action = [&] {
    if (nested++ > 0) return;
    list_.Call(&Listener::Changed, 10);  // nested broadcast
    // b removed itself inside the nested broadcast; the outer one still runs.
    EXPECT_EQ(list_.EntryCountForTesting(), 2u);
    EXPECT_EQ(list_.Size(), 1u);
  };
  b_.action = [&] { list_.Remove(&b_); };
  list_.Call(&Listener::Changed, 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"a:1", "a:10", "b:10"}));
  EXPECT_EQ(list_.EntryCountForTesting(), 1u);
}

TEST_F(ListenerListTest, AThrowingListenerLeavesTheListConsistent) {
  list_.Add(&a_);
  list_.Add(&b_);
  list_.Add(&c_);
  b_.action = [this] {
    list_.Remove(&a_);
    throw std::runtime_error("listener failed");
  };
  EXPECT_THROW(list_.Call(&Listener::Changed, 1), std::runtime_error);
  EXPECT_EQ(log_, (std::vector<std::string>{"a:1", "b:1"}));
  EXPECT_EQ(list_.EntryCountForTesting(), 2u);  // compacted: the broadcast has ended
  b_.action = nullptr;
  list_.Call(&Listener::Changed, 2);
  EXPECT_EQ(log_.back(), "c:2");
}

TEST_F(ListenerListTest, CallablesAndReferenceArguments) {
  struct Counting {
    void Add(int amount, int& total) { total += amount; }
  } x, y;
  ListenerList<Counting> counting;
  counting.Add(&x);
  counting.Add(&y);
  int total = 0;
  counting.Call(&Counting::Add, 5, total);
  EXPECT_EQ(total, 10);
  int visited = 0;
  counting.Call([&visited](Counting*) { ++visited; });
  EXPECT_EQ(visited, 2);
}

// A listener that blocks inside its call until released.
struct BlockingListener : Listener {
  void Changed(int) override {
    entered.set_value();
    release.get_future().wait();
    finished = true;
  }
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> finished{false};
};

TEST(ListenerListThreads, RemoveWaitsForACallRunningOnAnotherThread) {
  ListenerList<Listener> list;
  BlockingListener listener;
  list.Add(&listener);
  std::thread broadcaster([&] { list.Call(&Listener::Changed, 1); });
  listener.entered.get_future().wait();

  auto removal = std::async(std::launch::async, [&] {
    list.Remove(&listener);
    return listener.finished.load();  // what the owner sees when Remove returns
  });
  // Still inside the call: Remove must not have returned.
  EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  listener.release.set_value();
  EXPECT_TRUE(removal.get());
  broadcaster.join();
  EXPECT_TRUE(list.IsEmpty());
}

// Owners add, remove and delete listeners while another thread broadcasts
// without pause. A call after Remove returned, or into a deleted listener
// (which the sanitizer run would catch), is a failure.
TEST(ListenerListThreads, ARemovedListenerIsNeverCalledAfterRemoveReturns) {
  struct Tracked : Listener {
    void Changed(int) override {
      calls.fetch_add(1);
      // Stay inside the call a little, so owners often remove mid-call.
      for (int i = 0; i < 20; ++i) std::this_thread::yield();
      if (removed.load()) late_calls->fetch_add(1);
    }
    std::atomic<bool> removed{false};
    std::atomic<int> calls{0};
    std::atomic<int>* late_calls = nullptr;
  };
  ListenerList<Listener> list;
  std::atomic<int> late_calls{0};
  std::atomic<bool> done{false};
  std::atomic<long> broadcasts{0};
  std::thread broadcaster([&] {
    while (!done.load()) {
      list.Call(&Listener::Changed, 0);
      broadcasts.fetch_add(1);
    }
  });
  std::vector<std::thread> owners;
  for (int t = 0; t < 3; ++t) {
    owners.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        auto listener = std::make_unique<Tracked>();
        listener->late_calls = &late_calls;
        list.Add(listener.get());
        const long seen = broadcasts.load();
        while (broadcasts.load() < seen + 2 && listener->calls.load() == 0) std::this_thread::yield();
        list.Remove(listener.get());
        listener->removed = true;
      }  // deleted here, right after Remove returned
    });
  }
  for (auto& owner : owners) owner.join();
  done = true;
  broadcaster.join();
  EXPECT_EQ(late_calls.load(), 0);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.EntryCountForTesting(), 0u);
}

}  // namespace
