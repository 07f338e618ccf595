// The product schema: its file, its service as the generated stub sees it,
// and the bytes of its messages.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "ProductMessages.rpc.h"
#include "support/hex.h"

namespace {

using testsupport::Hex;
using UldaProtocolMessage::Vornal8::PreventActivityRequest;
using UldaProtocolMessage::Vornal8::ProductService_Stub;
using UldaProtocolMessage::Vornal8::RebootRequest;
using UldaProtocolMessage::Vornal8::RebootResponse;
using UldaProtocolMessage::Vornal8::ShowPopupMessageRequest;

// The descriptor half runs before the byte half, and its counts are fatal checks: dependency(0),
// service(0) and method(2) may only be read once the counts show that they exist.
TEST(ProductMessages, FileAndEncodingsAreTheProtocols) {
  const google::protobuf::FileDescriptor* file = ShowPopupMessageRequest::descriptor()->file();
  EXPECT_EQ("ProductMessages.proto", file->name());
  EXPECT_EQ("UldaProtocolMessage.Vornal8", file->package());
  ASSERT_EQ(1, file->dependency_count());
  EXPECT_EQ("API/Message/QueryResult.proto", file->dependency(0)->name());
  EXPECT_TRUE(file->options().cc_enable_arenas());
  ASSERT_EQ(1, file->service_count());
  const google::protobuf::ServiceDescriptor* service = file->service(0);
  EXPECT_EQ("ProductService", service->name());
  ASSERT_EQ(3, service->method_count());
  EXPECT_EQ("ShowPopupMessage", service->method(0)->name());
  EXPECT_EQ("PreventActivity", service->method(1)->name());
  EXPECT_EQ("Reboot", service->method(2)->name());
  // Comparing descriptor pointers shows that Reboot answers with this very message type, not just
  // one of the same name.
  EXPECT_EQ(RebootResponse::descriptor(), service->method(2)->output_type());

  ShowPopupMessageRequest popup;
  popup.set_time_ms(-1);  // an empty text is not written
  // The tag 10 is field 2 as a varint (2 * 8 + 0). A negative number is sign-extended to 64 bits
  // first, so -1 takes nine FF bytes and a closing 01.
  EXPECT_EQ(Hex("10 FF FF FF FF FF FF FF FF FF 01"), popup.SerializeAsString());
  EXPECT_EQ("", PreventActivityRequest().SerializeAsString());
  EXPECT_EQ("", RebootRequest().SerializeAsString());
  RebootResponse response;
  // Here 08 is field 1 as a varint and 2A is 42. A result code the schema does not name must still
  // reach the caller as its number.
  ASSERT_TRUE(response.ParseFromString(Hex("08 2A")));  // not a QueryResult: kept
  EXPECT_EQ(42, response.result());
}

TEST(ProductMessages, TheStubKnowsItsServiceDescriptor) {
  EXPECT_EQ(ShowPopupMessageRequest::descriptor()->file()->service(0), ProductService_Stub::descriptor());
}

}  // namespace
