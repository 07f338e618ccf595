/*
 * Turns a method call into a two-frame request, and its outcome back into a status and a response
 * on the rpc object. Both entry points reduce their request to a payload frame and meet in send(),
 * which records on the call where the reply goes and passes its target to the connection. The
 * outcome comes back through handle_client_response() on a worker or apply_delivered() on the
 * waiting thread, and both use apply_outcome(). The rpc object carries the state between the two
 * halves, so it must outlive the pending call.
 */
#include "private/rpc_channel_impl.h"

#include <google/protobuf/stubs/logging.h>

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "private/connection_manager_thread.h"
#include "private/parse.h"

namespace rpcline {

rpc_channel::~rpc_channel() = default;

std::unique_ptr<rpc_channel> rpc_channel::create(const connection& connection) {
  return std::make_unique<rpc_channel_impl>(connection);
}

rpc_channel_impl::rpc_channel_impl(const connection& connection) : connection_(connection) {}

rpc_channel_impl::~rpc_channel_impl() = default;

void rpc_channel_impl::call_method(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                                   const google::protobuf::Message& request, google::protobuf::Message* response,
                                   rpc* rpc_, closure* done) {
  // An rpc object starts one call: unless it is still INACTIVE, the check aborts the process. A
  // send that throws puts it back to INACTIVE, so the same object passes here again.
  GOOGLE_CHECK_EQ(rpc_->get_status(), status::INACTIVE);
  const size_t size = request.ByteSizeLong();
  // SerializeToArray() takes its size as an int, so a larger message is refused before a buffer is
  // allocated for it.
  if (size > INT_MAX) throw invalid_message_error("Request serialization failed.");
  zmq::message_t payload(size);
  if (!request.SerializeToArray(payload.data(), static_cast<int>(size))) {
    throw invalid_message_error("Request serialization failed.");
  }
  send(service_name, method->name(), std::move(payload), rpc_, response, nullptr, done);
}

void rpc_channel_impl::call_method0(const std::string& service_name, const std::string& method_name,
                                    const std::string& request, std::string* response, rpc* rpc_, closure* done) {
  GOOGLE_CHECK_EQ(rpc_->get_status(), status::INACTIVE);
  send(service_name, method_name, zmq::message_t(request.data(), request.size()), rpc_, nullptr, response, done);
}

namespace {

// The request header: `service` (field 3) and `method` (field 4), both
// length-delimited; event id and deadline stay 0 and are not written.
size_t field_size(const std::string& text) {
  if (text.empty()) return 0;  // proto3: a default value is not written
  // One tag byte, the length as a varint, then the text: a 6-byte name takes 1 + 1 + 6 = 8 bytes,
  // a 200-byte name 1 + 2 + 200 = 203.
  return 1 + google::protobuf::io::CodedOutputStream::VarintSize32(static_cast<uint32_t>(text.size())) + text.size();
}

uint8_t* write_field(uint8_t* out, uint8_t tag, const std::string& text) {
  if (text.empty()) return out;  // proto3: a default value is not written
  *out++ = tag;
  out = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(static_cast<uint32_t>(text.size()), out);
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

void complete_on_worker(internal::call_target* target, int status, message_iterator& reply) {
  rpc_channel_impl::handle_client_response(static_cast<rpc*>(target->owner),
                                           static_cast<connection_manager::status>(status), reply);
}

}  // namespace

void rpc_channel_impl::send(const std::string& service_name, const std::string& method_name, zmq::message_t payload,
                            rpc* call, google::protobuf::Message* response, std::string* raw_response, closure* done) {
  // Keeps each length within a 32-bit varint and the whole header below INT_MAX: at most 2 *
  // (536870911 + 6) = 1073741834 bytes.
  if (service_name.size() > INT_MAX / 4 || method_name.size() > INT_MAX / 4) {
    throw invalid_message_error("Request serialization failed.");
  }
  zmq::message_t frames[2];
  frames[0].rebuild(field_size(service_name) + field_size(method_name));
  uint8_t* out = static_cast<uint8_t*>(frames[0].data());
  // A tag is the field number times 8, plus 2 for length-delimited: 3 * 8 + 2 = 0x1A, and 4 * 8 +
  // 2 = 0x22 for the method.
  out = write_field(out, 0x1A, service_name);
  out = write_field(out, 0x22, method_name);
  // field_size() and write_field() must agree to the byte, also in skipping empty text; otherwise
  // the frame would end in junk or be written past its end.
  GOOGLE_CHECK(out == static_cast<uint8_t*>(frames[0].data()) + frames[0].size());
  frames[1] = std::move(payload);

  call->response_ = response;
  call->raw_response_ = raw_response;
  call->done_ = done;
  internal::call_target& target = call->target_;
  target.complete = &complete_on_worker;
  target.owner = call;
  target.out_frames = nullptr;
  target.out_count = 0;
  // Without a closure, a thread that waits for the call may take its reply
  // straight from the broker.
  target.direct.store(done == nullptr ? internal::call_target::kIdle : internal::call_target::kNoDirect,
                      std::memory_order_relaxed);
  // Set before the send: the completion may run on another thread before send_call() returns, and
  // a later store would overwrite the final status.
  call->set_status(status::ACTIVE);
  int64_t due = internal::pending_calls::kNoDeadline;
  const int64_t deadline_ms = call->get_deadline_ms();
  if (deadline_ms != -1) {
    const int64_t start = clock_now_ms();
    // The deadline is relative, the due time absolute: 500 ms at clock 10000 is due at 10500. A
    // sum too large for 64 bits is clamped to one below kNoDeadline, since reaching that value
    // would turn a long deadline into none.
    if (__builtin_add_overflow(start, deadline_ms, &due)) {
      due = deadline_ms > 0 ? internal::pending_calls::kNoDeadline - 1 : std::numeric_limits<int64_t>::min();
    }
    due = std::min(due, internal::pending_calls::kNoDeadline - 1);
  }
  try {
    internal::send_call(connection_, frames, 2, due, &target);
  } catch (...) {
    // Not sent: the caller gets the error and the call can still be used.
    call->set_status(status::INACTIVE);
    throw;
  }
}

namespace {

// Applies a reply to the call: the header, then for OK the payload. Either
// frame may be missing (null).
void apply_reply(rpc* call, google::protobuf::Message* response, std::string* raw_response,
                 const zmq::message_t* header_frame, const zmq::message_t* payload) {
  if (header_frame == nullptr) {
    call->set_failed(rpc_response_header::INVALID_MESSAGE, "");
    return;
  }
  rpc_response_header header;
  if (!internal::parse_bounded(&header, header_frame->data(), header_frame->size())) {
    call->set_failed(rpc_response_header::INVALID_MESSAGE, "");
    return;
  }
  if (header.status() != rpc_response_header::OK) {
    call->set_failed(header.application_error(), header.error());
    return;
  }
  if (payload == nullptr) {
    call->set_failed(rpc_response_header::INVALID_MESSAGE, "");
    return;
  }
  if (response != nullptr) {
    if (!internal::parse_bounded(response, payload->data(), payload->size())) {
      call->set_failed(rpc_response_header::INVALID_MESSAGE, "");
      return;
    }
  } else if (raw_response != nullptr) {
    raw_response->assign(static_cast<const char*>(payload->data()), payload->size());
  }
  // Last: whoever looks at the status sees OK only with the response in place.
  call->set_status(status::OK);
}

void apply_outcome(rpc* call, google::protobuf::Message* response, std::string* raw_response,
                   connection_manager::status status, const zmq::message_t* header, const zmq::message_t* payload) {
  switch (status) {
    case connection_manager::REPLY_RECEIVED:
      apply_reply(call, response, raw_response, header, payload);
      break;
    case connection_manager::DEADLINE_PASSED:
      call->set_status(status::DEADLINE_EXCEEDED);
      break;
    case connection_manager::TERMINATED:
      call->set_status(status::TERMINATED);
      break;
    case connection_manager::SEND_FAILED:
      call->set_status(status::CANCELLED);
      break;
    default:
      GOOGLE_CHECK(false) << "Unexpected status: " << static_cast<int>(status);
  }
}

}  // namespace

void rpc_channel_impl::handle_client_response(rpc* call, connection_manager::status status, message_iterator& iter) {
  zmq::message_t* header = nullptr;
  zmq::message_t header_frame;
  zmq::message_t* payload = nullptr;
  if (status == connection_manager::REPLY_RECEIVED && iter.has_more()) {
    // Moved out of the iterator, so that the header does not depend on it when next() is called
    // again for the payload.
    header_frame = std::move(iter.next());
    header = &header_frame;
    if (iter.has_more()) payload = &iter.next();
  }
  // Copied while the call still exists: after the signal only this local is used, so the closure
  // runs even if the waiter has destroyed the call.
  closure* done = call->done_;
  apply_outcome(call, call->response_, call->raw_response_, status, header, payload);
  // The waiter may destroy the call as soon as it is signalled.
  call->sync_event_.signal();
  if (done != nullptr) done->run();
}

void rpc_channel_impl::apply_delivered(rpc* call) {
  internal::call_target& target = call->target_;
  const int count = target.direct_frame_count;
  // The frames wait in the target, header first; a missing one is passed as null, as in
  // handle_client_response().
  apply_outcome(call, call->response_, call->raw_response_,
                static_cast<connection_manager::status>(target.direct_status),
                count > 0 ? &target.direct_frames[0] : nullptr, count > 1 ? &target.direct_frames[1] : nullptr);
  // The frames are not needed any more.
  target.direct_frames[0].rebuild();
  target.direct_frames[1].rebuild();
}

}  // namespace rpcline
