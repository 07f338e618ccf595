#pragma once
// Header of every librarian file and buffer: the four ASCII bytes "Ulda", then
// a FileInfo message record listing the payload records that follow.
#include <cstdint>
#include <string>

#include "Storage/FileInfo.pb.h"

namespace Oskavel {

class CodedStreamInput;
class CodedStreamOutput;

extern const char kFileMagic[4];

// The most a FileInfo record may take. Real ones list a few payloads in a
// few hundred bytes; a longer one is refused before it is parsed, since
// parsing one of many empty entries costs memory and time many times its
// size.
inline constexpr int kMaxFileInfoBytes = 64 * 1024;

// A FileInfo with format version 1 and no payloads.
UldaProtocolMessage::FileInfo InitFileInfo();
void AddPayloadInfo(UldaProtocolMessage::FileInfo& info, const std::string& type, int version, int num_items);
// The magic as raw bytes, then the FileInfo as a message record; a FileInfo
// longer than kMaxFileInfoBytes fails the stream instead.
void WriteFileHeader(UldaProtocolMessage::FileInfo& info, CodedStreamOutput& stream);
// 8 plus the FileInfo's serialized size: the offset of the first payload record.
std::int64_t FileHeaderSize(UldaProtocolMessage::FileInfo& info);
// True only for the magic "Ulda" followed by a FileInfo record of at most
// kMaxFileInfoBytes that parses and says version 1; the stream then stands
// at the first payload record.
bool ReadFileHeader(UldaProtocolMessage::FileInfo* info, CodedStreamInput& stream);

}  // namespace Oskavel
