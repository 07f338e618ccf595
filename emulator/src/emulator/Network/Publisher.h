#pragma once
// The instrument's notification channel: one ZeroMQ PUB socket, one frame per
// notification. Publishing is serialised, so notifications leave in the order
// in which their publishers got here; a handler that publishes before it
// replies therefore has its notifications on the wire before its reply.
#include <cstdint>
#include <mutex>
#include <string>

#include <zmq.hpp>

#include "emulator/Base/Notification.h"

namespace emulator {

class Publisher {
 public:
  // Notifications queued for one subscriber at most.
  static constexpr int kQueuePerSubscriber = 100000;

  explicit Publisher(zmq::context_t& context, int queue_per_subscriber = kQueuePerSubscriber);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Binds "tcp://<address>:<port>". Raises zmq::error_t when the port is
  // taken. Binding again gives up the previous endpoint first.
  void Bind(const std::string& address, int port);
  // Closes the socket; what was published before still leaves, for a while.
  void Close();

  void Publish(const Notification& notification);
  void Publish(const Notifications& notifications);
  // Any bytes as one frame, for tests of how clients treat malformed frames.
  void PublishRaw(const std::string& frame);

  std::uint64_t published() const;

  // Holds every publication until the returned lock is released: a test
  // sees what waits for a notification to leave (a reply that must follow
  // its checkpoint). Publishing on the holding thread would wait for itself.
  std::unique_lock<std::mutex> Hold();

 private:
  void OpenSocket();

  mutable std::mutex mutex_;
  zmq::context_t& context_;
  const int queue_per_subscriber_;
  zmq::socket_t socket_;
  bool open_ = false;
  std::uint64_t published_ = 0;
};

}  // namespace emulator
