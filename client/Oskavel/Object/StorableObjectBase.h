#pragma once
// What an object offers to be stored: its storage type and version, its
// metadata, buffers and streams, default settings, and the payloads it adds
// to a librarian file. Every operation has a do-nothing default.
#include <cstdint>
#include <string>

#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"

namespace Oskavel {

class CodedStreamInput;
class CodedStreamOutput;

class StorableObjectBase {
 public:
  virtual ~StorableObjectBase() = default;

  virtual const char* GetStorageTypeName() { return "Unknown"; }
  virtual std::int32_t GetStorageVersion() { return 0; }
  // None unless the object carries metadata.
  virtual const UldaProtocolMessage::ObjectInfo* GetObjectInfo() { return nullptr; }
  virtual void SetObjectInfo(const UldaProtocolMessage::ObjectInfo& info) {}
  virtual bool IsStorable() { return false; }
  virtual bool ReadFromBuffer(const std::string& buffer) { return false; }
  virtual bool WriteToBuffer(std::string* buffer) { return false; }
  virtual void WriteToStream(CodedStreamOutput& stream) {}
  virtual bool ReadFromStream(CodedStreamInput& stream) { return false; }
  virtual std::string DebugString() { return std::string(); }
  virtual bool HasDefaultSettings() { return false; }
  virtual bool WriteAsDefaults() { return false; }
  virtual bool RecallDefaultSettings() { return false; }

  // A librarian file's own payloads.
  virtual void AddPayloadInfos(UldaProtocolMessage::FileInfo& file_info) {}
  virtual bool CheckPayloadInfo(const UldaProtocolMessage::FileInfo& file_info, std::int32_t payload_index) {
    return true;
  }
  virtual bool ReadPayload(CodedStreamInput& stream, const UldaProtocolMessage::PayloadInfo& payload_info) {
    return true;
  }
  virtual void WritePayloads(CodedStreamOutput& stream) {}

  // The stored-object layout: the header lists {type, version, 1}, then the
  // entries of AddPayloadInfos, then {"ObjectInfo", 0, 1} when metadata is
  // stored; the records are what WriteToStream writes, what WritePayloads
  // writes, and the ObjectInfo. The extra payloads are the entries after
  // entry 0, less a last "ObjectInfo" entry.
  void WriteFileHeader(CodedStreamOutput& stream, const UldaProtocolMessage::ObjectInfo* object_info);
  // Replaces the file whole (missing folders are made): a failed write
  // leaves an earlier file as it was.
  bool WriteToFile(const std::string& path, const UldaProtocolMessage::ObjectInfo* object_info);
  // The header must name this object's storage type and version (and end
  // with "ObjectInfo" when need_object_info); every extra payload must pass
  // CheckPayloadInfo.
  bool CheckFileHeader(CodedStreamInput& stream, UldaProtocolMessage::FileInfo* file_info, bool need_object_info);
  // Reads a stored object; any part that does not read (the object's own
  // payload, an extra payload, the ObjectInfo asked for) fails the read.
  bool ReadFromCodedStream(CodedStreamInput& stream, UldaProtocolMessage::ObjectInfo* object_info);
  bool ReadFromStoredBuffer(const std::string& buffer, UldaProtocolMessage::ObjectInfo* object_info);
  bool ReadFromFile(const std::string& path, UldaProtocolMessage::ObjectInfo* object_info);
  // Item item_index of payload entry payload_index of a collection file,
  // which must have this object's storage type and version; its metadata is
  // item item_index of the "ObjectInfo" entry right after it.
  bool ReadFromCollectionFile(const std::string& path, int payload_index, int item_index,
                              UldaProtocolMessage::ObjectInfo* object_info);
};

}  // namespace Oskavel
