// What a view's cache hands out after the view's order or search changes:
// the rows of the new order at once, never pages read in the old one, also
// when nothing was read between the change and the next request.
#include <functional>
#include <future>
#include <string>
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
  static std::vector<std::int64_t> CachedIds(View::Cache& cache, int count) {
    std::vector<std::int64_t> ids;
    for (int row = 0; row < count; ++row) {
      auto record = cache.GetRecord(row);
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

TEST_P(ViewCacheChangeTest, TheNextRowsReadComeInTheNewOrder) {
  constexpr int kRows = 30;  // more than one page
  auto view = MakeView();
  auto* cache = view->EnableCache(20, 10);
  const auto before = CachedIds(*cache, kRows);
  ASSERT_EQ(before, DirectIds(*view, kRows));

  ASSERT_TRUE(GetParam().apply(*view));
  // Straight after the change, with nothing read in between.
  const auto after = CachedIds(*cache, kRows);
  const auto expected = DirectIds(*view, kRows);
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
  auto change = std::async(std::launch::async, [&] { return view->SetSortCondition(ByNameDescending()); });
  ASSERT_TRUE(emulator_->hooks().WaitForRequests(kService, "SetSortCondition", 1, std::chrono::milliseconds(5000)));
  // Meanwhile another thread (a painter) asks for a row.
  ASSERT_TRUE(cache->GetRecord(0));
  ASSERT_TRUE(change.get());
  emulator_->hooks().ClearBehaviours();
  const auto expected = DirectIds(*view, kRows);
  ASSERT_NE(expected, before);
  EXPECT_EQ(CachedIds(*cache, kRows), expected);
}

}  // namespace
}  // namespace librarytest
