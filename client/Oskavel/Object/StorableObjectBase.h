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
};

}  // namespace Oskavel
