#include "Oskavel/Storage/CodedStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool PrepareParentFolder(const std::string& path, bool createFolders) {
  try {
    Poco::Path file(path);
    Poco::Path parent = file.parent();
    if (createFolders) {
      if (file.depth() > 0) Poco::File(parent).createDirectories();
      return true;
    }
    const std::string parentText = parent.toString();
    if (parentText.empty()) return true;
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

bool CodedStreamOutput::OpenFile(const std::string& path, int offset, bool truncate, bool createFolders) {
  Release();
  if (offset < 0) return false;
  if (!PrepareParentFolder(path, createFolders)) return false;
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
  stdStream_ = &stream;
  outputStream_ = std::make_unique<pio::OstreamOutputStream>(&stream);
  codedStream_ = std::make_unique<pio::CodedOutputStream>(outputStream_.get());
}

void CodedStreamOutput::OpenString(std::string* bytes) {
  Release();
  outputStream_ = std::make_unique<pio::StringOutputStream>(bytes);
  codedStream_ = std::make_unique<pio::CodedOutputStream>(outputStream_.get());
}

void CodedStreamOutput::OpenDescriptor(int descriptor, bool owns) {
  Release();
  descriptor_ = descriptor;
  ownsDescriptor_ = owns;
  outputStream_ = std::make_unique<pio::FileOutputStream>(descriptor);
  codedStream_ = std::make_unique<pio::CodedOutputStream>(outputStream_.get());
}

void CodedStreamOutput::WriteMessage(const google::protobuf::MessageLite& message) {
  if (!codedStream_) return;
  const std::size_t size = message.ByteSizeLong();
  if (size > UINT32_MAX) {
    failed_ = true;
    return;
  }
  codedStream_->WriteLittleEndian32(static_cast<std::uint32_t>(size));
  message.SerializeWithCachedSizes(codedStream_.get());
}

void CodedStreamOutput::WriteBytes(const std::string& bytes) {
  if (!codedStream_) return;
  if (bytes.size() > INT_MAX) {
    failed_ = true;
    return;
  }
  codedStream_->WriteLittleEndian32(static_cast<std::uint32_t>(bytes.size()));
  codedStream_->WriteRaw(bytes.data(), static_cast<int>(bytes.size()));
}

void CodedStreamOutput::WriteMessageBody(const google::protobuf::MessageLite& message) {
  if (!codedStream_) return;
  message.SerializeWithCachedSizes(codedStream_.get());
}

void CodedStreamOutput::WriteRaw(const void* data, int size) {
  if (!codedStream_ || size < 0) return;
  codedStream_->WriteRaw(data, size);
}

bool CodedStreamOutput::Close() {
  bool ok = !failed_;
  if (codedStream_) {
    if (codedStream_->HadError()) ok = false;
    codedStream_.reset();
  }
  if (outputStream_) {
    if (auto* file = dynamic_cast<pio::FileOutputStream*>(outputStream_.get())) {
      if (!file->Flush()) ok = false;
    }
    outputStream_.reset();
  }
  if (stdStream_) {
    stdStream_->flush();
    if (!stdStream_->good()) ok = false;
    stdStream_ = nullptr;
  }
  if (descriptor_ >= 0) {
    if (ownsDescriptor_) {
      if (::fsync(descriptor_) != 0) ok = false;
      if (::close(descriptor_) != 0) ok = false;
    }
    descriptor_ = -1;
  }
  failed_ = false;
  return ok;
}

void CodedStreamOutput::Release() {
  codedStream_.reset();
  outputStream_.reset();  // writes out what it still buffers
  stdStream_ = nullptr;
  if (descriptor_ >= 0 && ownsDescriptor_) ::close(descriptor_);
  descriptor_ = -1;
  ownsDescriptor_ = true;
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
  codedStream_->SetTotalBytesLimit(limit);
  codedStream_->PushLimit(limit);
  return true;
}

bool CodedStreamInput::OpenBuffer(const void* data, int length) {
  Release();
  if (length < 0) length = 0;
  ownsDescriptor_ = false;
  codedStream_ = std::make_unique<pio::CodedInputStream>(static_cast<const std::uint8_t*>(data), length);
  codedStream_->SetTotalBytesLimit(length);
  codedStream_->PushLimit(length);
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
  ownsDescriptor_ = owns;
  inputStream_ = std::make_unique<pio::FileInputStream>(descriptor);
  codedStream_ = std::make_unique<pio::CodedInputStream>(inputStream_.get());
}

std::int64_t CodedStreamInput::Position() const {
  return codedStream_ ? codedStream_->CurrentPosition() : 0;
}

std::int64_t CodedStreamInput::Remaining() const {
  if (!codedStream_) return 0;
  const int untilLimit = codedStream_->BytesUntilLimit();
  return untilLimit < 0 ? -1 : untilLimit;
}

bool CodedStreamInput::Fits(std::uint64_t length) const {
  const std::int64_t remaining = Remaining();
  return remaining < 0 || length <= static_cast<std::uint64_t>(remaining);
}

bool CodedStreamInput::ReadLength(std::uint32_t* length) {
  return codedStream_ && codedStream_->ReadLittleEndian32(length);
}

bool CodedStreamInput::ReadMessage(google::protobuf::MessageLite* message) {
  std::uint32_t length = 0;
  if (!ReadLength(&length)) return false;
  if (length > INT_MAX || !Fits(length)) return false;
  return ReadMessageOfLength(static_cast<int>(length), message);
}

bool CodedStreamInput::ReadMessageOfLength(int length, google::protobuf::MessageLite* message) {
  if (!codedStream_ || length < 0 || !Fits(static_cast<std::uint64_t>(length))) return false;
  const auto limit = codedStream_->PushLimit(length);
  message->Clear();
  bool ok = message->ParsePartialFromCodedStream(codedStream_.get()) && codedStream_->ConsumedEntireMessage() &&
            codedStream_->BytesUntilLimit() == 0;
  codedStream_->PopLimit(limit);
  return ok;
}

bool CodedStreamInput::ReadBytes(std::string* bytes) {
  std::uint32_t length = 0;
  if (!ReadLength(&length)) return false;
  if (length > INT_MAX || !Fits(length)) return false;
  std::string read;
  if (!codedStream_->ReadString(&read, static_cast<int>(length))) return false;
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
  if (!codedStream_ || count < 0 || !Fits(static_cast<std::uint64_t>(count))) return false;
  return codedStream_->Skip(count);
}

bool CodedStreamInput::ReadRaw(void* data, int size) {
  if (!codedStream_ || size < 0 || !Fits(static_cast<std::uint64_t>(size))) return false;
  return codedStream_->ReadRaw(data, size);
}

void CodedStreamInput::Release() {
  codedStream_.reset();
  inputStream_.reset();
  if (descriptor_ >= 0 && ownsDescriptor_) ::close(descriptor_);
  descriptor_ = -1;
  ownsDescriptor_ = true;
}

}  // namespace Oskavel
