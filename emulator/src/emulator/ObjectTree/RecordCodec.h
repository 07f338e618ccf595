#pragma once
// The instrument's object-file framing, used for object buffers, the stored
// global settings and object files: the four bytes "Ulda", a FileInfo record
// naming the payloads, then the payload records. A record is a 32-bit
// little-endian byte count followed by that many bytes.
//
// Every count read from such bytes is checked against the bytes that are
// really there before anything is copied or allocated, so damaged or short
// data fails cleanly.
#include <cstdint>
#include <string>
#include <string_view>

#include "Storage/FileInfo.pb.h"

namespace google::protobuf {
class MessageLite;
}

namespace emulator {

inline constexpr char kObjectFileMagic[] = "Ulda";
inline constexpr std::int32_t kObjectFileVersion = 1;

class RecordWriter {
 public:
  void Raw(std::string_view bytes) { out_.append(bytes.data(), bytes.size()); }
  void U32(std::uint32_t v);
  void Record(std::string_view bytes);
  void Message(const google::protobuf::MessageLite& message);
  // "Ulda" and the FileInfo record.
  void Header(const UldaProtocolMessage::FileInfo& info);
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

class RecordReader {
 public:
  explicit RecordReader(std::string_view bytes) : bytes_(bytes) {}

  bool Raw(std::size_t count, std::string_view* out);
  bool U32(std::uint32_t* v);
  // A record no longer than max_bytes; its bytes stay views into the input.
  bool Record(std::string_view* out, std::size_t max_bytes = SIZE_MAX);
  // A record parsed as a message; false when the record is missing or does
  // not parse.
  bool Message(google::protobuf::MessageLite* message, std::size_t max_bytes = SIZE_MAX);
  // "Ulda" and a FileInfo record of the current file version.
  bool Header(UldaProtocolMessage::FileInfo* info);

  std::size_t remaining() const { return bytes_.size() - at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace emulator
