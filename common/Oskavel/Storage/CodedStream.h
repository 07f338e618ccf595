#pragma once
// Record framing of the librarian's own files and buffers: each record is a
// 4-byte little-endian unsigned length followed by exactly that many bytes
// (a serialized message or a raw byte string). No padding, no trailer.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace google {
namespace protobuf {
class MessageLite;
namespace io {
class CodedInputStream;
class CodedOutputStream;
class ZeroCopyInputStream;
class ZeroCopyOutputStream;
}  // namespace io
}  // namespace protobuf
}  // namespace google

namespace Oskavel {

class CodedStreamOutput {
 public:
  CodedStreamOutput();
  virtual ~CodedStreamOutput();
  CodedStreamOutput(const CodedStreamOutput&) = delete;
  CodedStreamOutput& operator=(const CodedStreamOutput&) = delete;

  // Opens the file for writing at offset (created with mode 0666 less the
  // umask; truncated only when offset is 0 and truncate is set). With
  // create_folders the missing parent folders are made; without it the parent
  // must exist.
  bool OpenFile(const std::string& path, int offset, bool truncate, bool create_folders);
  void OpenStream(std::ostream& stream);
  // Appends to *bytes, which must outlive the stream; complete after Close().
  void OpenString(std::string* bytes);
  void OpenDescriptor(int descriptor, bool owns);

  // A message record: its serialized size (computed once), then the message.
  void WriteMessage(const google::protobuf::MessageLite& message);
  // As above; a message longer than max_length is not written and the
  // stream fails instead: what a reader bounds, the writer never exceeds.
  void WriteMessage(const google::protobuf::MessageLite& message, int max_length);
  // A byte-string record: its length, then its bytes.
  void WriteBytes(const std::string& bytes);
  // The serialized message alone; its size must have been computed before.
  void WriteMessageBody(const google::protobuf::MessageLite& message);
  // Bytes without a length (the four magic bytes of a header).
  void WriteRaw(const void* data, int size);
  // Writes out what is buffered, then sets the length of the file under the
  // descriptor to size bytes. False without a descriptor or when either fails.
  bool Truncate(int size);

  // True once a write failed (a full disk, a record too long to frame) or
  // nothing is open. The failure is seen here at once for what the stream
  // has handed on; what is still buffered is checked by Close().
  bool HadError() const;

  // Writes out what is buffered, makes it durable on disk for a file, and
  // closes what this object owns. False when any write failed on the way;
  // callers that replace a file only rename a temporary file over it on true.
  bool Close();

 private:
  void Release();
  // For a file made durable on Close(): what was written since the last
  // call starts its way to the disk now, each MiB or so, so that Close()
  // waits for the last stretch only.
  void StartWriteBack();

  int descriptor_ = -1;
  bool owns_descriptor_ = true;
  // Bytes handed to the stream so far, and up to where write-back started.
  std::int64_t written_ = 0;
  std::int64_t write_back_from_ = 0;
  std::unique_ptr<google::protobuf::io::ZeroCopyOutputStream> output_stream_;
  std::unique_ptr<google::protobuf::io::CodedOutputStream> coded_stream_;
  std::ostream* std_stream_ = nullptr;
  bool failed_ = false;
};

class CodedStreamInput {
 public:
  CodedStreamInput();
  virtual ~CodedStreamInput();
  CodedStreamInput(const CodedStreamInput&) = delete;
  CodedStreamInput& operator=(const CodedStreamInput&) = delete;

  // Opens a regular file read-only at offset; reads never go past its end.
  // Files of any size are read: positions are 64-bit, and only a single
  // record is held to INT_MAX bytes. Anything but a regular file (a folder,
  // a pipe, a device) is refused without waiting for it.
  bool OpenFile(const std::string& path, int offset);
  // Reads from memory that must stay valid and unchanged while in use.
  bool OpenBuffer(const void* data, int length);
  // False for more than INT_MAX bytes.
  bool OpenBuffer(std::string_view bytes);
  void OpenDescriptor(int descriptor, bool owns);
  // Back to where the file or buffer was opened, to read it again from
  // there; the same open file, whatever became of its path meanwhile. False
  // for a descriptor opened by OpenDescriptor or nothing open.
  bool Rewind();

  // Every record length is checked against what is left of the file or
  // buffer before anything is read or allocated for it.
  bool ReadMessage(google::protobuf::MessageLite* message);
  // As above, and a record longer than max_length is refused before any of
  // it is read or parsed: for records whose size the reader bounds.
  bool ReadMessage(google::protobuf::MessageLite* message, int max_length);
  bool ReadMessageOfLength(int length, google::protobuf::MessageLite* message);
  // *bytes changes only on success. Where the end is unknown, the bytes are
  // taken as they arrive, so a damaged length never reserves memory for data
  // that is not there.
  bool ReadBytes(std::string* bytes);
  bool SkipRecord();
  bool Skip(int count);
  bool ReadRaw(void* data, int size);

  // Bytes read so far, counted from where the stream was opened.
  std::int64_t Position() const;
  // Bytes left before the end of the file or buffer; -1 when unknown.
  std::int64_t Remaining() const;

 private:
  bool ReadLength(std::uint32_t* length);
  bool Fits(std::uint64_t length) const;
  // Makes sure the protobuf stream, whose positions are an int, can take
  // `bytes` more: a file stream near its limit goes on in a fresh one.
  bool Room(std::uint64_t bytes);
  void MakeFileStreams();
  void Release();

  int descriptor_ = -1;
  bool owns_descriptor_ = true;
  // Where OpenFile or OpenBuffer started, for Rewind.
  std::int64_t opened_at_ = 0;
  const void* buffer_ = nullptr;
  bool rewindable_ = false;
  // Bytes from the start to the end of the data; -1 when unknown.
  std::int64_t end_ = -1;
  // Bytes read through coded streams before the current one.
  std::int64_t base_ = 0;
  std::unique_ptr<google::protobuf::io::ZeroCopyInputStream> input_stream_;
  std::unique_ptr<google::protobuf::io::CodedInputStream> coded_stream_;
};

}  // namespace Oskavel
