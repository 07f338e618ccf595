#pragma once
// Reading single items out of collection files (several payloads of many
// records each) without reading the records before them: each file is
// indexed once (the offset of every record), and the indexes of the files
// read last are kept, up to 100000 records over all files.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Oskavel/Thread/DeletedAtShutdown.h"
#include "Storage/FileInfo.pb.h"

namespace Oskavel {

struct CollectionFileIndex {
  UldaProtocolMessage::FileInfo file_info;
  // Per payload entry, the absolute offset of each of its records (of the
  // record's length field), in file order.
  std::vector<std::vector<std::int64_t>> offsets;
  std::int64_t total_records = 0;
  // The file the index was built from: a file changed since is indexed
  // again. File times tick coarsely (a few milliseconds), so a file written
  // again within one tick at the same size keeps its size and times; one
  // replaced whole (written beside and renamed over, as the librarian
  // writes) is told apart by its inode.
  std::int64_t file_size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;

  // Reads the header and walks every record the header promises. False for
  // a file that cannot be opened, a header that does not read, or a file
  // shorter than its header promises.
  bool Build(const std::string& path);
};

class CollectionFileCacheManager : public DeletedAtShutdown {
 public:
  static constexpr std::int64_t kMaxCachedRecords = 100000;

  // The process-wide manager, made on first use; null once it was deleted
  // at shutdown (then no new one is made).
  static CollectionFileCacheManager* GetInstance();

  ~CollectionFileCacheManager() override;

  // The index of the file at exactly this path text: the cached one while
  // the file's size, times and inode are unchanged, else a new one
  // (cached on success). Null when the file cannot be indexed. The index
  // stays valid for its holder even when the cache drops it.
  std::shared_ptr<const CollectionFileIndex> GetIndex(const std::string& path);

  // Drops the oldest indexes (insertion order) until the new one fits under
  // the limit, then adds it; an index larger than the limit is kept alone.
  void Insert(const std::string& path, std::shared_ptr<const CollectionFileIndex> index);

  std::int64_t cached_records() const;
  std::vector<std::string> cached_paths() const;  // oldest first

 private:
  CollectionFileCacheManager() = default;
  void EraseLocked(const std::string& path);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const CollectionFileIndex>> indexes_;
  std::list<std::string> order_;
  std::int64_t total_records_ = 0;
};

}  // namespace Oskavel
