#include "rpcline/rpc.h"

#include <google/protobuf/stubs/logging.h>

#include "private/rpc_channel_impl.h"

namespace rpcline {

rpc::rpc()
    : status_(status::INACTIVE), application_error_(0), deadline_ms_(-1) {}

rpc::~rpc() = default;

void rpc::set_failed(int32_t application_error, const std::string& message) {
  application_error_ = application_error;
  error_message_ = message;
  set_status(status::APPLICATION_ERROR);  // last, with the outcome in place
}

int rpc::wait() {
  const status_code status = get_status();
  GOOGLE_CHECK_NE(status, status::INACTIVE) << "Request must be sent before calling wait()";
  // The first thread to wait for a call without closure takes its reply
  // from the broker itself and applies it here, without a worker between.
  int expected = internal::call_target::kIdle;
  if (target_.direct.compare_exchange_strong(expected, internal::call_target::kWaiting, std::memory_order_acq_rel)) {
    for (;;) {
      const int state = target_.direct.load(std::memory_order_acquire);
      if (state == internal::call_target::kDelivered) break;
      internal::wait_on(&target_.direct, state);
    }
    rpc_channel_impl::apply_delivered(this);
    sync_event_.signal();  // for other threads waiting on the same call
    return 0;
  }
  sync_event_.wait();
  return 0;
}

std::string rpc::to_string() const {
  std::string text = "status: ";
  const status_code status = get_status();
  text += rpc_response_header_status_code_Name(status);
  if (status == status::APPLICATION_ERROR) {
    text += "(" + std::to_string(application_error_) + ")";
  }
  if (!error_message_.empty()) {
    text += ": " + error_message_;
  }
  return text;
}

rpc_error::rpc_error(const rpc& rpc)
    : std::runtime_error(rpc.to_string()),
      status_(rpc.get_status()),
      error_message_(rpc.get_error_message()),
      application_error_(rpc.get_application_error_code()) {}

}  // namespace rpcline
