#pragma once
// A client with an open session on a running emulator, listeners that record
// what reaches them, and helpers to wait for events instead of sleeping.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "API/Message/ClientMessages.rpc.h"
#include "API/Message/ServerMessages.pb.h"
#include "Oskavel/Client/Client.h"
#include "Oskavel/Thread/PlatformThread.h"
#include "support/emulator_fixture.h"

namespace clienttest {

namespace pm = UldaProtocolMessage;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls until `holds` is true; false when the time is up.
template <class Predicate>
bool Eventually(Predicate holds, std::chrono::milliseconds timeout = 30000ms) {
  const auto until = Clock::now() + timeout;
  while (!holds()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

inline long MillisecondsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A client of the emulator's API.
class TestClient : public Oskavel::Client {
 public:
  TestClient() = default;
  explicit TestClient(zmq::context_t& context) : Client(context) {}
  // The session and its thread end while this is still a TestClient: the
  // thread's first call of Run() may come after ~Client has begun.
  ~TestClient() override { Disconnect(); }

  std::string GetAPIName() override { return "Oskavel Development"; }
  std::int32_t GetAPIVersion() override { return 1; }

  // Whether another thread could take the object-cache lock right now.
  bool ObjectCacheIsFree() {
    return std::async(std::launch::async, [this] {
             std::unique_lock<std::recursive_mutex> lock(object_cache_mutex(), std::try_to_lock);
             return lock.owns_lock();
           }).get();
  }
};

// Names the calls it receives in a log shared by several listeners, and runs
// `during` inside each call.
class Recorder : public Oskavel::ServerMessageListener {
 public:
  Recorder(std::string name, std::shared_ptr<std::vector<std::string>> log, std::shared_ptr<std::mutex> log_mutex)
      : name_(std::move(name)), log_(std::move(log)), log_mutex_(std::move(log_mutex)) {}

  void HandleServerMessage(const pm::ServerPublishMessage& message) override {
    {
      std::lock_guard<std::mutex> lock(*log_mutex_);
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

  std::function<void(const pm::ServerPublishMessage&)> during;

 private:
  std::string name_;
  std::shared_ptr<std::vector<std::string>> log_;
  std::shared_ptr<std::mutex> log_mutex_;
  std::vector<pm::ServerPublishMessage> received_;
};

// Records the connection events with the thread each came on, and whether
// the object-cache lock was free during Disconnected.
class ConnectionRecorder : public Oskavel::Client::ConnectionListener {
 public:
  void Connected(Oskavel::Client* client) override {
    Note("connected");
    if (on_connected) on_connected(client);
  }
  void Disconnecting(Oskavel::Client* client) override {
    Note("disconnecting");
    if (on_disconnecting) on_disconnecting(client);
  }
  void Disconnected(Oskavel::Client* client) override {
    if (auto* test_client = dynamic_cast<TestClient*>(client)) cache_free_when_disconnected = test_client->ObjectCacheIsFree();
    if (on_disconnected) on_disconnected(client);
    Note("disconnected");
  }

  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::uint32_t ThreadOf(const std::string& event) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < events_.size(); ++i) {
      if (events_[i] == event) return threads_[i];
    }
    return 0;
  }
  std::size_t CountOf(const std::string& event) const {
    const auto events = Events();
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
  }
  // Waits until `event` has been recorded `count` times.
  bool WaitFor(const std::string& event, std::size_t count = 1, std::chrono::milliseconds timeout = 5000ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event)) >= count;
    });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    threads_.clear();
  }

  std::function<void(Oskavel::Client*)> on_connected;
  std::function<void(Oskavel::Client*)> on_disconnecting;
  std::function<void(Oskavel::Client*)> on_disconnected;
  std::atomic<bool> cache_free_when_disconnected{false};

 private:
  void Note(const std::string& event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
      threads_.push_back(platform::CurrentThreadId());
    }
    changed_.notify_all();
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::uint32_t> threads_;
};

inline pm::ServerPublishMessage ValueChanged(Oskavel::ObjectId id, const std::string& text) {
  pm::ServerPublishMessage message;
  message.set_object_id(id);
  message.mutable_object_value_changed()->set_value_as_text(text);
  return message;
}

inline pm::ServerPublishMessage Quitting(Oskavel::ObjectId id = 0) {
  pm::ServerPublishMessage message;
  message.set_object_id(id);
  message.mutable_server_quitting();
  return message;
}

