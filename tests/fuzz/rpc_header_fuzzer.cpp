// The transport's header messages, parsed as the server parses a request's
// header frame and the client a reply's; what parses must serialize and
// parse again to the same message.
#include "fuzz/fuzz_support.h"
#include "proto/rpcline.pb.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietProtobuf();
  return 0;
}

namespace {

template <typename Header>
void RoundTrip(const std::uint8_t* data, std::size_t size) {
  Header header;
  if (!header.ParseFromArray(data, static_cast<int>(size))) return;
  Header again;
  FUZZ_CHECK(again.ParseFromString(header.SerializeAsString()));
  FUZZ_CHECK(again.SerializeAsString() == header.SerializeAsString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RoundTrip<rpcline::rpc_request_header>(data, size);
  RoundTrip<rpcline::rpc_response_header>(data, size);
  return 0;
}
