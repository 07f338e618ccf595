// Collection files: items read one at a time through an index of record
// offsets, and the cache that keeps the indexes of at most 100000 records.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/CollectionFileCacheManager.h"
#include "Oskavel/Storage/FileHeader.h"
#include "support/temp_folder.h"
#include "support/test_storable.h"

using namespace Oskavel;
using testsupport::TestStorable;
using UldaProtocolMessage::ObjectInfo;

namespace {

// A collection: a payload of `count` TestStorable items (version 3) whose
// bodies are "item<i>", then their ObjectInfos named "info<i>", then a
// payload of another type.
std::string WriteCollection(const std::string& path, int count, bool cut_short = false) {
  CodedStreamOutput out;
  EXPECT_TRUE(out.OpenFile(path, 0, true, false));
  auto info = InitFileInfo();
  AddPayloadInfo(info, "Other", 0, 1);
  AddPayloadInfo(info, "TestStorable", 3, count);
  AddPayloadInfo(info, "ObjectInfo", 0, count);
  WriteFileHeader(info, out);
  out.WriteBytes("other");
  for (int i = 0; i < count; ++i) out.WriteBytes("item" + std::to_string(i));
  for (int i = 0; i < (cut_short ? count - 1 : count); ++i) {
    ObjectInfo meta;
    meta.set_name("info" + std::to_string(i));
    out.WriteMessage(meta);
  }
  EXPECT_TRUE(out.Close());
  return path;
}

}  // namespace

TEST(CollectionFile, ReadsOneItemAndItsObjectInfo) {
  TempFolder folder;
  const std::string path = WriteCollection(folder.File("bank.coll"), 5);
  TestStorable item;
  ObjectInfo meta;
  ASSERT_TRUE(item.ReadFromCollectionFile(path, 1, 3, &meta));
  EXPECT_EQ(item.body, "item3");
  EXPECT_EQ(meta.name(), "info3");
  ASSERT_TRUE(item.ReadFromCollectionFile(path, 1, 0, nullptr));
  EXPECT_EQ(item.body, "item0");

  const struct {
    int payload;
    int item;
    bool with_info;
  } refused[] = {
      {0, 0, false},   // entry 0 has another type
      {1, 5, false},   // past the item count
      {1, -1, false},  // negative
      {3, 0, false},   // no such entry
      {2, 0, true},    // the ObjectInfo entry itself, and nothing after it
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(item.ReadFromCollectionFile(path, r.payload, r.item, r.with_info ? &meta : nullptr))
        << r.payload << "/" << r.item;
  }
  TestStorable newer;
  newer.version = 4;
  EXPECT_FALSE(newer.ReadFromCollectionFile(path, 1, 0, nullptr));
  EXPECT_FALSE(item.ReadFromCollectionFile(folder.File("none.coll"), 1, 0, nullptr));
}

TEST(CollectionFile, IndexesOnlyWholeFilesAndNoticesChanges) {
  TempFolder folder;
  auto* cache = CollectionFileCacheManager::GetInstance();
  ASSERT_NE(cache, nullptr);

  const std::string short_file = WriteCollection(folder.File("short.coll"), 4, true);
  EXPECT_EQ(cache->GetIndex(short_file), nullptr);
  for (const auto& cached : cache->cached_paths()) EXPECT_NE(cached, short_file);

  const std::string path = WriteCollection(folder.File("changing.coll"), 3);
  const auto first = cache->GetIndex(path);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->total_records, 1 + 3 + 3);
  EXPECT_EQ(cache->GetIndex(path), first);  // cached

  // The file is written again with other items: the old offsets would read
  // the wrong records, so it is indexed again.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  WriteCollection(path, 6);
  const auto second = cache->GetIndex(path);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  TestStorable item;
  ASSERT_TRUE(item.ReadFromCollectionFile(path, 1, 5, nullptr));
  EXPECT_EQ(item.body, "item5");
}

