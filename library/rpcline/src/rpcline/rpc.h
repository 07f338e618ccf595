#pragma once
// The state of one remote call, and the errors that calls report.

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <google/protobuf/message.h>
#include <zmq.hpp>

#include "proto/rpcline.pb.h"
#include "rpcline/sync_event.h"

namespace rpcline {

class closure;
class message_iterator;

namespace internal {

// How the broker reaches a pending call when its reply or deadline comes:
// `complete` runs on a worker thread (the road of closures and of calls
// nobody waits for), or, while a thread waits for the call and no closure
// follows, the broker hands the reply's frames straight to that thread.
struct call_target {
  enum direct_state : int {
    kNoDirect = 0,    // always on a worker
    kIdle = 1,        // nobody waits yet
    kWaiting = 2,     // a thread waits in rpc::wait
    kDelivering = 3,  // the broker is filling in the frames
    kDelivered = 4,   // the frames are there for the waiting thread
    kTaken = 5,       // a worker completes it
  };

  void (*complete)(call_target* target, int status, message_iterator& reply) = nullptr;
  void* owner = nullptr;
  std::atomic<int> direct{kNoDirect};
  // The request frames while the broker has not sent them yet.
  zmq::message_t* out_frames = nullptr;
  size_t out_count = 0;
  // Filled by the broker before kDelivered: the connection manager's status
  // and the reply's header and payload frames (as many as came, up to two).
  // Until the request is sent, they may hold its frames (out_frames).
  int direct_status = 0;
  int direct_frame_count = 0;
  zmq::message_t direct_frames[2];
};

}  // namespace internal

typedef rpc_response_header::status_code status_code;

// Short names for the states of a call (the numbers of the reply header).
namespace status {
constexpr status_code OK = rpc_response_header::OK;
constexpr status_code INACTIVE = rpc_response_header::INACTIVE;
constexpr status_code ACTIVE = rpc_response_header::ACTIVE;
constexpr status_code CANCELLED = rpc_response_header::CANCELLED;
constexpr status_code APPLICATION_ERROR = rpc_response_header::APPLICATION_ERROR;
constexpr status_code DEADLINE_EXCEEDED = rpc_response_header::DEADLINE_EXCEEDED;
constexpr status_code TERMINATED = rpc_response_header::TERMINATED;
}  // namespace status

class rpc_channel_impl;

// One call: created INACTIVE, made ACTIVE when a channel sends it, then
// completed once with OK, APPLICATION_ERROR, DEADLINE_EXCEEDED, CANCELLED
// (it could not be queued) or TERMINATED (its connection or manager closed
// before an answer came). The completion event is signalled after the outcome
// is set. A call object serves one call only.
class rpc {
 public:
  rpc();
  ~rpc();
  rpc(const rpc&) = delete;
  rpc& operator=(const rpc&) = delete;

  status_code get_status() const { return status_.load(std::memory_order_acquire); }
  const std::string& get_error_message() const { return error_message_; }
  int32_t get_application_error_code() const { return application_error_; }
  int64_t get_deadline_ms() const { return deadline_ms_; }
  // Milliseconds from the moment the call is handed to its connection; -1 is none.
  void set_deadline_ms(int64_t deadline_ms) { deadline_ms_ = deadline_ms; }

  void set_status(status_code status) { status_.store(status, std::memory_order_release); }
  void set_failed(int32_t application_error, const std::string& message);

  // Blocks until the call has completed. The call must have been sent.
  int wait();

  // "status: NAME", then "(code)" for APPLICATION_ERROR, then ": message".
  std::string to_string() const;

 private:
  friend class rpc_channel_impl;

  // Atomic: wait() may look at it while a worker completes the call; the
  // other fields are ordered by the completion event.
  std::atomic<status_code> status_;
  std::string error_message_;
  int32_t application_error_;
  int64_t deadline_ms_;
  sync_event sync_event_;
  // Where the reply goes, set when the call is sent.
  google::protobuf::Message* response_ = nullptr;
  std::string* raw_response_ = nullptr;
  closure* done_ = nullptr;
  internal::call_target target_;
};

// Raised by synchronous stub calls that did not end with status OK.
class rpc_error : public std::runtime_error {
 public:
  explicit rpc_error(const rpc& rpc);

  status_code get_status() const { return status_; }
  const std::string& get_error_message() const { return error_message_; }
  int32_t get_application_error_code() const { return application_error_; }

 private:
  status_code status_;
  std::string error_message_;
  int32_t application_error_;
};

// Raised before anything is sent when a request cannot be serialized.
class invalid_message_error : public std::runtime_error {
 public:
  explicit invalid_message_error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace rpcline
