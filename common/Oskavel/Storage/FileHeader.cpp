/*
 * Writes and checks the header that stands before the payload records: the magic bytes, then a
 * FileInfo record of bounded size. Callers build the FileInfo with InitFileInfo and
 * AddPayloadInfo, adding entries in the order their records will follow, and write it before any
 * record.
 */
#include "Oskavel/Storage/FileHeader.h"

#include <cstring>

#include "Oskavel/Storage/CodedStream.h"

namespace Oskavel {

const char kFileMagic[4] = {'U', 'l', 'd', 'a'};

UldaProtocolMessage::FileInfo InitFileInfo() {
  UldaProtocolMessage::FileInfo info;
  info.set_ulda_file_version(UldaProtocolMessage::FileInfo::ULDA_FILE_FORMAT_CURRENT_VERSION);
  return info;
}

void AddPayloadInfo(UldaProtocolMessage::FileInfo& info, const std::string& type, int version, int num_items) {
  auto* payload = info.add_payload_info();
  payload->set_type(type);
  payload->set_version(version);
  payload->set_num_items(num_items);
}

void WriteFileHeader(UldaProtocolMessage::FileInfo& info, CodedStreamOutput& stream) {
  stream.WriteRaw(kFileMagic, sizeof kFileMagic);
  stream.WriteMessage(info, kMaxFileInfoBytes);
}

// The 8 is the four magic bytes plus the record's own four-byte length, so a FileInfo of 30 bytes
// puts the first payload record at offset 38.
std::int64_t FileHeaderSize(UldaProtocolMessage::FileInfo& info) {
  return 8 + static_cast<std::int64_t>(info.ByteSizeLong());
}

bool ReadFileHeader(UldaProtocolMessage::FileInfo* info, CodedStreamInput& stream) {
  try {
    char magic[4];
    if (!stream.ReadRaw(magic, sizeof magic)) return false;
    if (std::memcmp(magic, kFileMagic, sizeof magic) != 0) return false;
    info->Clear();
    if (!stream.ReadMessage(info, kMaxFileInfoBytes)) return false;
    return info->ulda_file_version() == UldaProtocolMessage::FileInfo::ULDA_FILE_FORMAT_CURRENT_VERSION;
  } catch (...) {
    return false;
  }
}

}  // namespace Oskavel