TEST(CollectionFile, TheCacheKeepsAtMost100000Records) {
  TempFolder folder;
  auto* cache = CollectionFileCacheManager::GetInstance();
  ASSERT_NE(cache, nullptr);
  // Each file indexes 1 + 29999 + 29999 = 59999 records.
  const std::string a = WriteCollection(folder.File("a.coll"), 29999);
  const std::string b = WriteCollection(folder.File("b.coll"), 29999);
  ASSERT_NE(cache->GetIndex(a), nullptr);
  ASSERT_NE(cache->GetIndex(b), nullptr);
  EXPECT_EQ(cache->cached_paths(), std::vector<std::string>{b});
  EXPECT_EQ(cache->cached_records(), 59999);

  // An index above the limit is kept alone.
  auto huge = std::make_shared<CollectionFileIndex>();
  huge->total_records = 150000;
  cache->Insert("huge", huge);
  EXPECT_EQ(cache->cached_paths(), std::vector<std::string>{"huge"});
  EXPECT_EQ(cache->cached_records(), 150000);
  ASSERT_NE(cache->GetIndex(a), nullptr);
  EXPECT_EQ(cache->cached_paths(), std::vector<std::string>{a});
}

namespace {

// A collection whose items have exactly these bodies.
void WriteItems(const std::string& path, const std::vector<std::string>& bodies) {
  CodedStreamOutput out;
  ASSERT_TRUE(out.OpenFile(path, 0, true, false));
  auto info = InitFileInfo();
  AddPayloadInfo(info, "Other", 0, 1);
  AddPayloadInfo(info, "TestStorable", 3, static_cast<int>(bodies.size()));
  WriteFileHeader(info, out);
  out.WriteBytes("other");
  for (const auto& body : bodies) out.WriteBytes(body);
  ASSERT_TRUE(out.Close());
}

timespec ModifiedTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

void SetModifiedTime(const std::string& path, timespec when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Rewrite {
  const char* name;
  // Writes `bodies` over the file at `path` (whose old modification time
  // is `old_time`), as this case does.
  std::function<void(const std::string& path, const std::vector<std::string>& bodies, timespec old_time)> write;
};

void PrintTo(const Rewrite& rewrite, std::ostream* out) { *out << rewrite.name; }

class CollectionRewriteTest : public ::testing::TestWithParam<Rewrite> {};

}  // namespace

// The records move while the file keeps its size: offsets of the old index
// would cut the new records at the wrong places.
TEST_P(CollectionRewriteTest, AFileWrittenAgainAtTheSameSizeIsIndexedAgain) {
  TempFolder folder;
  const std::string path = folder.File("same-size.coll");
  auto* cache = CollectionFileCacheManager::GetInstance();
  ASSERT_NE(cache, nullptr);
  const std::vector<std::string> before = {"aa", "bbbbbb", "cc"};
  const std::vector<std::string> after = {"AAAAAA", "BB", "CC"};
  WriteItems(path, before);
  const auto first = cache->GetIndex(path);
  ASSERT_NE(first, nullptr);
  TestStorable item;
  ASSERT_TRUE(item.ReadFromCollectionFile(path, 1, 1, nullptr));
  ASSERT_EQ(item.body, "bbbbbb");
  const off_t size = static_cast<off_t>(first->file_size);

  GetParam().write(path, after, ModifiedTime(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  ASSERT_EQ(st.st_size, size) << "the case must keep the size";

  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(item.ReadFromCollectionFile(path, 1, k, nullptr)) << k;
    EXPECT_EQ(item.body, after[static_cast<std::size_t>(k)]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, CollectionRewriteTest,
    ::testing::Values(
        // In place, later: the modification time tells.
        Rewrite{"InPlaceLater",
                [](const std::string& path, const std::vector<std::string>& bodies, timespec old_time) {
                  WriteItems(path, bodies);
                  old_time.tv_sec += 1;
                  SetModifiedTime(path, old_time);
                }},
        // Written beside and renamed over within the same tick of the file
        // clock: size and modification time are the old ones.
        Rewrite{"ReplacedWithinOneTick",
                [](const std::string& path, const std::vector<std::string>& bodies, timespec old_time) {
                  const std::string beside = path + ".new";
                  WriteItems(beside, bodies);
                  SetModifiedTime(beside, old_time);
                  ASSERT_EQ(std::rename(beside.c_str(), path.c_str()), 0);
                }}),
    [](const ::testing::TestParamInfo<Rewrite>& info) { return std::string(info.param.name); });
