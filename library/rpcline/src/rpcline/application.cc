/*
 * Ties together the ZeroMQ context, the connection manager that lives in it and the channels made
 * from its connections. A context given in the options is used as it is; otherwise one is created
 * here, owned, and closed at the end.
 */
#include "rpcline/application.h"

namespace rpcline {

namespace {

std::unique_ptr<zmq::context_t> make_context(const application::options& opts) {
  if (opts.zeromq_context != nullptr) return nullptr;
  auto context = std::make_unique<zmq::context_t>();
  // ZeroMQ applies these options when the first socket is created, so they are set before the
  // manager exists.
  zmq_ctx_set(context->handle(), ZMQ_IO_THREADS, opts.zeromq_io_threads);
  zmq_ctx_set(context->handle(), ZMQ_MAX_SOCKETS, 1023);
  return context;
}

}  // namespace

application::application() : application(options()) {}

application::application(const options& opts)
    : owned_context_(make_context(opts)),
      context_(owned_context_ ? owned_context_.get() : opts.zeromq_context),
      manager_(std::make_unique<connection_manager>(context_, opts.connection_manager_threads)) {}

application::~application() {
  // The manager's threads and sockets go before the context they live in.
  manager_.reset();
  if (owned_context_) owned_context_->close();
}

std::unique_ptr<rpc_channel> application::create_rpc_channel(const std::string& endpoint) {
  return rpc_channel::create(manager_->connect(endpoint));
}

void application::run() { manager_->run(); }

void application::terminate() { manager_->terminate(); }

}  // namespace rpcline
