// Byte-string records read from streams that know their end (memory) and
// from streams that find it out while reading (a pipe).
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "Oskavel/Storage/CodedStream.h"
#include "support/hex.h"

// The largest single allocation made while watching, to see that a damaged
// count does not make the reader reserve what it announces.
namespace {
std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_largest{0};
}  // namespace

void* operator new(std::size_t size) {
  if (g_watching && size > g_largest) g_largest = size;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// GCC pairs the replaced operator new with free() and warns; they do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Oskavel::CodedStreamInput;
using Oskavel::CodedStreamOutput;
using testsupport::Hex;

std::string Records(std::initializer_list<std::string> buffers) {
  std::string out;
  CodedStreamOutput stream;
  stream.OpenString(&out);
  for (const auto& b : buffers) stream.WriteBytes(b);
  EXPECT_TRUE(stream.Close());
  return out;
}

// A stream over a pipe that already holds `data` and is closed for writing:
// its length is not known before the end is read. Small data only.
class PipeInput {
 public:
  explicit PipeInput(const std::string& data) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);
    stream.OpenDescriptor(fds[0], true);
  }
  CodedStreamInput stream;
};

TEST(ByteRecord, ReadsRecordsBackInOrderFromBothKindsOfStream) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  const std::string large(20000, 'L');  // several pieces of a pipe's reads
  const std::string data = Records({binary, "", large, "settings"});
  CodedStreamInput bounded;
  ASSERT_TRUE(bounded.OpenBuffer(data));
  PipeInput unbounded(data);
  for (CodedStreamInput* in : {&bounded, &unbounded.stream}) {
    std::string buffer = "old";
    ASSERT_TRUE(in->ReadBytes(&buffer));
    EXPECT_EQ(buffer, binary);
    ASSERT_TRUE(in->ReadBytes(&buffer));
    EXPECT_EQ(buffer, "");
    ASSERT_TRUE(in->ReadBytes(&buffer));
    EXPECT_EQ(buffer, large);
    ASSERT_TRUE(in->ReadBytes(&buffer));
    EXPECT_EQ(buffer, "settings");
    EXPECT_FALSE(in->ReadBytes(&buffer));  // nothing left
    EXPECT_EQ(buffer, "settings");
  }
}

TEST(ByteRecord, ACountBeyondTheDataOfAnOpenEndedStreamFailsAndLeavesTheBufferAlone) {
  for (const char* hex : {"05 00 00 00 61 62", "00 00 00 80 61", "FF FF FF FF", "05 00", ""}) {
    SCOPED_TRACE(hex);
    PipeInput unbounded(Hex(hex));
    std::string buffer = "kept";
    EXPECT_FALSE(unbounded.stream.ReadBytes(&buffer));
    EXPECT_EQ(buffer, "kept");
  }
}

TEST(ByteRecord, AHugeCountOnAnOpenEndedStreamDoesNotReserveIt) {
  // 2 GiB - 1 announced, 16 bytes present, read through a stream that does
  // not know where its data ends: the read fails once the data runs out.
  PipeInput pipe(Hex("FF FF FF 7F") + std::string(16, 'a'));
  std::string buffer = "kept";
  g_largest = 0;
  g_watching = true;
  const bool read = pipe.stream.ReadBytes(&buffer);
  g_watching = false;
  EXPECT_FALSE(read);
  EXPECT_EQ(buffer, "kept");
  EXPECT_LT(g_largest.load(), std::size_t{1} << 20);
}

}  // namespace
