#include "emulator/Network/Publisher.h"

#include "emulator/Network/Endpoint.h"

namespace emulator {

Publisher::Publisher(zmq::context_t& context, int queue_per_subscriber)
    : context_(context), queue_per_subscriber_(queue_per_subscriber) {}

Publisher::~Publisher() { Close(); }

void Publisher::OpenSocket() {
  socket_ = zmq::socket_t(context_, zmq::socket_type::pub);
  socket_.set(zmq::sockopt::linger, 0);
  socket_.set(zmq::sockopt::ipv6, 1);
  // Subscribers may lag (a client busy on its event thread): each has a
  // queue of kQueuePerSubscriber notifications, more than any burst of edits
  // publishes, so one that reads loses nothing; one that stops reading loses
  // what overflows, and holds no more memory than that.
  socket_.set(zmq::sockopt::sndhwm, queue_per_subscriber_);
}

void Publisher::Bind(const std::string& address, int port) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenSocket();  // a fresh socket: a previous binding is given up
  open_ = false;
  socket_.bind(TcpEndpoint(address, port));
  open_ = true;
}

void Publisher::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_.handle() != nullptr) {
    // Long enough for a last ServerQuitting to reach the subscribers.
    socket_.set(zmq::sockopt::linger, 500);
    socket_.close();
  }
  open_ = false;
}

void Publisher::Publish(const Notification& notification) { PublishRaw(notification.SerializeAsString()); }

void Publisher::Publish(const Notifications& notifications) {
  // One lock for the batch: another publisher cannot slip in between.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return;
  for (const auto& n : notifications) {
    const std::string bytes = n.SerializeAsString();
    socket_.send(zmq::buffer(bytes), zmq::send_flags::none);
    ++published_;
  }
}

void Publisher::PublishRaw(const std::string& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return;
  socket_.send(zmq::buffer(frame), zmq::send_flags::none);
  ++published_;
}

std::unique_lock<std::mutex> Publisher::Hold() { return std::unique_lock<std::mutex>(mutex_); }

std::uint64_t Publisher::published() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return published_;
}

}  // namespace emulator
