/*
 * Writes and reads length-prefixed records over a byte string. The writer appends to one growing
 * buffer; the reader moves a single position through a view, and every read passes through Raw,
 * the one place that checks the remaining length and advances. The input bytes must outlive the
 * reader and the views it hands out.
 */
#include "emulator/ObjectTree/RecordCodec.h"

#include <limits>

#include <google/protobuf/message_lite.h>

namespace emulator {

void RecordWriter::U32(std::uint32_t v) {
  // Low byte first: 258 (0x0102) is written as 02 01 00 00.
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void RecordWriter::Record(std::string_view bytes) {
  U32(static_cast<std::uint32_t>(bytes.size()));
  Raw(bytes);
}

void RecordWriter::Message(const google::protobuf::MessageLite& message) { Record(message.SerializeAsString()); }

void RecordWriter::Header(const UldaProtocolMessage::FileInfo& info) {
  Raw(std::string_view(kObjectFileMagic, 4));
  Message(info);
}

bool RecordReader::Raw(std::size_t count, std::string_view* out) {
  // Comparing with what remains, rather than adding count to at_, cannot overflow for a huge
  // count.
  if (count > remaining()) return false;
  *out = bytes_.substr(at_, count);
  at_ += count;
  return true;
}

bool RecordReader::U32(std::uint32_t* v) {
  std::string_view b;
  if (!Raw(4, &b)) return false;
  *v = 0;
  for (int i = 3; i >= 0; --i) *v = (*v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
  return true;
}

bool RecordReader::Record(std::string_view* out, std::size_t max_bytes) {
  const std::size_t start = at_;
  std::uint32_t count = 0;
  if (!U32(&count) || count > max_bytes || !Raw(count, out)) {
    // Undoes the count's four bytes, so a refused record leaves the position where it was.
    at_ = start;
    return false;
  }
  return true;
}

bool RecordReader::Message(google::protobuf::MessageLite* message, std::size_t max_bytes) {
  std::string_view record;
  if (!Record(&record, max_bytes)) return false;
  // ParseFromArray takes an int length. By now the record is consumed, even if parsing fails.
  if (record.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  return message->ParseFromArray(record.data(), static_cast<int>(record.size()));
}

bool RecordReader::Header(UldaProtocolMessage::FileInfo* info) {
  std::string_view magic;
  if (!Raw(4, &magic) || magic != std::string_view(kObjectFileMagic, 4)) return false;
  // A header lists a handful of payloads; anything large is not a header.
  return Message(info, 64 * 1024) && info->ulda_file_version() == kObjectFileVersion;
}

}  // namespace emulator
