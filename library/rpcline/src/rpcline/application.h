#pragma once
// The root of the transport: the ZeroMQ context (given or owned), the
// connection manager with its threads, and the channels to endpoints.

#include <memory>
#include <string>
#include <zmq.hpp>

#include "rpcline/connection_manager.h"
#include "rpcline/rpc_channel.h"

namespace rpcline {

class application {
 public:
  struct options {
    int connection_manager_threads = 3;    // worker threads, at least 1
    zmq::context_t* zeromq_context = nullptr;  // none: the application makes and owns one
    int zeromq_io_threads = 1;             // for a context the application makes
  };

  application();
  explicit application(const options& opts);
  // Stops the connection manager (pending calls complete with TERMINATED),
  // then terminates the context if the application owns it.
  virtual ~application();
  application(const application&) = delete;
  application& operator=(const application&) = delete;

  // A new channel on a new connection to the endpoint.
  virtual std::unique_ptr<rpc_channel> create_rpc_channel(const std::string& endpoint);
  virtual void run();
  virtual void terminate();
  // The connection manager's fail_pending_calls.
  void fail_pending_calls() { manager_->fail_pending_calls(); }
  void fail_pending_calls_and_wait() { manager_->fail_pending_calls_and_wait(); }

  connection_manager* get_connection_manager() { return manager_.get(); }
  zmq::context_t* get_context() { return context_; }

 private:
  std::unique_ptr<zmq::context_t> owned_context_;  // none when the options gave one
  zmq::context_t* context_;
  std::unique_ptr<connection_manager> manager_;
};

}  // namespace rpcline
