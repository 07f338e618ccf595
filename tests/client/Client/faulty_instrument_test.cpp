// The client against an instrument that misbehaves: a fake instrument in
// front of the emulator spoils chosen replies and floods the notification
// channel. Whatever it does, the process lives, each call ends by its
// deadline (with a failure where the answer is unusable), memory stays
// bounded, and the client can still leave.
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "Oskavel/SoundLibrary/RemoteSoundDatabaseView.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Oskavel/SoundLibrary/SoundDatabaseViewCache.h"
#include "client/Client/client_fixture.h"
#include "client/Client/own_channel_fixture.h"
#include "support/FaultyInstrument.h"
#include "support/process_memory.h"

namespace clienttest {
namespace {

using testsupport::FaultyInstrument;
namespace sdb = pm::SoundDatabase;
using View = Oskavel::SoundDatabaseViewBase;

constexpr std::int32_t kDeadlineMs = 1000;
// Beyond its deadline a call gets this long to come back before the test
// takes it for hung; it only catches a call that never ends.
constexpr long kHangMs = 10000;
constexpr std::int64_t kMemoryBound = 384 << 20;

class FaultyInstrumentTest : public testsupport::EmulatorTest {
 protected:
  FaultyInstrumentTest() : EmulatorTest(Options()) {}

  static emulator::EmulatorOptions Options() {
    auto options = testsupport::TestEmulatorOptions();
    options.generated_rows = 100;
    return options;
  }

  void SetUp() override {
    faulty_ = std::make_unique<FaultyInstrument>(emulator_->rpc_endpoint(), emulator_->notification_endpoint());
    client_ = std::make_unique<TestClient>();
    client_->AddConnectionListener(&connection_);
    ASSERT_EQ(client_->Connect("Vornalith Mirevant", "127.0.0.1", faulty_->rpc_port(), ""),
              Oskavel::Client::kConnected);
    bool subscribed = false;
    for (int attempt = 0; attempt < 20 && !subscribed; ++attempt) subscribed = client_->Checkpoint(500);
    ASSERT_TRUE(subscribed) << "no checkpoint came back through the fake instrument";
    client_->set_short_deadline(kDeadlineMs);
    root_id_ = client_->GetID("|");
    ASSERT_NE(root_id_, 0);
    sdb::SortCondition sort;
    auto* key = sort.add_sort_key_order();
    key->set_key(sdb::SortCondition::KEY_NAME);
    key->set_order(sdb::SortCondition::ORDER_ASCENDING);
    view_ = std::make_unique<Oskavel::RemoteSoundDatabaseView>(
        client_.get(), nullptr, View::ReadColumns{sdb::COLUMN_NAME, sdb::COLUMN_UUID}, sort, sdb::SearchCondition());
    bool ok = false;
    rows_ = view_->CountResults(&ok);
    ASSERT_TRUE(ok);
    ASSERT_GT(rows_, 20);
  }

  void TearDown() override {
    view_.reset();
    client_.reset();
    faulty_.reset();
  }

  // A checkpoint after a flood: its own request may wait as long as a busy
  // machine needs to answer it, as these cases check order and memory, not
  // the deadline.
  bool CheckpointAfterFlood() {
    client_->set_short_deadline(static_cast<std::int32_t>(kHangMs));
    const bool reached = client_->Checkpoint(120000);
    client_->set_short_deadline(kDeadlineMs);
    return reached;
  }

  // The client leaves at once, whatever the instrument does meanwhile.
  void ExpectLeavesPromptly() {
    view_.reset();
    auto leaving = std::async(std::launch::async, [&] { client_->Disconnect(); });
    ASSERT_EQ(leaving.wait_for(std::chrono::milliseconds(kHangMs)), std::future_status::ready) << "Disconnect hung";
    leaving.get();
    EXPECT_FALSE(client_->IsConnected());
    EXPECT_EQ(connection_.CountOf("disconnected"), 1u);
  }

