#pragma once

#include <string>

#include "rpcline/connection_manager.h"
#include "rpcline/rpc_channel.h"

namespace rpcline {

class rpc_channel_impl : public rpc_channel {
 public:
  explicit rpc_channel_impl(const connection& connection);

  void call_method(const std::string& service_name, const google::protobuf::MethodDescriptor* method,
                   const google::protobuf::Message& request, google::protobuf::Message* response, rpc* rpc,
                   closure* done) override;
  void call_method0(const std::string& service_name, const std::string& method_name, const std::string& request,
                    std::string* response, rpc* rpc, closure* done) override;
  ~rpc_channel_impl() override;

  // The completion of a call on a worker thread: outcome, event, closure.
  // It refers to nothing of the channel, so a channel may go while its
  // calls are pending.
  static void handle_client_response(rpc* call, connection_manager::status status, message_iterator& iter);
  // The completion of a call whose frames the broker handed to the thread
  // waiting for it, on that thread (the event is the caller's to signal).
  static void apply_delivered(rpc* call);

 private:
  void send(const std::string& service_name, const std::string& method_name, zmq::message_t payload, rpc* call,
            google::protobuf::Message* response, std::string* raw_response, closure* done);

  connection connection_;
};

}  // namespace rpcline
