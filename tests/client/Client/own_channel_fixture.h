#pragma once
// A client whose session takes its requests to the emulator and its
// notifications from a publisher of the test's own, so a test decides
// exactly what arrives on the notification channel and when, and sees when
// the client stops taking frames (the publisher waits instead of dropping).
#include <cstdint>
#include <string>

#include <zmq.hpp>

#include "client/Client/client_fixture.h"

namespace clienttest {

// Varint and field encoders for hand-made frames.
inline std::string Varint(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}
inline std::string LengthDelimited(int field, const std::string& body) {
  return Varint(static_cast<std::uint64_t>(field) << 3 | 2) + Varint(body.size()) + body;
}
// `depth` groups of an unknown field, each inside the one before.
inline std::string NestedGroups(int depth, int field = 15) {
  std::string out;
  out.reserve(static_cast<std::size_t>(depth) * 2);
  out.append(static_cast<std::size_t>(depth), static_cast<char>(field << 3 | 3));
  out.append(static_cast<std::size_t>(depth), static_cast<char>(field << 3 | 4));
  return out;
}

class OwnChannelTest : public testsupport::EmulatorTest {
 protected:
  // The heartbeat is left out of these tests: the test's publisher does not
  // ping, and a poll period this long never runs out during one.
  static constexpr Oskavel::Client::EventLoopTiming kNoHeartbeat{600000, 3};

  void SetUp() override {
    publisher_ = zmq::socket_t(publisher_context_, zmq::socket_type::xpub);
    publisher_.set(zmq::sockopt::linger, 0);
    // A full queue makes the sender wait rather than drop the frame.
    publisher_.set(zmq::sockopt::xpub_nodrop, 1);
    publisher_.set(zmq::sockopt::sndhwm, 1);
    publisher_.bind("tcp://127.0.0.1:*");
    client_ = std::make_unique<TestClient>();
    client_->set_event_loop_timing(kNoHeartbeat);
    client_->AddConnectionListener(&connection_);
    ASSERT_EQ(client_->OpenSession("Vornalith Mirevant", emulator_->rpc_endpoint(),
                                   publisher_.get(zmq::sockopt::last_endpoint), ""),
              Oskavel::Client::kConnected);
    ASSERT_NO_FATAL_FAILURE(AwaitSubscription());
  }

  void TearDown() override { client_.reset(); }

  // The subscriber's subscription has reached the publisher.
  void AwaitSubscription() {
    publisher_.set(zmq::sockopt::rcvtimeo, 5000);
    zmq::message_t subscription;
    ASSERT_TRUE(publisher_.recv(subscription)) << "the client did not subscribe";
    ASSERT_GE(subscription.size(), 1u);
    ASSERT_EQ(static_cast<const char*>(subscription.data())[0], 1);
  }

  // Sends one frame, waiting at most `timeout_ms` (-1: no limit) for room;
  // false when it did not go.
  bool Send(const std::string& frame, int timeout_ms = -1) {
    publisher_.set(zmq::sockopt::sndtimeo, timeout_ms);
    try {
      return publisher_.send(zmq::buffer(frame), zmq::send_flags::none).has_value();
    } catch (const zmq::error_t&) {
      return false;
    }
  }
  bool Send(const pm::ServerPublishMessage& message) { return Send(message.SerializeAsString()); }

  // Makes the emulator answer Checkpoint with `checkpoint_id`; the test
  // publishes the notification itself.
  void AnswerCheckpointsWith(std::uint32_t checkpoint_id) {
    pm::CheckpointResponse response;
    response.set_checkpoint_id(checkpoint_id);
    emulator::MethodBehaviour behaviour;
    behaviour.raw_reply = std::vector<std::string>{std::string(), response.SerializeAsString()};
    emulator_->hooks().SetBehaviour("ClientService", "Checkpoint", behaviour);
  }

  Recorder* MakeRecorder(const std::string& name) {
    recorders_.push_back(std::make_unique<Recorder>(name, log_, log_mutex_));
    return recorders_.back().get();
  }

  zmq::context_t publisher_context_;
  zmq::socket_t publisher_;
  ConnectionRecorder connection_;
  std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> log_mutex_ = std::make_shared<std::mutex>();
  std::vector<std::unique_ptr<Recorder>> recorders_;
  std::unique_ptr<TestClient> client_;
};

}  // namespace clienttest
