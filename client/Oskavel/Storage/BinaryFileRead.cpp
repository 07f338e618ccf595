#include "Oskavel/Storage/BinaryFileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace Oskavel {
namespace {

#ifndef O_BINARY
constexpr int O_BINARY = 0;
#endif

class DummyErrorHandler : public BinaryFileRead::ErrorHandler {
 public:
  bool OnOpenError(BinaryFileRead*, const std::string&) override { return false; }
};

DummyErrorHandler dummy_handler;
std::atomic<BinaryFileRead::ErrorHandler*> error_handler{&dummy_handler};

}  // namespace

BinaryFileRead::~BinaryFileRead() { Close(); }

void BinaryFileRead::SetErrorHandler(ErrorHandler* handler) {
  error_handler.store(handler ? handler : &dummy_handler);
}

bool BinaryFileRead::Open(const std::string& path) {
  Close();
  int fd;
  // Not blocking, so that a named pipe cannot hold the open; only regular
  // files are read, where the flag changes nothing.
  while ((fd = ::open(path.c_str(), O_RDONLY | O_BINARY | O_CLOEXEC | O_NONBLOCK)) < 0) {
    if (!error_handler.load()->OnOpenError(this, path)) return false;
  }
  struct stat st {};
  // Sizes and offsets of this reader are 32-bit: a larger file, or a folder
  // or device, is not read at all rather than read wrong.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT32_MAX) {
    ::close(fd);
    return false;
  }
  descriptor_ = fd;
  size_ = static_cast<std::int32_t>(st.st_size);
  return true;
}

void BinaryFileRead::Close() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  size_ = 0;
}

bool BinaryFileRead::Seek(std::int32_t offset, int origin) {
  if (descriptor_ < 0) return false;
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  return ::lseek(descriptor_, offset, whence) >= 0;
}

std::int32_t BinaryFileRead::GetPosition() {
  if (descriptor_ < 0) return 0;
  const off_t position = ::lseek(descriptor_, 0, SEEK_CUR);
  return position < 0 || position > INT32_MAX ? -1 : static_cast<std::int32_t>(position);
}

bool BinaryFileRead::Read(void* buffer, std::int32_t size) {
  if (descriptor_ < 0 || size < 0) return false;
  auto* at = static_cast<char*>(buffer);
  std::int32_t left = size;
  while (left > 0) {
    const ssize_t n = ::read(descriptor_, at, static_cast<std::size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    left -= static_cast<std::int32_t>(n);
  }
  return true;
}

}  // namespace Oskavel
