#include "Oskavel/Storage/SingleItem.h"

#include <algorithm>

#include <google/protobuf/message_lite.h>

#include "Oskavel/Storage/AtomicFile.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"

namespace Oskavel {

const char kObjectInfoPayloadType[] = "ObjectInfo";

namespace {

constexpr std::int64_t kCopyPiece = 1 << 16;

using UldaProtocolMessage::FileInfo;
using UldaProtocolMessage::ObjectInfo;

// Writes header, payload (through writePayload) and the optional ObjectInfo.
template <typename WritePayload>
bool WriteSingleItemWith(CodedStreamOutput& stream, const std::string& type, int version,
                         const ObjectInfo* objectInfo, WritePayload writePayload) {
  try {
    FileInfo info = InitFileInfo();
    DescribeSingleItemPayloads(info, type, version, objectInfo != nullptr);
    WriteFileHeader(info, stream);
    writePayload();
    if (objectInfo) stream.WriteMessage(*objectInfo);
    return true;
  } catch (...) {
    return false;
  }
}

// *out changes only when everything was written.
template <typename Write>
bool WriteToString(std::string* out, Write write) {
  std::string bytes;
  CodedStreamOutput stream;
  stream.OpenString(&bytes);
  bool ok = write(stream);
  ok = stream.Close() && ok;
  if (!ok) return false;
  out->swap(bytes);
  return true;
}

bool LastEntryIsObjectInfo(const FileInfo& info) {
  const int n = info.payload_info_size();
  return n > 0 && info.payload_info(n - 1).type() == kObjectInfoPayloadType;
}

template <typename ReadPayload>
bool ReadSingleItemWith(CodedStreamInput& stream, const std::string& type, int version, ObjectInfo* objectInfo,
                        ReadPayload readPayload) {
  try {
    FileInfo info;
    if (!ReadAndCheckSingleItemHeader(stream, &info, type, version, objectInfo != nullptr)) return false;
    if (!readPayload()) return false;
    if (objectInfo) stream.ReadMessage(objectInfo);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void DescribeSingleItemPayloads(FileInfo& info, const std::string& type, int version, bool withObjectInfo) {
  AddPayloadInfo(info, type, version, 1);
  if (withObjectInfo) AddPayloadInfo(info, kObjectInfoPayloadType, 0, 1);
}

bool WriteSingleItem(CodedStreamOutput& stream, const google::protobuf::MessageLite& payload, const std::string& type,
                     int version, const ObjectInfo* objectInfo) {
  return WriteSingleItemWith(stream, type, version, objectInfo, [&] { stream.WriteMessage(payload); });
}

bool WriteSingleItemBytes(CodedStreamOutput& stream, const std::string& payload, const std::string& type, int version,
                          const ObjectInfo* objectInfo) {
  return WriteSingleItemWith(stream, type, version, objectInfo, [&] { stream.WriteBytes(payload); });
}

bool WriteSingleItemFile(const std::string& path, const google::protobuf::MessageLite& payload,
                         const std::string& type, int version, const ObjectInfo* objectInfo, bool createFolders) {
  return ReplaceFile(
      path, [&](CodedStreamOutput& stream) { return WriteSingleItem(stream, payload, type, version, objectInfo); },
      createFolders);
}

bool WriteSingleItemBytesFile(const std::string& path, const std::string& payload, const std::string& type,
                              int version, const ObjectInfo* objectInfo, bool createFolders) {
  return ReplaceFile(
      path,
      [&](CodedStreamOutput& stream) { return WriteSingleItemBytes(stream, payload, type, version, objectInfo); },
      createFolders);
}

bool WriteSingleItemToBuffer(std::string* out, const google::protobuf::MessageLite& payload, const std::string& type,
                             int version, const ObjectInfo* objectInfo) {
  return WriteToString(out, [&](CodedStreamOutput& stream) {
    return WriteSingleItem(stream, payload, type, version, objectInfo);
  });
}

bool WriteSingleItemBytesToBuffer(std::string* out, const std::string& payload, const std::string& type, int version,
                                  const ObjectInfo* objectInfo) {
  return WriteToString(out, [&](CodedStreamOutput& stream) {
    return WriteSingleItemBytes(stream, payload, type, version, objectInfo);
  });
}

std::int64_t WriteSingleItemHeader(CodedStreamOutput& stream, const std::string& type, int version,
                                   bool withObjectInfo) {
  FileInfo info = InitFileInfo();
  DescribeSingleItemPayloads(info, type, version, withObjectInfo);
  WriteFileHeader(info, stream);
  return FileHeaderSize(info);
}

std::int64_t SingleItemHeaderSize(const std::string& type, int version, bool withObjectInfo) {
  FileInfo info = InitFileInfo();
  DescribeSingleItemPayloads(info, type, version, withObjectInfo);
  return FileHeaderSize(info);
}

bool ReadAndCheckSingleItemHeader(CodedStreamInput& stream, FileInfo* info, const std::string& type, int version,
                                  bool needObjectInfo) {
  if (!ReadFileHeader(info, stream)) return false;
  if (info->payload_info_size() < (needObjectInfo ? 2 : 1)) return false;
  const auto& first = info->payload_info(0);
  if (first.type() != type || first.version() != version) return false;
  if (needObjectInfo && !LastEntryIsObjectInfo(*info)) return false;
  return true;
}

bool ReadSingleItem(CodedStreamInput& stream, google::protobuf::MessageLite* payload, const std::string& type,
                    int version, ObjectInfo* objectInfo) {
  return ReadSingleItemWith(stream, type, version, objectInfo, [&] { return stream.ReadMessage(payload); });
}

bool ReadSingleItemBytes(CodedStreamInput& stream, std::string* payload, const std::string& type, int version,
                         ObjectInfo* objectInfo) {
  return ReadSingleItemWith(stream, type, version, objectInfo, [&] { return stream.ReadBytes(payload); });
}

bool ReadSingleItemFile(const std::string& path, google::protobuf::MessageLite* payload, const std::string& type,
                        int version, ObjectInfo* objectInfo) {
  CodedStreamInput stream;
  if (!stream.OpenFile(path, 0)) return false;
  return ReadSingleItem(stream, payload, type, version, objectInfo);
}

bool ReadSingleItemBytesFile(const std::string& path, std::string* payload, const std::string& type, int version,
                             ObjectInfo* objectInfo) {
  CodedStreamInput stream;
  if (!stream.OpenFile(path, 0)) return false;
  return ReadSingleItemBytes(stream, payload, type, version, objectInfo);
}

bool ReadSingleItemFromBuffer(const std::string& buffer, google::protobuf::MessageLite* payload,
                              const std::string& type, int version, ObjectInfo* objectInfo) {
  CodedStreamInput stream;
  if (!stream.OpenBuffer(buffer)) return false;
  return ReadSingleItem(stream, payload, type, version, objectInfo);
}

bool ReadFirstPayloadType(CodedStreamInput& stream, std::string* type) {
  FileInfo info;
  if (!ReadFileHeader(&info, stream) || info.payload_info_size() < 1) return false;
  *type = info.payload_info(0).type();
  return true;
}

bool ReadFirstPayloadTypeOfFile(const std::string& path, std::string* type) {
  CodedStreamInput stream;
  if (!stream.OpenFile(path, 0)) return false;
  return ReadFirstPayloadType(stream, type);
}

bool ReadFirstPayloadTypeOfBuffer(const std::string& buffer, std::string* type) {
  CodedStreamInput stream;
  if (!stream.OpenBuffer(buffer)) return false;
  return ReadFirstPayloadType(stream, type);
}

bool ReadObjectInfoPayload(CodedStreamInput& stream, ObjectInfo* objectInfo, std::string* firstType) {
  try {
    FileInfo info;
    if (!ReadFileHeader(&info, stream)) return false;
    if (firstType) {
      if (info.payload_info_size() < 1) return false;
      *firstType = info.payload_info(0).type();
    }
    int found = -1;
    for (int i = 1; i < info.payload_info_size(); ++i) {
      if (info.payload_info(i).type() == kObjectInfoPayloadType) {
        found = i;
        break;
      }
    }
    if (found < 0) return false;
    // These files hold one record per entry.
    for (int i = 0; i < found; ++i) {
      if (!stream.SkipRecord()) return false;
    }
    return stream.ReadMessage(objectInfo);
  } catch (...) {
    return false;
  }
}

bool ReadObjectInfoOfFile(const std::string& path, ObjectInfo* objectInfo, std::string* firstType) {
  CodedStreamInput stream;
  if (!stream.OpenFile(path, 0)) return false;
  return ReadObjectInfoPayload(stream, objectInfo, firstType);
}

bool ReadObjectInfoOfBuffer(const std::string& buffer, ObjectInfo* objectInfo, std::string* firstType) {
  CodedStreamInput stream;
  if (!stream.OpenBuffer(buffer)) return false;
  return ReadObjectInfoPayload(stream, objectInfo, firstType);
}

bool ReplaceObjectInfoInFile(const std::string& path, const ObjectInfo& objectInfo) {
  try {
    CodedStreamInput input;
    if (!input.OpenFile(path, 0)) return false;
    FileInfo info;
    if (!ReadFileHeader(&info, input) || !LastEntryIsObjectInfo(info)) return false;
    for (int i = 0; i + 1 < info.payload_info_size(); ++i) {
      if (!input.SkipRecord()) return false;
    }
    const std::int64_t offset = input.Position();
    // The new file: everything before the old ObjectInfo record, then the new one.
    CodedStreamInput kept;
    if (!kept.OpenFile(path, 0)) return false;
    return ReplaceFile(
        path,
        [&](CodedStreamOutput& output) {
          std::string piece;
          for (std::int64_t left = offset; left > 0;) {
            piece.resize(static_cast<std::size_t>(std::min<std::int64_t>(left, kCopyPiece)));
            if (!kept.ReadRaw(&piece[0], static_cast<int>(piece.size()))) return false;
            output.WriteRaw(piece.data(), static_cast<int>(piece.size()));
            left -= static_cast<std::int64_t>(piece.size());
          }
          output.WriteMessage(objectInfo);
          return true;
        },
        false);
  } catch (...) {
    return false;
  }
}

}  // namespace Oskavel
