#pragma once
// Bounds that the transport keeps against its peers.

#include <cstddef>
#include <cstdint>

namespace rpcline {
namespace internal {

// The largest frame a connection or a server socket takes from a peer (a
// larger one closes that peer's connection), and the most bytes a reply or
// request header and payload are parsed from.
constexpr int64_t kMaxMessageBytes = int64_t{64} << 20;
// Nesting of messages and groups within one parsed message.
constexpr int kMaxParseDepth = 100;

// Limits of the server half, per client connection.
// Requests waiting for a worker; beyond either limit a request is answered
// at once with an error.
constexpr size_t kMaxWaitingRequests = 1024;
constexpr size_t kMaxWaitingBytes = size_t{64} << 20;
// Replies handed to ZeroMQ and not yet written to the peer's connection:
// above this the peer's waiting requests are held back until it reads.
constexpr int64_t kMaxUnreadReplyBytes = int64_t{8} << 20;

}  // namespace internal
}  // namespace rpcline