inline pm::ServerPublishMessage CheckpointReached(std::uint32_t checkpoint_id, Oskavel::ObjectId id = 0) {
  pm::ServerPublishMessage message;
  message.set_object_id(id);
  message.mutable_checkpoint()->set_checkpoint_id(checkpoint_id);
  return message;
}

inline std::size_t RemoveRequestsOf(emulator::Emulator& instrument) {
  return instrument.hooks().Requests("ClientService", "Remove").size();
}

// Heartbeat timing for tests of session loss: pings every 20 ms, polls of
// 150 ms, three silent polls close the session.
inline constexpr int kFastPingMs = 20;
inline constexpr Oskavel::Client::EventLoopTiming kFastTiming{150, 3};

inline emulator::EmulatorOptions FastPingOptions() {
  auto options = testsupport::TestEmulatorOptions();
  options.ping_interval_ms = kFastPingMs;
  return options;
}

// The heartbeat of cases that do not set their own. The thread sanitizer
// can hold every thread of a process still for seconds on a busy machine
// (its own pauses), so that three silent polls ended sessions the case
// never meant to end; cases about the heartbeat set their timing.
inline Oskavel::Client::EventLoopTiming TestTiming() {
#if defined(__SANITIZE_THREAD__)
  return {1000, 15};
#else
  return {};
#endif
}

class ClientTest : public testsupport::EmulatorTest {
 protected:
  explicit ClientTest(emulator::EmulatorOptions options = testsupport::TestEmulatorOptions(),
                      Oskavel::Client::EventLoopTiming timing = TestTiming())
      : EmulatorTest(std::move(options)), timing_(timing) {}

  void SetUp() override {
    client_ = std::make_unique<TestClient>();
    client_->set_event_loop_timing(timing_);
    client_->AddConnectionListener(&connection_);
    ASSERT_NO_FATAL_FAILURE(Connect());
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer makes every step of a call several times slower:
    // on a busy machine an answered call passed the five seconds. Cases about
    // the deadline set their own.
    client_->set_short_deadline(15000);
#endif
  }

  void TearDown() override { client_.reset(); }

  // Connects to the emulator and waits until the notification channel
  // carries: a checkpoint that comes back shows the subscription is in place.
  void Connect() {
    ASSERT_EQ(client_->Connect("Vornalith Mirevant", "127.0.0.1", emulator_->rpc_port(), ""),
              Oskavel::Client::kConnected);
    bool subscribed = false;
    for (int attempt = 0; attempt < 20 && !subscribed; ++attempt) subscribed = client_->Checkpoint(500);
    ASSERT_TRUE(subscribed) << "no checkpoint came back";
  }

  // Owned by the fixture, so they outlive the client.
  Recorder* MakeRecorder(const std::string& name) {
    recorders_.push_back(std::make_unique<Recorder>(name, log_, log_mutex_));
    return recorders_.back().get();
  }
  std::vector<std::string> Log() const {
    std::lock_guard<std::mutex> lock(*log_mutex_);
    return *log_;
  }

  void Publish(const pm::ServerPublishMessage& message) { emulator_->publisher().Publish(message); }

  // Makes the emulator answer Checkpoint with `checkpoint_id` (and publish
  // nothing), `delay_ms` after the request arrived.
  // `gated`: each reply waits until the test opens the emulator's gate.
  void AnswerCheckpointsWith(std::uint32_t checkpoint_id, int delay_ms = 0, bool gated = false) {
    pm::CheckpointResponse response;
    response.set_checkpoint_id(checkpoint_id);
    emulator::MethodBehaviour behaviour;
    behaviour.delay_ms = delay_ms;
    behaviour.gated = gated;
    behaviour.raw_reply = std::vector<std::string>{std::string(), response.SerializeAsString()};
    emulator_->hooks().SetBehaviour("ClientService", "Checkpoint", behaviour);
  }

  void Silence(const std::string& service, const std::string& method) {
    emulator::MethodBehaviour silent;
    silent.silent = true;
    emulator_->hooks().SetBehaviour(service, method, silent);
  }

  std::size_t Requests(const std::string& service, const std::string& method) {
    return emulator_->hooks().Requests(service, method).size();
  }
  std::size_t RemoveRequests() { return Requests("ClientService", "Remove"); }
  std::size_t CheckpointRequests() { return Requests("ClientService", "Checkpoint"); }

  const Oskavel::Client::EventLoopTiming timing_;
  ConnectionRecorder connection_;
  std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> log_mutex_ = std::make_shared<std::mutex>();
  std::vector<std::unique_ptr<Recorder>> recorders_;
  std::unique_ptr<TestClient> client_;
};

}  // namespace clienttest
