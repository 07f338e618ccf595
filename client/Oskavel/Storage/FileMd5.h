#pragma once
// The MD5 digest (RFC 1321) of a whole local file, read in chunks of 131072
// bytes with progress, cancellation and an optional pause after each chunk.
#include <array>
#include <cstdint>
#include <string>

#include "Oskavel/Storage/TransferProgressListener.h"

namespace Oskavel {

inline constexpr std::int32_t kFileMd5ChunkBytes = 131072;

using Md5Digest = std::array<unsigned char, 16>;

// kComplete with *digest set; kCancelled when the listener asked to stop
// before the file was read whole, kFailed when it could not be opened or
// read: *digest is left as it was in both. With a listener, each chunk is
// reported by Progress and followed by a pause of pause_ms (when not 0).
TransferResult ComputeFileMd5(const std::string& path, Md5Digest* digest, TransferProgressListener* listener,
                              int pause_ms);

// 32 lowercase hexadecimal digits.
std::string Md5ToHex(const Md5Digest& digest);

}  // namespace Oskavel
