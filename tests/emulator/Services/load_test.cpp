// The instrument under several clients: a request that waits for a view's
// build holds up nobody else, a client whose connection closes leaves
// nothing behind, and clients that vanish never lock out a new one.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/services_fixture.h"

namespace servicestest {
namespace {

// Polls until the condition holds or five seconds have passed.
template <typename Condition>
bool Eventually(Condition holds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return holds();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Holds every build until released, counting those that wait.
class BuildGate {
 public:
  void Enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool WaitForWaiting(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ >= count; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

class LoadTest : public ServicesTest {
 protected:
  std::size_t Views() { return emulator_->instrument().sound_library().ViewCount(); }
  // The transport's name for the connection of the last request of a method.
  std::string PeerOfLast(const std::string& method) {
    const auto requests = emulator_->hooks().Requests("SoundLibraryService", method);
    return requests.empty() ? std::string() : requests.back().peer;
  }
};

TEST_F(LoadTest, ClientsAreAnsweredWhileViewsOfOthersBuild) {
  auto gate = std::make_shared<BuildGate>();
  emulator_->instrument().sound_library().SetBuildGate([gate](std::int64_t) { gate->Enter(); });
  const auto built_before = CreateView();  // built once the gate opens
  // More clients wait for builds than the transport has workers.
  constexpr int kBuilders = 6;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kBuilders; ++i) {
    clients.emplace_back([&, i] {
      auto library = MakeStub<pm::SoundLibraryService_Stub>();
      pm::CreateViewRequest create;
      create.mutable_search_condition()->set_keyword(i % 2 ? "a" : "e");
      create.mutable_sort_condition()->add_sort_key_order()->set_key(sdb::SortCondition::KEY_NAME);
      pm::CreateViewResponse created;
      library->CreateView(create, &created, 60000);
      pm::CountResultsRequest count;
      count.set_view_id(created.view_id());
      pm::CountResultsResponse counted;
      library->CountResults(count, &counted, 60000);
      EXPECT_EQ(counted.result(), pm::RESULT_OK);
      EXPECT_GT(counted.count(), 0);
      EXPECT_TRUE(gate->open());  // answered only once its build could run
      ++answered;
    });
  }
  ASSERT_TRUE(gate->WaitForWaiting(2));
  ASSERT_TRUE(emulator_->hooks().WaitForRequests("SoundLibraryService", "CountResults", kBuilders,
                                                 std::chrono::seconds(30)));

  // Builds held, every client's count waiting: another client is answered.
  auto session = MakeStub<pm::ClientService_Stub>();
  pm::ClientIdentifyServerResponse identified;
  session->IdentifyServer(pm::ClientIdentifyServerRequest(), &identified, kDeadline);
  EXPECT_EQ(identified.product_name_code(), "q47200");
  auto reader = MakeStub<pm::SoundLibraryService_Stub>();
  pm::ReadRecordRequest read;
  read.set_row_id(1);
  pm::ReadRecordResponse record;
  reader->ReadRecord(read, &record, kDeadline);
  EXPECT_EQ(record.result(), pm::RESULT_OK);
  EXPECT_EQ(ValueOf("|vornalith|Set List Slot").int_value(), -1);  // an ordered request too
  EXPECT_EQ(answered.load(), 0);
  EXPECT_FALSE(gate->open());

  gate->Open();
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered.load(), kBuilders);
  EXPECT_GT(Count(built_before), 0);
}

TEST_F(LoadTest, AViewIsBuiltOnceForItsCreationSortAndFilterAndAbsorbsEditsMadeWhileItBuilds) {
  auto& library = emulator_->instrument().sound_library();
  const auto echo = RowOf("Echo Chamber");
  const auto view = CreateView();
  const auto builds = library.BuildsRun();
  pm::SetSortConditionRequest sort;
  sort.set_view_id(view);
  sort.mutable_sort_condition()->add_sort_key_order()->set_key(sdb::SortCondition::KEY_NAME);
  pm::SetSortConditionResponse sorted;
  library_->SetSortCondition(sort, &sorted, kDeadline);
  pm::SetSearchConditionRequest search;
  search.set_view_id(view);
  search.mutable_search_condition()->add_data_type(sdb::DATA_TYPE_PERFORMANCE);
  pm::SetSearchConditionResponse searched;
  library_->SetSearchCondition(search, &searched, kDeadline);
  EXPECT_EQ(library.BuildsRun(), builds);

  // The first count builds it; an edit that lands meanwhile is applied to
  // the built rows, not a reason to build again.
  auto gate = std::make_shared<BuildGate>();
  library.SetBuildGate([gate](std::int64_t) { gate->Enter(); });
  std::int64_t counted = -1;
  std::thread counter([&] {
    auto stub = MakeStub<pm::SoundLibraryService_Stub>();
    pm::CountResultsRequest count;
    count.set_view_id(view);
    pm::CountResultsResponse response;
    stub->CountResults(count, &response, 60000);
    counted = response.count();
  });
  EXPECT_TRUE(gate->WaitForWaiting(1));
  pm::DeleteSoundRequest remove;
  remove.add_id_range(echo);
  remove.add_id_range(echo + 1);
  pm::DeleteSoundResponse removed;
  library_->DeleteSound(remove, &removed, kDeadline);
  EXPECT_EQ(removed.result(), pm::RESULT_OK);
  gate->Open();
  counter.join();
  library.SetBuildGate(nullptr);
  EXPECT_EQ(library.BuildsRun(), builds + 1);

  std::vector<std::string> names;
  for (const auto& r : Read(view)) names.push_back(r.info().name());
  EXPECT_EQ(counted, static_cast<std::int64_t>(names.size()));
  EXPECT_EQ(std::count(names.begin(), names.end(), "Echo Chamber"), 0);
  EXPECT_EQ(library.BuildsRun(), builds + 1);
}

TEST_F(LoadTest, AClientThatLeavesTakesItsViewsAlong) {
  Restart([](emulator::EmulatorOptions& options) { options.departure_grace_ms = 0; });
  const auto before = Views();
  auto library = MakeStub<pm::SoundLibraryService_Stub>();
  std::vector<std::int64_t> views;
  for (int i = 0; i < 3; ++i) {
    pm::CreateViewResponse created;
    library->CreateView(pm::CreateViewRequest(), &created, kDeadline);
    ASSERT_EQ(created.result(), pm::RESULT_OK);
    views.push_back(created.view_id());
    pm::CountResultsRequest count;
    count.set_view_id(created.view_id());
    pm::CountResultsResponse counted;
    library->CountResults(count, &counted, kDeadline);
  }
  EXPECT_EQ(Views(), before + 3);
  EXPECT_GT(emulator_->instrument().sound_library().ViewRowsHeld(), 0u);

  // Its connection closes without a word (no Remove, no DeleteView): the
  // transport tells the emulator, which lets the views go.
  library.reset();
  EXPECT_TRUE(Eventually([&] { return Views() == before; }));
  library = MakeStub<pm::SoundLibraryService_Stub>();
  pm::CountResultsRequest count;
  count.set_view_id(views[0]);
  pm::CountResultsResponse counted;
  library->CountResults(count, &counted, kDeadline);
  EXPECT_EQ(counted.result(), pm::RESULT_NO_OBJECT);
}

TEST_F(LoadTest, ClientsThatVanishWithAllTheirViewsNeverLockOutANewOne) {
  Restart([](emulator::EmulatorOptions& options) { options.departure_grace_ms = 0; });
  const auto before = Views();
  const auto share = emulator::SoundLibraryEngine::Options().max_views_per_owner;
  std::vector<std::unique_ptr<pm::SoundLibraryService_Stub>> kept;
  for (int client = 0; client < 16; ++client) {
    auto library = MakeStub<pm::SoundLibraryService_Stub>();
    for (std::size_t i = 0; i < share; ++i) {
      pm::CreateViewResponse created;
      library->CreateView(pm::CreateViewRequest(), &created, kDeadline);
      ASSERT_EQ(created.result(), pm::RESULT_OK) << client << " " << i;
    }
    // The client keeps its connection (it has not gone yet).
    kept.push_back(std::move(library));
  }
  EXPECT_EQ(Views(), before + 16 * share);

  auto newcomer = MakeStub<pm::SoundLibraryService_Stub>();
  pm::CreateViewResponse created;
  newcomer->CreateView(pm::CreateViewRequest(), &created, kDeadline);
  ASSERT_EQ(created.result(), pm::RESULT_OK);
  pm::CountResultsRequest count;
  count.set_view_id(created.view_id());
  pm::CountResultsResponse counted;
  newcomer->CountResults(count, &counted, kDeadline);
  EXPECT_EQ(counted.result(), pm::RESULT_OK);
  EXPECT_GT(counted.count(), 0);

  // Once their connections close, nothing of them is left.
  kept.clear();
  EXPECT_TRUE(Eventually([&] { return Views() == before + 1; }));
}

// A connection that closes and comes back (a client's socket reconnects by
// itself after a glitch) keeps the client's views; one that stays away
// for the grace loses them.
TEST_F(LoadTest, AClientWhoseConnectionComesBackInTimeKeepsItsViews) {
  const auto before = Views();
  auto library = MakeStub<pm::SoundLibraryService_Stub>();
  pm::CreateViewResponse created;
  library->CreateView(pm::CreateViewRequest(), &created, kDeadline);
  ASSERT_EQ(created.result(), pm::RESULT_OK);
  const std::string peer = PeerOfLast("CreateView");
  pm::CountResultsRequest count;
  count.set_view_id(created.view_id());
  pm::CountResultsResponse counted;

  emulator_->PeerDeparted(peer);
  library->CountResults(count, &counted, kDeadline);  // back, under the same name
  emulator_->session().ExpireDepartures(std::chrono::milliseconds(0));
  EXPECT_EQ(Views(), before + 1);
  EXPECT_EQ(counted.result(), pm::RESULT_OK);

  emulator_->PeerDeparted(peer);
  emulator_->session().ExpireDepartures(std::chrono::hours(1));
  EXPECT_EQ(Views(), before + 1);
  emulator_->session().ExpireDepartures(std::chrono::milliseconds(0));
  EXPECT_EQ(Views(), before);
}

}  // namespace
}  // namespace servicestest
