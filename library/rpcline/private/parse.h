#pragma once
// Parsing of what peers send: bounded in nesting and size, so that deeply
// nested or huge input fails as a parse error instead of exhausting the stack
// or the time of the thread that reads it.

#include <google/protobuf/message.h>

#include <cstddef>

namespace rpcline {
namespace internal {

// Replaces the message's contents with the bytes; false when they are not
// one whole valid message within kMaxParseDepth and kMaxMessageBytes.
bool parse_bounded(google::protobuf::Message* message, const void* data, size_t size);

}  // namespace internal
}  // namespace rpcline
