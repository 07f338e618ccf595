// What a view's cache hands out after the view's order or search changes:
// the rows of the new order at once, never pages read in the old one, also
// when nothing was read between the change and the next request.
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/SoundLibrary/view_fixture.h"

namespace librarytest {
namespace {

sdb::SortCondition ByNameDescending() {
  sdb::SortCondition sort = ByName();
  sort.mutable_sort_key_order(0)->set_order(sdb::SortCondition::ORDER_DESCENDING);
  return sort;
}

class ViewCacheOrderTest : public ViewTest {
 protected:
  // The ids of rows [0, count) as the view reads them itself, uncached.
  static std::vector<std::int64_t> DirectIds(View& view, int count) {
    View::RecordList records;
    EXPECT_TRUE(view.ReadRecords(&records, count, 0));
    std::vector<std::int64_t> ids;
    for (const auto& record : records) ids.push_back(record.id());
    return ids;
  }
  // The ids of rows [0, count) as the cache hands them out. A row the cache
  // has none of yet (its read was overtaken by a reset, as the view's own
  // update notification makes one) is asked for again; a row it hands out
  // is taken as it is.
  static std::vector<std::int64_t> CachedIds(View::Cache& cache, int count) {
    std::vector<std::int64_t> ids;
    for (int row = 0; row < count; ++row) {
      std::shared_ptr<const View::Record> record;
      for (int attempt = 0; attempt < 50 && !record; ++attempt) {
        record = cache.GetRecord(row);
        if (!record) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(record) << row;
      ids.push_back(record ? record->id() : -1);
    }
    return ids;
  }
};

struct Change {
  const char* name;
  std::function<bool(View&)> apply;
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class ViewCacheChangeTest : public ViewCacheOrderTest, public ::testing::WithParamInterface<Change> {};

// Holds the "Client" thread inside a listener from construction until
// destruction, so that no notification (the view's own update, which resets
// its cache as well) is handled meanwhile.
class ClientThreadHold {
 public:
  ClientThreadHold(Oskavel::Client* client, const std::function<void(const pm::ServerPublishMessage&)>& publish,
                   Recorder* holder, Oskavel::ObjectId id) {
    holder->during = [this](const pm::ServerPublishMessage&) {
      std::unique_lock<std::mutex> lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      left_ = true;
      changed_.notify_all();
    };
    client->AddServerMessageListener(id, holder);
    publish(ValueChanged(id, "hold"));
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
  }
  // Lets the thread go and waits until it has left the listener.
  ~ClientThreadHold() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
    if (held_) changed_.wait(lock, [this] { return left_; });
  }
  bool held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  bool left_ = false;
};

TEST_P(ViewCacheChangeTest, TheNextRowsReadComeInTheNewOrder) {
  constexpr int kRows = 30;  // more than one page
  auto view = MakeView();
  auto* cache = view->EnableCache(20, 10);
  const auto before = CachedIds(*cache, kRows);
  ASSERT_EQ(before, DirectIds(*view, kRows));

  std::vector<std::int64_t> after;
  std::vector<std::int64_t> expected;
  {
    // The change alone must keep the old rows from being handed out, not
    // the update notification that follows it.
    ClientThreadHold hold(
        client_.get(), [this](const pm::ServerPublishMessage& m) { Publish(m); }, MakeRecorder("holder"), 999999);
    ASSERT_TRUE(hold.held());
    ASSERT_TRUE(GetParam().apply(*view));
    // Straight after the change, with nothing read in between.
    after = CachedIds(*cache, kRows);
    expected = DirectIds(*view, kRows);
  }
  ASSERT_NE(expected, before) << "the change must change the rows";
  EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ViewCacheChangeTest,
    ::testing::Values(Change{"SortReversed", [](View& view) { return view.SetSortCondition(ByNameDescending()); }},
                      Change{"SearchNarrowed",
                             [](View& view) {
                               return view.SetSearchCondition(Generated({sdb::DATA_TYPE_PERFORMANCE}));
                             }}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

// The read-ahead thread may be inside a page read of the old order when the
// order changes: what it brings back must not be handed out afterwards.
TEST_F(ViewCacheOrderTest, APageReadAheadInTheOldOrderIsNotHandedOut) {
  constexpr int kRows = 100;
  auto view = MakeView();
  auto* cache = view->EnableCache(20, 10);
  ASSERT_TRUE(cache->GetRecord(0));
  // The thread reads pages ahead 100 ms apart; change the order while it does.
  ASSERT_TRUE(emulator_->hooks().WaitForRequests(kService, "ReadRecords", 2, std::chrono::milliseconds(5000)));
  ASSERT_TRUE(view->SetSortCondition(ByNameDescending()));
  const auto expected = DirectIds(*view, kRows);
  EXPECT_EQ(CachedIds(*cache, kRows), expected);
}

// A row asked for while the instrument has not yet taken the new order (its
// answer to the change is slow) is read in the old order: once the change
// has returned, that page must not be handed out any more.
TEST_F(ViewCacheOrderTest, ARowReadWhileTheChangeIsUnderWayIsNotKeptInTheOldOrder) {
  constexpr int kRows = 30;
  auto view = MakeView();
  auto* cache = view->EnableCache(20, 10);
  const auto before = CachedIds(*cache, kRows);
  emulator::MethodBehaviour slow;
  slow.delay_ms = 400;
  slow.hold_worker = true;
  emulator_->hooks().SetBehaviour(kService, "SetSortCondition", slow);
  std::vector<std::int64_t> after;
  std::vector<std::int64_t> expected;
  {
    // No update notification resets the cache meanwhile: the change must.
    ClientThreadHold hold(
        client_.get(), [this](const pm::ServerPublishMessage& m) { Publish(m); }, MakeRecorder("holder"), 999999);
    ASSERT_TRUE(hold.held());
    auto change = std::async(std::launch::async, [&] { return view->SetSortCondition(ByNameDescending()); });
    ASSERT_TRUE(emulator_->hooks().WaitForRequests(kService, "SetSortCondition", 1, std::chrono::milliseconds(5000)));
    // Meanwhile another thread (a painter) asks for a row.
    cache->GetRecord(0);
    ASSERT_TRUE(change.get());
    emulator_->hooks().ClearBehaviours();
    after = CachedIds(*cache, kRows);
    expected = DirectIds(*view, kRows);
  }
  ASSERT_NE(expected, before);
  EXPECT_EQ(after, expected);
}

}  // namespace
}  // namespace librarytest
