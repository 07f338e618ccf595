// Uploading a file in chunks: which WriteFile requests go out, at which
// offsets, with which paths, and how a failed chunk ends the upload.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Oskavel/FileSystem/FileUpload.h"
#include "support/hex.h"

namespace {

using namespace Oskavel;
using testsupport::Hex;
using testsupport::ToHex;

// A local file held in memory, and an instrument that records what it gets.
struct Fixture {
  std::string file;
  std::vector<UldaProtocolMessage::WriteFileRequest> sent;
  std::vector<std::uint32_t> progress;
  // The indices below count from 0, and -1 switches a failure off because no chunk index or sent
  // count is ever negative.
  int fail_read_at = -1;   // chunk index whose read fails
  int short_read_at = -1;  // chunk index that comes back one byte short
  int fail_write_at = -1;  // chunk index the instrument refuses
  int cancel_before = -1;  // chunk index before which the user cancels
  // Counts every read attempt, the failing one included, and so also serves as the index of the
  // chunk being read.
  int chunks_asked = 0;

  explicit Fixture(std::size_t size) {
    // The factor 7 alone repeats every 256 bytes, and 131072 is a multiple of 256, so all full
    // chunks would look the same. Adding i / 131072 shifts each chunk by one: byte 0 is 0 and byte
    // 131072 is 1, so swapped chunks show up.
    for (std::size_t i = 0; i < size; ++i) file.push_back(static_cast<char>(i * 7 + i / 131072));
  }

  // The steps capture this fixture by pointer, so it must outlive them and must not be moved while
  // they are in use.
  UploadSteps Steps() {
    UploadSteps steps;
    steps.read_chunk = [this](std::uint64_t offset, std::uint32_t length, std::string* chunk) {
      // The index comes from the order of the calls, not from the offset, so it matches the chunk
      // number only as long as chunks are read once each and in order.
      const int index = chunks_asked++;
      if (index == fail_read_at) return false;
      *chunk = file.substr(offset, index == short_read_at ? length - 1 : length);
      // True even for a chunk that came back short: noticing the missing byte is left to
      // RunUpload.
      return true;
    };
    steps.send = [this](const UldaProtocolMessage::WriteFileRequest& request) {
      // Compared before the request is stored, when sent.size() is still the index of this chunk.
      // A refused request is stored as well, so tests count it in sent.
      const bool accepted = static_cast<int>(sent.size()) != fail_write_at;
      sent.push_back(request);
      return accepted;
    };
    // True only while exactly cancel_before chunks have been sent, so the upload has to ask
    // between one chunk and the next to see it.
    steps.is_cancelled = [this] { return static_cast<int>(sent.size()) == cancel_before; };
    steps.progress = [this](std::uint32_t bytes) { progress.push_back(bytes); };
    return steps;
  }

