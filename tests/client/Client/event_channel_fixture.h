/*
 * Each test gets a channel that has connected, registered a client with the emulator and been
 * started with the id it was given, and the test body runs only once a checkpoint has come back.
 * Tests then publish messages through the emulator, and what the channel passes on ends up as
 * short strings that can be compared as a list. Recorders made by the fixture share one log and
 * one mutex, so the order across listeners is kept, while the delegate keeps its own list under
 * its own lock. Since delivery may happen on another thread, the readers return copies, and
 * waiting is done by polling.
 */
#pragma once
// A client-side notification channel with an open session on a running
// emulator, plus listeners and a delegate that record what reaches them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "API/Message/ClientMessages.rpc.h"
#include "API/Message/ServerMessages.pb.h"
#include "Oskavel/Client/ServerEventChannel.h"
#include "support/emulator_fixture.h"

namespace clientevents {

namespace pm = UldaProtocolMessage;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls until `holds` is true; false when the time is up.
template <class Predicate>
bool Eventually(Predicate holds, std::chrono::milliseconds timeout = 5000ms) {
  const auto until = Clock::now() + timeout;
  // The condition is tested before the clock, so it is evaluated at least once even with a timeout
  // of zero.
  while (!holds()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline long MillisecondsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Names the calls it receives in a log shared by several listeners, and
// runs `during` inside each call.
class Recorder : public Oskavel::ServerMessageListener {
 public:
  Recorder(std::string name, std::shared_ptr<std::vector<std::string>> log, std::shared_ptr<std::mutex> log_mutex)
      : name_(std::move(name)), log_(std::move(log)), log_mutex_(std::move(log_mutex)) {}

  void HandleServerMessage(const pm::ServerPublishMessage& message) override {
    {
      // The lock covers only the recording. It is released before the callback runs, so a callback
      // may call Received() or read the shared log without deadlocking, and a callback that throws
      // still leaves its message recorded.
      std::lock_guard<std::mutex> lock(*log_mutex_);
      // The number at the end is the field number of the oneof member that is set, or 0 if none
      // is: a value change for object 5 reaching recorder "a" gives "a:5:41".
      log_->push_back(name_ + ":" + std::to_string(message.object_id()) + ":" +
                      std::to_string(static_cast<int>(message.server_message_type_case())));
      received_.push_back(message);
    }
    if (during) during(message);
  }

  std::vector<pm::ServerPublishMessage> Received() const {
    std::lock_guard<std::mutex> lock(*log_mutex_);
    return received_;
  }
  std::size_t Count() const { return Received().size(); }

  // Read without the lock, so set it before messages can arrive. Left empty, it is skipped.
  std::function<void(const pm::ServerPublishMessage&)> during;

 private:
  std::string name_;
  std::shared_ptr<std::vector<std::string>> log_;
  std::shared_ptr<std::mutex> log_mutex_;
  // Guarded by the shared mutex too, so a log entry and its message become visible together.
  std::vector<pm::ServerPublishMessage> received_;
};

class RecordingDelegate : public Oskavel::ServerEventDelegate {
 public:
  void ForgetObjectId(Oskavel::ObjectId id) override { Note("forget " + std::to_string(id)); }
  void ObjectRenamed(Oskavel::ObjectId id, const std::string& new_name) override {
    Note("rename " + std::to_string(id) + " " + new_name);
  }
  void ObjectChildChanged(Oskavel::ObjectId old_child_id) override { Note("child " + std::to_string(old_child_id)); }
  // Counted rather than noted, so these calls never show up among the events a test compares.
  void DeleteQueuedObjects() override { ++delete_queued_calls; }
  void SessionClosing(bool quiet) override { Note(quiet ? "closing quietly" : "closing"); }
  void SessionClosed(bool quiet) override {
    Note(quiet ? "closed quietly" : "closed");
    // Set after the note, so a test that waits for this flag finds the closing event already in
    // Events().
    closed = true;
  }

  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Matches the whole text: "closed" does not match an entry "closed quietly".
  bool Saw(const std::string& event) const {
    const auto events = Events();
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  std::atomic<int> delete_queued_calls{0};
  std::atomic<bool> closed{false};

 private:
  void Note(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class EventChannelTest : public testsupport::EmulatorTest {
 protected:
  void SetUp() override {
    service_ = MakeStub<pm::ClientService_Stub>();
    channel_ = std::make_unique<Oskavel::ServerEventChannel>(context_, &delegate_);
    channel_->SetClientService(service_.get());
    ASSERT_TRUE(channel_->Connect(emulator_->notification_endpoint()));
    pm::ClientAddRequest add;
    add.set_name("Vornalith Mirevant");
    pm::ClientAddResponse added;
    service_->Add(add, &added, 2000);
    // The response starts out with id 0, so this also catches a call that failed and left it
    // unfilled.
    ASSERT_NE(added.client_id(), 0);
    client_id_ = added.client_id();
    channel_->Start(client_id_);
    // The subscription takes a moment to reach the publisher; a checkpoint
    // that comes back shows that it has.
    bool subscribed = false;
    // Stops at the first checkpoint that succeeds and gives up after 20 tries.
    for (int attempt = 0; attempt < 20 && !subscribed; ++attempt) subscribed = channel_->Checkpoint(500);
    ASSERT_TRUE(subscribed) << "no checkpoint came back";
  }

  // The channel goes first, while the delegate, the stub and the recorders it was given pointers
  // to still exist.
  void TearDown() override { channel_.reset(); }

  // Owned by the fixture, so they outlive the channel.
  Recorder* MakeRecorder(const std::string& name) {
    // Each recorder is allocated separately, so pointers handed out earlier stay valid when the
    // vector grows.
    recorders_.push_back(std::make_unique<Recorder>(name, log_, log_mutex_));
    return recorders_.back().get();
  }
  std::vector<std::string> Log() const {
    std::lock_guard<std::mutex> lock(*log_mutex_);
    return *log_;
  }

  void Publish(const pm::ServerPublishMessage& message) { emulator_->publisher().Publish(message); }
  static pm::ServerPublishMessage ValueChanged(Oskavel::ObjectId id, const std::string& text) {
    pm::ServerPublishMessage message;
    message.set_object_id(id);
    message.mutable_object_value_changed()->set_value_as_text(text);
    return message;
  }
  static pm::ServerPublishMessage Quitting(Oskavel::ObjectId id = 0) {
    pm::ServerPublishMessage message;
    message.set_object_id(id);
    // Calling the mutable accessor is enough to select this oneof case, although no field inside
    // it is set.
    message.mutable_server_quitting();
    return message;
  }
  static pm::ServerPublishMessage CheckpointReached(std::uint32_t checkpoint_id, Oskavel::ObjectId id = 0) {
    pm::ServerPublishMessage message;
    message.set_object_id(id);
    message.mutable_checkpoint()->set_checkpoint_id(checkpoint_id);
    return message;
  }

  // Makes the emulator answer Checkpoint with `checkpointId` (and publish
  // nothing), `delayMs` after the request arrived.
  void AnswerCheckpointsWith(std::uint32_t checkpoint_id, int delay_ms = 0,
                             pm::QueryResult result = pm::RESULT_OK) {
    pm::CheckpointResponse response;
    response.set_result(result);
    // The id is fixed here and not taken from the request, so a test can choose one that matches
    // or differs from a published checkpoint.
    response.set_checkpoint_id(checkpoint_id);
    emulator::MethodBehaviour behaviour;
    behaviour.delay_ms = delay_ms;
    behaviour.raw_reply = std::vector<std::string>{std::string(), response.SerializeAsString()};
    emulator_->hooks().SetBehaviour("ClientService", "Checkpoint", behaviour);
  }

  std::size_t RemoveRequests() { return emulator_->hooks().Requests("ClientService", "Remove").size(); }
  std::size_t CheckpointRequests() { return emulator_->hooks().Requests("ClientService", "Checkpoint").size(); }

  std::unique_ptr<pm::ClientService_Stub> service_;
  RecordingDelegate delegate_;
  std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> log_mutex_ = std::make_shared<std::mutex>();
  std::vector<std::unique_ptr<Recorder>> recorders_;
  // Declared after the objects it points to, so destruction in reverse order would also take it
  // down before them.
  std::unique_ptr<Oskavel::ServerEventChannel> channel_;
  std::int32_t client_id_ = 0;
};

}  // namespace clientevents
