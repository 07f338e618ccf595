#pragma once

#include <string>

#include "rpcline/connection_manager.h"
#include "rpcline/rpc_channel.h"

namespace rpcline {

// What the completion of one call needs; it refers to nothing of the channel,
// so that a channel may go while its calls are pending.
struct rpc_response_context {
  rpc* rpc_;
  google::protobuf::Message* response;
  std::string* raw_response;
  closure* done;
};

class rpc_channel_impl : public rpc_channel {
 public:
  explicit rpc_channel_impl(const connection& connection);

  void call_method(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                   const google::protobuf::Message& request, google::protobuf::Message* response, rpc* rpc,
                   closure* done) override;
  void call_method0(const std::string& service_name, const std::string& method_name, const std::string& request,
                    std::string* response, rpc* rpc, closure* done) override;
  ~rpc_channel_impl() override;

  // The completion of a call, on a worker thread.
  static void handle_client_response(const rpc_response_context& context, connection_manager::status status,
                                     message_iterator& iter);

 private:
  void send(const std::string& service_name, const std::string& method_name, zmq::message_t payload,
            const rpc_response_context& context);

  connection connection_;
};

}  // namespace rpcline
