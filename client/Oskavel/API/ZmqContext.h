#pragma once
// The one ZeroMQ context of the process: one I/O thread, at most 1023
// sockets. It is made on first use (on the thread that makes the client) and
// deleted by DeletedAtShutdown::DeleteAll after every other shutdown-time
// object, so that the client and the transport, which own sockets in it,
// are gone before zmq_ctx_term waits for their sockets.
#include <zmq.hpp>

#include "Oskavel/Thread/DeletedAtShutdown.h"

namespace Oskavel::API {

class ZmqContext : public DeletedAtShutdown {
 public:
  static constexpr int kIoThreads = 1;
  static constexpr int kMaxSockets = 1023;

  // The process-wide context. Throws zmq::error_t when the context cannot be
  // made, and ETERM once DeleteAll has deleted it: no second context is made.
  static zmq::context_t& Get();

  // Terminates the context.
  ~ZmqContext() override;

 private:
  ZmqContext();

  zmq::context_t context_;
};

}  // namespace Oskavel::API
