/*
 * Writes and reads one length-prefixed record over protobuf coded streams; the reader gathers the
 * bytes in a local string and hands them over only once all have arrived.
 */
#include "Oskavel/Object/ObjectBufferRecord.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Oskavel {
namespace {

constexpr std::uint32_t kReadPiece = 65536;

}  // namespace

void WriteObjectBufferRecord(google::protobuf::io::CodedOutputStream& stream, const std::string& buffer) {
  stream.WriteLittleEndian32(static_cast<std::uint32_t>(buffer.size()));
  stream.WriteRaw(buffer.data(), static_cast<int>(buffer.size()));
}

bool ReadObjectBufferRecord(google::protobuf::io::CodedInputStream& stream, std::string* buffer) {
  std::uint32_t count = 0;
  if (!stream.ReadLittleEndian32(&count)) return false;
  if (count > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) return false;

  // Both limit calls give a negative number when the stream knows no such limit, and that check is
  // then skipped.
  const int to_limit = stream.BytesUntilLimit();
  if (to_limit >= 0 && count > static_cast<std::uint32_t>(to_limit)) return false;
  const int to_total = stream.BytesUntilTotalBytesLimit();
  if (to_total >= 0 && count > static_cast<std::uint32_t>(to_total)) return false;

  std::string bytes;
  std::uint32_t remaining = count;
  while (remaining > 0) {
    // A count of 150000 is read as 65536, 65536 and 18928 bytes, so the string grows only after
    // the piece before has arrived.
    const std::uint32_t piece = std::min(remaining, kReadPiece);
    const std::size_t at = bytes.size();
    bytes.resize(at + piece);
    if (!stream.ReadRaw(&bytes[at], static_cast<int>(piece))) return false;
    remaining -= piece;
  }
  buffer->swap(bytes);
  return true;
}

}  // namespace Oskavel
