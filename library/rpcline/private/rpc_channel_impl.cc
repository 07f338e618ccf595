#include "private/rpc_channel_impl.h"

#include <google/protobuf/stubs/logging.h>

#include <climits>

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
  GOOGLE_CHECK_EQ(rpc_->get_status(), status::INACTIVE);
  const size_t size = request.ByteSizeLong();
  if (size > INT_MAX) throw invalid_message_error("Request serialization failed.");
  zmq::message_t payload(size);
  if (!request.SerializeToArray(payload.data(), static_cast<int>(size))) {
    throw invalid_message_error("Request serialization failed.");
  }
  send(service_name, method->name(), std::move(payload), rpc_response_context{rpc_, response, nullptr, done});
}

void rpc_channel_impl::call_method0(const std::string& service_name, const std::string& method_name,
                                    const std::string& request, std::string* response, rpc* rpc_, closure* done) {
  GOOGLE_CHECK_EQ(rpc_->get_status(), status::INACTIVE);
  send(service_name, method_name, zmq::message_t(request.data(), request.size()),
       rpc_response_context{rpc_, nullptr, response, done});
}

void rpc_channel_impl::send(const std::string& service_name, const std::string& method_name,
                            zmq::message_t payload, const rpc_response_context& context) {
  rpc_request_header generic_request;
  generic_request.set_service(service_name);
  generic_request.set_method(method_name);
  const int msg_size = static_cast<int>(generic_request.ByteSizeLong());
  auto msg_out = std::make_unique<zmq::message_t>(msg_size);
  GOOGLE_CHECK(generic_request.SerializeToArray(msg_out->data(), msg_size));

  message_vector frames;
  frames.push_back(std::move(*msg_out));
  frames.push_back(std::move(payload));
  context.rpc_->set_status(status::ACTIVE);
  try {
    connection_.send_request(frames, context.rpc_->get_deadline_ms(),
                             [context](connection_manager::status status, message_iterator& iter) {
                               handle_client_response(context, status, iter);
                             });
  } catch (...) {
    // Not sent: the caller gets the error and the call can still be used.
    context.rpc_->set_status(status::INACTIVE);
    throw;
  }
}

namespace {

// Applies a reply to the call: the header, then for OK the payload.
void apply_reply(const rpc_response_context& context, message_iterator& iter) {
  rpc* call = context.rpc_;
  if (!iter.has_more()) {
    call->set_failed(rpc_response_header::INVALID_MESSAGE, "");
    return;
  }
  const zmq::message_t& header_frame = iter.next();
  rpc_response_header header;
  if (!header.ParseFromArray(header_frame.data(), static_cast<int>(header_frame.size()))) {
    call->set_failed(rpc_response_header::INVALID_MESSAGE, "");
    return;
  }
  if (header.status() != rpc_response_header::OK) {
    call->set_failed(header.application_error(), header.error());
    return;
  }
  if (!iter.has_more()) {
    call->set_failed(rpc_response_header::INVALID_MESSAGE, "");
    return;
  }
  const zmq::message_t& payload = iter.next();
  if (context.response != nullptr) {
    if (!context.response->ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
      call->set_failed(rpc_response_header::INVALID_MESSAGE, "");
      return;
    }
  } else if (context.raw_response != nullptr) {
    context.raw_response->assign(static_cast<const char*>(payload.data()), payload.size());
  }
  // Last: whoever looks at the status sees OK only with the response in place.
  call->set_status(status::OK);
}

}  // namespace

void rpc_channel_impl::handle_client_response(const rpc_response_context& context, connection_manager::status status,
                                              message_iterator& iter) {
  switch (status) {
    case connection_manager::REPLY_RECEIVED:
      apply_reply(context, iter);
      break;
    case connection_manager::DEADLINE_PASSED:
      context.rpc_->set_status(status::DEADLINE_EXCEEDED);
      break;
    case connection_manager::TERMINATED:
      context.rpc_->set_status(status::TERMINATED);
      break;
    case connection_manager::SEND_FAILED:
      context.rpc_->set_status(status::CANCELLED);
      break;
    default:
      GOOGLE_CHECK(false) << "Unexpected status: " << static_cast<int>(status);
  }
  // The waiter may destroy the call as soon as it is signalled.
  context.rpc_->sync_event_->signal();
  if (context.done != nullptr) context.done->run();
}

}  // namespace rpcline
