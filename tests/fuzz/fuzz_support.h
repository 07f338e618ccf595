#pragma once
// What the fuzz targets share: quiet protobuf logging (a malformed string
// field is reported on every parse, which would drown the fuzzer's output),
// a reader of the input's leading bytes, and a check that aborts, so a
// broken invariant counts as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <google/protobuf/stubs/logging.h>

namespace fuzzsupport {

inline void QuietProtobuf() { google::protobuf::SetLogHandler(nullptr); }

// Takes bytes from the front of the input; what is missing reads as 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <typename T>
  T Take() {
    T value{};
    const std::size_t n = sizeof(T) < size_ ? sizeof(T) : size_;
    std::memcpy(&value, data_, n);
    data_ += n;
    size_ -= n;
    return value;
  }
  // Up to `count` bytes.
  std::string TakeBytes(std::size_t count) {
    const std::size_t n = count < size_ ? count : size_;
    std::string bytes(reinterpret_cast<const char*>(data_), n);
    data_ += n;
    size_ -= n;
    return bytes;
  }
  std::string Rest() { return TakeBytes(size_); }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

#define FUZZ_CHECK(condition)                                                     \
  do {                                                                            \
    if (!(condition)) {                                                           \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                               \
    }                                                                             \
  } while (false)

}  // namespace fuzzsupport
