#pragma once
// The emulated instrument's sound database, kept in SQLite: one table of
// rows (row id, 16-byte UUID, the columns views search and sort on, payload
// and ObjectInfo as blobs), the collections their metadata names, and a
// little state. The file lives in the data folder in WAL mode; every edit is
// one transaction, so a crash or kill leaves the last committed state.
//
// Readers and the one writer meet here:
// - Read() hands out a snapshot: a connection of a small pool inside a read
//   transaction, together with a shared lock on the published state. What a
//   snapshot sees never changes while it is held.
// - Commit() writes one change. While its COMMIT reaches the disk, readers
//   go on: a snapshot taken in that window reads the state before the edit.
//   The new state becomes visible at once, together with whatever the caller
//   publishes in its `publish` step (under the exclusive lock, memory only).
// - ReadDetached() is a snapshot without the shared lock, for work that takes
//   long (building a view); its Generation() tells which state it read.
//
// A database file of the earlier format ("sound-database.ulda": one file
// rewritten on every edit) is imported once on the first start and then
// kept beside the new one with ".backup" appended.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "emulator/SoundDatabase/SharedMutex.h"
#include <string>
#include <utility>
#include <vector>

#include "emulator/SoundDatabase/ItemFormat.h"
#include "emulator/SoundDatabase/Sqlite.h"

namespace emulator {

// A named content bank. Built-in collections come with the factory content
// and stay when empty; the others exist while some row names them.
struct Collection {
  std::string uuid;  // 16 bytes; byte 4 names the vendor
  std::string name;
  bool preload = false;
  bool built_in = false;
};

struct CollectionUsage {
  std::int64_t rows = 0;
  std::uint64_t stored_bytes = 0;
};

class SoundDatabase {
 public:
  struct Options {
    // Folder that keeps the database between runs; empty keeps it in a
    // private temporary folder that goes with the database.
    std::string data_folder;
    // Content of a new database (no database in the data folder yet).
    bool factory_content = true;
    // Further rows of every kind, generated quickly, for work on large libraries.
    std::int64_t generated_rows = 0;
  };

  // Names in the data folder.
  static const char kFileName[];        // "sound-database.sqlite"
  static const char kLegacyFileName[];  // "sound-database.ulda", the earlier format
  static const char kLegacyBackupSuffix[];  // ".backup"

  // Opens the database of the data folder, importing a file of the earlier
  // format the first time, or creates it with the content the options ask
  // for. Temporary files a killed run left behind are removed first. A file
  // that cannot be read is left untouched and gives null with a reason in
  // *error.
  static std::unique_ptr<SoundDatabase> Open(const Options& options, std::string* error);
  ~SoundDatabase();
  SoundDatabase(const SoundDatabase&) = delete;
  SoundDatabase& operator=(const SoundDatabase&) = delete;

  class Snapshot {
   public:
    Snapshot(Snapshot&& other) noexcept;
    Snapshot& operator=(Snapshot&&) = delete;
    ~Snapshot();

    RowPtr FindRow(std::int64_t row_id);
    // The row without its payload (record reads need only the metadata).
    RowPtr FindRowInfo(std::int64_t row_id);
    RowPtr FindUuid(const std::string& uuid);
    // 0 when no row has this UUID.
    std::int64_t RowIdOfUuid(const std::string& uuid);
    // The data type of a row, or -1 when there is no such row.
    int DataTypeOf(std::int64_t row_id);
    // (only with the shared lock, as the published state below)
    std::int64_t RowCount() const;
    // Rows in [begin, end) that exist, ascending.
    std::vector<std::int64_t> RowIdsIn(std::int64_t begin, std::int64_t end);

    // The published state (only with the shared lock, see Read()).
    const std::vector<Collection>& Collections() const;
    CollectionUsage UsageOf(const std::string& collection_name) const;

    bool Valid() const { return connection_ != nullptr; }
    SqliteConnection& Connection() { return *connection_; }
    std::uint64_t Generation() const { return generation_; }

   private:
    friend class SoundDatabase;
    Snapshot(SoundDatabase* database, bool locked, bool wait = true);

    SoundDatabase* database_;
    std::shared_lock<SharedMutex> lock_;
    SqliteConnection* connection_ = nullptr;
    std::uint64_t generation_ = 0;
  };

  Snapshot Read();
  Snapshot ReadDetached();
  // A detached snapshot only when a reader connection is free at once (or
  // one more may be opened); otherwise one without a connection
  // (Snapshot::Valid() false). For work that helps another and must never
  // wait for a connection that work itself may hold.
  Snapshot TryReadDetached();

  // Lookups on any connection of this database (a snapshot's, or the
  // writer's within a commit).
  static RowPtr LoadRow(SqliteConnection& connection, std::int64_t row_id, bool with_payload);
  static std::int64_t RowIdOfUuid(SqliteConnection& connection, const std::string& uuid);
  // The state readers see; a change of it (views, published state) takes
  // this exclusively.
  std::unique_lock<SharedMutex> LockExclusive() { return std::unique_lock<SharedMutex>(state_mutex_); }
  // Counts the published changes.
  std::uint64_t Generation() const;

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
    std::vector<Collection> collections_added;
    std::vector<Collection> collections_removed;
    std::vector<Collection> preloads_changed;
  };
  // Writes the change as one transaction. `prepare` runs on the writer's
  // connection after the writes and before COMMIT (it sees the change);
  // after a successful COMMIT `publish` runs under the exclusive lock, and
  // the new state becomes visible to readers with it. On failure nothing
  // changes, neither runs after a failed write, and *error says why.
  // Edits must come one at a time (the caller serialises them).
  bool Commit(Change& change, Effect* effect, std::string* error,
              const std::function<void(SqliteConnection& writer)>& prepare = {},
              const std::function<void()>& publish = {});

  // The next row id an insert receives.
  std::int64_t NextRowId() const;
  // The rows of the last published state (edits may change it at once).
  std::int64_t RowCountHint() const;
  // The writer's connection between edits: it reads the last committed
  // state. Only for the one who serialises the edits, before Commit.
  SqliteConnection& WriterBeforeCommit() { return writer_; }

 private:
  struct Pooled;
  SoundDatabase() = default;

  bool Start(const std::string& path, std::string* error);
  SqliteConnection* Checkout(std::uint64_t* generation, bool wait = true);
  void Return(SqliteConnection* connection);
  bool LoadPublishedState(std::string* error);
  void CheckpointIfLarge();

  std::string folder_;            // holds the file
  bool owns_folder_ = false;      // a private temporary folder
  std::string path_;

  mutable SharedMutex state_mutex_;
  // Published state, under state_mutex_.
  std::vector<Collection> collections_;
  std::vector<std::pair<std::string, CollectionUsage>> usage_;  // by collection name
  std::int64_t next_row_id_ = 1;
  std::int64_t row_count_ = 0;

  SqliteConnection writer_;
  int wal_frames_ = 0;  // pages in the log after the last commit

  // Reader connections. While a commit is on its way to the disk (window_),
  // new snapshots come from connections pinned before it.
  mutable std::mutex pool_mutex_;
  std::condition_variable pool_free_;
  std::vector<std::unique_ptr<Pooled>> pool_;
  bool window_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace emulator
