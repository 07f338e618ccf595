// An object's stored content as a record of a stream: count, then bytes.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include "Oskavel/Object/ObjectBufferRecord.h"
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

using google::protobuf::io::ArrayInputStream;
using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;
using google::protobuf::io::StringOutputStream;
using Oskavel::ReadObjectBufferRecord;
using Oskavel::WriteObjectBufferRecord;
using testsupport::Hex;
using testsupport::ToHex;

std::string Records(std::initializer_list<std::string> buffers) {
  std::string out;
  {
    StringOutputStream raw(&out);
    CodedOutputStream coded(&raw);
    for (const auto& b : buffers) WriteObjectBufferRecord(coded, b);
  }
  return out;
}

TEST(ObjectBufferRecord, WritesALittleEndianCountThenTheBytes) {
  EXPECT_EQ(ToHex(Records({""})), "00 00 00 00");
  const std::string record = Records({std::string(300, 'x')});
  EXPECT_EQ(record.size(), 304u);
  EXPECT_EQ(ToHex(record.substr(0, 4)), "2C 01 00 00");
}

TEST(ObjectBufferRecord, ReadsRecordsBackInOrder) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  const std::string data = Records({binary, "", "settings"});
  CodedInputStream stream(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<int>(data.size()));
  std::string buffer = "old";
  ASSERT_TRUE(ReadObjectBufferRecord(stream, &buffer));
  EXPECT_EQ(buffer, binary);
  ASSERT_TRUE(ReadObjectBufferRecord(stream, &buffer));
  EXPECT_EQ(buffer, "");
  ASSERT_TRUE(ReadObjectBufferRecord(stream, &buffer));
  EXPECT_EQ(buffer, "settings");
  EXPECT_FALSE(ReadObjectBufferRecord(stream, &buffer));  // nothing left
  EXPECT_EQ(buffer, "settings");
}

TEST(ObjectBufferRecord, ACountBeyondTheDataFailsAndLeavesTheBufferAlone) {
  struct Case {
    const char* name;
    std::string hex;
  } cases[] = {
      {"count without data", "05 00 00 00 61 62"},
      {"count with the top bit set", "00 00 00 80 61"},
      {"count of 4 GiB - 1", "FF FF FF FF"},
      {"truncated count", "05 00"},
      {"nothing at all", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = Hex(c.hex);
    // A stream over memory knows its end.
    CodedInputStream bounded(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<int>(data.size()));
    std::string buffer = "kept";
    EXPECT_FALSE(ReadObjectBufferRecord(bounded, &buffer));
    EXPECT_EQ(buffer, "kept");
    // A stream over a source of unknown length finds out while reading.
    ArrayInputStream raw(data.data(), static_cast<int>(data.size()), 1);
    CodedInputStream unbounded(&raw);
    EXPECT_FALSE(ReadObjectBufferRecord(unbounded, &buffer));
    EXPECT_EQ(buffer, "kept");
  }
}

TEST(ObjectBufferRecord, AHugeCountOnAnOpenEndedStreamDoesNotReserveIt) {
  // 2 GiB - 1 announced, 16 bytes present, read through a stream that does
  // not know where its data ends: the read fails once the data runs out.
  std::string data = Hex("FF FF FF 7F") + std::string(16, 'a');
  ArrayInputStream raw(data.data(), static_cast<int>(data.size()));
  CodedInputStream stream(&raw);
  std::string buffer;
  g_largest = 0;
  g_watching = true;
  const bool read = ReadObjectBufferRecord(stream, &buffer);
  g_watching = false;
  EXPECT_FALSE(read);
  EXPECT_TRUE(buffer.empty());
  EXPECT_LT(g_largest.load(), std::size_t{1} << 20);
}

}  // namespace
