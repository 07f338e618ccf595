#include <gtest/gtest.h>

#include "Database/SoundList.pb.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "Oskavel/Storage/SingleItem.h"
#include "support/file_size_limit.h"
#include "support/hex.h"
#include "support/temp_folder.h"

using namespace Oskavel;
using UldaProtocolMessage::ObjectInfo;
using UldaProtocolMessage::SoundList;

namespace {

SoundList SetList() {
  SoundList list;
  for (int i = 0; i < 64; ++i) list.add_item()->set_uuid(std::string(16, static_cast<char>(i)));
  return list;
}

ObjectInfo Info(const std::string& name) {
  ObjectInfo info;
  info.set_uuid(std::string(16, '\x42'));
  info.set_name(name);
  return info;
}

// A file of several payload entries, each with its records; every record is
// an ObjectInfo named after its place, so that a reader that skips the
// wrong number of records finds a wrong name rather than garbage.
struct Entry {
  std::string type;
  int num_items;
  std::vector<std::string> names;
};

std::string WriteEntries(const TempFolder& folder, const std::string& file, const std::vector<Entry>& entries) {
  const std::string path = folder.File(file);
  CodedStreamOutput out;
  EXPECT_TRUE(out.OpenFile(path, 0, true, false));
  auto info = InitFileInfo();
  for (const auto& e : entries) AddPayloadInfo(info, e.type, 0, e.num_items);
  WriteFileHeader(info, out);
  for (const auto& e : entries) {
    for (const auto& name : e.names) out.WriteMessage(Info(name));
  }
  EXPECT_TRUE(out.Close());
  return path;
}

}  // namespace

// The single-item layout written out by hand, so that a fault in the framing
// cannot hide behind the writer and the reader sharing it: "Ulda", the
// FileInfo record (version 1, the payload list), the payload record and,
// when listed, the ObjectInfo record; every record a 32-bit little-endian
// length and its bytes.
TEST(SingleItem, BuffersAreByteForByteTheLibrarianLayout) {
  using testsupport::Hex;
  using testsupport::ToHex;
  const std::string slot(16, '\x11');

  SoundList list;
  list.set_name("Gig");
  list.add_item()->set_uuid(slot);
  ObjectInfo info;
  info.set_name("Gig");
  const std::string with_info = "Ulda" + Hex("21 00 00 00") +              // FileInfo record, 33 bytes
                                Hex("08 01") +                             // ulda_file_version 1
                                Hex("12 0D 0A 09") + "SoundList" + Hex("18 01") +   // {"SoundList", 0, 1}
                                Hex("12 0E 0A 0A") + "ObjectInfo" + Hex("18 01") +  // {"ObjectInfo", 0, 1}
                                Hex("19 00 00 00") +                       // payload record, 25 bytes
                                Hex("0A 03") + "Gig" + Hex("22 12 0A 10") + slot +
                                Hex("05 00 00 00") + Hex("12 03") + "Gig";  // ObjectInfo record
  const std::string bytes_only = "Ulda" + Hex("0D 00 00 00 08 01") +
                                 Hex("12 09 0A 03") + "Raw" + Hex("10 07 18 01") +  // {"Raw", 7, 1}
                                 Hex("03 00 00 00 01 02 03");

  std::string written;
  ASSERT_TRUE(WriteSingleItemToBuffer(&written, list, "SoundList", 0, &info));
  EXPECT_EQ(ToHex(written), ToHex(with_info));
  ASSERT_TRUE(WriteSingleItemBytesToBuffer(&written, Hex("01 02 03"), "Raw", 7, nullptr));
  EXPECT_EQ(ToHex(written), ToHex(bytes_only));

  SoundList read_list;
  ObjectInfo read_info;
  ASSERT_TRUE(ReadSingleItemFromBuffer(with_info, &read_list, "SoundList", 0, &read_info));
  EXPECT_EQ(read_list.SerializeAsString(), list.SerializeAsString());
  EXPECT_EQ(read_info.SerializeAsString(), info.SerializeAsString());
  std::string first_type;
  ASSERT_TRUE(ReadObjectInfoOfBuffer(with_info, &read_info, &first_type));
  EXPECT_EQ(first_type, "SoundList");

  CodedStreamInput input;
  ASSERT_TRUE(input.OpenBuffer(bytes_only));
  std::string payload;
  ASSERT_TRUE(ReadSingleItemBytes(input, &payload, "Raw", 7, nullptr));
  EXPECT_EQ(payload, Hex("01 02 03"));
  EXPECT_EQ(input.Remaining(), 0);
}

