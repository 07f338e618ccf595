// The stored-object layout: an object's own payload, the extra payloads it
// declares and its ObjectInfo, written to files and buffers and read back.
#include <gtest/gtest.h>

#include <sstream>

#include "Oskavel/Object/StorableObjectBase.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"
#include "support/test_storable.h"

using namespace Oskavel;
using testsupport::TestStorable;
using UldaProtocolMessage::ObjectInfo;

namespace {

// Only the name is set, which is enough to tell on reading whether this very message came back.
ObjectInfo Info(const std::string& name) {
  ObjectInfo info;
  info.set_name(name);
  return info;
}

// Lays the parts down in stored order: header, the object's own payload, its extra payloads, then
// the ObjectInfo. The reader expects the same order, so these calls can't be swapped. A null info
// leaves the last part out of the header call and the body alike.
std::string StoredBuffer(TestStorable& object, const ObjectInfo* info) {
  std::ostringstream text;
  CodedStreamOutput out;
  out.OpenStream(text);
  object.WriteFileHeader(out, info);
  object.WriteToStream(out);
  object.WritePayloads(out);
  if (info) out.WriteMessage(*info);
  // Closed before the text is taken, so a failed write is reported here and not later as a
  // puzzling short buffer.
  EXPECT_TRUE(out.Close());
  return text.str();
}

}  // namespace

TEST(StorableObject, FileRoundTripWithExtraPayloads) {
  TempFolder folder;
  TestStorable object("body", {"x1", "x2"});
  const ObjectInfo info = Info("Stored");
  const std::string path = folder.File("a/b/object.bin");
  ASSERT_TRUE(object.WriteToFile(path, &info));  // folders are made

  CodedStreamInput in;
  ASSERT_TRUE(in.OpenFile(path, 0));
  UldaProtocolMessage::FileInfo header;
  ASSERT_TRUE(ReadFileHeader(&header, in));
  // One entry for the object's own payload, one for the extras as a group and one for the
  // ObjectInfo. The two strings share the middle entry and show up in its item count.
  ASSERT_EQ(header.payload_info_size(), 3);
  EXPECT_EQ(header.payload_info(0).type(), "TestStorable");
  EXPECT_EQ(header.payload_info(0).version(), 3);
  EXPECT_EQ(header.payload_info(1).type(), "Extra");
  EXPECT_EQ(header.payload_info(1).num_items(), 2);
  EXPECT_EQ(header.payload_info(2).type(), "ObjectInfo");

  TestStorable read;
  ObjectInfo read_info;
  ASSERT_TRUE(read.ReadFromFile(path, &read_info));
  EXPECT_EQ(read.body, "body");
  EXPECT_EQ(read.extras, (std::vector<std::string>{"x1", "x2"}));
  EXPECT_EQ(read_info.name(), "Stored");

  // The file still holds an ObjectInfo here; a caller that passes null simply does without it, and
  // the extras must come back all the same.
  TestStorable without_info;
  ASSERT_TRUE(without_info.ReadFromFile(path, nullptr));
  EXPECT_EQ(without_info.extras, (std::vector<std::string>{"x1", "x2"}));

  // Another version, or extra payloads the object does not accept, fail.
  TestStorable newer;
  // The stored header says version 3, so a reader at version 4 must refuse the file.
  newer.version = 4;
  EXPECT_FALSE(newer.ReadFromFile(path, nullptr));
  TestStorable picky;
  picky.accept_extra = false;
  EXPECT_FALSE(picky.ReadFromFile(path, nullptr));
}

TEST(StorableObject, DamagedPartsFailTheRead) {
  TestStorable object("body", {"x1"});
  const ObjectInfo info = Info("Stored");
  const std::string whole = StoredBuffer(object, &info);
  TestStorable read;
  ObjectInfo read_info;
  ASSERT_TRUE(read.ReadFromStoredBuffer(whole, &read_info));

  // Cut inside the ObjectInfo, inside the extra payload ("x1", 6 bytes),
  // inside the body ("body", 8 bytes), inside the header.
  const std::size_t info_start = whole.size() - 4 - info.ByteSizeLong();
  for (std::size_t cut : {whole.size() - 1, info_start - 1, info_start - 6 - 2, std::size_t{20}}) {
    SCOPED_TRACE(cut);
    TestStorable damaged;
    EXPECT_FALSE(damaged.ReadFromStoredBuffer(whole.substr(0, cut), &read_info));
  }

  // An object whose own reader refuses its payload.
  TestStorable refusing;
  refusing.refuse_body = true;
  EXPECT_FALSE(refusing.ReadFromStoredBuffer(whole, nullptr));

  // No ObjectInfo stored, one asked for.
  const std::string bare = StoredBuffer(object, nullptr);
  // The bare buffer ends after the extra payload. Asking for info fails, while the next line reads
  // the same bytes successfully with null.
  EXPECT_FALSE(read.ReadFromStoredBuffer(bare, &read_info));
  EXPECT_TRUE(read.ReadFromStoredBuffer(bare, nullptr));
}

TEST(StorableObject, AFailedWriteLeavesTheEarlierFile) {
  TempFolder folder;
  const std::string path = folder.File("object.bin");
  TestStorable first("first", {});
  ASSERT_TRUE(first.WriteToFile(path, nullptr));
  const std::string before = ReadWholeFile(path);
  {
    FileSizeLimit full(32);
    TestStorable big(std::string(100000, 'b'), {});
    EXPECT_FALSE(big.WriteToFile(path, nullptr));
  }
  EXPECT_EQ(ReadWholeFile(path), before);
  // The name list also proves that no partly written file stays behind next to the old one.
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"object.bin"});
}
