/*
 * Reads the bytes through a size- and depth-limited stream into the cleared message.
 */
#include "private/parse.h"

#include <google/protobuf/io/coded_stream.h>

#include "private/limits.h"

namespace rpcline {
namespace internal {

bool parse_bounded(google::protobuf::Message* message, const void* data, size_t size) {
  // Must precede the casts to int: 67108864 passes and fits, one more byte fails with the message
  // untouched.
  if (size > static_cast<size_t>(kMaxMessageBytes)) return false;
  google::protobuf::io::CodedInputStream input(static_cast<const uint8_t*>(data), static_cast<int>(size));
  input.SetRecursionLimit(kMaxParseDepth);
  input.SetTotalBytesLimit(static_cast<int>(kMaxMessageBytes));
  message->Clear();
  // Merging can stop successfully at an end-group tag, so ConsumedEntireMessage rejects leftover
  // bytes.
  return message->MergeFromCodedStream(&input) && input.ConsumedEntireMessage() && message->IsInitialized();
}

}  // namespace internal
}  // namespace rpcline
