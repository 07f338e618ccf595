#pragma once
// A large file that takes almost no disk: bytes are written only where the
// test puts them, everything between is a hole that reads as zeros. For
// files past what an int can count, without writing gigabytes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

class SparseFile {
 public:
  explicit SparseFile(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
    EXPECT_GE(fd_, 0) << path;
  }
  ~SparseFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  SparseFile(const SparseFile&) = delete;
  SparseFile& operator=(const SparseFile&) = delete;

  // Writes the bytes at `offset`; the file grows to hold them.
  void Put(std::int64_t offset, const std::string& bytes) {
    EXPECT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    end_ = std::max(end_, offset + static_cast<std::int64_t>(bytes.size()));
  }
  // Writes the bytes right after what was written last (at the file's end).
  void Append(const std::string& bytes) { Put(end_, bytes); }
  // Leaves `count` bytes of zeros (a hole) at the end.
  void Hole(std::int64_t count) {
    end_ += count;
    EXPECT_EQ(::ftruncate(fd_, end_), 0);
  }
  std::int64_t Size() const { return end_; }

 private:
  int fd_;
  std::int64_t end_ = 0;
};

// The 4-byte little-endian length of a record.
inline std::string RecordLength(std::uint32_t length) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  return out;
}