  std::unique_ptr<FaultyInstrument> faulty_;
  ConnectionRecorder connection_;
  std::unique_ptr<TestClient> client_;
  std::unique_ptr<Oskavel::RemoteSoundDatabaseView> view_;
  Oskavel::ObjectId root_id_ = 0;
  int rows_ = 0;
};

// --- spoiled replies ---------------------------------------------------------

struct ReplyCase {
  const char* name;
  const char* service;
  const char* method;
  std::function<FaultyInstrument::Fault()> fault;
  // Makes the call; true when it succeeded and gave what the case expects.
  std::function<bool(FaultyInstrumentTest&)> call;
  bool succeeds;
  // The call's deadline: replies of megabytes take longer to read, the
  // more so under the sanitizers.
  std::int32_t deadline_ms = kDeadlineMs;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

FaultyInstrument::Fault Replace(FaultyInstrument::Frames frames) {
  FaultyInstrument::Fault fault;
  fault.replace = std::move(frames);
  return fault;
}

FaultyInstrument::Fault Mutate(std::function<void(FaultyInstrument::Frames*)> mutate) {
  FaultyInstrument::Fault fault;
  fault.mutate = std::move(mutate);
  return fault;
}

std::string GetIdReply(Oskavel::ObjectId id) {
  pm::GetIDResponse response;
  response.set_object_id(id);
  return response.SerializeAsString();
}

bool RootIdCall(FaultyInstrumentTest& test);
bool CountCall(FaultyInstrumentTest& test);
bool ReadCall(FaultyInstrumentTest& test);

class ReplyFaultTest : public FaultyInstrumentTest, public ::testing::WithParamInterface<ReplyCase> {
 public:
  Oskavel::ObjectId root_id() const { return root_id_; }
  int rows() const { return rows_; }
  Oskavel::RemoteSoundDatabaseView& view() { return *view_; }
  TestClient& client() { return *client_; }
  std::int64_t counted = 0;
  std::size_t longest_text = 0;
};

bool RootIdCall(FaultyInstrumentTest& base) {
  auto& test = static_cast<ReplyFaultTest&>(base);
  return test.client().GetID("|") == test.root_id();
}

bool CountCall(FaultyInstrumentTest& base) {
  auto& test = static_cast<ReplyFaultTest&>(base);
  bool ok = false;
  test.counted = test.view().CountResults(&ok);
  return ok && test.counted == test.rows();
}

bool ReadCall(FaultyInstrumentTest& base) {
  auto& test = static_cast<ReplyFaultTest&>(base);
  View::RecordList records;
  if (!test.view().ReadRecords(&records, 20, 0) || records.size() != 20) return false;
  for (const auto& record : records) {
    test.longest_text = std::max({test.longest_text, record.info().name().size(), record.info().note().size()});
  }
  return true;
}

std::vector<ReplyCase> ReplyCases() {
  return {
      {"GarbageHeader", "ObjectService", "GetID", [] { return Replace({"\xff\xff\xff garbage", GetIdReply(1)}); },
       RootIdCall, false},
      {"GarbagePayload", "ObjectService", "GetID",
       [] { return Replace(FaultyInstrument::OkReply(std::string("\xff\xff\xff\xff\xff", 5))); }, RootIdCall, false},
      {"NoFramesAtAll", "ObjectService", "GetID", [] { return Replace({}); }, RootIdCall, false},
      {"HeaderWithoutPayload", "ObjectService", "GetID",
       [] { return Replace({FaultyInstrument::OkReply(std::string()).front()}); }, RootIdCall, false},
      {"ApplicationError", "ObjectService", "GetID", [] { return Replace(FaultyInstrument::ErrorReply(-3, "no")); },
       RootIdCall, false},
      {"TruncatedPayload", "SoundLibraryService", "ReadRecords",
       [] {
         return Mutate([](FaultyInstrument::Frames* frames) {
           if (frames->size() > 1) (*frames)[1].resize((*frames)[1].size() / 2);
         });
       },
       ReadCall, false},
      {"AnotherMessageType", "ObjectService", "GetID",
       [] {
         pm::ReadRecordsResponse other;
         other.add_record()->mutable_info()->set_name("not an id");
         return Replace(FaultyInstrument::OkReply(other));
       },
       RootIdCall, false},
      {"AMillionNestedGroups", "ObjectService", "GetID",
       [] { return Replace(FaultyInstrument::OkReply(GetIdReply(1) + NestedGroups(1000000))); }, RootIdCall, false},
      {"ARecordOf200000NestedLevels", "SoundLibraryService", "ReadRecords",
       [] {
         return Mutate([](FaultyInstrument::Frames* frames) {
           // One more record whose info holds nothing but nesting.
           if (frames->size() > 1) (*frames)[1] += LengthDelimited(2, LengthDelimited(2, NestedGroups(200000)));
         });
       },
       ReadCall, false},
      {"Silence", "ObjectService", "GetID",
       [] {
         FaultyInstrument::Fault fault;
         fault.drop = true;
         return fault;
       },
       RootIdCall, false},
      {"ALateReply", "SoundLibraryService", "CountResults",
       [] {
         FaultyInstrument::Fault fault;
         fault.delay_ms = 3 * kDeadlineMs;
         return fault;
       },
       CountCall, false},
      {"DuplicatedReply", "ObjectService", "GetID",
       [] {
         FaultyInstrument::Fault fault;
         fault.duplicates = 3;
         return fault;
       },
       RootIdCall, true},
      {"HugeCount", "SoundLibraryService", "CountResults",
       [] {
         pm::CountResultsResponse response;
         response.set_count(2147483647);
         return Replace(FaultyInstrument::OkReply(response));
       },
       [](FaultyInstrumentTest& base) {
         auto& test = static_cast<ReplyFaultTest&>(base);
         bool ok = false;
         test.counted = test.view().CountResults(&ok);
         return ok && test.counted == 2147483647;
       },
       true},
      {"TenMegabyteNameAndNote", "SoundLibraryService", "ReadRecords",
       [] {
         return Mutate([](FaultyInstrument::Frames* frames) {
           pm::ReadRecordsResponse response;
           if (frames->size() < 2 || !response.ParseFromString((*frames)[1]) || response.record_size() == 0) return;
           auto* info = response.mutable_record(response.record_size() / 2)->mutable_info();
           info->set_name(std::string(10 << 20, 'n'));
           info->set_note(std::string(10 << 20, 'm'));
           (*frames)[1] = response.SerializeAsString();
         });
       },
       [](FaultyInstrumentTest& base) {
         auto& test = static_cast<ReplyFaultTest&>(base);
         return ReadCall(base) && test.longest_text == (10u << 20);
       },
       true, 30000},
  };
}

// The method's call as the instrument answers it unspoiled.
std::function<bool(FaultyInstrumentTest&)> PlainCall(const std::string& method) {
  if (method == "CountResults") return CountCall;
  if (method == "ReadRecords") return ReadCall;
  return RootIdCall;
}

TEST_P(ReplyFaultTest, TheCallEndsByItsDeadlineAndTheClientGoesOn) {
  const ReplyCase& c = GetParam();
  const auto plain = PlainCall(c.method);
  ASSERT_TRUE(plain(*this)) << "the call fails even without a fault";
  const std::int64_t before = testsupport::ResidentBytes();
  if (c.deadline_ms > kDeadlineMs) {
    // The fake instrument makes a slow case's replies on the thread that
    // also forwards the polls (slower still under the sanitizers): the
    // session outlasts that silence, as it would the reply's own deadline.
    Oskavel::Client::EventLoopTiming timing = client_->event_loop_timing();
    timing.silent_polls_to_close = std::max(timing.silent_polls_to_close, c.deadline_ms / timing.poll_period_ms + 3);
    client_->set_event_loop_timing(timing);
  }
  faulty_->SetFault(c.service, c.method, c.fault());
  client_->set_short_deadline(c.deadline_ms);
  const auto start = Clock::now();
  EXPECT_EQ(c.call(*this), c.succeeds);
  EXPECT_LT(MillisecondsSince(start), c.deadline_ms + kHangMs);
  client_->set_short_deadline(kDeadlineMs);
  EXPECT_GE(faulty_->Requests(c.service, c.method), 2u);
  EXPECT_TRUE(testsupport::GrewLessThan(before, kMemoryBound));

  // The next answers are the instrument's own again, each to its own call:
  // no late or repeated reply is taken for another call's.
  faulty_->ClearFaults();
  EXPECT_TRUE(plain(*this));
  EXPECT_TRUE(RootIdCall(*this));
  EXPECT_TRUE(CountCall(*this));
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_TRUE(client_->Checkpoint(5000));
  ExpectLeavesPromptly();
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyFaultTest, ::testing::ValuesIn(ReplyCases()),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// A count of 2^31 - 1 rows: the view's cache pages through it without
// holding memory per row.
TEST_F(FaultyInstrumentTest, ACacheOfAHugeCountReadsOnlyThePagesAskedFor) {
  pm::CountResultsResponse response;
  response.set_count(2147483647);
  faulty_->SetFault("SoundLibraryService", "CountResults", Replace(FaultyInstrument::OkReply(response)));
  const std::int64_t before = testsupport::ResidentBytes();
  auto* cache = view_->EnableCache(20, 10);
  bool ok = false;
  EXPECT_EQ(cache->GetNumRecords(&ok), 2147483647);
  EXPECT_TRUE(ok);
  for (int row : {0, 19, 20, 1000000, 2147483646 - 20, 2147483646}) cache->GetRecord(row, &ok);
  EXPECT_TRUE(testsupport::GrewLessThan(before, kMemoryBound));
  ExpectLeavesPromptly();
}

// --- notification floods ---------------------------------------------------

std::string ViewUpdated(Oskavel::ObjectId view_id) {
  pm::ServerPublishMessage message;
  message.set_object_id(view_id);
  message.mutable_sound_database_view_updated();
  return message.SerializeAsString();
}

TEST_F(FaultyInstrumentTest, AFloodOfViewUpdatesForTheOwnViewNeitherStopsCheckpointsNorTheLeave) {
  class Counter : public View::Listener {
   public:
    void DatabaseViewChanged(View*) override { ++calls; }
    std::atomic<int> calls{0};
  } counter;
  view_->AddListener(&counter);
  auto* cache = view_->EnableCache(20, 10);
  ASSERT_TRUE(cache->GetRecord(0));
  const Oskavel::ObjectId view_id = view_->view_id();
  const std::int64_t before = testsupport::ResidentBytes();

  // 20,000 a second, 40,000 of them; a checkpoint in the middle comes back
  // once the ones before it are handled.
  faulty_->InjectAtRate([view_id](std::uint64_t) { return ViewUpdated(view_id); }, 40000, 20000);
  ASSERT_TRUE(Eventually([&] { return faulty_->injected() >= 20000; }, 60000ms));
  EXPECT_TRUE(CheckpointAfterFlood());
  EXPECT_GT(counter.calls.load(), 0);
  // Requests go on meanwhile.
  EXPECT_TRUE(client_->GetID("|") == root_id_);
  EXPECT_TRUE(testsupport::GrewLessThan(before, kMemoryBound));

  // An endless flood, as fast as the client takes it: the leave is prompt.
  faulty_->InjectAtRate([view_id](std::uint64_t) { return ViewUpdated(view_id); }, ~std::uint64_t{0}, 0);
  ASSERT_TRUE(Eventually([&] { return faulty_->injected() >= 60000; }, 60000ms));
  view_->RemoveListener(&counter);
  ExpectLeavesPromptly();
  faulty_->StopInjecting();
}

TEST_F(FaultyInstrumentTest, LargeNotificationsTwiceASecondAreDeliveredInBoundedMemory) {
  // A frame of 10 MB, copied and parsed in a process that shares its cores
  // with many others, can hold every heartbeat behind it for seconds: the
  // session outlives that here, as this case checks delivery and memory.
  Oskavel::Client::EventLoopTiming timing = client_->event_loop_timing();
  timing.silent_polls_to_close = 30;
  client_->set_event_loop_timing(timing);
  // 10 MB texts of the watched object's value, twice a second.
  Recorder watched("watched", std::make_shared<std::vector<std::string>>(), std::make_shared<std::mutex>());
  client_->AddServerMessageListener(root_id_, &watched);
  const std::int64_t before = testsupport::ResidentBytes();
  const Oskavel::ObjectId id = root_id_;
  faulty_->InjectAtRate([id](std::uint64_t i) { return ValueChanged(id, std::string(10 << 20, 'a' + i % 26)).SerializeAsString(); },
                        6, 2);
  ASSERT_TRUE(Eventually([&] { return watched.Count() == 6; }, 30000ms))
      << watched.Count() << " delivered of " << faulty_->injected() << " sent; disconnected "
      << connection_.CountOf("disconnected") << " times";
  for (const auto& message : watched.Received()) EXPECT_EQ(message.object_value_changed().value_as_text().size(), 10u << 20);
  EXPECT_TRUE(testsupport::GrewLessThan(before, kMemoryBound));
  client_->RemoveServerMessageListener(root_id_, &watched);

  // Sound-changed notifications of a million ranges, as fast as taken.
  pm::ServerPublishMessage changed;
  changed.set_object_id(1);
  auto* ranges = changed.mutable_sound_library_sound_changed()->mutable_id_range();
  for (std::int64_t k = 0; k < 1000000; ++k) {
    ranges->Add((std::int64_t{1} << 21) + 2 * k);
    ranges->Add((std::int64_t{1} << 21) + 2 * k + 1);
  }
  const std::string frame = changed.SerializeAsString();
  faulty_->InjectAtRate([&frame](std::uint64_t) { return frame; }, 12, 0);
  ASSERT_TRUE(Eventually([&] { return faulty_->injected() == 6 + 12; }, 60000ms));
  EXPECT_TRUE(CheckpointAfterFlood()) << "disconnected " << connection_.CountOf("disconnected") << " times";
  EXPECT_TRUE(testsupport::GrewLessThan(before, kMemoryBound));
  ExpectLeavesPromptly();
}

// --- the connection --------------------------------------------------------

TEST_F(FaultyInstrumentTest, AConnectionDroppedMidCallFailsTheCallAndComesBackOnTheSamePorts) {
  FaultyInstrument::Fault slow;
  slow.delay_ms = 5000;
  faulty_->SetFault("ObjectService", "GetID", slow);
  const std::size_t before = faulty_->Requests("ObjectService", "GetID");
  const auto start = Clock::now();
  auto call = std::async(std::launch::async, [&] { return client_->GetID("|"); });
  ASSERT_TRUE(Eventually([&] { return faulty_->Requests("ObjectService", "GetID") > before; }));
  faulty_->DropConnection();
  EXPECT_EQ(call.get(), 0);
  EXPECT_LT(MillisecondsSince(start), kDeadlineMs + kHangMs);
  faulty_->ClearFaults();
  faulty_->RestoreConnection();

  // Shorter than three silent polls: the session lives, and both channels
  // come back by themselves.
  EXPECT_TRUE(Eventually([&] { return client_->GetID("|") == root_id_; }, 20000ms));
  EXPECT_TRUE(Eventually([&] { return client_->Checkpoint(500); }, 20000ms));
  EXPECT_TRUE(client_->IsConnected());
  ExpectLeavesPromptly();
}

TEST_F(FaultyInstrumentTest, AConnectionThatStaysAwayEndsTheSessionQuietly) {
  client_->set_event_loop_timing({150, 3});
  faulty_->DropConnection();
  ASSERT_TRUE(connection_.WaitFor("disconnected", 1, 20000ms));
  EXPECT_FALSE(client_->IsConnected());
  EXPECT_EQ(client_->GetID("|"), 0);
  faulty_->RestoreConnection();
  // A new session through the same ports.
  ASSERT_EQ(client_->Connect("Vornalith Mirevant", "127.0.0.1", faulty_->rpc_port(), ""), Oskavel::Client::kConnected);
  EXPECT_TRUE(Eventually([&] { return client_->Checkpoint(500); }, 20000ms));
}

}  // namespace
}  // namespace clienttest
