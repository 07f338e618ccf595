// Reading local files with the open-error hook, and MD5 digests of whole
// files with progress and cancellation.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "Oskavel/Storage/BinaryFileRead.h"
#include "Oskavel/Storage/FileMd5.h"
#include "support/temp_folder.h"

using namespace Oskavel;

namespace {

// i * 7 repeats every 256 bytes, so the second term adds one per block of 131072 to make the
// blocks differ: byte 0 is 0, byte 131072 is 1. A digest that read one block twice or left one out
// would not match.
std::string PatternBytes(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 131072) & 0xff));
  return bytes;
}

std::string WriteFile(const TempFolder& folder, const std::string& name, const std::string& bytes) {
  const std::string path = folder.File(name);
  // The stream is a temporary that closes at the end of this statement, so the bytes are in the
  // file before the path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Answers true `retries` times, then false; counts the questions.
class CountingHandler : public BinaryFileRead::ErrorHandler {
 public:
  explicit CountingHandler(int retries) : retries_(retries) {}
  bool OnOpenError(BinaryFileRead*, const std::string& path) override {
    paths.push_back(path);
    // The current question is already in `paths`. With two retries the sizes 1 and 2 answer true
    // and 3 answers false, which makes three questions.
    return static_cast<int>(paths.size()) <= retries_;
  }
  std::vector<std::string> paths;

 private:
  int retries_;
};

class Recorder : public TransferProgressListener {
 public:
  void SetTotalBytes(std::int64_t total) override { totals.push_back(total); }
  void Progress(std::int64_t bytes) override { steps.push_back(bytes); }
  // A negative cancel_after never cancels; 0 would cancel before the first step.
  bool IsCancelled() override { return cancel_after >= 0 && static_cast<int>(steps.size()) >= cancel_after; }
  std::vector<std::int64_t> totals;
  std::vector<std::int64_t> steps;
  int cancel_after = -1;
};

}  // namespace

TEST(BinaryFileRead, OpenErrorsGoToTheHandler) {
  TempFolder folder;
  const std::string missing = folder.File("missing.bin");
  BinaryFileRead reader;
  EXPECT_FALSE(reader.Open(missing));  // the default handler gives up at once

  CountingHandler handler(2);
  BinaryFileRead::SetErrorHandler(&handler);
  EXPECT_FALSE(reader.Open(missing));
  BinaryFileRead::SetErrorHandler(nullptr);
  EXPECT_EQ(handler.paths, std::vector<std::string>(3, missing));

  // A handler that makes the file on its first call: the retry opens it.
  struct Maker : BinaryFileRead::ErrorHandler {
    const TempFolder* folder;
    bool OnOpenError(BinaryFileRead*, const std::string&) override {
      WriteFile(*folder, "late.bin", "late");
      return true;
    }
  } maker;
  maker.folder = &folder;
  BinaryFileRead::SetErrorHandler(&maker);
  const bool opened = reader.Open(folder.File("late.bin"));
  // Taken off before the assertion, because a failed ASSERT_TRUE leaves the test at once and the
  // static hook would keep pointing at a local object.
  BinaryFileRead::SetErrorHandler(nullptr);
  ASSERT_TRUE(opened);
  EXPECT_EQ(reader.GetSize(), 4);

  // Folders are not read.
  EXPECT_FALSE(reader.Open(folder.Path()));
  EXPECT_FALSE(reader.IsOpen());
}

TEST(BinaryFileRead, SeeksAndReadsExactly) {
  TempFolder folder;
  const std::string bytes = PatternBytes(1000);
  BinaryFileRead reader;
  ASSERT_TRUE(reader.Open(WriteFile(folder, "a.bin", bytes)));
  EXPECT_EQ(reader.GetSize(), 1000);
  EXPECT_EQ(reader.GetPosition(), 0);
  // The second argument is the origin, as for fseek: 0 the start, 1 the current position, 2 the
  // end. Below, 990 and then -5 lead to 985, and reading 5 bytes leaves the position at 990 with
  // 10 to go.
  EXPECT_TRUE(reader.Seek(0, 2));
  EXPECT_EQ(reader.GetPosition(), reader.GetSize());
  EXPECT_TRUE(reader.Seek(990, 0));
  EXPECT_TRUE(reader.Seek(-5, 1));
  char part[5];
  ASSERT_TRUE(reader.Read(part, 5));
  EXPECT_EQ(std::string(part, 5), bytes.substr(985, 5));
  char rest[20];
  EXPECT_FALSE(reader.Read(rest, 20));  // only 10 left

  // A second open closes the first file.
  ASSERT_TRUE(reader.Open(WriteFile(folder, "b.bin", "bee")));
  EXPECT_EQ(reader.GetSize(), 3);
  reader.Close();
  EXPECT_EQ(reader.GetSize(), 0);
  EXPECT_FALSE(reader.Read(part, 1));
}

TEST(FileMd5, DigestsOfKnownFiles) {
  TempFolder folder;
  const struct {
    std::size_t size;
    const char* md5;
    // Progress comes once per block of at most 131072 bytes: 300000 is two whole blocks and 37856.
    // An empty file reports no step at all.
    std::vector<std::int64_t> steps;
  } cases[] = {
      {0, "d41d8cd98f00b204e9800998ecf8427e", {}},
      {131072, "beab4d09764244529757b31d72ebd2a7", {131072}},
      {300000, "e06dc281154afc1172efc22832fe5115", {131072, 131072, 37856}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = WriteFile(folder, "f" + std::to_string(c.size), PatternBytes(c.size));
    Md5Digest digest{};
    Recorder progress;
    ASSERT_EQ(ComputeFileMd5(path, &digest, &progress, 0), TransferResult::kComplete);
    EXPECT_EQ(Md5ToHex(digest), c.md5);
    EXPECT_EQ(progress.steps, c.steps);
    Md5Digest without_listener{};
    // Neither the missing listener nor another last argument may change the digest.
    ASSERT_EQ(ComputeFileMd5(path, &without_listener, nullptr, 1000), TransferResult::kComplete);
    EXPECT_EQ(without_listener, digest);
  }
  Md5Digest digest{};
  EXPECT_EQ(ComputeFileMd5(folder.File("none"), &digest, nullptr, 0), TransferResult::kFailed);
}

TEST(FileMd5, ACancelledRunIsNoDigest) {
  TempFolder folder;
  const std::string path = WriteFile(folder, "big.bin", PatternBytes(300000));
  Md5Digest digest{};
  // A marker value, so that a partial digest written to the output would show.
  digest.fill(0xAB);
  Recorder progress;
  // Cancels once one block is reported, so the other two of this file's three steps must not
  // appear.
  progress.cancel_after = 1;
  EXPECT_EQ(ComputeFileMd5(path, &digest, &progress, 0), TransferResult::kCancelled);
  EXPECT_EQ(progress.steps, std::vector<std::int64_t>{131072});
  Md5Digest untouched{};
  untouched.fill(0xAB);
  EXPECT_EQ(digest, untouched);
}
