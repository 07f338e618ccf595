#pragma once
// A running emulator on free loopback ports, with a client-side RPC
// application and a subscriber on its notifications, for end-to-end tests.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include "API/Message/ServerMessages.pb.h"
#include "emulator/Emulator/Emulator.h"
#include "rpcline/application.h"

namespace testsupport {

inline emulator::EmulatorOptions TestEmulatorOptions() {
  emulator::EmulatorOptions options;
  options.rpc_port = 0;      // a free pair
  options.announce = false;  // tests never announce on the network
  options.log_requests = true;
  return options;
}

class EmulatorTest : public ::testing::Test {
 protected:
  explicit EmulatorTest(emulator::EmulatorOptions options = TestEmulatorOptions())
      : emulator_(std::make_unique<emulator::Emulator>(std::move(options))) {
    emulator_->Start();
  }

  // A stub of the given type on a channel of its own, owned by the stub.
  template <typename Stub>
  std::unique_ptr<Stub> MakeStub() {
    return std::make_unique<Stub>(client_.create_rpc_channel(emulator_->rpc_endpoint()));
  }

  // A SUB socket on the emulator's notifications, subscribed to everything.
  zmq::socket_t Subscribe() {
    zmq::socket_t sub(context_, zmq::socket_type::sub);
    sub.set(zmq::sockopt::linger, 0);
    sub.set(zmq::sockopt::subscribe, "");
    sub.connect(emulator_->notification_endpoint());
    return sub;
  }

  // The next notification on `sub` within `timeout`, skipping pings unless asked.
  static std::optional<UldaProtocolMessage::ServerPublishMessage> Next(
      zmq::socket_t& sub, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000),
      bool skip_pings = true) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      zmq::pollitem_t item{sub.handle(), 0, ZMQ_POLLIN, 0};
      zmq::poll(&item, 1, left);
      if (!(item.revents & ZMQ_POLLIN)) continue;
      zmq::message_t frame;
      if (!sub.recv(frame, zmq::recv_flags::dontwait)) continue;
      UldaProtocolMessage::ServerPublishMessage message;
      if (!message.ParseFromArray(frame.data(), static_cast<int>(frame.size()))) continue;
      if (skip_pings && message.has_server_ping()) continue;
      return message;
    }
  }

  // Waits until the subscriber sees traffic, so nothing published later is missed.
  static void AwaitSubscribed(zmq::socket_t& sub) {
    ASSERT_TRUE(Next(sub, std::chrono::milliseconds(5000), false).has_value()) << "no ping from the emulator";
  }

  zmq::context_t context_;
  std::unique_ptr<emulator::Emulator> emulator_;
  rpcline::application client_;
};

}  // namespace testsupport
