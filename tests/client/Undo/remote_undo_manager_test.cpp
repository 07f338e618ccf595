// The client's proxy of an undo manager of the instrument: one per id while
// referenced, a status cache that follows the instrument's notifications,
// requests with finite deadlines, and a registry that stays right under
// concurrent Get and release.
#include <atomic>

#include "API/Message/ObjectMessages.rpc.h"
#include "API/Message/UndoMessages.rpc.h"
#include "Oskavel/Client/StubCall.h"
#include "Oskavel/Undo/RemoteUndoManager.h"
#include "client/Client/client_fixture.h"
#include "support/services_fixture.h"

namespace clienttest {
namespace {

using Oskavel::RemoteUndoManager;

// The first two are changed together in one transaction of the same undo manager; the third path
// belongs to a different manager.
constexpr char kTranspose[] = "|System Preferences|Audio|Transpose";
constexpr char kMasterTune[] = "|System Preferences|Audio|Master Tune";
constexpr char kPerformanceSelect[] = "|Current Performance|Select";

// Counts change broadcasts and keeps the last sender. The mutex lets a test read both while a
// notification is delivered on another thread.
class ChangeCounter : public Oskavel::ChangeBroadcaster::Listener {
 public:
  void BroadcasterChanged(Oskavel::ChangeBroadcaster* broadcaster) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    last_ = broadcaster;
  }
  int count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  Oskavel::ChangeBroadcaster* last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  int count_ = 0;
  Oskavel::ChangeBroadcaster* last_ = nullptr;
};

class RemoteUndoManagerTest : public ClientTest {
 protected:
  // Asks the object service directly instead of the manager under test, which makes it an
  // independent witness of the instrument's state. A failed call is recorded and an empty or
  // partial response returned, so the test goes on.
  pm::GetDigestResponse Digest(const std::string& path) {
    pm::GetDigestRequest request;
    request.mutable_object_path()->set_path(path);
    pm::GetDigestResponse response;
    EXPECT_TRUE(Oskavel::CallStubOk(client_->object_service(), &pm::ObjectService_Stub::GetDigest, request,
                                    &response, 5000))
        << path;
    return response;
  }
  std::int64_t ManagerOf(const std::string& path) {
    const std::int64_t id = Digest(path).undo_manager_id();
    // An id of 0 means that the object names no undo manager.
    EXPECT_NE(id, 0) << path;
    return id;
  }
  // A change by the user, which the instrument records for undo. Returns
  // once its notifications have reached the client's listeners.
  void Set(const std::string& path, const pm::Value& value) {
    pm::SetValueRequest request;
    request.mutable_object_path()->set_path(path);
    *request.mutable_value() = value;
    request.set_change_type(pm::OBJECT_CHANGED_BY_USER_ACTION);
    pm::SetValueResponse response;
    ASSERT_TRUE(Oskavel::CallStubOk(client_->object_service(), &pm::ObjectService_Stub::SetValue, request,
                                    &response, 5000));
    Sync();
  }
  // ASSERT_TRUE leaves only this helper. After a failed checkpoint the calling test records the
  // failure and carries on.
  void Sync() { ASSERT_TRUE(client_->Checkpoint(5000)); }
  std::int64_t IntOf(const std::string& path) { return Digest(path).value().int_value(); }
  std::size_t StatusRequests() { return Requests("UndoService", "GetStatus"); }

