/*
 * Streams an earlier-format file to the callbacks in a fixed order: state, collections, rows. One
 * record is held at a time, and the next row id from the state record bounds every later row id.
 * Callbacks have already received earlier records when a later one fails, so the caller must be
 * able to discard them.
 */
#include "emulator/SoundDatabase/LegacyDatabaseFile.h"

#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "emulator/SoundDatabase/SoundDatabase.h"

namespace emulator {

namespace {

constexpr char kStatePayload[] = "EmulatorSoundDatabase";
constexpr int kStateVersion = 1;
constexpr char kCollectionPayload[] = "Collection";
constexpr char kRowPayload[] = "Row";

// Little-endian whatever the host: bytes 01 02 followed by six zeros give 513. The unsigned char
// cast stops bytes from 0x80 up from sign-extending into the higher ones.
std::int64_t Int64FromBytes(const char* bytes) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return static_cast<std::int64_t>(v);
}

}  // namespace

bool ReadLegacyDatabaseFile(const std::string& path, const LegacyDatabaseReader& reader, std::string* error) {
  const auto fail = [&](const std::string& why) {
    *error = path + ": " + why;
    return false;
  };
  Oskavel::CodedStreamInput in;
  if (!in.OpenFile(path, 0)) return fail("cannot be opened");
  UldaProtocolMessage::FileInfo info;
  if (!Oskavel::ReadFileHeader(&info, in)) return fail("not a sound database file");
  // The count is tested first because the later operands index entries 0 to 2.
  if (info.payload_info_size() != 3 || info.payload_info(0).type() != kStatePayload ||
      info.payload_info(0).version() != kStateVersion || info.payload_info(0).num_items() != 1 ||
      info.payload_info(1).type() != kCollectionPayload || info.payload_info(1).num_items() < 0 ||
      info.payload_info(2).type() != kRowPayload || info.payload_info(2).num_items() < 0) {
    return fail("unknown layout");
  }

  std::string record;
  if (!in.ReadBytes(&record) || record.size() != 8) return fail("state record damaged");
  const std::int64_t next_row_id = Int64FromBytes(record.data());
  if (next_row_id < 1) return fail("state record damaged");
  if (!reader.on_state(next_row_id)) return fail("state refused");

  for (int i = 0; i < info.payload_info(1).num_items(); ++i) {
    if (!in.ReadBytes(&record) || record.size() < 18) return fail("collection record damaged");
    // Bytes 0-15 are the UUID, 16 the preload flag, 17 the built-in flag and the rest the name, so
    // an 18-byte record has an empty name.
    Collection c{record.substr(0, 16), record.substr(18), record[16] != 0, record[17] != 0};
    if (!IsUsableUuid(c.uuid) || !reader.on_collection(c)) return fail("collection record damaged");
  }

  for (int i = 0; i < info.payload_info(2).num_items(); ++i) {
    if (!in.ReadBytes(&record) || record.size() < 8) return fail("row record damaged");
    SoundRow row;
    row.row_id = Int64FromBytes(record.data());
    ParsedItem item;
    // With a next row id of 5, ids 1 to 4 pass. Duplicates are not looked for here; on_row has to
    // refuse them.
    if (row.row_id < 1 || row.row_id >= next_row_id ||
        ParseObjectBuffer(record.substr(8), &item) != UldaProtocolMessage::RESULT_OK || !item.has_info ||
        !IsUsableUuid(item.info.uuid())) {
      return fail("row record damaged");
    }
    row.data_type = item.kind->data_type;
    row.payload_version = item.payload_version;
    row.payload = std::move(item.payload);
    row.info = std::move(item.info);
    if (!reader.on_row(row)) return fail("row record damaged");
  }
  if (in.Remaining() != 0) return fail("unexpected data after the last row");
  return true;
}

}  // namespace emulator