TEST(SingleItem, SetListBufferRoundTrip) {
  const SoundList list = SetList();
  const ObjectInfo info = Info("My List");
  std::string buffer;
  ASSERT_TRUE(WriteSingleItemToBuffer(&buffer, list, "SoundList", 0, &info));
  EXPECT_EQ(buffer.substr(0, 4), "Ulda");

  SoundList read_list;
  ObjectInfo read_info;
  ASSERT_TRUE(ReadSingleItemFromBuffer(buffer, &read_list, "SoundList", 0, &read_info));
  EXPECT_EQ(read_list.item_size(), 64);
  EXPECT_EQ(read_info.name(), "My List");

  // Without asking for the ObjectInfo the payload still reads.
  EXPECT_TRUE(ReadSingleItemFromBuffer(buffer, &read_list, "SoundList", 0, nullptr));
  // Another version or type fails.
  EXPECT_FALSE(ReadSingleItemFromBuffer(buffer, &read_list, "SoundList", 1, &read_info));
  EXPECT_FALSE(ReadSingleItemFromBuffer(buffer, &read_list, "Performance", 0, &read_info));

  // A buffer without ObjectInfo fails when one is asked for.
  std::string bare;
  ASSERT_TRUE(WriteSingleItemToBuffer(&bare, list, "SoundList", 0, nullptr));
  EXPECT_FALSE(ReadSingleItemFromBuffer(bare, &read_list, "SoundList", 0, &read_info));
  EXPECT_TRUE(ReadSingleItemFromBuffer(bare, &read_list, "SoundList", 0, nullptr));

  // A damaged ObjectInfo record fails the read when the ObjectInfo is asked
  // for, and is not looked at when it is not.
  std::string damaged = buffer;
  damaged.back() = '\xFF';
  damaged.push_back('\xFF');
  EXPECT_FALSE(ReadSingleItemFromBuffer(damaged, &read_list, "SoundList", 0, &read_info));
  EXPECT_TRUE(ReadSingleItemFromBuffer(damaged, &read_list, "SoundList", 0, nullptr));
  EXPECT_FALSE(ReadSingleItemFromBuffer(buffer.substr(0, buffer.size() - 1), &read_list, "SoundList", 0,
                                        &read_info));

  // A buffer cut anywhere inside the payload is refused.
  for (size_t cut : {size_t{3}, size_t{20}, buffer.size() / 2}) {
    EXPECT_FALSE(ReadSingleItemFromBuffer(buffer.substr(0, cut), &read_list, "SoundList", 0, nullptr)) << cut;
  }
}

TEST(SingleItem, ObjectInfoIsFoundByItsEntry) {
  const ObjectInfo info = Info("Found");
  std::string buffer;
  ASSERT_TRUE(WriteSingleItemBytesToBuffer(&buffer, "opaque body", "Performance", 2, &info));
  ObjectInfo read;
  std::string type;
  ASSERT_TRUE(ReadObjectInfoOfBuffer(buffer, &read, &type));
  EXPECT_EQ(type, "Performance");
  EXPECT_EQ(read.name(), "Found");
  ASSERT_TRUE(ReadFirstPayloadTypeOfBuffer(buffer, &type));
  EXPECT_EQ(type, "Performance");

  std::string bare;
  ASSERT_TRUE(WriteSingleItemBytesToBuffer(&bare, "opaque", "Performance", 2, nullptr));
  EXPECT_FALSE(ReadObjectInfoOfBuffer(bare, &read, nullptr));

  // Entry 0 is never taken for the ObjectInfo, even when it is called so.
  std::string misnamed;
  ASSERT_TRUE(WriteSingleItemBytesToBuffer(&misnamed, info.SerializeAsString(), "ObjectInfo", 0, nullptr));
  EXPECT_FALSE(ReadObjectInfoOfBuffer(misnamed, &read, nullptr));

  EXPECT_EQ(SingleItemHeaderSize("ObjectInfo", 0, false), 26);
}

TEST(SingleItem, ReplaceObjectInfoInFileCutsTheFileAfterTheNewRecord) {
  TempFolder folder;
  const std::string path = folder.File("item.vnperf");
  ObjectInfo info = Info("A rather long name for the first version");
  ASSERT_TRUE(WriteSingleItemBytesFile(path, "body", "Performance", 2, &info, false));
  const auto before = ReadWholeFile(path).size();

  const ObjectInfo shorter = Info("Short");
  ASSERT_TRUE(ReplaceObjectInfoInFile(path, shorter));
  const std::string after = ReadWholeFile(path);
  EXPECT_EQ(after.size(), before - (info.ByteSizeLong() - shorter.ByteSizeLong()));
  std::string payload;
  ObjectInfo read;
  ASSERT_TRUE(ReadSingleItemBytesFile(path, &payload, "Performance", 2, &read));
  EXPECT_EQ(payload, "body");
  EXPECT_EQ(read.name(), "Short");

  // A file whose last entry is not "ObjectInfo" is left alone.
  const std::string bare = folder.File("bare.vnperf");
  ASSERT_TRUE(WriteSingleItemBytesFile(bare, "body", "Performance", 2, nullptr, false));
  const std::string bare_before = ReadWholeFile(bare);
  EXPECT_FALSE(ReplaceObjectInfoInFile(bare, shorter));
  EXPECT_EQ(ReadWholeFile(bare), bare_before);
}

