/*
 * Moves frames between ZeroMQ sockets and C++ values. An iterator takes its frames either from a
 * socket or from an array, and after each frame more_ says whether another follows. The send
 * helpers build a frame and end in send_message, which holds the retry and error rules for them
 * all; the read helpers undo the matching encodings.
 */
#include "rpcline/zmq_utils.h"

#include <cerrno>
#include <chrono>

namespace rpcline {

namespace {

// Receives one frame, repeating after EINTR. Returns false after EAGAIN.
bool receive_frame(zmq::socket_t& socket, zmq::message_t& frame, int flags) {
  for (;;) {
    if (zmq_msg_recv(frame.handle(), socket.handle(), flags) >= 0) return true;
    const int err = zmq_errno();
    if (err == EINTR) continue;
    if (err == EAGAIN) return false;
    throw zmq::error_t(err);
  }
}

}  // namespace

message_iterator::message_iterator(zmq::socket_t& socket) : socket_(&socket), more_(true) {}

message_iterator::message_iterator() : socket_(nullptr), more_(false) {}

message_iterator::message_iterator(zmq::message_t* frames, size_t count)
    : socket_(nullptr), more_(count != 0), frames_(frames), count_(count) {}

message_iterator::~message_iterator() {
  // Draining can raise zmq::error_t, which must not leave a destructor.
  try {
    while (more_) next();
  } catch (...) {
    // Nothing sensible to do with a socket that fails while being drained.
  }
}

zmq::message_t& message_iterator::next() {
  if (socket_ == nullptr) {
    // Past the end of the array the caller gets an empty frame, not an out-of-range read.
    frame_ = position_ < count_ ? std::move(frames_[position_++]) : zmq::message_t();
    more_ = position_ < count_;
    return frame_;
  }
  receive_frame(*socket_, frame_, 0);
  more_ = frame_.more();
  return frame_;
}

bool message_iterator::try_first() {
  if (socket_ == nullptr) {
    if (!more_) return false;
    next();
    return true;
  }
  if (!receive_frame(*socket_, frame_, ZMQ_DONTWAIT)) {
    // No message was started, so there is nothing to drain; with more_ still true the destructor
    // would block in next().
    more_ = false;
    return false;
  }
  more_ = frame_.more();
  return true;
}

bool send_message(zmq::socket_t& socket, zmq::message_t& message, int flags) {
  for (;;) {
    // After a successful send ZeroMQ owns the content and the message is left empty.
    if (zmq_msg_send(message.handle(), socket.handle(), flags) >= 0) return true;
    const int err = zmq_errno();
    if (err == EINTR) continue;
    if (err == EAGAIN) return false;
    throw zmq::error_t(err);
  }
}

bool send_empty_message(zmq::socket_t& socket, int flags) {
  zmq::message_t message;
  return send_message(socket, message, flags);
}

bool send_string(zmq::socket_t& socket, const std::string& text, int flags) {
  zmq::message_t message(text.data(), text.size());
  return send_message(socket, message, flags);
}

bool send_char(zmq::socket_t& socket, char value, int flags) {
  zmq::message_t message(&value, 1);
  return send_message(socket, message, flags);
}

bool send_uint64(zmq::socket_t& socket, uint64_t value, int flags) {
  unsigned char bytes[8];
  // The lowest byte goes first on any machine: 0x0102 is sent as 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  zmq::message_t message(bytes, sizeof bytes);
  return send_message(socket, message, flags);
}

bool send_pointer(zmq::socket_t& socket, const void* pointer, int flags) {
  // The frame holds the address itself, not what it points to, so the object must live until the
  // receiver is done with it.
  zmq::message_t message(&pointer, sizeof pointer);
  return send_message(socket, message, flags);
}

bool send_message_vector(zmq::socket_t& socket, message_vector& messages, int flags) {
  for (size_t i = 0; i < messages.size(); ++i) {
    const int more = i + 1 < messages.size() ? ZMQ_SNDMORE : 0;
    if (!send_message(socket, messages[i], flags | more)) return false;
  }
  return true;
}

bool forward_messages(message_iterator& iter, zmq::socket_t& socket, int flags) {
  while (iter.has_more()) {
    zmq::message_t& frame = iter.next();
    // has_more() is asked after next(), so it tells whether a frame follows the one being sent.
    if (!send_message(socket, frame, flags | (iter.has_more() ? ZMQ_SNDMORE : 0))) return false;
  }
  return true;
}

std::string message_to_string(const zmq::message_t& message) {
  return std::string(static_cast<const char*>(message.data()), message.size());
}

zmq::message_t* string_to_message(const std::string& text) { return new zmq::message_t(text.data(), text.size()); }

uint64_t read_uint64(const zmq::message_t& message) {
  const auto* bytes = static_cast<const unsigned char*>(message.data());
  uint64_t value = 0;
  // Starts with the highest byte, so each shift makes room for the next lower one: 02 01 and six
  // zeros give 0x0102 again.
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

void* read_pointer(const zmq::message_t& message) {
  void* pointer = nullptr;
  std::memcpy(&pointer, message.data(), sizeof pointer);
  return pointer;
}

int64_t clock_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace rpcline
