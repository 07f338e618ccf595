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

namespace Oskavel {

namespace pio = google::protobuf::io;

namespace {

#ifndef O_BINARY
constexpr int O_BINARY = 0;
#endif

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

CodedStreamOutput::~CodedStreamOutput() { Release(); }

bool CodedStreamOutput::OpenFile(const std::string& path, int offset, bool truncate, bool create_folders) {
  Release();
  if (offset < 0) return false;
  if (!PrepareParentFolder(path, create_folders)) return false;
  int flags = O_WRONLY | O_CREAT | O_BINARY | O_CLOEXEC;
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
  write_back_from_ = 0;
  output_stream_ = std::make_unique<pio::FileOutputStream>(descriptor);
  coded_stream_ = std::make_unique<pio::CodedOutputStream>(output_stream_.get());
}

void CodedStreamOutput::WriteMessage(const google::protobuf::MessageLite& message) {
  if (!coded_stream_) return;
  const std::size_t size = message.ByteSizeLong();
  if (size > UINT32_MAX) {
    failed_ = true;
    return;
  }
  coded_stream_->WriteLittleEndian32(static_cast<std::uint32_t>(size));
  message.SerializeWithCachedSizes(coded_stream_.get());
}

void CodedStreamOutput::WriteBytes(const std::string& bytes) {
  if (!coded_stream_) return;
  if (bytes.size() > INT_MAX) {
    failed_ = true;
    return;
  }
  coded_stream_->WriteLittleEndian32(static_cast<std::uint32_t>(bytes.size()));
  coded_stream_->WriteRaw(bytes.data(), static_cast<int>(bytes.size()));
  StartWriteBack();
}

void CodedStreamOutput::WriteMessageBody(const google::protobuf::MessageLite& message) {
  if (!coded_stream_) return;
  message.SerializeWithCachedSizes(coded_stream_.get());
}

void CodedStreamOutput::WriteRaw(const void* data, int size) {
  if (!coded_stream_ || size < 0) return;
  coded_stream_->WriteRaw(data, size);
  StartWriteBack();
}

void CodedStreamOutput::StartWriteBack() {
  constexpr std::int64_t kStep = 1 << 20;
  if (descriptor_ < 0 || !owns_descriptor_) return;
  const std::int64_t written = coded_stream_->ByteCount();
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
  if (!coded_stream_) return true;
  return failed_ || coded_stream_->HadError();
}

bool CodedStreamOutput::Close() {
  bool ok = !failed_;
  if (coded_stream_) {
    if (coded_stream_->HadError()) ok = false;
    coded_stream_.reset();
  }
  if (output_stream_) {
    if (auto* file = dynamic_cast<pio::FileOutputStream*>(output_stream_.get())) {
      if (!file->Flush()) ok = false;
    }
    output_stream_.reset();
  }
  if (std_stream_) {
    std_stream_->flush();
    if (!std_stream_->good()) ok = false;
    std_stream_ = nullptr;
  }
  if (descriptor_ >= 0) {
    if (owns_descriptor_) {
      if (::fsync(descriptor_) != 0) ok = false;
      if (::close(descriptor_) != 0) ok = false;
    }
    descriptor_ = -1;
  }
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_BINARY | O_CLOEXEC);
  if (fd < 0) return false;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0 || size < offset || ::lseek(fd, offset, SEEK_SET) < 0) {
    ::close(fd);
    return false;
  }
  OpenDescriptor(fd, true);
  const std::int64_t available = static_cast<std::int64_t>(size) - offset;
  const int limit = available > INT_MAX ? INT_MAX : static_cast<int>(available);
  coded_stream_->SetTotalBytesLimit(limit);
  coded_stream_->PushLimit(limit);
  return true;
}

bool CodedStreamInput::OpenBuffer(const void* data, int length) {
  Release();
  if (length < 0) length = 0;
  owns_descriptor_ = false;
  coded_stream_ = std::make_unique<pio::CodedInputStream>(static_cast<const std::uint8_t*>(data), length);
  coded_stream_->SetTotalBytesLimit(length);
  coded_stream_->PushLimit(length);
  return true;
}

bool CodedStreamInput::OpenBuffer(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    Release();
    return false;
  }
  return OpenBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

void CodedStreamInput::OpenDescriptor(int descriptor, bool owns) {
  Release();
  descriptor_ = descriptor;
  owns_descriptor_ = owns;
  input_stream_ = std::make_unique<pio::FileInputStream>(descriptor);
  coded_stream_ = std::make_unique<pio::CodedInputStream>(input_stream_.get());
}

std::int64_t CodedStreamInput::Position() const {
  return coded_stream_ ? coded_stream_->CurrentPosition() : 0;
}

std::int64_t CodedStreamInput::Remaining() const {
  if (!coded_stream_) return 0;
  const int until_limit = coded_stream_->BytesUntilLimit();
  return until_limit < 0 ? -1 : until_limit;
}

bool CodedStreamInput::Fits(std::uint64_t length) const {
  const std::int64_t remaining = Remaining();
  return remaining < 0 || length <= static_cast<std::uint64_t>(remaining);
}

bool CodedStreamInput::ReadLength(std::uint32_t* length) {
  return coded_stream_ && coded_stream_->ReadLittleEndian32(length);
}

bool CodedStreamInput::ReadMessage(google::protobuf::MessageLite* message) {
  std::uint32_t length = 0;
  if (!ReadLength(&length)) return false;
  if (length > INT_MAX || !Fits(length)) return false;
  return ReadMessageOfLength(static_cast<int>(length), message);
}

bool CodedStreamInput::ReadMessageOfLength(int length, google::protobuf::MessageLite* message) {
  if (!coded_stream_ || length < 0 || !Fits(static_cast<std::uint64_t>(length))) return false;
  const auto limit = coded_stream_->PushLimit(length);
  message->Clear();
  bool ok = message->ParsePartialFromCodedStream(coded_stream_.get()) && coded_stream_->ConsumedEntireMessage() &&
            coded_stream_->BytesUntilLimit() == 0;
  coded_stream_->PopLimit(limit);
  return ok;
}

bool CodedStreamInput::ReadBytes(std::string* bytes) {
  std::uint32_t length = 0;
  if (!ReadLength(&length)) return false;
  if (length > INT_MAX || !Fits(length)) return false;
  std::string read;
  if (!coded_stream_->ReadString(&read, static_cast<int>(length))) return false;
  bytes->swap(read);
  return true;
}

bool CodedStreamInput::SkipRecord() {
  std::uint32_t length = 0;
  if (!ReadLength(&length)) return false;
  if (static_cast<std::int32_t>(length) < 0) return false;
  return Skip(static_cast<int>(length));
}

bool CodedStreamInput::Skip(int count) {
  if (!coded_stream_ || count < 0 || !Fits(static_cast<std::uint64_t>(count))) return false;
  return coded_stream_->Skip(count);
}

bool CodedStreamInput::ReadRaw(void* data, int size) {
  if (!coded_stream_ || size < 0 || !Fits(static_cast<std::uint64_t>(size))) return false;
  return coded_stream_->ReadRaw(data, size);
}

void CodedStreamInput::Release() {
  coded_stream_.reset();
  input_stream_.reset();
  if (descriptor_ >= 0 && owns_descriptor_) ::close(descriptor_);
  descriptor_ = -1;
  owns_descriptor_ = true;
}

}  // namespace Oskavel
