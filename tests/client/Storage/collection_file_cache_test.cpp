// Collection files: items read one at a time through an index of record
// offsets, and the cache that keeps the indexes of at most 100000 records.
#include <gtest/gtest.h>

#include <chrono>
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
