/*
 * Finds, for a path, where each record of that file starts, and keeps the resulting indexes in
 * memory under a shared limit on records. GetIndex takes a fresh stamp of the file, returns the
 * cached index while the stamp matches, and otherwise builds a new one and hands it to Insert. The
 * map, the order list and the record total change together under mutex_; the single instance has a
 * mutex of its own.
 */
#include "Oskavel/Storage/CollectionFileCacheManager.h"

#include <sys/stat.h>

#include <algorithm>

#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"

namespace Oskavel {
namespace {

// What tells one version of a file from another.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
};

bool StatFile(const std::string& path, FileStamp* stamp) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  stamp->size = st.st_size;
  // Both times become one nanosecond count, so 5 s and 20 ns give 5000000020.
  stamp->modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp->changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  stamp->inode = static_cast<std::uint64_t>(st.st_ino);
  stamp->device = static_cast<std::uint64_t>(st.st_dev);
  return true;
}

bool SameFile(const CollectionFileIndex& index, const FileStamp& stamp) {
  return index.file_size == stamp.size && index.modified_ns == stamp.modified_ns &&
         index.changed_ns == stamp.changed_ns && index.inode == stamp.inode && index.device == stamp.device;
}

std::mutex instance_mutex;
CollectionFileCacheManager* instance = nullptr;
bool instance_deleted = false;

}  // namespace

bool CollectionFileIndex::Build(const std::string& path) {
  try {
    offsets.clear();
    total_records = 0;
    FileStamp stamp;
    // The stamp is taken before the content is read, so a change made during the walk shows as a
    // mismatch at the next lookup instead of being recorded as current.
    if (!StatFile(path, &stamp)) return false;
    file_size = stamp.size;
    modified_ns = stamp.modified_ns;
    changed_ns = stamp.changed_ns;
    inode = stamp.inode;
    device = stamp.device;
    CodedStreamInput stream;
    if (!stream.OpenFile(path, 0)) return false;
    if (!ReadFileHeader(&file_info, stream)) return false;
    offsets.resize(static_cast<std::size_t>(file_info.payload_info_size()));
    for (int entry = 0; entry < file_info.payload_info_size(); ++entry) {
      const int items = file_info.payload_info(entry).num_items();
      if (items < 0) return false;
      for (int i = 0; i < items; ++i) {
        // The position is taken before the skip and so marks the record's start. Entries with 3
        // and 2 items give lists of 3 and 2 offsets and a total of 5.
        offsets[static_cast<std::size_t>(entry)].push_back(stream.Position());
        ++total_records;
        if (!stream.SkipRecord()) return false;
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

CollectionFileCacheManager* CollectionFileCacheManager::GetInstance() {
  std::lock_guard<std::mutex> lock(instance_mutex);
  if (!instance && !instance_deleted) instance = new CollectionFileCacheManager();
  return instance;
}

CollectionFileCacheManager::~CollectionFileCacheManager() {
  std::lock_guard<std::mutex> lock(instance_mutex);
  if (instance == this) {
    instance = nullptr;
    instance_deleted = true;
  }
}

std::shared_ptr<const CollectionFileIndex> CollectionFileCacheManager::GetIndex(const std::string& path) {
  FileStamp stamp;
  if (!StatFile(path, &stamp)) return nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = indexes_.find(path);
    if (found != indexes_.end()) {
      if (SameFile(*found->second, stamp)) return found->second;
      EraseLocked(path);
    }
  }
  // Built without the lock: indexing reads the whole file.
  auto index = std::make_shared<CollectionFileIndex>();
  if (!index->Build(path)) return nullptr;
  // Two threads may have indexed the same path at once; the later Insert replaces the earlier
  // entry, and both callers keep the index they hold.
  Insert(path, index);
  return index;
}

void CollectionFileCacheManager::Insert(const std::string& path, std::shared_ptr<const CollectionFileIndex> index) {
  if (!index) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Without this, replacing an index would count the old records as well and list the path twice.
  EraseLocked(path);
  // With 40000 and 20000 records cached, oldest first, a new index of 70000 drops the 40000 and
  // fits at 90000. One above the limit empties the list, which ends the loop.
  while (!order_.empty() && total_records_ + index->total_records > kMaxCachedRecords) {
    EraseLocked(order_.front());
  }
  total_records_ += index->total_records;
  indexes_[path] = std::move(index);
  order_.push_back(path);
}

std::int64_t CollectionFileCacheManager::cached_records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_records_;
}

std::vector<std::string> CollectionFileCacheManager::cached_paths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<std::string>(order_.begin(), order_.end());
}

void CollectionFileCacheManager::EraseLocked(const std::string& path) {
  const auto found = indexes_.find(path);
  if (found == indexes_.end()) return;
  total_records_ -= found->second->total_records;
  indexes_.erase(found);
  // path may refer to this very list element, as when Insert passes order_.front(), so the element
  // goes last.
  order_.erase(std::find(order_.begin(), order_.end(), path));
}

}  // namespace Oskavel
