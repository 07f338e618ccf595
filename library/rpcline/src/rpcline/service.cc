/*
 * Keeps each received call to a single answer. The channel held by reply_state doubles as the
 * flag: while it is set the call is open, and the answering and abandoning methods take it away
 * under the mutex. If it is still there when the last handle goes, the destructor sends an error
 * through it.
 */
#include "rpcline/service.h"

#include <google/protobuf/stubs/logging.h>

#include <cstdlib>

#include "private/pool.h"
#include "proto/rpcline.pb.h"

namespace rpcline {

server_call_channel::~server_call_channel() = default;

const std::string& server_call_channel::peer() const {
  static const std::string unknown;
  return unknown;
}

service::~service() = default;

namespace internal {

void bad_method_index() {
  GOOGLE_LOG(FATAL) << "Bad method index; this should never happen.";
  std::abort();  // not reached: the fatal log raises
}

void* reply_state::operator new(size_t size) {
  return size == sizeof(reply_state) ? block_pool<sizeof(reply_state)>::allocate() : ::operator new(size);
}

// Must make the same size test as operator new, so that each block goes back to where it came
// from.
void reply_state::operator delete(void* block, size_t size) {
  if (size == sizeof(reply_state)) {
    block_pool<sizeof(reply_state)>::release(block);
  } else {
    ::operator delete(block);
  }
}

reply_state::~reply_state() {
  // No lock is needed, as the last reference is gone. An exception leaving a destructor would end
  // the process, hence the catch.
  if (!channel_) return;
  try {
    channel_->send_error(rpc_response_header::NO_ERROR, "Method " + channel_->method_name() + "() sent no reply.");
  } catch (...) {
    // Nowhere left to report it.
  }
}

// The first answer wins; the channel goes with it.
template <typename Send>
bool reply_state::answer(Send send) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!channel_) return false;
  // Moved out before sending, so the call counts as answered even if `send` throws. The lock is
  // held throughout: a second thread waits, then gets false.
  std::unique_ptr<server_call_channel> channel = std::move(channel_);
  send(*channel);
  return true;
}

bool reply_state::send_response(const google::protobuf::Message& response) {
  return answer([&](server_call_channel& c) { c.send_response(response); });
}

bool reply_state::send_error(int32_t application_error, const std::string& text) {
  return answer([&](server_call_channel& c) { c.send_error(application_error, text); });
}

bool reply_state::send_frames(const std::vector<std::string>& frames) {
  return answer([&](server_call_channel& c) { c.send_frames(frames); });
}

bool reply_state::abandon() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!channel_) return false;
  // Dropping the channel also keeps the destructor from sending its error.
  channel_.reset();
  return true;
}

bool reply_state::replied() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel_ == nullptr;
}

}  // namespace internal
}  // namespace rpcline
