#pragma once
// The server side of a call: the base of every generated service class, the
// channel a handler replies on, and the typed reply handle it receives.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace rpcline {

// Where the reply of one received call goes.
class server_call_channel {
 public:
  virtual ~server_call_channel();
  // Status OK with the serialized response as payload.
  virtual void send_response(const google::protobuf::Message& response) = 0;
  // Status APPLICATION_ERROR with the code and the text; no payload frame.
  virtual void send_error(int32_t application_error, const std::string& text) = 0;
  // Any frames after the delimiter and the event id, unchecked.
  virtual void send_frames(const std::vector<std::string>& frames) = 0;
  // The rpc's name, as the request named it.
  virtual const std::string& method_name() const = 0;
  // Who called: the server socket's name for the caller's connection, the
  // same for every call over it; empty where the channel cannot tell.
  virtual const std::string& peer() const;
};

class service {
 public:
  virtual ~service();
  virtual const google::protobuf::ServiceDescriptor* GetDescriptor() = 0;
  // Runs the handler of `method`, which must belong to this service; the
  // handler's reply handle takes over the channel.
  virtual void call_method(const google::protobuf::MethodDescriptor* method, const google::protobuf::Message& request,
                           server_call_channel* channel) = 0;
  virtual const google::protobuf::Message& GetRequestPrototype(
      const google::protobuf::MethodDescriptor* method) const = 0;
  virtual const google::protobuf::Message& GetResponsePrototype(
      const google::protobuf::MethodDescriptor* method) const = 0;
};

namespace internal {

// The dispatch and prototype operations of a generated service given a
// method of another service: a programming error, never network input.
[[noreturn]] void bad_method_index();

// Shared by every copy of one reply handle; counted by the handles and kept
// for reuse once the last goes.
class reply_state {
 public:
  explicit reply_state(server_call_channel* channel)
      : peer_(channel ? channel->peer() : std::string()), channel_(channel) {}
  // A call left without a reply is answered with an error, so that its
  // caller does not wait for a reply that will never come.
  ~reply_state();
  reply_state(const reply_state&) = delete;
  reply_state& operator=(const reply_state&) = delete;

  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

  void add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  bool send_response(const google::protobuf::Message& response);
  bool send_error(int32_t application_error, const std::string& text);
  bool send_frames(const std::vector<std::string>& frames);
  bool abandon();
  bool replied() const;
  const std::string& peer() const { return peer_; }

 private:
  template <typename Send>
  bool answer(Send send);

  std::atomic<int> refs_{1};
  const std::string peer_;
  mutable std::mutex mutex_;
  std::unique_ptr<server_call_channel> channel_;  // released once replied
};

}  // namespace internal

// The handle through which a handler answers one call, exactly once. Copies
// share the call, so a handler may keep one and reply later from any thread;
// the first reply wins and later ones do nothing (they return false). When
// the last copy goes without a reply, the call is answered with status
// APPLICATION_ERROR, application error 0 and "Method <Rpc>() sent no reply.".
template <typename Response>
class reply_handle {
 public:
  // Takes over the channel.
  explicit reply_handle(server_call_channel* channel) : state_(new internal::reply_state(channel)) {}
  reply_handle(const reply_handle& other) : state_(other.state_) {
    if (state_ != nullptr) state_->add_ref();
  }
  reply_handle(reply_handle&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
  reply_handle& operator=(const reply_handle& other) {
    reply_handle copy(other);
    std::swap(state_, copy.state_);
    return *this;
  }
  reply_handle& operator=(reply_handle&& other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~reply_handle() {
    if (state_ != nullptr) state_->release();
  }

  bool send(const Response& response) { return state_->send_response(response); }
  bool send_error(int32_t application_error, const std::string& text) {
    return state_->send_error(application_error, text);
  }
  // Raw reply frames (after the event id), for peers that test malformed replies.
  bool send_frames(const std::vector<std::string>& frames) { return state_->send_frames(frames); }
  // Marks the call answered without sending anything: the caller's deadline decides.
  bool abandon() { return state_->abandon(); }
  bool replied() const { return state_->replied(); }
  // Who called (server_call_channel::peer).
  const std::string& peer() const { return state_->peer(); }

 private:
  internal::reply_state* state_;
};

}  // namespace rpcline
