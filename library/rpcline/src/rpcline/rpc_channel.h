#pragma once
// What a generated stub calls: one channel turns a call into request frames,
// hands them to its connection and completes the call from the reply.

#include <memory>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "rpcline/callback.h"
#include "rpcline/rpc.h"

namespace rpcline {

class connection;

class rpc_channel {
 public:
  // Sends one call and returns at once. The call object must still be
  // INACTIVE; the response, the call object and the closure must stay alive
  // until the call has completed. On completion (on a worker thread) the
  // response is filled, the call's outcome set, its event signalled and the
  // closure run. Raises invalid_message_error, before sending anything, when
  // the request cannot be serialized. Once the connection manager has
  // stopped, no worker is left: the call completes with TERMINATED on the
  // calling thread, before this returns, so a closure that calls again on
  // failure must not do so unconditionally.
  virtual void call_method(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                           const google::protobuf::Message& request, google::protobuf::Message* response,
                           rpc* rpc, closure* done) = 0;
  // The same with a serialized request and the reply payload as raw bytes.
  virtual void call_method0(const std::string& service_name, const std::string& method_name,
                            const std::string& request, std::string* response, rpc* rpc, closure* done) = 0;
  // Closes the channel's connection when it was the last user; calls still
  // pending on it complete with TERMINATED.
  virtual ~rpc_channel();

  // A new channel on the connection.
  static std::unique_ptr<rpc_channel> create(const connection& connection);
};

}  // namespace rpcline
