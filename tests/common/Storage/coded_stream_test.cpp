/*
 * Checks CodedStreamOutput and CodedStreamInput against each other and against bytes written out
 * by hand. A record is a four-byte little-endian length followed by that many bytes, whether it
 * holds plain bytes or a serialized message. The first tests work in memory. The later ones use
 * files, a size limit standing in for a full disk, a pipe whose length is unknown, and a sparse
 * file larger than 4 GiB. Damaged input shows that a bad length is refused and the caller's string
 * is left as it was.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "Oskavel/Storage/CodedStream.h"
#include "Storage/FileInfo.pb.h"
#include "support/file_size_limit.h"
#include "support/hex.h"
#include "support/sparse_file.h"
#include "support/temp_folder.h"

using namespace Oskavel;
using testsupport::Hex;
using testsupport::ToHex;

namespace {

// Hands a memory-backed output to the callback and returns the bytes it produced. Close() comes
// before text.str() because the output buffers: earlier, the string could lack the last bytes.
template <typename Write>
std::string Written(Write write) {
  std::ostringstream text;
  CodedStreamOutput out;
  out.OpenStream(text);
  write(out);
  EXPECT_TRUE(out.Close());
  return text.str();
}

}  // namespace

TEST(CodedStream, RecordsAreLittleEndianLengthThenBytes) {
  EXPECT_EQ(ToHex(Written([](CodedStreamOutput& o) { o.WriteBytes(""); })), "00 00 00 00");
  // 300 is 0x012C, so the length is stored low byte first as 2C 01 00 00, and the record takes 4 +
  // 300 = 304 bytes.
  const std::string record = Written([](CodedStreamOutput& o) { o.WriteBytes(std::string(300, 'x')); });
  ASSERT_EQ(record.size(), 304u);
  EXPECT_EQ(ToHex(record.substr(0, 4)), "2C 01 00 00");

  // A message at its defaults is a record of length 0 and reads back as the default.
  UldaProtocolMessage::PayloadInfo empty;
  const std::string defaults = Written([&](CodedStreamOutput& o) { o.WriteMessage(empty); });
  EXPECT_EQ(ToHex(defaults), "00 00 00 00");

  UldaProtocolMessage::PayloadInfo info;
  info.set_type("Item");
  info.set_num_items(1);
  // Three records back to back with nothing between them, so each read must stop exactly at the
  // end of its record for the next length to be found.
  const std::string both = defaults + Written([&](CodedStreamOutput& o) { o.WriteMessage(info); }) +
                           Written([](CodedStreamOutput& o) { o.WriteBytes(Hex("01 02 03")); });
  CodedStreamInput in;
  ASSERT_TRUE(in.OpenBuffer(both.data(), static_cast<int>(both.size())));
  UldaProtocolMessage::PayloadInfo read;
  // A value left over from before: the empty record must reset it to 0, where merging into the
  // message would keep the 7.
  read.set_version(7);
  ASSERT_TRUE(in.ReadMessage(&read));
  EXPECT_EQ(read.version(), 0);
  ASSERT_TRUE(in.ReadMessage(&read));
  EXPECT_EQ(read.type(), "Item");
  EXPECT_EQ(read.num_items(), 1);
  std::string bytes;
  ASSERT_TRUE(in.ReadBytes(&bytes));
  EXPECT_EQ(bytes, Hex("01 02 03"));
  // The three records are used up, so there is no length field left to read.
  EXPECT_FALSE(in.ReadBytes(&bytes));
}

TEST(CodedStream, LengthsBeyondTheDataAreRefusedBeforeReading) {
  // The last two lengths are the extremes: FF FF FF 7F is 0x7FFFFFFF, the largest int, with one
  // byte behind it, and 00 00 00 80 is 0x80000000, which turns negative when taken as a 32-bit
  // signed int.
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"length runs past the end", Hex("05 00 00 00 01 02")},
      {"length field cut short", Hex("05 00")},
      {"huge length", Hex("FF FF FF 7F 00")},
      {"top bit set", Hex("00 00 00 80 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Each way of consuming a record gets a reader of its own, so no result depends on where an
      // earlier refusal left the position.
      CodedStreamInput in;
      in.OpenBuffer(c.data.data(), static_cast<int>(c.data.size()));
      std::string bytes = "kept";
      EXPECT_FALSE(in.ReadBytes(&bytes));
      EXPECT_EQ(bytes, "kept");
    }
    {
      CodedStreamInput in;
      in.OpenBuffer(c.data.data(), static_cast<int>(c.data.size()));
      EXPECT_FALSE(in.SkipRecord());
    }
    {
      CodedStreamInput in;
      in.OpenBuffer(c.data.data(), static_cast<int>(c.data.size()));
      UldaProtocolMessage::PayloadInfo message;
      EXPECT_FALSE(in.ReadMessage(&message));
    }
  }
}

TEST(CodedStream, MessageRecordMustBeConsumedWhole) {
  // The record says 3 bytes but holds a field whose length runs past them.
  const std::string data = Hex("03 00 00 00 0A 05 41 00 00 00 00");
  // 0A 05 41 opens field 1 with a length of 5 but has one byte of it inside the record. The four
  // zero bytes behind the record would complete the field, so only a parse confined to the
  // record's 3 bytes fails.
  CodedStreamInput in;
  in.OpenBuffer(data.data(), static_cast<int>(data.size()));
  UldaProtocolMessage::PayloadInfo message;
  EXPECT_FALSE(in.ReadMessage(&message));
}

TEST(CodedStream, FilesAtOffsetsAndFolders) {
  TempFolder folder;
  const std::string path = folder.File("data.bin");
  {
    CodedStreamOutput out;
    ASSERT_TRUE(out.OpenFile(path, 0, true, false));
    out.WriteRaw(std::string(200, 'a').data(), 200);
    EXPECT_TRUE(out.Close());
  }
  {
    // Offset 100 with truncate set does not truncate.
    CodedStreamOutput out;
    ASSERT_TRUE(out.OpenFile(path, 100, true, false));
    out.WriteBytes("zz");
    EXPECT_TRUE(out.Close());
  }
  const std::string content = ReadWholeFile(path);
  // Still 200 bytes: the six-byte record replaced bytes 100 to 105 in place and the tail after it
  // stayed.
  ASSERT_EQ(content.size(), 200u);
  EXPECT_EQ(content.substr(100, 6), Hex("02 00 00 00") + "zz");

  CodedStreamInput in;
  ASSERT_TRUE(in.OpenFile(path, 100));
  std::string bytes;
  ASSERT_TRUE(in.ReadBytes(&bytes));
  EXPECT_EQ(bytes, "zz");
  // 200 bytes less the 100 skipped by the offset and the 6 of the record just read.
  EXPECT_EQ(in.Remaining(), 94);
  // The rest of the file is 'a' bytes: a length of 0x61616161 cannot fit.
  EXPECT_FALSE(in.SkipRecord());

  const std::string nested = folder.File("a/b/c.bin");
  CodedStreamOutput without;
  // The last argument decides whether missing folders are made. Without it the open fails, as a/b
  // does not exist yet.
  EXPECT_FALSE(without.OpenFile(nested, 0, true, false));
  CodedStreamOutput with;
  EXPECT_TRUE(with.OpenFile(nested, 0, true, true));
  EXPECT_TRUE(with.Close());

  CodedStreamInput missing;
  EXPECT_FALSE(missing.OpenFile(folder.File("none.bin"), 0));
}

TEST(CodedStream, TruncateCutsTheFileAfterWhatWasWritten) {
  TempFolder folder;
  const std::string path = folder.File("cut.bin");
  {
    CodedStreamOutput out;
    ASSERT_TRUE(out.OpenFile(path, 0, true, false));
    out.WriteRaw(std::string(100, 'a').data(), 100);
    EXPECT_TRUE(out.Close());
  }
  CodedStreamOutput out;
  ASSERT_TRUE(out.OpenFile(path, 10, false, false));
  out.WriteBytes("new");  // still buffered: Truncate writes it out first
  // 17 is the 10 old bytes kept in front plus the record's 4 + 3. The 83 old bytes behind it must
  // go.
  EXPECT_TRUE(out.Truncate(17));
  EXPECT_TRUE(out.Close());
  EXPECT_EQ(ReadWholeFile(path), std::string(10, 'a') + Hex("03 00 00 00") + "new");

  CodedStreamOutput stream_only;
  std::ostringstream text;
  stream_only.OpenStream(text);
  EXPECT_FALSE(stream_only.Truncate(0));  // no file to cut
}

TEST(CodedStream, AFailedWriteIsReported) {
  TempFolder folder;
  CodedStreamOutput out;
  ASSERT_TRUE(out.OpenFile(folder.File("full.bin"), 0, true, false));
  EXPECT_FALSE(out.HadError());
  {
    // A disk that takes 16 bytes: the stream sees the failure once it hands
    // its buffer on, Close() sees it at the latest.
    FileSizeLimit full(16);
    out.WriteBytes(std::string(200000, 'x'));
    EXPECT_TRUE(out.HadError());
    // Closed inside the block, while the limit object still exists, so whatever is left to flush
    // meets the same full disk.
    EXPECT_FALSE(out.Close());
  }
  // An output that was never opened reports an error from the start, so a forgotten open does not
  // pass for a good write.
  CodedStreamOutput nothing_open;
  EXPECT_TRUE(nothing_open.HadError());
}

// With a pipe the length cannot be compared with what is left, so the shortage shows only when the
// data ends early.
TEST(CodedStream, ADescriptorOfUnknownLengthRefusesCutRecordsToo) {
  UldaProtocolMessage::PayloadInfo info;
  info.set_type("Performance");
  info.set_num_items(3);
  const struct {
    std::string record;
    bool is_message;
  } cases[] = {
      {Written([&](CodedStreamOutput& o) { o.WriteMessage(info); }), true},
      {Written([](CodedStreamOutput& o) { o.WriteBytes("0123456789"); }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.is_message);
    // Of the byte record, the length says 10 and 8 arrive. Of the message, the two bytes lost are
    // exactly its last field, num_items, so what remains would parse on its own and only the
    // record's length gives the cut away.
    const std::string cut = c.record.substr(0, c.record.size() - 2);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The few bytes fit in the pipe's buffer, so the write does not wait for a reader. The write
    // end is then closed, or the reader would wait for more instead of meeting the end.
    ASSERT_EQ(::write(fds[1], cut.data(), cut.size()), static_cast<ssize_t>(cut.size()));
    ::close(fds[1]);
    CodedStreamInput in;
    in.OpenDescriptor(fds[0], true);
    EXPECT_EQ(in.Remaining(), -1);  // a pipe's end is not known before it comes
    std::string bytes = "kept";
    UldaProtocolMessage::PayloadInfo read;
    EXPECT_FALSE(c.is_message ? in.ReadMessage(&read) : in.ReadBytes(&bytes));
    EXPECT_EQ(bytes, "kept");
  }
}

// Records on both sides of 2 GiB and 4 GiB in one file: positions are 64-bit,
// only a single record is held to INT_MAX bytes. The file is sparse: the
// large records are holes.
TEST(CodedStream, AFilePastTwoGibibytesIsReadRecordByRecord) {
  TempFolder folder;
  const std::string path = folder.File("large.bin");
  std::string pattern(1 << 20, '\0');
  // As a char, i * 7 alone repeats every 256 bytes. The i / 251 term shifts it, so data taken from
  // 256 bytes further on does not match.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 + i / 251);
  UldaProtocolMessage::PayloadInfo info;
  info.set_type("Programs");
  info.set_num_items(1);
  // With its length field this record ends 65,532 bytes below the 2 GiB mark, so the 1 MiB record
  // that follows crosses it.
  const std::uint32_t first = 0x7FFF0000;  // a record just short of 2 GiB
  const std::uint32_t third = 0x7FFFFFF0;  // the longest a record may be, nearly
  {
    SparseFile file(path);
    file.Append(RecordLength(first));
    file.Hole(first);
    // This one's bytes run across the 2 GiB mark.
    file.Append(RecordLength(static_cast<std::uint32_t>(pattern.size())) + pattern);
    file.Append(RecordLength(third));
    file.Hole(third);
    file.Append(RecordLength(4) + "tail");
    file.Append(RecordLength(static_cast<std::uint32_t>(info.ByteSizeLong())) + info.SerializeAsString());
    // Confirms that the layout reaches its purpose: the "tail" record starts at 0x1000EFFFC, so it
    // and the message after it lie wholly above 4 GiB.
    ASSERT_GT(file.Size(), std::int64_t{4} << 30);
  }
  const std::int64_t size = static_cast<std::int64_t>(Poco::File(path).getSize());

  CodedStreamInput in;
  ASSERT_TRUE(in.OpenFile(path, 0));
  EXPECT_EQ(in.Remaining(), size);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "read" : "read again after Rewind");
    ASSERT_TRUE(in.SkipRecord());
    std::string bytes;
    ASSERT_TRUE(in.ReadBytes(&bytes));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 1 MiB strings on a mismatch.
    EXPECT_TRUE(bytes == pattern);
    ASSERT_TRUE(in.SkipRecord());
    ASSERT_TRUE(in.ReadBytes(&bytes));
    EXPECT_EQ(bytes, "tail");
    UldaProtocolMessage::PayloadInfo read;
    ASSERT_TRUE(in.ReadMessage(&read));
    EXPECT_EQ(read.type(), "Programs");
    EXPECT_EQ(in.Position(), size);
    EXPECT_EQ(in.Remaining(), 0);
    EXPECT_FALSE(in.ReadBytes(&bytes));
    // Comes right after a read that failed at the end of the file, so Rewind must clear that state
    // as well as the position.
    ASSERT_TRUE(in.Rewind());
    EXPECT_EQ(in.Position(), 0);
  }

  // A length that claims more than is left is still refused up there.
  CodedStreamInput cut;
  ASSERT_TRUE(cut.OpenFile(path, 0));
  ASSERT_TRUE(cut.SkipRecord());
  ASSERT_TRUE(cut.SkipRecord());
  ASSERT_TRUE(cut.SkipRecord());
  // Steps over the "tail" record by hand, 4 bytes of length and 4 of text, which leaves the
  // 16-byte message record.
  ASSERT_TRUE(cut.Skip(4 + 4));
  // The size is 0x1000F0014. Narrowed to int it keeps the low 32 bits, 983,060, still far more
  // than the 16 bytes left.
  EXPECT_FALSE(cut.Skip(static_cast<int>(size)));
}
