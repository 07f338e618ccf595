// The notification channel holds a bounded queue for each subscriber: one
// that reads gets every notification, one that stops reading loses what
// overflows its queue and costs no more memory than that.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <zmq.hpp>

#include "emulator/Network/Publisher.h"

namespace {

constexpr int kQueue = 1000;
constexpr int kSent = 40000;

int Drain(zmq::socket_t& sub, std::chrono::milliseconds quiet) {
  int received = 0;
  zmq::message_t frame;
  for (;;) {
    zmq::pollitem_t item{sub.handle(), 0, ZMQ_POLLIN, 0};
    zmq::poll(&item, 1, quiet);
    if (!(item.revents & ZMQ_POLLIN)) return received;
    while (sub.recv(frame, zmq::recv_flags::dontwait)) ++received;
  }
}

// Receives until `want` frames came or nothing came for `quiet`.
int Receive(zmq::socket_t& sub, int want, std::chrono::milliseconds quiet) {
  int received = 0;
  zmq::message_t frame;
  while (received < want) {
    zmq::pollitem_t item{sub.handle(), 0, ZMQ_POLLIN, 0};
    zmq::poll(&item, 1, quiet);
    if (!(item.revents & ZMQ_POLLIN)) break;
    while (received < want && sub.recv(frame, zmq::recv_flags::dontwait)) ++received;
  }
  return received;
}

class PublisherTest : public ::testing::Test {
 protected:
  explicit PublisherTest(int queue = kQueue) : publisher_(context_, queue) {
    for (int candidate = 23457; candidate < 23700 && port_ == 0; candidate += 7) {
      try {
        publisher_.Bind("127.0.0.1", candidate);
        port_ = candidate;
      } catch (const zmq::error_t&) {
      }
    }
  }

  zmq::socket_t Subscribe() {
    zmq::socket_t sub(context_, zmq::socket_type::sub);
    sub.set(zmq::sockopt::linger, 0);
    sub.set(zmq::sockopt::subscribe, "");
    sub.connect("tcp://127.0.0.1:" + std::to_string(port_));
    // Connected once it has seen a notification.
    int seen = 0;
    for (int attempt = 0; attempt < 200 && seen == 0; ++attempt) {
      publisher_.PublishRaw("hello");
      seen = Drain(sub, std::chrono::milliseconds(10));
    }
    EXPECT_GT(seen, 0);
    Drain(sub, std::chrono::milliseconds(50));
    return sub;
  }

  zmq::context_t context_;
  emulator::Publisher publisher_;
  int port_ = 0;
  const std::string body_ = std::string(1024, 'n');
};

// With the queue the emulator gives each subscriber.
class FullQueuePublisherTest : public PublisherTest {
 protected:
  FullQueuePublisherTest() : PublisherTest(emulator::Publisher::kQueuePerSubscriber) {}
};

TEST_F(FullQueuePublisherTest, ASubscriberThatReadsGetsEveryNotification) {
  ASSERT_NE(port_, 0);
  zmq::socket_t reader = Subscribe();
  int read = 0;
  for (int sent = 0; sent < kSent;) {
    for (int i = 0; i < 100; ++i, ++sent) publisher_.PublishRaw(body_);
    read += Receive(reader, sent - read, std::chrono::milliseconds(2000));
    ASSERT_EQ(read, sent) << "the reading subscriber lost notifications";
  }
}

TEST_F(PublisherTest, ASubscriberThatStopsReadingHoldsOnlyItsQueue) {
  ASSERT_NE(port_, 0);
  zmq::socket_t stalled = Subscribe();
  // Publishing goes on, never blocked by the subscriber that does not read.
  for (int sent = 0; sent < kSent; ++sent) publisher_.PublishRaw(body_);
  const int kept = Drain(stalled, std::chrono::milliseconds(200));
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, kSent / 2);  // the rest overflowed and was dropped
}

}  // namespace
