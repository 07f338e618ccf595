#pragma once
// How the emulated instrument stores and exchanges one database item: a
// single-item object buffer ("Ulda", FileInfo {type, version, 1} and
// {"ObjectInfo", 0, 1}, the payload record, the ObjectInfo record). Export
// writes it, import reads it, and the data folder keeps every row in it.
#include <cstdint>
#include <memory>
#include <string>

#include "API/Message/QueryResult.pb.h"
#include "Database/SoundDatabase.pb.h"
#include "Storage/ObjectInfo.pb.h"

namespace google {
namespace protobuf {
class Message;
}
}  // namespace google

namespace emulator {

// A set list has exactly this many slots.
inline constexpr int kSetListSlots = 64;

using DataType = UldaProtocolMessage::SoundDatabase::DataType;

// One kind of item: its database type, the storage type name of its payload
// (payload entry 0 of its buffer), the newest payload version it knows and
// the message its payload holds.
struct ItemKind {
  DataType data_type;
  const char* payload_type;
  int current_version;
  const google::protobuf::Message* prototype;
};

const ItemKind* KindOfPayloadType(const std::string& payload_type);
const ItemKind* KindOfDataType(int data_type);

// One row of the sound database.
struct SoundRow {
  std::int64_t row_id = 0;
  DataType data_type = UldaProtocolMessage::SoundDatabase::DATA_TYPE_UNKNOWN;
  int payload_version = 0;
  std::string payload;                   // the payload message, byte for byte as stored
  UldaProtocolMessage::ObjectInfo info;  // info.uuid() holds the row's 16-byte UUID

  const std::string& Uuid() const { return info.uuid(); }
  // What the row occupies in storage: payload and metadata.
  std::uint64_t StoredSize() const { return payload.size() + info.ByteSizeLong(); }
};
using RowPtr = std::shared_ptr<const SoundRow>;

// An item read from an object buffer.
struct ParsedItem {
  const ItemKind* kind = nullptr;
  int payload_version = 0;
  std::string payload;
  std::string payload_name;  // the name the payload gives itself, for items without metadata
  bool has_info = false;
  UldaProtocolMessage::ObjectInfo info;
};

// Reads one object buffer defensively: header, payload list, payload (which
// must parse as its message, a set list with exactly 64 slots), optional
// ObjectInfo and nothing after it. RESULT_OK, RESULT_FILE_VERSION_ERROR for a
// payload newer than this instrument, RESULT_FILE_CONTENT_ERROR otherwise.
UldaProtocolMessage::QueryResult ParseObjectBuffer(const std::string& buffer, ParsedItem* out);

// The object buffer of a row, with its ObjectInfo.
bool WriteObjectBuffer(const SoundRow& row, std::string* out);

// The 16-byte form is the only one a row's UUID takes; any other length, and
// the all-zero value, is no UUID.
bool IsUsableUuid(const std::string& bytes);
// The text form of a 16-byte UUID; empty for any other length.
std::string UuidText(const std::string& bytes);
// A new random UUID, 16 bytes.
std::string RandomUuidBytes();

}  // namespace emulator