  void PublishStatus(std::int64_t id, const pm::UndoStatus* status) {
    pm::ServerPublishMessage message;
    message.set_object_id(id);
    // The mutable call alone marks the field as present, so a null status still sends an
    // undo-status notification, only with no status inside.
    auto* changed = message.mutable_undo_status_changed();
    if (status) *changed->mutable_status() = *status;
    Publish(message);
    Sync();
  }
};

TEST_F(RemoteUndoManagerTest, OneManagerPerIdWhileReferenced) {
  const std::int64_t settings = ManagerOf(kTranspose);
  const std::int64_t performance = ManagerOf(kPerformanceSelect);
  ASSERT_NE(settings, performance);

  auto first = RemoteUndoManager::Get(client_.get(), settings);
  auto second = RemoteUndoManager::Get(client_.get(), settings);
  EXPECT_EQ(first, second);
  // The second Get found the live manager and sent nothing.
  EXPECT_EQ(StatusRequests(), 1u);
  EXPECT_EQ(client_->GetServerMessageListenerSlotCount(settings), 1u);
  auto other = RemoteUndoManager::Get(client_.get(), performance);
  EXPECT_NE(other, first);
  EXPECT_EQ(other->id(), performance);

  // Once the last reference is gone the next Get makes a new manager, which
  // asks the instrument again.
  first.reset();
  second.reset();
  // The manager took its listener entry away when the last reference went, so nothing is left to
  // be called for this id.
  EXPECT_EQ(client_->GetServerMessageListenerSlotCount(settings), 0u);
  auto again = RemoteUndoManager::Get(client_.get(), settings);
  // One request each for the first settings manager, the performance manager and the new settings
  // manager.
  EXPECT_EQ(StatusRequests(), 3u);
  const auto sent = emulator_->hooks().Requests("UndoService", "GetStatus");
  pm::GetStatusRequest last;
  ASSERT_TRUE(last.ParseFromString(sent.back().request));
  EXPECT_EQ(last.undo_manager_id(), settings);
  EXPECT_EQ(client_->GetServerMessageListenerSlotCount(settings), 1u);
}

TEST_F(RemoteUndoManagerTest, TheCacheFollowsTheInstrumentAndRequestsDriveIt) {
  const std::int64_t id = ManagerOf(kTranspose);
  auto manager = RemoteUndoManager::Get(client_.get(), id);
  ChangeCounter counter;
  manager->AddChangeListener(&counter);
  EXPECT_FALSE(manager->CanUndo());
  EXPECT_FALSE(manager->CanRedo());

  Set(kTranspose, servicestest::Int(4));
  EXPECT_EQ(counter.count(), 1);
  EXPECT_EQ(counter.last(), manager.get());
  EXPECT_TRUE(manager->CanUndo());
  EXPECT_EQ(manager->GetUndoDescription(), "Change Transpose");

  // Requests change nothing in the cache themselves: the notification does.
  ASSERT_TRUE(manager->Undo());
  // The cache is refreshed by the notification, not by the reply to Undo, so it may be read only
  // after this checkpoint.
  Sync();
  EXPECT_EQ(IntOf(kTranspose), 0);
  EXPECT_FALSE(manager->CanUndo());
  EXPECT_TRUE(manager->CanRedo());
  EXPECT_EQ(manager->GetRedoDescription(), "Change Transpose");
  ASSERT_TRUE(manager->Redo());
  Sync();
  EXPECT_EQ(IntOf(kTranspose), 4);
  EXPECT_FALSE(manager->Redo());  // nothing left to redo

  // A transaction of two changes, undone as the current one.
  manager->BeginNewTransaction("Audio Setup");
  Set(kTranspose, servicestest::Int(-3));
  Set(kMasterTune, servicestest::Float(441.0f));
  EXPECT_EQ(manager->GetUndoDescription(), "Audio Setup");
  ASSERT_TRUE(manager->UndoCurrentTransaction());
  Sync();
  // Back to 4, the value before the transaction, and not to the 0 from before the first change.
  EXPECT_EQ(IntOf(kTranspose), 4);
  EXPECT_FALSE(manager->UndoCurrentTransaction());  // none open now
  // Undo and UndoCurrentTransaction share one service method and are told apart by
  // current_transaction_only, so the last logged request must have it set.
  const auto undos = emulator_->hooks().Requests("UndoService", "Undo");
  pm::UndoRequest current;
  ASSERT_TRUE(current.ParseFromString(undos.back().request));
  EXPECT_EQ(current.undo_manager_id(), id);
  EXPECT_TRUE(current.current_transaction_only());

  // The transaction just undone can be redone, which gives ClearFutureTransactions something to
  // remove.
  ASSERT_TRUE(manager->CanRedo());
  manager->ClearFutureTransactions();
  Sync();
  EXPECT_FALSE(manager->CanRedo());
  manager->ClearUndoHistory();
  Sync();
  EXPECT_FALSE(manager->CanUndo());
  // The counter was declared after the manager and is destroyed first, so it has to leave the
  // listener list before the scope ends.
  manager->RemoveChangeListener(&counter);
}

TEST_F(RemoteUndoManagerTest, AFailedStatusLeavesTheDefaultsUntilANotification) {
  const std::int64_t id = ManagerOf(kTranspose);
  // The instrument refuses, with a status that must not be taken.
  pm::GetStatusResponse refused;
  // The call itself succeeds and only the result field says no. A client that looked at the
  // transport alone would take over the status below.
  refused.set_result(pm::RESULT_GENERIC_FAILURE);
  refused.mutable_status()->set_can_undo(true);
  refused.mutable_status()->set_undo_description("Not ours");
  emulator::MethodBehaviour behaviour;
  behaviour.raw_reply = std::vector<std::string>{std::string(), refused.SerializeAsString()};
  emulator_->hooks().SetBehaviour("UndoService", "GetStatus", behaviour);

  // Get still returns a usable manager after the refusal; it is the cache that keeps its defaults.
  auto manager = RemoteUndoManager::Get(client_.get(), id);
  EXPECT_FALSE(manager->CanUndo());
  EXPECT_EQ(manager->GetUndoDescription(), "");
  EXPECT_EQ(manager->GetRedoDescription(), "");

  // This change makes the instrument send a status of its own, which fills the cache without
  // another GetStatus.
  Set(kTranspose, servicestest::Int(2));
  EXPECT_TRUE(manager->CanUndo());
  EXPECT_EQ(manager->GetUndoDescription(), "Change Transpose");
}

TEST_F(RemoteUndoManagerTest, OnlyItsOwnNotificationsReachIt) {
  auto settings = RemoteUndoManager::Get(client_.get(), ManagerOf(kTranspose));
  auto performance = RemoteUndoManager::Get(client_.get(), ManagerOf(kPerformanceSelect));
  ChangeCounter heard;
  performance->AddChangeListener(&heard);
  // Changes an object of the settings manager only, so the listener on the other manager must stay
  // silent.
  Set(kTranspose, servicestest::Int(5));
  EXPECT_TRUE(settings->CanUndo());
  EXPECT_EQ(heard.count(), 0);
  EXPECT_FALSE(performance->CanUndo());

  // A notification without a status resets the cache.
  PublishStatus(settings->id(), nullptr);
  EXPECT_FALSE(settings->CanUndo());
  EXPECT_EQ(settings->GetUndoDescription(), "");

  // SetDirty marks the cache at once, without a request; the instrument's
  // next word rules.
  const std::size_t requests = emulator_->hooks().Requests().size();
  settings->SetDirty();
  EXPECT_TRUE(settings->IsDirty());
  EXPECT_EQ(emulator_->hooks().Requests().size(), requests);
  pm::UndoStatus clean;
  // The dirty flag is left unset and so reads false. That can_undo turns true as well shows the
  // cache took its values from this message.
  clean.set_can_undo(true);
  PublishStatus(settings->id(), &clean);
  EXPECT_FALSE(settings->IsDirty());
  EXPECT_TRUE(settings->CanUndo());
  performance->RemoveChangeListener(&heard);
}

TEST_F(RemoteUndoManagerTest, RequestsEndAtTheirDeadlines) {
  const std::int64_t id = ManagerOf(kTranspose);
  // Four short and three long deadlines come to 4 * 150 + 3 * 250 = 1350 ms if every call below
  // waits its full time.
  client_->set_short_deadline(150);
  client_->set_long_deadline(250);
  for (const char* method : {"GetStatus", "Undo", "Redo", "BeginNewTransaction", "ClearUndoHistory",
                             "ClearFutureTransactions"}) {
    Silence("UndoService", method);
  }
  const auto start = Clock::now();
  auto manager = RemoteUndoManager::Get(client_.get(), id);
  // With GetStatus silent, Get comes back after its deadline and the cache holds the defaults.
  EXPECT_FALSE(manager->CanUndo());
  EXPECT_FALSE(manager->Undo());
  EXPECT_FALSE(manager->UndoCurrentTransaction());
  EXPECT_FALSE(manager->Redo());
  manager->BeginNewTransaction("Never");
  manager->ClearUndoHistory();
  manager->ClearFutureTransactions();
  // 4 short and 3 long deadlines, with room for a loaded machine.
  EXPECT_LT(MillisecondsSince(start), 5000);
  // Undo and UndoCurrentTransaction sent one request each; a call that ran out of time was not
  // sent again.
  EXPECT_EQ(Requests("UndoService", "Undo"), 2u);
}

TEST_F(RemoteUndoManagerTest, TheRegistryStaysRightUnderConcurrentGetAndRelease) {
  const std::int64_t id = ManagerOf(kTranspose);
  // Slow answers to GetStatus make the managers of one round be built at
  // the same time.
  emulator::MethodBehaviour slow;
  slow.delay_ms = 20;
  emulator_->hooks().SetBehaviour("UndoService", "GetStatus", slow);

  constexpr int kThreads = 8;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // Sized before the threads start, so each writes an element of its own and no lock is needed.
    std::vector<std::shared_ptr<RemoteUndoManager>> got(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // `t` is captured by value, because the loop changes it while the threads run.
      threads.emplace_back([&, t] {
        // Every thread waits until all eight have arrived, so that their calls to Get begin as
        // close together as possible.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        got[t] = RemoteUndoManager::Get(client_.get(), id);
      });
    }
    // All results are written once the threads are joined; only then may they be compared.
    for (auto& thread : threads) thread.join();
    for (const auto& manager : got) EXPECT_EQ(manager, got[0]);
    // Managers made and dropped inside Get have left the registry and the
    // listener registry without touching the live one's entries.
    EXPECT_EQ(client_->GetServerMessageListenerSlotCount(id), 1u);
    // This reference keeps the manager alive while the others are cleared, so the next Get has to
    // find it instead of building a new one.
    auto kept = got[0];
    got.clear();
    EXPECT_EQ(RemoteUndoManager::Get(client_.get(), id), kept);
    // The pointer returned by the Get above died with its statement, so this drops the last
    // reference. The entry count falls to 0 and the next round starts with no manager for the id.
    kept.reset();
    EXPECT_EQ(client_->GetServerMessageListenerSlotCount(id), 0u);
  }
}

}  // namespace
}  // namespace clienttest
