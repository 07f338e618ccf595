#pragma once
// Single-item object files and buffers: the header with the payload
// {type, version, 1} and, when metadata goes along, {"ObjectInfo", 0, 1};
// then the payload record and the ObjectInfo record.
#include <cstdint>
#include <string>

#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"

namespace google {
namespace protobuf {
class MessageLite;
}
}  // namespace google

namespace Oskavel {

class CodedStreamInput;
class CodedStreamOutput;

extern const char kObjectInfoPayloadType[];  // "ObjectInfo"

// The most an ObjectInfo record may take: the whole metadata record of a
// sound, as the instrument keeps it. A longer one is refused unparsed.
inline constexpr int kMaxObjectInfoBytes = 64 * 1024;

void DescribeSingleItemPayloads(UldaProtocolMessage::FileInfo& info, const std::string& type, int version,
                                bool with_object_info);

// False when the stream reports a failed write; what it still buffers is
// checked by its Close().
bool WriteSingleItem(CodedStreamOutput& stream, const google::protobuf::MessageLite& payload, const std::string& type,
                     int version, const UldaProtocolMessage::ObjectInfo* object_info);
bool WriteSingleItemBytes(CodedStreamOutput& stream, const std::string& payload, const std::string& type, int version,
                          const UldaProtocolMessage::ObjectInfo* object_info);
// The file is written whole beside its place and renamed over it
// (ReplaceFile): a failure leaves an earlier file as it was.
bool WriteSingleItemFile(const std::string& path, const google::protobuf::MessageLite& payload,
                         const std::string& type, int version, const UldaProtocolMessage::ObjectInfo* object_info,
                         bool create_folders);
bool WriteSingleItemBytesFile(const std::string& path, const std::string& payload, const std::string& type,
                              int version, const UldaProtocolMessage::ObjectInfo* object_info, bool create_folders);
// out changes only on success.
bool WriteSingleItemToBuffer(std::string* out, const google::protobuf::MessageLite& payload, const std::string& type,
                             int version, const UldaProtocolMessage::ObjectInfo* object_info);
bool WriteSingleItemBytesToBuffer(std::string* out, const std::string& payload, const std::string& type, int version,
                                  const UldaProtocolMessage::ObjectInfo* object_info);
std::int64_t WriteSingleItemHeader(CodedStreamOutput& stream, const std::string& type, int version,
                                   bool with_object_info);
std::int64_t SingleItemHeaderSize(const std::string& type, int version, bool with_object_info);

// True when the header reads, lists at least one payload (two with
// need_object_info), entry 0 has exactly this type and version, and, with
// need_object_info, the last entry is "ObjectInfo".
bool ReadAndCheckSingleItemHeader(CodedStreamInput& stream, UldaProtocolMessage::FileInfo* info,
                                  const std::string& type, int version, bool need_object_info);
// The ObjectInfo is read only when asked for; when it is, a damaged
// ObjectInfo record (or one longer than kMaxObjectInfoBytes) fails the read
// as a damaged payload does.
bool ReadSingleItem(CodedStreamInput& stream, google::protobuf::MessageLite* payload, const std::string& type,
                    int version, UldaProtocolMessage::ObjectInfo* object_info);
bool ReadSingleItemBytes(CodedStreamInput& stream, std::string* payload, const std::string& type, int version,
                         UldaProtocolMessage::ObjectInfo* object_info);
bool ReadSingleItemFile(const std::string& path, google::protobuf::MessageLite* payload, const std::string& type,
                        int version, UldaProtocolMessage::ObjectInfo* object_info);
bool ReadSingleItemBytesFile(const std::string& path, std::string* payload, const std::string& type, int version,
                             UldaProtocolMessage::ObjectInfo* object_info);
bool ReadSingleItemFromBuffer(const std::string& buffer, google::protobuf::MessageLite* payload,
                              const std::string& type, int version, UldaProtocolMessage::ObjectInfo* object_info);

// The type of payload entry 0.
bool ReadFirstPayloadType(CodedStreamInput& stream, std::string* type);
bool ReadFirstPayloadTypeOfFile(const std::string& path, std::string* type);
bool ReadFirstPayloadTypeOfBuffer(const std::string& buffer, std::string* type);

// The record of the first "ObjectInfo" entry after entry 0 (at most
// kMaxObjectInfoBytes), reached by skipping every record (num_items of
// them) of the entries before it; first_type, when given, receives the type
// of entry 0.
bool ReadObjectInfoPayload(CodedStreamInput& stream, UldaProtocolMessage::ObjectInfo* object_info,
                           std::string* first_type);
bool ReadObjectInfoOfFile(const std::string& path, UldaProtocolMessage::ObjectInfo* object_info,
                          std::string* first_type);
bool ReadObjectInfoOfBuffer(const std::string& buffer, UldaProtocolMessage::ObjectInfo* object_info,
                            std::string* first_type);

// Rewrites the last record of a file whose last entry (not entry 0) is
// "ObjectInfo" with exactly one item, and cuts the file right after it. The new file replaces the old one whole: a
// failure leaves the old one as it was.
bool ReplaceObjectInfoInFile(const std::string& path, const UldaProtocolMessage::ObjectInfo& object_info);

}  // namespace Oskavel