TEST(SingleItem, AFailedWriteLeavesTheEarlierFileWhole) {
  TempFolder folder;
  const std::string path = folder.File("item.vnperf");
  const ObjectInfo info = Info("First");
  ASSERT_TRUE(WriteSingleItemBytesFile(path, "body", "Performance", 2, &info, false));
  const std::string before = ReadWholeFile(path);
  const auto names = folder.Names();
  {
    // No file of this process may grow past 16 bytes: every write fails part way.
    FileSizeLimit full(16);
    EXPECT_FALSE(WriteSingleItemBytesFile(path, std::string(100000, 'x'), "Performance", 2, &info, false));
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_FALSE(WriteSingleItemFile(path, SetList(), "SetList", 1, nullptr, false));
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_FALSE(ReplaceObjectInfoInFile(path, Info("Second")));
    EXPECT_EQ(ReadWholeFile(path), before);
  }
  EXPECT_EQ(folder.Names(), names);  // no temporary file left behind

  ASSERT_TRUE(ReplaceObjectInfoInFile(path, Info("Second")));
  ObjectInfo read;
  std::string payload;
  ASSERT_TRUE(ReadSingleItemBytesFile(path, &payload, "Performance", 2, &read));
  EXPECT_EQ(payload, "body");
  EXPECT_EQ(read.name(), "Second");
  EXPECT_EQ(folder.Names(), names);
}

TEST(SingleItem, EntriesOfSeveralItemsAreSkippedWhole) {
  TempFolder folder;
  const std::string path = WriteEntries(folder, "three.vnbundle",
                                        {{"Performance", 3, {"one", "two", "three"}},
                                         {"Program", 2, {"four", "five"}},
                                         {"ObjectInfo", 1, {"meta"}}});
  ObjectInfo read;
  std::string first_type;
  ASSERT_TRUE(ReadObjectInfoOfFile(path, &read, &first_type));
  EXPECT_EQ(read.name(), "meta");
  EXPECT_EQ(first_type, "Performance");

  // Replacing the ObjectInfo keeps all five records before it.
  ASSERT_TRUE(ReplaceObjectInfoInFile(path, Info("replaced")));
  CodedStreamInput in;
  ASSERT_TRUE(in.OpenFile(path, 0));
  UldaProtocolMessage::FileInfo info;
  ASSERT_TRUE(ReadFileHeader(&info, in));
  std::vector<std::string> names;
  while (in.ReadMessage(&read)) names.push_back(read.name());
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three", "four", "five", "replaced"}));
  EXPECT_EQ(in.Remaining(), 0);

  // A header that promises more records than the file holds is refused.
  const std::string short_file =
      WriteEntries(folder, "short.vnbundle", {{"Performance", 3, {"one", "two"}}, {"ObjectInfo", 1, {}}});
  EXPECT_FALSE(ReadObjectInfoOfFile(short_file, &read, nullptr));
  EXPECT_FALSE(ReplaceObjectInfoInFile(short_file, Info("x")));

  // Metadata of several items, or on entry 0 alone, is no single record to
  // replace; such files stay as they are.
  for (const auto& entries : {std::vector<Entry>{{"Performance", 2, {"one", "two"}}, {"ObjectInfo", 2, {"m1", "m2"}}},
                              std::vector<Entry>{{"ObjectInfo", 1, {"only"}}}}) {
    const std::string other = WriteEntries(folder, "other.vnbundle", entries);
    const std::string before = ReadWholeFile(other);
    EXPECT_FALSE(ReplaceObjectInfoInFile(other, Info("x")));
    EXPECT_EQ(ReadWholeFile(other), before);
  }
}

TEST(SingleItem, WriteSingleItemReportsAFailedWrite) {
  TempFolder folder;
  CodedStreamOutput out;
  ASSERT_TRUE(out.OpenFile(folder.File("item.vnperf"), 0, true, false));
  FileSizeLimit full(64);
  const ObjectInfo info = Info("Big");
  EXPECT_FALSE(WriteSingleItemBytes(out, std::string(100000, 'x'), "Performance", 2, &info));
  EXPECT_FALSE(out.Close());
}