  UploadOutcome Run() { return RunUpload("/Updater/CurrentUpdater/pkg.bin", file.size(), Steps()); }
};

// The cases sit on the edges: nothing, one byte, exactly one chunk, and one byte more. For 300000
// the last chunk is what two full ones leave, 300000 - 262144 = 37856.
TEST(FileUpload, PlansChunksOf131072Bytes) {
  struct Case {
    std::uint64_t size;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> chunks;
  } cases[] = {
      {0, {}},
      {1, {{0, 1}}},
      {131072, {{0, 131072}}},
      {131073, {{0, 131072}, {131072, 1}}},
      {300000, {{0, 131072}, {131072, 131072}, {262144, 37856}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> planned;
    for (const auto& chunk : PlanUploadChunks(c.size)) planned.emplace_back(chunk.offset, chunk.length);
    EXPECT_EQ(planned, c.chunks);
  }
  // Offsets beyond 4 GiB stay exact.
  const auto big = PlanUploadChunks((std::uint64_t{1} << 32) + 5);
  // 4 GiB is 32768 full chunks, so the last 5 bytes start exactly at 2^32, an offset that would
  // wrap to 0 in 32 bits.
  EXPECT_EQ(big.back().offset, std::uint64_t{1} << 32);
  EXPECT_EQ(big.back().length, 5u);
}

TEST(FileUpload, SendsEveryChunkAtItsOffset) {
  Fixture f(300000);
  EXPECT_EQ(f.Run(), UploadOutcome::kComplete);
  ASSERT_EQ(f.sent.size(), 3u);
  std::string received;
  for (std::size_t i = 0; i < f.sent.size(); ++i) {
    EXPECT_EQ(f.sent[i].file_path(), "/Updater/CurrentUpdater/pkg.bin");
    // What has been received so far is the only offset accepted, so a gap, an overlap or a changed
    // order fails here: 0, then 131072, then 262144.
    EXPECT_EQ(f.sent[i].file_offset_bytes(), received.size());
    received += f.sent[i].buffer();
  }
  EXPECT_EQ(received, f.file);
  EXPECT_EQ(f.progress, (std::vector<std::uint32_t>{131072, 131072, 37856}));
}

TEST(FileUpload, AnEmptyFileSendsNothing) {
  Fixture f(0);
  EXPECT_EQ(f.Run(), UploadOutcome::kComplete);
  EXPECT_TRUE(f.sent.empty());
  // Not even a read is attempted, since a size of 0 plans no chunks.
  EXPECT_EQ(f.chunks_asked, 0);
}

TEST(FileUpload, AChunkThatCannotBeReadOrWrittenFailsTheUpload) {
  {
    Fixture f(300000);
    f.fail_read_at = 1;
    EXPECT_EQ(f.Run(), UploadOutcome::kReadFailed);
    // Chunk 0 is out before chunk 1 is read: reading and sending alternate, and a read failure
    // does not take back what was sent.
    EXPECT_EQ(f.sent.size(), 1u);
  }
  {
    Fixture f(300000);
    // The last chunk comes back with 37855 bytes instead of 37856. It must count as a read failure
    // and not be sent, which leaves the two full chunks.
    f.short_read_at = 2;
    EXPECT_EQ(f.Run(), UploadOutcome::kReadFailed);
    EXPECT_EQ(f.sent.size(), 2u);
  }
  {
    Fixture f(300000);
    f.fail_write_at = 1;
    EXPECT_EQ(f.Run(), UploadOutcome::kWriteFailed);
    EXPECT_EQ(f.sent.size(), 2u);  // the refused chunk, and nothing after it
    // Progress is reported only for accepted chunks, here chunk 0.
    EXPECT_EQ(f.progress.size(), 1u);
  }
}

TEST(FileUpload, CancellingStopsBeforeTheNextChunk) {
  Fixture f(300000);
  f.cancel_before = 2;
  EXPECT_EQ(f.Run(), UploadOutcome::kCancelled);
  EXPECT_EQ(f.sent.size(), 2u);
  // The cancel is asked for before the read, so the third chunk is not even fetched from the file.
  EXPECT_EQ(f.chunks_asked, 2);

  // Without hooks for cancelling and progress the upload still runs.
  Fixture quiet(5);
  UploadSteps steps = quiet.Steps();
  steps.is_cancelled = nullptr;
  steps.progress = nullptr;
  EXPECT_EQ(RunUpload("/f", quiet.file.size(), steps), UploadOutcome::kComplete);
}

TEST(FileUpload, InstrumentPathsAndUpdaterRequests) {
  // Exactly one slash joins the two parts, whether neither or both of them bring one; an empty
  // folder gives a path at the root.
  EXPECT_EQ(JoinInstrumentPath("/Updater/CurrentUpdater", "boot.img"), "/Updater/CurrentUpdater/boot.img");
  EXPECT_EQ(JoinInstrumentPath("/Updater/CurrentUpdater/", "/boot.img"), "/Updater/CurrentUpdater/boot.img");
  EXPECT_EQ(JoinInstrumentPath("", "a"), "/a");
  EXPECT_EQ(UpdaterFilePath("install.info"), "/Updater/CurrentUpdater/install.info");

  // The folder path as ASCII, 23 bytes long, hence the length byte 17 in hex after the tag 0A of
  // field 1. The clear request adds field 2 set to 1 (10 01), and the start request has the path
  // alone.
  const std::string folder = "2F 55 70 64 61 74 65 72 2F 43 75 72 72 65 6E 74 55 70 64 61 74 65 72";
  EXPECT_EQ(ToHex(MakeClearUpdaterRequest().SerializeAsString()), ToHex(Hex("0A 17 " + folder + " 10 01")));
  EXPECT_EQ(ToHex(MakeStartUploadedUpdaterRequest().SerializeAsString()), ToHex(Hex("0A 17 " + folder)));
  // The offset 262144 is 2^18. As a varint its two low groups of seven bits are zero and the third
  // is 16, which gives 80 80 10.
  EXPECT_EQ(ToHex(MakeWriteFileRequest("/a", 262144, "z").SerializeAsString()),
            "0A 02 2F 61 10 80 80 10 1A 01 7A");
}

}  // namespace
