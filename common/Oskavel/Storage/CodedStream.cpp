/*
 * Writes and reads records made of a 32-bit little-endian length followed by that many bytes, over
 * protobuf's coded streams. Each side stacks a coded stream on a file, stream or memory source and
 * may also own a descriptor; the coded stream has to go first, because its destructor hands unused
 * buffer space back to the stream below. The writer collects errors until Close() reports them, so
 * the result of a save is known only from there. The reader checks a length against the bytes
 * left, where the end is known, before it consumes them, and swaps in a fresh coded stream when
 * positions would outgrow an int.
 */
#include "Oskavel/Storage/CodedStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ostream>

#include <Poco/File.h>
#include <Poco/Path.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message_lite.h>

#include "Oskavel/Storage/FileSystemCalls.h"

namespace Oskavel {

namespace pio = google::protobuf::io;

namespace {

#ifndef O_BINARY
constexpr int O_BINARY = 0;
#endif

// Without create_folders the parent must already be a folder; an empty parent means a bare file
// name, which lands in the current folder and passes. Poco reports failures by throwing, and these
// come back as false.
bool PrepareParentFolder(const std::string& path, bool create_folders) {
  try {
    Poco::Path file(path);
    Poco::Path parent = file.parent();
    if (create_folders) {
      if (file.depth() > 0) Poco::File(parent).createDirectories();
      return true;
    }
    const std::string parent_text = parent.toString();
    if (parent_text.empty()) return true;
    Poco::File folder(parent);
    return folder.exists() && folder.isDirectory();
  } catch (...) {
    return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

CodedStreamOutput::CodedStreamOutput() = default;

// Buffered bytes are still written out here, but without a sync and with no way to report an
// error; call Close() first when the result matters.
CodedStreamOutput::~CodedStreamOutput() { Release(); }

bool CodedStreamOutput::OpenFile(const std::string& path, int offset, bool truncate, bool create_folders) {
  Release();
  if (offset < 0) return false;
  if (!PrepareParentFolder(path, create_folders)) return false;
  int flags = O_WRONLY | O_CREAT | O_BINARY | O_CLOEXEC;
  // Only a write from the start can empty the file. With an offset the old content stays: 50 bytes
  // written at offset 100 of a 500-byte file leave bytes 0-99 and 150-499 as they were.
  if (offset == 0 && truncate) flags |= O_TRUNC;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return false;
  if (::lseek(fd, offset, SEEK_SET) < 0) {
    ::close(fd);
    return false;
  }
  OpenDescriptor(fd, true);
  return true;
}

// The stream is borrowed: it must outlive this object or the next Close(), which flushes it.
void CodedStreamOutput::OpenStream(std::ostream& stream) {
  Release();
  std_stream_ = &stream;
  output_stream_ = std::make_unique<pio::OstreamOutputStream>(&stream);
  coded_stream_ = std::make_unique<pio::CodedOutputStream>(output_stream_.get());
}

void CodedStreamOutput::OpenString(std::string* bytes) {
  Release();
  output_stream_ = std::make_unique<pio::StringOutputStream>(bytes);
  coded_stream_ = std::make_unique<pio::CodedOutputStream>(output_stream_.get());
}

void CodedStreamOutput::OpenDescriptor(int descriptor, bool owns) {
  Release();
  descriptor_ = descriptor;
  owns_descriptor_ = owns;
  written_ = 0;
  write_back_from_ = 0;
  output_stream_ = std::make_unique<pio::FileOutputStream>(descriptor);
  coded_stream_ = std::make_unique<pio::CodedOutputStream>(output_stream_.get());
}

void CodedStreamOutput::WriteMessage(const google::protobuf::MessageLite& message) {
  WriteMessage(message, INT_MAX);
}

// A message of 300 bytes takes 304 in the output. One above max_length is left out whole, its
// length included, so the records around it stay readable; failed_ then makes Close() return false
// even if later writes succeed.
void CodedStreamOutput::WriteMessage(const google::protobuf::MessageLite& message, int max_length) {
  if (!coded_stream_) return;
  // This call also caches the sizes of nested messages, which SerializeWithCachedSizes relies on;
  // the message must not change between the two.
  const std::size_t size = message.ByteSizeLong();
  // No record longer than a reader takes.
  if (max_length < 0 || size > static_cast<std::size_t>(max_length)) {
    failed_ = true;
    return;
  }
  coded_stream_->WriteLittleEndian32(static_cast<std::uint32_t>(size));
  message.SerializeWithCachedSizes(coded_stream_.get());
  written_ += 4 + static_cast<std::int64_t>(size);
  StartWriteBack();
}

void CodedStreamOutput::WriteBytes(const std::string& bytes) {
  if (!coded_stream_) return;
  if (bytes.size() > INT_MAX) {
    failed_ = true;
    return;
  }
  coded_stream_->WriteLittleEndian32(static_cast<std::uint32_t>(bytes.size()));
  coded_stream_->WriteRaw(bytes.data(), static_cast<int>(bytes.size()));
  written_ += 4 + static_cast<std::int64_t>(bytes.size());
  StartWriteBack();
}

// Writes no length in front. The caller must have called ByteSizeLong() on the unchanged message
// beforehand, since both the serialisation and the count use the cached sizes.
void CodedStreamOutput::WriteMessageBody(const google::protobuf::MessageLite& message) {
  if (!coded_stream_) return;
  message.SerializeWithCachedSizes(coded_stream_.get());
  written_ += message.GetCachedSize();
}

void CodedStreamOutput::WriteRaw(const void* data, int size) {
  if (!coded_stream_ || size < 0) return;
  coded_stream_->WriteRaw(data, size);
  written_ += size;
  StartWriteBack();
}

void CodedStreamOutput::StartWriteBack() {
  // Asks the kernel to start writing about each MiB, which leaves less for the fsync in Close().
  // With 1,500,000 bytes written the range is 0 to 1,500,000; the next call that acts, say at
  // 2,600,000, starts one step back, at 451,424.
  constexpr std::int64_t kStep = 1 << 20;
  if (descriptor_ < 0 || !owns_descriptor_) return;
  // Counted here: the protobuf stream's own count is an int.
  const std::int64_t written = written_;
  if (written - write_back_from_ < kStep) return;
  // Only a hint: a failure changes nothing, Close() still syncs it all.
  // The stretch before goes again, for what was still buffered here then.
  const std::int64_t from = std::max<std::int64_t>(0, write_back_from_ - kStep);
  (void)::sync_file_range(descriptor_, from, written - from, SYNC_FILE_RANGE_WRITE);
  write_back_from_ = written;
}

bool CodedStreamOutput::Truncate(int size) {
  if (descriptor_ < 0 || size < 0 || !coded_stream_) return false;
  // Whatever is buffered goes out first, so it lands before the cut.
  coded_stream_->Trim();
  bool ok = !coded_stream_->HadError();
  if (auto* file = dynamic_cast<pio::FileOutputStream*>(output_stream_.get())) {
    ok = file->Flush() && ok;
  }
  if (!ok) failed_ = true;
  return ok && ::ftruncate(descriptor_, size) == 0;
}

bool CodedStreamOutput::HadError() const {
  // With no stream open the write methods silently do nothing, so that state counts as an error
  // here.
  if (!coded_stream_) return true;
  return failed_ || coded_stream_->HadError();
}

bool CodedStreamOutput::Close() {
  bool ok = !failed_;
  if (coded_stream_) {
    if (coded_stream_->HadError()) ok = false;
    // Destroying the coded stream returns its unused buffer space, so this must come before the
    // Flush() below.
    coded_stream_.reset();
  }
  if (output_stream_) {
    if (auto* file = dynamic_cast<pio::FileOutputStream*>(output_stream_.get())) {
      if (!file->Flush()) ok = false;
    }
    output_stream_.reset();
  }
  if (std_stream_) {
    // The protobuf adaptor passes its last bytes to the std stream when it is destroyed, so this
    // flush has to follow the reset above.
    std_stream_->flush();
    if (!std_stream_->good()) ok = false;
    std_stream_ = nullptr;
  }
  if (descriptor_ >= 0) {
    // A borrowed descriptor is neither synced nor closed; that stays with its owner.
    if (owns_descriptor_) {
      const FileSystemCalls& calls = CurrentFileSystemCalls();
      if (calls.fsync(descriptor_) != 0) ok = false;
      if (calls.close(descriptor_) != 0) ok = false;
    }
    descriptor_ = -1;
  }
  // The error is reported once: a second Close() finds nothing open and returns true.
  failed_ = false;
  return ok;
}

void CodedStreamOutput::Release() {
  coded_stream_.reset();
  output_stream_.reset();  // writes out what it still buffers
  std_stream_ = nullptr;
  if (descriptor_ >= 0 && owns_descriptor_) ::close(descriptor_);
  descriptor_ = -1;
  owns_descriptor_ = true;
  failed_ = false;
}

// ---------------------------------------------------------------------------

CodedStreamInput::CodedStreamInput() = default;

CodedStreamInput::~CodedStreamInput() { Release(); }

bool CodedStreamInput::OpenFile(const std::string& path, int offset) {
  Release();
  if (offset < 0) return false;
  // Non-blocking, so that a pipe's open does not wait for a writer; it is
  // refused below with anything else that is not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_BINARY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < offset ||
      ::lseek(fd, offset, SEEK_SET) < 0) {
    ::close(fd);
    return false;
  }
  descriptor_ = fd;
  owns_descriptor_ = true;
  opened_at_ = offset;
  rewindable_ = true;
  // Counted from the opening point, as Position() is: a 1000-byte file opened at 200 has an end_
  // of 800. An offset equal to the size is accepted and leaves nothing to read.
  end_ = static_cast<std::int64_t>(st.st_size) - offset;
  MakeFileStreams();
  return true;
}

// The bytes are not copied; they must stay alive and unchanged while this reader is used, Rewind()
// included.
bool CodedStreamInput::OpenBuffer(const void* data, int length) {
  Release();
  if (length < 0) length = 0;
  owns_descriptor_ = false;
  buffer_ = data;
  rewindable_ = true;
  end_ = length;
  coded_stream_ = std::make_unique<pio::CodedInputStream>(static_cast<const std::uint8_t*>(data), length);
  return true;
}

bool CodedStreamInput::OpenBuffer(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    Release();
    return false;
  }
  return OpenBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

// The end is unknown here: end_ stays -1, so Fits() lets lengths through and a short source shows
// up only when the read fails. Rewind() is refused as well.
void CodedStreamInput::OpenDescriptor(int descriptor, bool owns) {
  Release();
  descriptor_ = descriptor;
  owns_descriptor_ = owns;
  MakeFileStreams();
}

void CodedStreamInput::MakeFileStreams() {
  coded_stream_.reset();
  input_stream_ = std::make_unique<pio::FileInputStream>(descriptor_);
  coded_stream_ = std::make_unique<pio::CodedInputStream>(input_stream_.get());
  base_ = 0;
}

bool CodedStreamInput::Rewind() {
  if (!rewindable_ || !coded_stream_) return false;
  // A buffer has no descriptor. Its base_ is still 0, because Room() never replaces the stream of
  // a buffer.
  if (descriptor_ < 0) {
    const int length = static_cast<int>(end_);
    coded_stream_ = std::make_unique<pio::CodedInputStream>(static_cast<const std::uint8_t*>(buffer_), length);
    return true;
  }
  // The file stream has read ahead of the position, so seeking alone would still serve old bytes;
  // both streams are rebuilt after the seek.
  coded_stream_.reset();
  input_stream_.reset();
  if (::lseek(descriptor_, opened_at_, SEEK_SET) < 0) {
    Release();
    return false;
  }
  MakeFileStreams();
  return true;
}

std::int64_t CodedStreamInput::Position() const {
  return coded_stream_ ? base_ + coded_stream_->CurrentPosition() : 0;
}

std::int64_t CodedStreamInput::Remaining() const {
  if (!coded_stream_) return 0;
  // -1 stands for an unknown end, which Fits() takes as enough room.
  if (end_ < 0) return -1;
  return std::max<std::int64_t>(0, end_ - Position());
}

bool CodedStreamInput::Fits(std::uint64_t length) const {
  const std::int64_t remaining = Remaining();
  return remaining < 0 || length <= static_cast<std::uint64_t>(remaining);
}

// The coded stream counts its position in an int. At 2,000,000,000 a read of 200,000,000 would
// pass 2,147,483,647, so base_ takes over the 2,000,000,000 and a new stream counts from 0;
// Position() stays the same. Call it before PushLimit, as a limit would be lost with the old
// stream.
bool CodedStreamInput::Room(std::uint64_t bytes) {
  if (!coded_stream_) return false;
  if (bytes > static_cast<std::uint64_t>(INT_MAX)) return false;
  const std::int64_t at = coded_stream_->CurrentPosition();
  if (static_cast<std::uint64_t>(at) + bytes <= static_cast<std::uint64_t>(INT_MAX)) return true;
  // A buffer never holds more than INT_MAX bytes; only a file gets here.
  if (!input_stream_) return false;
  // The stream going gives back what it buffered beyond its position, so
  // the next one starts exactly there.
  coded_stream_.reset();
  base_ += at;
  coded_stream_ = std::make_unique<pio::CodedInputStream>(input_stream_.get());
  return true;
}

bool CodedStreamInput::ReadLength(std::uint32_t* length) {
  return Room(4) && coded_stream_->ReadLittleEndian32(length);
}

bool CodedStreamInput::ReadMessage(google::protobuf::MessageLite* message) { return ReadMessage(message, INT_MAX); }

bool CodedStreamInput::ReadMessage(google::protobuf::MessageLite* message, int max_length) {
  std::uint32_t length = 0;
  if (!ReadLength(&length)) return false;
  // On refusal the four length bytes are already consumed, so the reader no longer stands at the
  // start of a record.
  if (max_length < 0 || length > static_cast<std::uint32_t>(max_length) || !Fits(length)) return false;
  return ReadMessageOfLength(static_cast<int>(length), message);
}

bool CodedStreamInput::ReadMessageOfLength(int length, google::protobuf::MessageLite* message) {
  if (!coded_stream_ || length < 0 || !Fits(static_cast<std::uint64_t>(length))) return false;
  if (!Room(static_cast<std::uint64_t>(length))) return false;
  const auto limit = coded_stream_->PushLimit(length);
  message->Clear();
  // Parsing must use up the record exactly. Missing required fields are accepted, and after a
  // failure the message may be partly filled.
  bool ok = message->ParsePartialFromCodedStream(coded_stream_.get()) && coded_stream_->ConsumedEntireMessage() &&
            coded_stream_->BytesUntilLimit() == 0;
  coded_stream_->PopLimit(limit);
  return ok;
}

bool CodedStreamInput::ReadBytes(std::string* bytes) {
  std::uint32_t length = 0;
  if (!ReadLength(&length)) return false;
  if (length > INT_MAX || !Fits(length) || !Room(length)) return false;
  // Read into a local string first, so a failed read leaves the caller's bytes as they were.
  std::string read;
  if (!coded_stream_->ReadString(&read, static_cast<int>(length))) return false;
  bytes->swap(read);
  return true;
}

bool CodedStreamInput::SkipRecord() {
  std::uint32_t length = 0;
  if (!ReadLength(&length)) return false;
  // Lengths from 0x80000000 up turn negative as a signed value and are refused before the cast to
  // int.
  if (static_cast<std::int32_t>(length) < 0) return false;
  return Skip(static_cast<int>(length));
}

bool CodedStreamInput::Skip(int count) {
  // Fits() matters most here: protobuf skips in a file by seeking, which can succeed beyond its
  // end and make a cut-off record look whole.
  if (!coded_stream_ || count < 0 || !Fits(static_cast<std::uint64_t>(count))) return false;
  return Room(static_cast<std::uint64_t>(count)) && coded_stream_->Skip(count);
}

bool CodedStreamInput::ReadRaw(void* data, int size) {
  if (!coded_stream_ || size < 0 || !Fits(static_cast<std::uint64_t>(size))) return false;
  return Room(static_cast<std::uint64_t>(size)) && coded_stream_->ReadRaw(data, size);
}

void CodedStreamInput::Release() {
  coded_stream_.reset();
  input_stream_.reset();
  if (descriptor_ >= 0 && owns_descriptor_) ::close(descriptor_);
  descriptor_ = -1;
  owns_descriptor_ = true;
  opened_at_ = 0;
  buffer_ = nullptr;
  rewindable_ = false;
  end_ = -1;
  base_ = 0;
}

}  // namespace Oskavel
