/*
 * Stores an object as one run of records behind a header that lists them, and reads it back.
 * Derived classes supply the contents through the virtual hooks, while the order of the records is
 * fixed here and must match between WriteToFile and ReadFromCodedStream, since nothing is looked
 * up by position on the way back. Buffer and whole-file reads both end in ReadFromCodedStream.
 * Collection reads instead take a record's offset from a cached index and open the file there.
 */
#include "Oskavel/Object/StorableObjectBase.h"

#include "Oskavel/Storage/AtomicFile.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/CollectionFileCacheManager.h"
#include "Oskavel/Storage/FileHeader.h"
#include "Oskavel/Storage/SingleItem.h"

namespace Oskavel {
namespace {

using UldaProtocolMessage::FileInfo;
using UldaProtocolMessage::ObjectInfo;

// Entries 1 .. count are the extra payloads.
int ExtraPayloadCount(const FileInfo& info) {
  const int n = info.payload_info_size();
  if (n < 1) return 0;
  int count = n - 1;
  // For {own type, extra, ObjectInfo} n is 3, and count goes from 2 to 1. The n >= 2 test keeps a
  // lone entry from bringing the count to -1.
  if (n >= 2 && info.payload_info(n - 1).type() == kObjectInfoPayloadType) --count;
  return count;
}

}  // namespace

void StorableObjectBase::WriteFileHeader(CodedStreamOutput& stream, const ObjectInfo* object_info) {
  FileInfo info = InitFileInfo();
  AddPayloadInfo(info, GetStorageTypeName(), GetStorageVersion(), 1);
  AddPayloadInfos(info);
  // Must be added after AddPayloadInfos, because ExtraPayloadCount recognises the metadata entry
  // only in last place.
  if (object_info) AddPayloadInfo(info, kObjectInfoPayloadType, 0, 1);
  ::Oskavel::WriteFileHeader(info, stream);
}

bool StorableObjectBase::WriteToFile(const std::string& path, const ObjectInfo* object_info) {
  return ReplaceFile(
      path,
      [&](CodedStreamOutput& stream) {
        WriteFileHeader(stream, object_info);
        WriteToStream(stream);
        WritePayloads(stream);
        if (object_info) stream.WriteMessage(*object_info);
        // The writes above are not checked one by one; the stream's error state after the last one
        // decides whether ReplaceFile is told of success.
        return !stream.HadError();
      },
      true);
}

bool StorableObjectBase::CheckFileHeader(CodedStreamInput& stream, FileInfo* file_info, bool need_object_info) {
  if (!ReadAndCheckSingleItemHeader(stream, file_info, GetStorageTypeName(), GetStorageVersion(),
                                    need_object_info)) {
    return false;
  }
  const int extras = ExtraPayloadCount(*file_info);
  for (int i = 1; i <= extras; ++i) {
    if (!CheckPayloadInfo(*file_info, i)) return false;
  }
  return true;
}

bool StorableObjectBase::ReadFromCodedStream(CodedStreamInput& stream, ObjectInfo* object_info) {
  try {
    FileInfo info;
    if (!CheckFileHeader(stream, &info, object_info != nullptr)) return false;
    if (!ReadFromStream(stream)) return false;
    const int extras = ExtraPayloadCount(info);
    // Payloads are read in header order, so a class's WritePayloads must write them in the order
    // in which its AddPayloadInfos lists them. By now the object's own payload has been read, so a
    // failure here can leave the object changed.
    for (int i = 1; i <= extras; ++i) {
      if (!ReadPayload(stream, info.payload_info(i))) return false;
    }
    // When no metadata is asked for, a stored ObjectInfo is simply left unread at the end of the
    // stream.
    if (object_info && !stream.ReadMessage(object_info)) return false;
    return true;
  } catch (...) {
    return false;
  }
}

bool StorableObjectBase::ReadFromStoredBuffer(const std::string& buffer, ObjectInfo* object_info) {
  CodedStreamInput stream;
  if (!stream.OpenBuffer(buffer)) return false;
  return ReadFromCodedStream(stream, object_info);
}

bool StorableObjectBase::ReadFromFile(const std::string& path, ObjectInfo* object_info) {
  CodedStreamInput stream;
  if (!stream.OpenFile(path, 0)) return false;
  return ReadFromCodedStream(stream, object_info);
}

bool StorableObjectBase::ReadFromCollectionFile(const std::string& path, int payload_index, int item_index,
                                                ObjectInfo* object_info) {
  try {
    CollectionFileCacheManager* manager = CollectionFileCacheManager::GetInstance();
    if (!manager) return false;
    const auto index = manager->GetIndex(path);
    if (!index) return false;
    const FileInfo& info = index->file_info;
    if (payload_index < 0 || item_index < 0 || payload_index >= info.payload_info_size()) return false;
    const auto& entry = info.payload_info(payload_index);
    if (entry.type() != GetStorageTypeName() || entry.version() != GetStorageVersion() ||
        item_index >= entry.num_items()) {
      return false;
    }
    // The metadata entry is checked before any record is read, so a collection without it is
    // refused while the object is still untouched.
    if (object_info) {
      if (payload_index + 1 >= info.payload_info_size()) return false;
      const auto& meta = info.payload_info(payload_index + 1);
      if (meta.type() != kObjectInfoPayloadType || meta.num_items() <= item_index) return false;
    }
    const auto at = [&](int entry_index) {
      // Offsets are indexed by payload entry, then by item; both indexes were checked above
      // against the header's counts.
      return index->offsets[static_cast<std::size_t>(entry_index)][static_cast<std::size_t>(item_index)];
    };
    // One seek per record; offsets past 2 GiB are out of the stream's reach.
    const std::int64_t item_offset = at(payload_index);
    if (item_offset > INT32_MAX) return false;
    CodedStreamInput item;
    if (!item.OpenFile(path, static_cast<int>(item_offset)) || !ReadFromStream(item)) return false;
    if (object_info) {
      const std::int64_t info_offset = at(payload_index + 1);
      if (info_offset > INT32_MAX) return false;
      CodedStreamInput meta;
      if (!meta.OpenFile(path, static_cast<int>(info_offset)) || !meta.ReadMessage(object_info)) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Oskavel
