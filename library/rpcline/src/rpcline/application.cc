#include "rpcline/application.h"

namespace rpcline {

application::application() : application(options()) {}

application::application(const options& opts) : context_(opts.zeromq_context), owns_context_(false) {
  if (context_ == nullptr) {
    context_ = new zmq::context_t();
    owns_context_ = true;
    zmq_ctx_set(context_->handle(), ZMQ_IO_THREADS, opts.zeromq_io_threads);
    zmq_ctx_set(context_->handle(), ZMQ_MAX_SOCKETS, 1023);
  }
  try {
    manager_.reset(new connection_manager(context_, opts.connection_manager_threads));
  } catch (...) {
    if (owns_context_) delete context_;
    throw;
  }
}

application::~application() {
  manager_.reset();
  if (owns_context_) {
    context_->close();
    delete context_;
  }
}

rpc_channel* application::create_rpc_channel(const std::string& endpoint) {
  return rpc_channel::create(manager_->connect(endpoint));
}

void application::run() { manager_->run(); }

void application::terminate() { manager_->terminate(); }

}  // namespace rpcline
