// The cache's side for a user interface: peeks that never wait for the
// instrument, the wanted rows read on the cache's thread and told through
// the filled callback, work posted in order with the reads, and reads that
// a reset overtook dropped.
#include <atomic>
#include <functional>
#include <condition_variable>
#include <mutex>

#include "client/SoundLibrary/view_fixture.h"

namespace librarytest {
namespace {

using Ms = std::chrono::milliseconds;

class ViewCachePeekTest : public ViewTest {
 protected:
  // Counts the filled callbacks and lets a test wait for the next one.
  struct Filled {
    void operator()() {
      std::lock_guard<std::mutex> lock(mutex);
      ++calls;
      changed.notify_all();
    }
    bool WaitBeyond(int seen, Ms timeout = Ms(5000)) {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, timeout, [&] { return calls > seen; });
    }
    int Calls() {
      std::lock_guard<std::mutex> lock(mutex);
      return calls;
    }
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
  };

  View::Cache* Enable(RemoteSoundDatabaseView& view) {
    View::Cache* cache = view.EnableCache(20, 10);
    cache->SetFilledCallback([this] { filled_(); });
    return cache;
  }

  Filled filled_;
};

// With the count and the page slow to come, the peeks answer at once with
// nothing; the thread reads what was wanted and says so; then the same
// peeks give the rows, without another request.
TEST_F(ViewCachePeekTest, PeeksNeverWaitAndTheWantedRowsArriveThroughTheCallback) {
  auto view = MakeView();
  View::Cache* cache = Enable(*view);
  Reset();
  Delay("CountResults", 400);
  Delay("ReadRecords", 400);

  EXPECT_EQ(cache->PeekNumRecords(), -1);
  EXPECT_EQ(filled_.Calls(), 0) << "the count came before the delayed answer could";
  ASSERT_TRUE(filled_.WaitBeyond(0));
  EXPECT_EQ(cache->PeekNumRecords(), kGeneratedRows);

  const int seen = filled_.Calls();
  EXPECT_EQ(cache->PeekRecord(25), nullptr);
  EXPECT_EQ(filled_.Calls(), seen);
  ASSERT_TRUE(filled_.WaitBeyond(seen));
  const auto record = cache->PeekRecord(25);
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->id(), 0);
  // Page 1 was read for it (offset 20), and the count was asked once.
  ASSERT_FALSE(ReadOffsets().empty());
  EXPECT_EQ(ReadOffsets().front(), 20);
  EXPECT_EQ(Count("CountResults"), 1u);
  // Rows past the end are nothing, and want nothing.
  EXPECT_EQ(cache->PeekRecord(kGeneratedRows), nullptr);
  EXPECT_EQ(cache->PeekRecord(-1), nullptr);
}

// A change of the view's order posted to the cache goes out before the
// page a later peek wants, so the rows come in the new order.
TEST_F(ViewCachePeekTest, PostedWorkGoesBeforeTheReadsWantedAfterIt) {
  auto view = MakeView();
  View::Cache* cache = Enable(*view);
  // The first row in ascending order, read the plain way.
  const std::int64_t first_ascending = cache->GetRecord(0)->id();
  Reset();
  Delay("SetSortCondition", 300);

  sdb::SortCondition descending = ByName();
  descending.mutable_sort_key_order(0)->set_order(sdb::SortCondition::ORDER_DESCENDING);
  RemoteSoundDatabaseView* target = view.get();
  cache->Post([target, descending] { target->SetSortCondition(descending); });
  const int seen = filled_.Calls();
  // Peeked while the change is on its way: the rows it finds (if any) were
  // dropped by the change's reset, and the page is wanted again.
  cache->PeekRecord(0);
  std::shared_ptr<const View::Record> row;
  ASSERT_TRUE(Eventually([&] {
    if (filled_.Calls() > seen) row = cache->PeekRecord(0);
    return row != nullptr;
  }));
  EXPECT_NE(row->id(), first_ascending);
  std::vector<emulator::LoggedRequest> log;
  for (const auto& logged : emulator_->hooks().Requests()) {
    if (logged.service == kService) log.push_back(logged);
  }
  std::size_t sort_at = log.size();
  std::size_t first_read_after = log.size();
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].method == "SetSortCondition" && sort_at == log.size()) sort_at = i;
    if (log[i].method == "ReadRecords" && sort_at < log.size() && first_read_after == log.size()) first_read_after = i;
  }
  ASSERT_LT(sort_at, log.size());
  EXPECT_LT(sort_at, first_read_after);
}

// A reset while a wanted page is being read: the page, read from the rows
// as they were, is dropped; a peek after the reset reads it again (the
// owner hears of the reset from the view, not from the cache).
TEST_F(ViewCachePeekTest, APageReadAcrossAResetIsDropped) {
  auto view = MakeView();
  View::Cache* cache = Enable(*view);
  ASSERT_EQ(cache->GetNumRecords(), kGeneratedRows);
  Reset();
  Delay("ReadRecords", 300);
  EXPECT_EQ(cache->PeekRecord(0), nullptr);
  ASSERT_TRUE(emulator_->hooks().WaitForRequests(kService, "ReadRecords", 1, Ms(5000)));
  const std::uint64_t before = cache->generation();
  view->HandleViewUpdated();
  EXPECT_GT(cache->generation(), before);
  ASSERT_TRUE(Eventually([&] { return cache->PeekRecord(0) != nullptr; }));
  // Kept, the first read would have been enough.
  EXPECT_GE(Count("ReadRecords"), 2u) << "a row read before the reset was kept";
}

// A count the instrument fails to give is not told as filled: a table told
// so would only peek and want it again, many times a second for as long as
// the fault lasts. The thread asks again by itself, after pauses that grow,
// and tells once the count is known.
TEST_F(ViewCachePeekTest, AFailedCountIsNotToldAsFilledAndIsAskedAgainAfterAPause) {
  auto view = MakeView();
  View::Cache* cache = view->EnableCache(20, 10);
  // As a table does: every time it is told, it peeks again.
  cache->SetFilledCallback([this, cache] {
    filled_();
    cache->PeekNumRecords();
  });
  struct Fault {
    const char* name;
    std::function<void()> spoil;
  };
  const Fault faults[] = {
      {"a failure", [this] { AnswerResult("CountResults", pm::RESULT_GENERIC_FAILURE); }},
      {"an answer that does not parse",
       [this] {
         emulator::MethodBehaviour garbage;
         garbage.raw_reply = std::vector<std::string>{std::string(), std::string("\xff\xff\xff\x0f", 4)};
         SetBehaviour("CountResults", garbage);
       }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    Reset();
    fault.spoil();
    view->HandleViewUpdated();
    const int told_before = filled_.Calls();
    EXPECT_EQ(cache->PeekNumRecords(), -1);
    ASSERT_TRUE(emulator_->hooks().WaitForRequests(kService, "CountResults", 1, Ms(10000)));
    // Two seconds of a failing instrument: a table told of each failure
    // would ask hundreds of times; the pauses keep it to a handful.
    EXPECT_FALSE(filled_.WaitBeyond(told_before, Ms(2000))) << "a failed count was told as filled";
    EXPECT_EQ(cache->PeekNumRecords(), -1);
    EXPECT_LE(Count("CountResults"), 12u);

    // The fault ends: the thread's next try fills the view and says so.
    emulator_->hooks().ClearBehaviours();
    ASSERT_TRUE(filled_.WaitBeyond(told_before, Ms(20000)));
    EXPECT_EQ(cache->PeekNumRecords(), kGeneratedRows);
  }
}

}  // namespace
}  // namespace librarytest
