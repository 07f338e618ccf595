// Single-item buffers (an exported sound, a copied object): the type of
// their first payload, the ObjectInfo found by skipping the records before
// it, and the item itself under the type and version its header names.
#include <string>

#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "Oskavel/Storage/SingleItem.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietProtobuf();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string buffer(reinterpret_cast<const char*>(data), size);
  std::string first_type;
  Oskavel::ReadFirstPayloadTypeOfBuffer(buffer, &first_type);

  UldaProtocolMessage::ObjectInfo object_info;
  std::string type_of_info_item;
  Oskavel::ReadObjectInfoOfBuffer(buffer, &object_info, &type_of_info_item);

  // The item under what its own header says, as a reader that expects it
  // would ask; any message type stands in for the payload.
  std::string type = "Program";
  int version = 0;
  {
    Oskavel::CodedStreamInput stream;
    UldaProtocolMessage::FileInfo info;
    if (stream.OpenBuffer(buffer) && Oskavel::ReadFileHeader(&info, stream) && info.payload_info_size() > 0) {
      type = info.payload_info(0).type();
      version = info.payload_info(0).version();
    }
  }
  UldaProtocolMessage::ObjectInfo payload;
  UldaProtocolMessage::ObjectInfo item_info;
  Oskavel::ReadSingleItemFromBuffer(buffer, &payload, type, version, &item_info);
  Oskavel::ReadSingleItemFromBuffer(buffer, &payload, type, version, nullptr);

  Oskavel::CodedStreamInput stream;
  std::string bytes;
  if (stream.OpenBuffer(buffer)) Oskavel::ReadSingleItemBytes(stream, &bytes, type, version, &item_info);
  FUZZ_CHECK(bytes.size() <= size);
  return 0;
}
