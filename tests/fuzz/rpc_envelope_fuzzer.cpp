// A reply as the client's channel takes it apart (the header frame, then for
// OK the payload as the method's response), and a request as the server
// takes it apart (the header frame, the method found by name, the payload as
// its request message). The transport keeps this handling in its private
// channel and server code with no entry point of its own, so it is restated
// here at the level of the messages.
//
// Input: a 16-bit method index, a 32-bit header length, the header frame,
// then the payload frame.
#include <memory>

#include <google/protobuf/message.h>

#include "fuzz/fuzz_support.h"
#include "fuzz/rpc_service_methods.h"
#include "proto/rpcline.pb.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietProtobuf();
  fuzzsupport::ServiceMethods();
  return 0;
}

namespace {

using google::protobuf::Message;
using google::protobuf::MessageFactory;

std::unique_ptr<Message> New(const google::protobuf::Descriptor* type) {
  return std::unique_ptr<Message>(MessageFactory::generated_factory()->GetPrototype(type)->New());
}

void TakeReply(const google::protobuf::MethodDescriptor* method, const std::string& header_frame,
               const std::string& payload) {
  rpcline::rpc_response_header header;
  if (!header.ParseFromString(header_frame)) return;
  if (header.status() != rpcline::rpc_response_header::OK) return;
  auto response = New(method->output_type());
  if (!response->ParseFromString(payload)) return;
  // What parsed serializes again and reads back the same.
  auto again = New(method->output_type());
  FUZZ_CHECK(again->ParseFromString(response->SerializeAsString()));
  FUZZ_CHECK(again->ByteSizeLong() == response->ByteSizeLong());
}

void TakeRequest(const std::string& header_frame, const std::string& payload) {
  rpcline::rpc_request_header header;
  if (!header.ParseFromString(header_frame)) return;
  const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
      "UldaProtocolMessage." + header.service());
  if (service == nullptr) return;
  const auto* method = service->FindMethodByName(header.method());
  if (method == nullptr) return;
  auto request = New(method->input_type());
  request->ParseFromString(payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::Input input(data, size);
  const auto& methods = fuzzsupport::ServiceMethods();
  const auto* method = methods[input.Take<std::uint16_t>() % methods.size()];
  const std::string header = input.TakeBytes(input.Take<std::uint32_t>());
  const std::string payload = input.Rest();
  TakeReply(method, header, payload);
  TakeRequest(header, payload);
  // The request payload under the method's own request type as well.
  auto request = New(method->input_type());
  request->ParseFromString(payload);
  return 0;
}
