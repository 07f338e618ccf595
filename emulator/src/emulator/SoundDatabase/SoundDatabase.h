#pragma once
// The emulated instrument's sound database: rows (row id, 16-byte UUID,
// ObjectInfo, payload), the collections their metadata names, factory
// content, and persistence in a data folder.
//
// Not thread-safe: SoundLibraryEngine serialises every access.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "emulator/SoundDatabase/ItemFormat.h"

namespace emulator {

// A named content bank. Built-in collections come with the factory content
// and stay when empty; the others exist while some row names them.
struct Collection {
  std::string uuid;  // 16 bytes; byte 4 names the vendor
  std::string name;
  bool preload = false;
  bool builtIn = false;
};

struct CollectionUsage {
  std::int64_t rows = 0;
  std::uint64_t storedBytes = 0;
};

class SoundDatabase {
 public:
  struct Options {
    // Folder that keeps the database between runs; empty keeps it in memory only.
    std::string dataFolder;
    // Content of a new database (no file in the data folder yet).
    bool factoryContent = true;
    // Further rows of every kind, generated quickly, for work on large libraries.
    std::int64_t generatedRows = 0;
  };

  // Name of the file in the data folder.
  static const char kFileName[];

  // Loads the database of the data folder, or creates it with the content the
  // options ask for. A file that cannot be read is left untouched and gives
  // null with a reason in *error.
  static std::unique_ptr<SoundDatabase> Open(const Options& options, std::string* error);

  // --- Reading -------------------------------------------------------------
  RowPtr FindRow(std::int64_t rowId) const;
  RowPtr FindUuid(const std::string& uuid) const;
  // Every row, ascending row id.
  const std::map<std::int64_t, RowPtr>& Rows() const { return rows_; }
  const std::vector<Collection>& Collections() const { return collections_; }
  CollectionUsage UsageOf(const std::string& collectionName) const;
  std::int64_t NextRowId() const { return nextRowId_; }

  // --- Changing ------------------------------------------------------------
  // One atomic change. Inserted rows receive the row ids NextRowId(),
  // NextRowId() + 1, ... in order; replacements keep theirs.
  struct Change {
    std::vector<std::shared_ptr<SoundRow>> inserts;
    std::vector<std::shared_ptr<SoundRow>> replacements;
    std::vector<std::int64_t> removals;
    std::vector<std::pair<std::string, bool>> preloads;  // collection UUID, new flag

    bool Empty() const { return inserts.empty() && replacements.empty() && removals.empty() && preloads.empty(); }
  };
  // What a committed change did, each list in ascending order.
  struct Effect {
    std::vector<std::int64_t> added;
    std::vector<std::int64_t> changed;
    std::vector<std::int64_t> removed;
    std::vector<Collection> collectionsAdded;
    std::vector<Collection> collectionsRemoved;
    std::vector<Collection> preloadsChanged;
  };
  // Writes the changed database to the data folder first (temporary file
  // beside the old one, flushed, renamed over it) and changes the memory only
  // when that worked; on failure nothing changes, the old file stays and
  // *error says why.
  bool Commit(Change& change, Effect* effect, std::string* error);

 private:
  SoundDatabase() = default;

  struct Prospect;  // the database as a change would leave it
  bool Save(const Prospect& prospect, std::string* error) const;
  bool Load(const std::string& path, std::string* error);
  void Index(const RowPtr& row, int sign);
  void AddRowsUnsaved(std::vector<std::shared_ptr<SoundRow>> rows);

  std::string filePath_;  // empty: memory only
  std::map<std::int64_t, RowPtr> rows_;
  std::unordered_map<std::string, std::int64_t> byUuid_;
  std::vector<Collection> collections_;
  std::unordered_map<std::string, CollectionUsage> usage_;  // by collection name
  std::int64_t nextRowId_ = 1;
};

}  // namespace emulator
