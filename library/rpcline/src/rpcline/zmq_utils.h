#pragma once
// Reading and writing multipart ZeroMQ messages, and the transport's clock.
//
// Every thread uses these on its own sockets only. Object and pointer frames
// carry values between threads of one process and never leave it.

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>
#include <zmq.hpp>

namespace rpcline {

// Walks the frames of one incoming multipart message. Destroying it reads
// and drops the frames not read yet, so the socket is left at the start of
// the next message.
class message_iterator {
 public:
  explicit message_iterator(zmq::socket_t& socket);
  // An iterator over no frames (a completion that carries no reply).
  message_iterator();
  // An iterator over frames already received, which it moves out one by one.
  message_iterator(zmq::message_t* frames, size_t count);
  ~message_iterator();
  message_iterator(const message_iterator&) = delete;
  message_iterator& operator=(const message_iterator&) = delete;

  // Receives the next frame (blocking) and returns it. Call only while
  // has_more() is true.
  zmq::message_t& next();
  // Receives the first frame without waiting; false when no message waits.
  bool try_first();
  bool has_more() const { return more_; }
  // The frame last received; it may be moved from.
  zmq::message_t& current() { return frame_; }

 private:
  zmq::socket_t* socket_;
  zmq::message_t frame_;
  bool more_;
  zmq::message_t* frames_ = nullptr;
  size_t count_ = 0;
  size_t position_ = 0;
};

// An owning, ordered list of frames.
class message_vector {
 public:
  message_vector() = default;
  message_vector(message_vector&&) = default;
  message_vector& operator=(message_vector&&) = default;

  void push_back(zmq::message_t&& message) { messages_.push_back(std::move(message)); }
  void push_back(const std::string& bytes) { messages_.emplace_back(bytes.data(), bytes.size()); }
  size_t size() const { return messages_.size(); }
  bool empty() const { return messages_.empty(); }
  zmq::message_t& operator[](size_t i) { return messages_[i]; }
  const zmq::message_t& operator[](size_t i) const { return messages_[i]; }
  std::vector<zmq::message_t>::iterator begin() { return messages_.begin(); }
  std::vector<zmq::message_t>::iterator end() { return messages_.end(); }
  void clear() { messages_.clear(); }

 private:
  std::vector<zmq::message_t> messages_;
};

// Sends one frame. Repeats after EINTR; returns false after EAGAIN (the frame
// is not sent and stays with the caller); raises zmq::error_t otherwise.
bool send_message(zmq::socket_t& socket, zmq::message_t& message, int flags);
bool send_empty_message(zmq::socket_t& socket, int flags);
bool send_string(zmq::socket_t& socket, const std::string& text, int flags);
bool send_char(zmq::socket_t& socket, char value, int flags);
// 8 bytes, little-endian.
bool send_uint64(zmq::socket_t& socket, uint64_t value, int flags);
bool send_pointer(zmq::socket_t& socket, const void* pointer, int flags);
// Sends every message in order, ZMQ_SNDMORE on all but the last. Stops at
// the first frame that is not accepted and returns false.
bool send_message_vector(zmq::socket_t& socket, message_vector& messages, int flags);

// Sends a heap copy of the object; the frame owns the copy and destroys it
// when ZeroMQ releases the frame. The receiver uses it in place with
// object_in().
template <typename T>
zmq::message_t object_message(T&& object) {
  typedef typename std::decay<T>::type value_type;
  value_type* copy = new value_type(std::forward<T>(object));
  try {
    return zmq::message_t(
        copy, sizeof(value_type), [](void* data, void*) { delete static_cast<value_type*>(data); }, nullptr);
  } catch (...) {
    delete copy;
    throw;
  }
}

template <typename T>
bool send_object(zmq::socket_t& socket, T&& object, int flags) {
  zmq::message_t message = object_message(std::forward<T>(object));
  return send_message(socket, message, flags);
}

template <typename T>
T& object_in(zmq::message_t& message) {
  return *static_cast<T*>(message.data());
}

// Copies the rest of the iterator's message to the socket, ZMQ_SNDMORE
// exactly where the source says more frames follow; `flags` is added to
// every send. Returns false when a frame was not accepted (the rest of the
// message is then left to the iterator). Does nothing at the end of a message.
bool forward_messages(message_iterator& iter, zmq::socket_t& socket, int flags = 0);

std::string message_to_string(const zmq::message_t& message);
zmq::message_t* string_to_message(const std::string& text);

// Reads 8 little-endian bytes; the frame must hold at least 8.
uint64_t read_uint64(const zmq::message_t& message);
void* read_pointer(const zmq::message_t& message);

// Milliseconds on a monotonic clock; only differences mean anything.
int64_t clock_now_ms();

}  // namespace rpcline
