/*
 * Writes and reads single items: a header, one payload record and an optional ObjectInfo record.
 * The writers of whole items differ in payload form and destination and meet in
 * WriteSingleItemWith; the readers of whole items meet in ReadSingleItemWith. Other functions
 * handle the header alone, fetch the first type or the ObjectInfo, or replace the ObjectInfo of an
 * existing file. The entries of the FileInfo must agree with the records in order and count,
 * because a record is found by skipping those listed before it.
 */
#include "Oskavel/Storage/SingleItem.h"

#include <algorithm>

#include <google/protobuf/message_lite.h>

#include "Oskavel/Storage/AtomicFile.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"

namespace Oskavel {

const char kObjectInfoPayloadType[] = "ObjectInfo";

namespace {

// ReplaceObjectInfoInFile copies in pieces of at most 64 KiB, so its buffer does not grow with the
// item.
constexpr std::int64_t kCopyPiece = 1 << 16;

using UldaProtocolMessage::FileInfo;
using UldaProtocolMessage::ObjectInfo;

// Writes header, payload (through write_payload) and the optional ObjectInfo.
template <typename WritePayload>
bool WriteSingleItemWith(CodedStreamOutput& stream, const std::string& type, int version,
                         const ObjectInfo* object_info, WritePayload write_payload) {
  // Anything thrown while building or writing, such as a failed allocation, becomes false. What
  // already went to the stream stays there.
  try {
    FileInfo info = InitFileInfo();
    // The list names an ObjectInfo exactly when one is passed, the same condition under which its
    // record is written below.
    DescribeSingleItemPayloads(info, type, version, object_info != nullptr);
    WriteFileHeader(info, stream);
    write_payload();
    if (object_info) stream.WriteMessage(*object_info, kMaxObjectInfoBytes);
    // The write calls above return nothing, so a failure of any of them is picked up from the
    // stream here.
    return !stream.HadError();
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
  // Close stands first so that it runs even when write failed; bytes is complete only after it.
  ok = stream.Close() && ok;
  if (!ok) return false;
  out->swap(bytes);
  return true;
}

// Skips every record of entries [0, end); entries may hold several items.
bool SkipEntries(CodedStreamInput& stream, const FileInfo& info, int end) {
  for (int i = 0; i < end; ++i) {
    const int items = info.payload_info(i).num_items();
    // A negative count would skip nothing and leave the stream at the wrong record, so the walk
    // ends here.
    if (items < 0) return false;
    // Records are skipped, not entries: counts of 1 and 3 take four skips. A count larger than the
    // data holds ends at the first skip that fails.
    for (int k = 0; k < items; ++k) {
      if (!stream.SkipRecord()) return false;
    }
  }
  return true;
}

// A list whose only entry is an ObjectInfo passes too, so callers that need an item before it
// check the number of entries themselves.
bool LastEntryIsObjectInfo(const FileInfo& info) {
  const int n = info.payload_info_size();
  return n > 0 && info.payload_info(n - 1).type() == kObjectInfoPayloadType;
}

// read_payload runs only after the header has passed, with the stream at the first payload record.
// When the ObjectInfo after it fails, the result is false although the caller's payload has
// already been filled.
template <typename ReadPayload>
bool ReadSingleItemWith(CodedStreamInput& stream, const std::string& type, int version, ObjectInfo* object_info,
                        ReadPayload read_payload) {
  try {
    FileInfo info;
    if (!ReadAndCheckSingleItemHeader(stream, &info, type, version, object_info != nullptr)) return false;
    if (!read_payload()) return false;
    // A damaged ObjectInfo is a damaged item: the caller must not take
    // half-read metadata for the item's own.
    if (object_info && !stream.ReadMessage(object_info, kMaxObjectInfoBytes)) return false;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// The order here is the order of the records: the item is entry 0 with the caller's type and
// version, and the ObjectInfo follows with version 0. Writers and size calculations share this
// function so that their headers agree.
void DescribeSingleItemPayloads(FileInfo& info, const std::string& type, int version, bool with_object_info) {
  AddPayloadInfo(info, type, version, 1);
  if (with_object_info) AddPayloadInfo(info, kObjectInfoPayloadType, 0, 1);
}

// A null object_info leaves out both the entry and the record. The payload has no length limit of
// its own here, unlike the FileInfo and the ObjectInfo.
bool WriteSingleItem(CodedStreamOutput& stream, const google::protobuf::MessageLite& payload, const std::string& type,
                     int version, const ObjectInfo* object_info) {
  return WriteSingleItemWith(stream, type, version, object_info, [&] { stream.WriteMessage(payload); });
}

// For a payload that is already serialized. Its record is framed like a message's, so
// ReadSingleItem can parse it when the bytes are a serialized message of the expected kind.
bool WriteSingleItemBytes(CodedStreamOutput& stream, const std::string& payload, const std::string& type, int version,
                          const ObjectInfo* object_info) {
  return WriteSingleItemWith(stream, type, version, object_info, [&] { stream.WriteBytes(payload); });
}

// The callback's false tells ReplaceFile that the new content is incomplete and must not take the
// place of the file at path.
bool WriteSingleItemFile(const std::string& path, const google::protobuf::MessageLite& payload,
                         const std::string& type, int version, const ObjectInfo* object_info, bool create_folders) {
  return ReplaceFile(
      path, [&](CodedStreamOutput& stream) { return WriteSingleItem(stream, payload, type, version, object_info); },
      create_folders);
}

bool WriteSingleItemBytesFile(const std::string& path, const std::string& payload, const std::string& type,
                              int version, const ObjectInfo* object_info, bool create_folders) {
  return ReplaceFile(
      path,
      [&](CodedStreamOutput& stream) { return WriteSingleItemBytes(stream, payload, type, version, object_info); },
      create_folders);
}

bool WriteSingleItemToBuffer(std::string* out, const google::protobuf::MessageLite& payload, const std::string& type,
                             int version, const ObjectInfo* object_info) {
  return WriteToString(out, [&](CodedStreamOutput& stream) {
    return WriteSingleItem(stream, payload, type, version, object_info);
  });
}

bool WriteSingleItemBytesToBuffer(std::string* out, const std::string& payload, const std::string& type, int version,
                                  const ObjectInfo* object_info) {
  return WriteToString(out, [&](CodedStreamOutput& stream) {
    return WriteSingleItemBytes(stream, payload, type, version, object_info);
  });
}

// Writes the header alone: the caller must write the payload record next, and an ObjectInfo record
// after it when with_object_info is set. The returned size is calculated from the FileInfo, so a
// failed write shows only in the stream's HadError().
std::int64_t WriteSingleItemHeader(CodedStreamOutput& stream, const std::string& type, int version,
                                   bool with_object_info) {
  FileInfo info = InitFileInfo();
  DescribeSingleItemPayloads(info, type, version, with_object_info);
  WriteFileHeader(info, stream);
  return FileHeaderSize(info);
}

// Builds the same FileInfo as WriteSingleItemHeader without writing it, which gives the payload
// record's offset in advance. The two must keep the same steps, or the offset no longer fits the
// file.
std::int64_t SingleItemHeaderSize(const std::string& type, int version, bool with_object_info) {
  FileInfo info = InitFileInfo();
  DescribeSingleItemPayloads(info, type, version, with_object_info);
  return FileHeaderSize(info);
}

// On success the stream stands at the payload record. Type and version must match exactly, so a
// newer version is refused like an older one. Asking for two entries keeps entry 0 from serving as
// item and metadata at once.
bool ReadAndCheckSingleItemHeader(CodedStreamInput& stream, FileInfo* info, const std::string& type, int version,
                                  bool need_object_info) {
  if (!ReadFileHeader(info, stream)) return false;
  if (info->payload_info_size() < (need_object_info ? 2 : 1)) return false;
  const auto& first = info->payload_info(0);
  if (first.type() != type || first.version() != version) return false;
  if (need_object_info && !LastEntryIsObjectInfo(*info)) return false;
  return true;
}

bool ReadSingleItem(CodedStreamInput& stream, google::protobuf::MessageLite* payload, const std::string& type,
                    int version, ObjectInfo* object_info) {
  return ReadSingleItemWith(stream, type, version, object_info, [&] { return stream.ReadMessage(payload); });
}

bool ReadSingleItemBytes(CodedStreamInput& stream, std::string* payload, const std::string& type, int version,
                         ObjectInfo* object_info) {
  return ReadSingleItemWith(stream, type, version, object_info, [&] { return stream.ReadBytes(payload); });
}

bool ReadSingleItemFile(const std::string& path, google::protobuf::MessageLite* payload, const std::string& type,
                        int version, ObjectInfo* object_info) {
  CodedStreamInput stream;
  if (!stream.OpenFile(path, 0)) return false;
  return ReadSingleItem(stream, payload, type, version, object_info);
}

bool ReadSingleItemBytesFile(const std::string& path, std::string* payload, const std::string& type, int version,
                             ObjectInfo* object_info) {
  CodedStreamInput stream;
  if (!stream.OpenFile(path, 0)) return false;
  return ReadSingleItemBytes(stream, payload, type, version, object_info);
}

bool ReadSingleItemFromBuffer(const std::string& buffer, google::protobuf::MessageLite* payload,
                              const std::string& type, int version, ObjectInfo* object_info) {
  CodedStreamInput stream;
  if (!stream.OpenBuffer(buffer)) return false;
  return ReadSingleItem(stream, payload, type, version, object_info);
}

// Reads no further than the header, so a caller can learn the type before choosing how to read the
// item. ReadSingleItem expects the magic first, so the stream must be rewound or opened again
// before it.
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

// Finds the first ObjectInfo entry after entry 0, skips the records listed before it and reads one
// record. If that entry lists several items, only the first is read.
bool ReadObjectInfoPayload(CodedStreamInput& stream, ObjectInfo* object_info, std::string* first_type) {
  try {
    FileInfo info;
    if (!ReadFileHeader(&info, stream)) return false;
    // Set before the search, so the caller still learns the type of an item without an ObjectInfo,
    // although the result is then false.
    if (first_type) {
      if (info.payload_info_size() < 1) return false;
      *first_type = info.payload_info(0).type();
    }
    int found = -1;
    // Starts at 1 because entry 0 is the item, even if its own type is ObjectInfo.
    for (int i = 1; i < info.payload_info_size(); ++i) {
      if (info.payload_info(i).type() == kObjectInfoPayloadType) {
        found = i;
        break;
      }
    }
    // An entry that lists no items has no record, and reading on would take whatever follows for
    // the ObjectInfo.
    if (found < 0 || info.payload_info(found).num_items() < 1) return false;
    if (!SkipEntries(stream, info, found)) return false;
    return stream.ReadMessage(object_info, kMaxObjectInfoBytes);
  } catch (...) {
    return false;
  }
}

bool ReadObjectInfoOfFile(const std::string& path, ObjectInfo* object_info, std::string* first_type) {
  CodedStreamInput stream;
  if (!stream.OpenFile(path, 0)) return false;
  return ReadObjectInfoPayload(stream, object_info, first_type);
}

bool ReadObjectInfoOfBuffer(const std::string& buffer, ObjectInfo* object_info, std::string* first_type) {
  CodedStreamInput stream;
  if (!stream.OpenBuffer(buffer)) return false;
  return ReadObjectInfoPayload(stream, object_info, first_type);
}

// Walks the file once to find where its last record starts, then goes back and builds the new file
// from the same open input. The old header can be copied unchanged, since the new record keeps the
// type, version and count of 1, and its length stands in the record, not in the header.
bool ReplaceObjectInfoInFile(const std::string& path, const ObjectInfo& object_info) {
  try {
    CodedStreamInput input;
    if (!input.OpenFile(path, 0)) return false;
    FileInfo info;
    if (!ReadFileHeader(&info, input) || !LastEntryIsObjectInfo(info)) return false;
    const int last = info.payload_info_size() - 1;
    // Only a single record is ours to replace; a collection's metadata
    // payload holds one per item.
    // Entry 0 is the item itself, never its metadata.
    if (last < 1 || info.payload_info(last).num_items() != 1) return false;
    if (!SkipEntries(input, info, last)) return false;
    // A header of 40 bytes and one payload record of 4 + 100 bytes give an offset of 144.
    const std::int64_t offset = input.Position();
    // The new file: everything before the old ObjectInfo record, then the
    // new one; copied from the file just read, not from its path again.
    if (!input.Rewind()) return false;
    return ReplaceFile(
        path,
        [&](CodedStreamOutput& output) {
          std::string piece;
          // An offset of 150000 is copied in pieces of 65536, 65536 and 18928 bytes.
          for (std::int64_t left = offset; left > 0;) {
            piece.resize(static_cast<std::size_t>(std::min<std::int64_t>(left, kCopyPiece)));
            // A short read, as when the file was cut meanwhile, gives up instead of putting the
            // new ObjectInfo after a partial item.
            if (!input.ReadRaw(&piece[0], static_cast<int>(piece.size()))) return false;
            output.WriteRaw(piece.data(), static_cast<int>(piece.size()));
            left -= static_cast<std::int64_t>(piece.size());
          }
          // Whatever followed the old ObjectInfo record is not carried over; the new record ends
          // the file.
          output.WriteMessage(object_info, kMaxObjectInfoBytes);
          return !output.HadError();
        },
        false);
  } catch (...) {
    return false;
  }
}

}  // namespace Oskavel
