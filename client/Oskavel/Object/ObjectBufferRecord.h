#pragma once
// An object's stored content inside a stream (a backup file, for instance):
// a 32-bit little-endian byte count, then that many bytes, which go back to
// the object unchanged.
#include <string>

#include <google/protobuf/io/coded_stream.h>

namespace Oskavel {

void WriteObjectBufferRecord(google::protobuf::io::CodedOutputStream& stream, const std::string& buffer);

// Reads one record. The count is checked against the bytes the stream still
// has (when it knows its end) before anything is allocated, and the bytes are
// read in pieces otherwise, so a damaged count never reserves memory for data
// that is not there. False, with buffer unchanged, when the count or the
// bytes are missing; the caller then sends nothing to the object.
bool ReadObjectBufferRecord(google::protobuf::io::CodedInputStream& stream, std::string* buffer);

}  // namespace Oskavel
