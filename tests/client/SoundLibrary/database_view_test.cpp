// The remote database view: its requests, its answers, what a failure
// leaves, its notifications and the order of its destruction.
#include <future>

#include "client/SoundLibrary/view_fixture.h"

namespace librarytest {
namespace {

TEST_F(ViewTest, CreatesItsViewAndListensUnderItsId) {
  Reset();
  auto view = MakeView();
  ASSERT_NE(view->view_id(), 0);
  auto created = LastLogged<pm::CreateViewRequest>("CreateView");
  EXPECT_EQ(std::vector<int>(created.read_column().begin(), created.read_column().end()),
            (std::vector<int>{sdb::COLUMN_NAME, sdb::COLUMN_UUID}));
  EXPECT_EQ(created.sort_condition().sort_key_order(0).key(), sdb::SortCondition::KEY_NAME);
  EXPECT_EQ(created.search_condition().collection_name(0), kGeneratedCollection);
  EXPECT_EQ(created.sound_list_object_id(), 0);
  EXPECT_EQ(client_->GetServerMessageListenerSlotCount(view->view_id()), 1u);
  EXPECT_EQ(view->GetSoundLibrary(), Library().get());

  // A view made without a query still sends both conditions.
  RemoteSoundDatabaseView bare(client_.get(), nullptr);
  auto plain = LastLogged<pm::CreateViewRequest>("CreateView");
  EXPECT_TRUE(plain.has_sort_condition());
  EXPECT_TRUE(plain.has_search_condition());

  // A view over the active set list names its object.
  auto set_list = SetListObject();
  auto slots = MakeView(sdb::SearchCondition(), set_list);
  EXPECT_EQ(LastLogged<pm::CreateViewRequest>("CreateView").sound_list_object_id(), set_list->GetID());
  EXPECT_EQ(slots->GetSoundListObject(), set_list.get());
  bool ok = false;
  EXPECT_GT(slots->CountResults(&ok), 0);
  EXPECT_TRUE(ok);
}

TEST_F(ViewTest, CountsReadsAndConvertsRowIdsAndIndexes) {
  auto view = MakeView();
  bool ok = false;
  ASSERT_EQ(view->CountResults(&ok), kGeneratedRows);
  ASSERT_TRUE(ok);
  View::RecordList page;
  page.Add()->set_id(-1);  // replaced
  ASSERT_TRUE(view->ReadRecords(&page, 20, 40));
  ASSERT_EQ(page.size(), 20);
  EXPECT_EQ(Reads().back(), std::make_pair(std::int64_t{40}, std::int64_t{20}));
  for (int i = 1; i < page.size(); ++i) EXPECT_LT(page.Get(i - 1).info().name(), page.Get(i).info().name());
  const std::int64_t row_45 = page.Get(5).id();

  EXPECT_EQ(view->GetIndexOfRowID(row_45), 45);
  auto lookup = LastLogged<pm::GetIndexOfRowIDRequest>("GetIndexOfRowID");
  EXPECT_EQ(lookup.view_id(), view->view_id());
  EXPECT_EQ(std::vector<std::int64_t>(lookup.row_id().begin(), lookup.row_id().end()),
            (std::vector<std::int64_t>{row_45, row_45 + 1}));
  EXPECT_EQ(view->GetIndexOfRowID(1), -1);  // a factory row: not in this view

  RowIdSet rows = Rows({page.Get(0).id(), page.Get(1).id(), row_45});
  IndexSet indexes;
  indexes.AddValue(199);  // cleared by the answer
  ASSERT_TRUE(view->GetIndexesOfRowIDs(rows, &indexes));
  EXPECT_EQ(indexes.Boundaries(), (std::vector<int>{40, 42, 45, 46}));

  IndexSet wanted;
  wanted.AddRange(40, 42);
  wanted.AddValue(45);
  RowIdSet ids;
  ASSERT_TRUE(view->GetRowIDsOfIndexes(wanted, &ids));
  EXPECT_EQ(ids.Count(), 3);
  EXPECT_TRUE(ids.Contains(row_45));
  std::vector<std::int64_t> in_order;
  ASSERT_TRUE(view->GetRowIDVectorOfIndexes(wanted, &in_order));
  EXPECT_EQ(in_order, (std::vector<std::int64_t>{page.Get(0).id(), page.Get(1).id(), row_45}));

  RowIdSet all;
  ASSERT_TRUE(view->GetAllRowIDs(&all));
  EXPECT_EQ(all.Count(), kGeneratedRows);
  EXPECT_EQ(LastLogged<pm::GetRowIDOfIndexRequest>("GetRowIDOfIndex").index_size(), 2);

  // Past the end: an empty page, which is an answer.
  ASSERT_TRUE(view->ReadRecords(&page, 20, 400));
  EXPECT_EQ(page.size(), 0);

  // An empty view asks for no index pairs and has no rows.
  sdb::SearchCondition nothing = Generated();
  nothing.set_keyword("no such name anywhere");
  auto empty = MakeView(nothing);
  EXPECT_EQ(empty->CountResults(), 0);
  RowIdSet none = Rows({1});
  ASSERT_TRUE(empty->GetAllRowIDs(&none));
  EXPECT_EQ(none.Count(), 0);
  EXPECT_EQ(LastLogged<pm::GetRowIDOfIndexRequest>("GetRowIDOfIndex").index_size(), 0);
}

TEST_F(ViewTest, AFailedAnswerLeavesEveryOutputAndIsToldApart) {
  auto view = MakeView();
  for (const char* method : {"CountResults", "ReadRecords", "GetIndexOfRowID", "GetRowIDOfIndex",
                             "GetRowIDVectorOfIndex", "SetSortCondition"}) {
    AnswerResult(method, pm::RESULT_GENERIC_FAILURE);
  }
  bool ok = true;
  EXPECT_EQ(view->CountResults(&ok), 0);
  EXPECT_FALSE(ok);
  View::RecordList page;
  page.Add()->set_id(77);
  EXPECT_FALSE(view->ReadRecords(&page, 20, 0));
  ASSERT_EQ(page.size(), 1);
  EXPECT_EQ(page.Get(0).id(), 77);
  EXPECT_EQ(view->GetIndexOfRowID(RowsOfType(sdb::DATA_TYPE_PROGRAM).back()), -1);
  IndexSet indexes;
  indexes.AddValue(3);
  EXPECT_FALSE(view->GetIndexesOfRowIDs(Rows({5}), &indexes));
  EXPECT_EQ(indexes.Boundaries(), (std::vector<int>{3, 4}));
  IndexSet first;
  first.AddValue(0);
  RowIdSet ids = Rows({9});
  EXPECT_FALSE(view->GetRowIDsOfIndexes(first, &ids));
  EXPECT_EQ(Values(ids), (std::vector<std::int64_t>{9}));
  std::vector<std::int64_t> vector = {9};
  EXPECT_FALSE(view->GetRowIDVectorOfIndexes(first, &vector));
  EXPECT_EQ(vector, (std::vector<std::int64_t>{9}));
  EXPECT_FALSE(view->GetAllRowIDs(&ids));
  EXPECT_FALSE(view->SetSortCondition(ByName()));

  // A view the instrument did not make has no id and is not registered.
  AnswerResult("CreateView", pm::RESULT_MEMORY_ERROR);
  auto refused = MakeView();
  EXPECT_EQ(refused->view_id(), 0);
  EXPECT_EQ(client_->GetServerMessageListenerSlotCount(0), 0u);
}

TEST_F(ViewTest, AViewMadeWithoutAnAnswerIsEmptyAndGoesQuickly) {
  emulator::MethodBehaviour silent;
  silent.silent = true;
  for (const char* method : {"CreateView", "CountResults", "ReadRecords", "GetIndexOfRowID", "DeleteView"}) {
    SetBehaviour(method, silent);
  }
  client_->set_short_deadline(100);
  auto view = MakeView();
  EXPECT_EQ(view->view_id(), 0);
  bool ok = true;
  EXPECT_EQ(view->CountResults(&ok), 0);
  EXPECT_FALSE(ok);
  View::RecordList page;
  EXPECT_FALSE(view->ReadRecords(&page, 20, 0));
  EXPECT_EQ(view->GetIndexOfRowID(5), -1);
  const auto start = Clock::now();
  view.reset();
  EXPECT_LT(MillisecondsSince(start), 1500);
  ASSERT_EQ(Count("DeleteView"), 1u);
  EXPECT_EQ(LastLogged<pm::DeleteViewRequest>("DeleteView").view_id(), 0);
}

TEST_F(ViewTest, ConditionsAreSentWholeAfterTheCacheIsReset) {
  auto view = MakeView();
  auto* cache = view->EnableCache(20, 2);
  ASSERT_TRUE(cache->GetRecord(0));
  const auto counts = Count("CountResults");

  sdb::SearchCondition programs = Generated({sdb::DATA_TYPE_PROGRAM});
  ASSERT_TRUE(view->SetSearchCondition(programs));
  auto sent = LastLogged<pm::SetSearchConditionRequest>("SetSearchCondition");
  EXPECT_EQ(sent.view_id(), view->view_id());
  EXPECT_EQ(sent.search_condition().data_type(0), sdb::DATA_TYPE_PROGRAM);
  EXPECT_EQ(cache->GetNumRecords(), 40);
  // Counted again (once more should the instrument's report of the change
  // reset the cache while it counts).
  EXPECT_GE(Count("CountResults"), counts + 1);

  sdb::SortCondition descending = ByName();
  descending.mutable_sort_key_order(0)->set_order(sdb::SortCondition::ORDER_DESCENDING);
  ASSERT_TRUE(view->SetSortCondition(descending));
  EXPECT_EQ(LastLogged<pm::SetSortConditionRequest>("SetSortCondition").sort_condition().sort_key_order(0).order(),
            sdb::SortCondition::ORDER_DESCENDING);
  ASSERT_TRUE(view->SetReadColumns({sdb::COLUMN_AUTHOR}));
  auto columns = LastLogged<pm::SetReadColumnsRequest>("SetReadColumns");
  ASSERT_EQ(columns.read_column_size(), 1);
  EXPECT_EQ(columns.read_column(0), sdb::COLUMN_AUTHOR);
  // The instrument's report of a change may reset the cache while it reads
  // (*ok false): the row is asked again, as the browser does; a reset per
  // change at most.
  std::shared_ptr<const sdb::Record> record;
  for (int attempt = 0; attempt < 4 && record == nullptr; ++attempt) {
    bool ok = true;
    record = cache->GetRecord(0, &ok);
    if (ok) break;
  }
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->info().author().empty());
  EXPECT_TRUE(record->info().name().empty());  // only the column asked for
  EXPECT_GE(Count("CountResults"), counts + 2);
}

TEST_F(ViewTest, AnUpdateOfItsRowsResetsTheCacheBeforeTheListenersHear) {
  auto view = MakeView();
  auto other = MakeView(Generated({sdb::DATA_TYPE_EFFECT}));
  auto* cache = view->EnableCache(20, 2);
  ASSERT_EQ(cache->GetNumRecords(), kGeneratedRows);
  ViewRecorder heard;
  ViewRecorder other_heard;
  std::atomic<std::size_t> counts_seen{0};
  heard.during = [&](View* changed) {
    EXPECT_EQ(changed, view.get());
    const auto before = Count("CountResults");
    changed->GetCache()->GetNumRecords();  // must ask again: the cache is empty already
    counts_seen = Count("CountResults") - before;
  };
  view->AddListener(&heard);
  other->AddListener(&other_heard);

  // A row of this view goes: only this view hears it.
  const auto programs = RowsOfType(sdb::DATA_TYPE_PROGRAM);
  ASSERT_TRUE(Library()->DeleteSounds(Rows({programs.back()})));
  ASSERT_TRUE(client_->Checkpoint(3000));
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(counts_seen, 1u);
  EXPECT_EQ(other_heard.calls, 0);
  EXPECT_EQ(cache->GetNumRecords(), kGeneratedRows - 1);

  // An update published under another id, or under id 1, does not reach it.
  pm::ServerPublishMessage update;
  update.set_object_id(other->view_id());
  update.mutable_sound_database_view_updated();
  Publish(update);
  update.set_object_id(Oskavel::ServerNotificationObjectId);
  Publish(update);
  ASSERT_TRUE(client_->Checkpoint(3000));
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(other_heard.calls, 1);
  view->RemoveListener(&heard);
  other->RemoveListener(&other_heard);
}

// The view goes while the "Client" thread is inside its update: the
// destructor waits for the delivery to end before the cache goes, and the
// instrument's view goes last.
TEST_F(ViewTest, DestructionWaitsForADeliveryInProgress) {
  auto view = MakeView();
  view->EnableCache(20, 10);
  ASSERT_TRUE(view->GetCache()->GetRecord(0));
  std::promise<void> inside;
  std::promise<void> release;
  auto released = release.get_future().share();
  ViewRecorder blocking;
  blocking.during = [&](View*) {
    inside.set_value();
    released.wait();
  };
  view->AddListener(&blocking);
  pm::ServerPublishMessage update;
  update.set_object_id(view->view_id());
  update.mutable_sound_database_view_updated();
  Publish(update);
  ASSERT_EQ(inside.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

  auto destroyed = std::async(std::launch::async, [&] { view.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(Count("DeleteView"), 0u);
  release.set_value();
  ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(Count("DeleteView"), 1u);
}

}  // namespace
}  // namespace librarytest
