#pragma once
// The server half: serves generated service objects on bound ROUTER
// endpoints of a connection manager.
//
// Requests are read by the manager's broker and handled on its worker
// threads: the request header names the service (its short name) and the
// method; the method is looked up in that service's descriptor before the
// request is parsed and its handler runs. Failures are answered, never fatal:
// an unreadable header with INVALID_HEADER (-1), an unknown service with
// NO_SUCH_SERVICE (-2), an unknown method with NO_SUCH_METHOD (-3), a missing
// or unreadable request message with INVALID_MESSAGE (-4). Messages without
// the delimiter and event id frames cannot be answered and are dropped.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rpcline/connection_manager.h"
#include "rpcline/service.h"

namespace rpcline {

class server {
 public:
  // The manager must outlive the server.
  explicit server(connection_manager* manager);
  // close().
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Serves the service under its descriptor's short name (e.g.
  // "ProductService"). Not owned; it must stay alive until close() has
  // returned. Raises std::invalid_argument when the name is taken.
  void register_service(service* service);

  // Runs `departed` on a worker for each peer whose connection to an
  // endpoint bound after this call closes, with the peer's identity (what
  // server_call_channel::peer() gave its requests). Set before bind.
  void set_peer_departed(departure_function departed);

  // Binds a ROUTER endpoint ("tcp://127.0.0.1:*" or ":0" picks a free port)
  // and returns the endpoint really bound. Raises zmq::error_t on failure.
  std::string bind(const std::string& endpoint);

  // Stops serving: closes every bound endpoint and waits until no handler
  // of this server runs any more (a handler that calls it waits for the
  // others only). Reply handles kept by handlers may still reply: their
  // replies go nowhere once the endpoint is closed.
  void close();

 private:
  class core;

  connection_manager* manager_;
  std::shared_ptr<core> core_;
  std::mutex mutex_;
  std::vector<uint64_t> bindings_;
  departure_function departed_;
};

// The port of a "tcp://host:port" endpoint, or -1.
int endpoint_port(const std::string& endpoint);

}  // namespace rpcline
