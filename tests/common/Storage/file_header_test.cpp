/*
 * Pins down the file header: the magic "Ulda", then a FileInfo message as a length-prefixed
 * record. Headers written to memory are compared with literal bytes, read back and compared with a
 * file's, and malformed ones must be refused.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "support/hex.h"
#include "support/temp_folder.h"

using namespace Oskavel;
using testsupport::Hex;
using testsupport::ToHex;

namespace {

std::string HeaderBytes(UldaProtocolMessage::FileInfo info) {
  std::ostringstream text;
  CodedStreamOutput out;
  out.OpenStream(text);
  WriteFileHeader(info, out);
  EXPECT_TRUE(out.Close());
  return text.str();
}

bool Reads(const std::string& bytes, UldaProtocolMessage::FileInfo* info) {
  CodedStreamInput in;
  in.OpenBuffer(bytes.data(), static_cast<int>(bytes.size()));
  return ReadFileHeader(info, in);
}

}  // namespace

TEST(FileHeader, ByteLayout) {
  auto empty = InitFileInfo();
  // 4 bytes of magic, 4 of length and the 2 of the version field make the 10 that FileHeaderSize
  // must predict.
  EXPECT_EQ(ToHex(HeaderBytes(empty)), ToHex("Ulda" + Hex("02 00 00 00 08 01")));
  EXPECT_EQ(FileHeaderSize(empty), 10);

  auto with_info = InitFileInfo();
  AddPayloadInfo(with_info, "ObjectInfo", 0, 1);
  const std::string bytes = HeaderBytes(with_info);
  // The entry is 2 + 10 + 2 = 14 bytes (0E). With its own tag and length and the version field the
  // record is 18 (12), and the header 4 + 4 + 18 = 26.
  EXPECT_EQ(ToHex(bytes), ToHex("Ulda" + Hex("12 00 00 00 08 01 12 0E 0A 0A") + "ObjectInfo" + Hex("18 01")));
  EXPECT_EQ(FileHeaderSize(with_info), 26);

  UldaProtocolMessage::FileInfo read;
  // Bytes after the header belong to the payload and must not disturb the parse.
  ASSERT_TRUE(Reads(bytes + "payload", &read));
  ASSERT_EQ(read.payload_info_size(), 1);
  EXPECT_EQ(read.payload_info(0).type(), "ObjectInfo");

  // The same header in a file is byte for byte the same.
  TempFolder folder;
  CodedStreamOutput file;
  ASSERT_TRUE(file.OpenFile(folder.File("h.bin"), 0, true, false));
  WriteFileHeader(with_info, file);
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadWholeFile(folder.File("h.bin")), bytes);
}

TEST(FileHeader, RefusesEverythingButVersionOneUlda) {
  // The negative version is -1, which protobuf stores as a ten-byte varint, hence a record of 0B =
  // 11 bytes with the tag. In the record that does not parse, 12 05 promises a five-byte entry and
  // nothing follows.
  const struct {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"nothing", ""},
      {"magic only", "Ulda"},
      {"small letters", "ulda" + Hex("02 00 00 00 08 01")},
      {"capitals", "ULDA" + Hex("02 00 00 00 08 01")},
      {"version 0 (field left out)", "Ulda" + Hex("00 00 00 00")},
      {"version 2", "Ulda" + Hex("02 00 00 00 08 02")},
      {"negative version", "Ulda" + Hex("0B 00 00 00 08 FF FF FF FF FF FF FF FF FF 01")},
      {"length past the end", "Ulda" + Hex("40 00 00 00 08 01")},
      {"record does not parse", "Ulda" + Hex("02 00 00 00 12 05")},
      {"invalid UTF-8 in a type", "Ulda" + Hex("07 00 00 00 08 01 12 03 0A 01 FF")},
  };
  for (const auto& c : refused) {
    UldaProtocolMessage::FileInfo info;
    EXPECT_FALSE(Reads(c.bytes, &info)) << c.name;
  }
}
