// A request through a stub, the client's way: whatever the call throws
// (a ZeroMQ error of the caller's own socket, a request that cannot be
// serialized) becomes false, and the result must be RESULT_OK on top.
#include <gtest/gtest.h>

#include <cerrno>

#include <zmq.hpp>

#include "API/Message/ClientMessages.rpc.h"
#include "Oskavel/Client/StubCall.h"

namespace {

namespace pm = UldaProtocolMessage;
using Oskavel::CallStub;
using Oskavel::CallStubOk;

// A channel whose every call fails before anything is sent.
template <typename Error>
class ThrowingChannel : public rpcline::rpc_channel {
 public:
  explicit ThrowingChannel(Error error) : error_(error) {}
  void call_method(const std::string&, const google::protobuf::MethodDescriptor*, const google::protobuf::Message&,
                   google::protobuf::Message*, rpcline::rpc*, rpcline::closure*) override {
    throw error_;
  }
  void call_method0(const std::string&, const std::string&, const std::string&, std::string*, rpcline::rpc*,
                    rpcline::closure*) override {
    throw error_;
  }

 private:
  Error error_;
};

TEST(StubCall, EveryFailureOfTheCallIsFalse) {
  pm::ClientRemoveRequest request;
  pm::ClientRemoveResponse response;
  auto zmq_failure = std::make_shared<pm::ClientService_Stub>(
      std::make_unique<ThrowingChannel<zmq::error_t>>(zmq::error_t(ETERM)));
  EXPECT_FALSE(CallStub(zmq_failure, &pm::ClientService_Stub::Remove, request, &response, 500));
  auto unserializable = std::make_shared<pm::ClientService_Stub>(
      std::make_unique<ThrowingChannel<rpcline::invalid_message_error>>(rpcline::invalid_message_error("too big")));
  EXPECT_FALSE(CallStubOk(unserializable, &pm::ClientService_Stub::Remove, request, &response, 500));
  EXPECT_FALSE(CallStub(std::shared_ptr<pm::ClientService_Stub>(), &pm::ClientService_Stub::Remove, request,
                        &response, 500));
}

}  // namespace
