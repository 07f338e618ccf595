#pragma once
// The instrument's sound-library service as a pure engine: every rpc of
// SoundLibraryService that the instrument serves is one operation that reads
// its request, fills its response and returns the notifications the
// operation caused, in causal order (library-wide ones under object id 1,
// view updates under their view ids). Nothing is published here: the service
// layer publishes the returned notifications, then replies.
//
// Thread-safe. Reads (records, views, collections) run side by side, also
// while an edit commits. Edits and changes of the set of views run one at a
// time; an edit touches, in each open view, only the rows it changed.
//
// A view is built lazily: CreateView and the changes of its conditions only
// note what it lists; its rows are read from the database at its first
// count or read, once, with whatever conditions it has by then. A build
// holds no lock: edits that land meanwhile are kept beside the building
// view and applied to it row by row when the build is done. The service
// layer asks WhenBuilt() to hand the build to its own threads, so that a
// request that waits for a build holds up nobody. Views hold at most
// max_view_rows rows together; a build that needs room takes it from the
// views read least recently, which are built again when next read. A
// failed operation changes nothing, returns no notification and never
// answers RESULT_OK.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "API/Message/SoundLibraryMessages.pb.h"
#include "emulator/Base/Notification.h"
#include "emulator/SoundDatabase/SoundDatabase.h"
#include "emulator/SoundDatabase/ViewQuery.h"
#include "emulator/SoundDatabase/ViewRows.h"

namespace emulator {

class SoundLibraryEngine {
 public:
  // Finds the set list that an instrument object (the sound-list object of a
  // view) stands for: true and its 16-byte UUID, or false.
  using SoundListResolver = std::function<bool(std::int64_t object_id, std::string* set_list_uuid)>;
  // The host path of a path a peer names, confined to the instrument's
  // files (none for a path that leaves them); with create_parents the
  // missing folders above it are made.
  using PathResolver =
      std::function<std::optional<std::filesystem::path>(const std::string& peer_path, bool create_parents)>;

  struct Options {
    // View ids are published as notification object ids, so they must not
    // meet the ids of the instrument's objects: they count up from here.
    std::int64_t first_view_id = 1000000000001;
    // Views open at once, all clients together, and per client. A view that
    // is not read holds only its conditions; the clients the session knows
    // at once (64) times a client's share fit, so no client can take the
    // views of others.
    std::size_t max_views = 64 * 64;
    std::size_t max_views_per_owner = 64;
    // Rows the built views hold together (each costs some 50 bytes: its id,
    // its order key). A build that would pass it first takes the rows of
    // the views read least recently (built again at their next read); a
    // view that alone would pass it is refused with RESULT_MEMORY_ERROR.
    std::size_t max_view_rows = 8 * 1000 * 1000;
    // Orders whose rows (every row, in that order) are kept ready for the
    // next view of the order, kept in step with edits as views are; the
    // ones used least recently go first. They count against max_view_rows.
    std::size_t max_sort_indexes = 3;
    // A library of at least this many rows is read in parts side by side
    // when a view is built (as many as reader connections are free, up to
    // four).
    std::int64_t split_build_rows = 200000;
    // Where builds run for WhenBuilt(); without one they run on the thread
    // that asks.
    std::function<void(std::function<void()> work)> schedule;
    SoundListResolver sound_list_resolver;
    // Without one, the rpcs that read or write files answer RESULT_NO_OBJECT.
    PathResolver path_resolver;
    // Files an import by path reads at most, and the largest it reads.
    std::size_t max_import_files = 10000;
    std::size_t max_import_file_bytes = 64 * 1024 * 1024;
    // The product code a set-list bundle names.
    std::string product_code = "q47200";
  };

  explicit SoundLibraryEngine(std::unique_ptr<SoundDatabase> database);
  SoundLibraryEngine(std::unique_ptr<SoundDatabase> database, Options options);
  ~SoundLibraryEngine();
  SoundLibraryEngine(const SoundLibraryEngine&) = delete;
  SoundLibraryEngine& operator=(const SoundLibraryEngine&) = delete;

#define EMULATOR_SOUND_LIBRARY_RPC(Name) \
  Notifications Name(const UldaProtocolMessage::Name##Request& request, UldaProtocolMessage::Name##Response* response)

  // Database views (method indices 0 to 9) and UUID lookup (11).
  EMULATOR_SOUND_LIBRARY_RPC(CreateView);
  EMULATOR_SOUND_LIBRARY_RPC(DeleteView);
  EMULATOR_SOUND_LIBRARY_RPC(SetReadColumns);
  EMULATOR_SOUND_LIBRARY_RPC(SetSortCondition);
  EMULATOR_SOUND_LIBRARY_RPC(SetSearchCondition);
  EMULATOR_SOUND_LIBRARY_RPC(CountResults);
  EMULATOR_SOUND_LIBRARY_RPC(ReadRecords);
  EMULATOR_SOUND_LIBRARY_RPC(GetIndexOfRowID);
  EMULATOR_SOUND_LIBRARY_RPC(GetRowIDOfIndex);
  EMULATOR_SOUND_LIBRARY_RPC(GetRowIDVectorOfIndex);
  EMULATOR_SOUND_LIBRARY_RPC(GetRowIdsForUuids);

  // Import and export by buffer, metadata.
  EMULATOR_SOUND_LIBRARY_RPC(ImportFromBuffer);
  EMULATOR_SOUND_LIBRARY_RPC(UpdateObjectInfo);
  EMULATOR_SOUND_LIBRARY_RPC(ExportToBuffer);

  // Import and export by path, inside the instrument's files: an item is a
  // single-item file; a folder import takes the files below the folder that
  // read as items and lists the others as skipped; exports write one file
  // per item, named after it, and a set list's bundle as one file.
  EMULATOR_SOUND_LIBRARY_RPC(ImportFile);
  EMULATOR_SOUND_LIBRARY_RPC(ImportFolder);
  EMULATOR_SOUND_LIBRARY_RPC(ExportAll);
  EMULATOR_SOUND_LIBRARY_RPC(ExportLibrary);
  EMULATOR_SOUND_LIBRARY_RPC(ExportSoundList);
  EMULATOR_SOUND_LIBRARY_RPC(ExportSoundListBundle);
  // Counts the rows; the database is its own index, so nothing else is rebuilt.
  EMULATOR_SOUND_LIBRARY_RPC(RebuildDatabase);

  // Records, delete, duplicate, ids by type.
  EMULATOR_SOUND_LIBRARY_RPC(ReadRecord);
  EMULATOR_SOUND_LIBRARY_RPC(ReadMultipleRecords);
  EMULATOR_SOUND_LIBRARY_RPC(DeleteSound);
  EMULATOR_SOUND_LIBRARY_RPC(DeleteAllSoundsForType);
  EMULATOR_SOUND_LIBRARY_RPC(DuplicateSound);
  EMULATOR_SOUND_LIBRARY_RPC(GetIdsMatchingDataTypes);

  // Metadata by example and tags. The example of a set of rows holds the
  // columns whose values all the rows share; an update writes the listed
  // columns of the example into every row (not the identity columns: id,
  // UUID, data type, references). Write-protected rows refuse edits.
  EMULATOR_SOUND_LIBRARY_RPC(GetExampleRecord);
  EMULATOR_SOUND_LIBRARY_RPC(UpdateMetadata);
  EMULATOR_SOUND_LIBRARY_RPC(AddTag);
  EMULATOR_SOUND_LIBRARY_RPC(RemoveTag);
  // The distinct values of a text column among the rows of a type (of every
  // type for DATA_TYPE_UNKNOWN), and the (main, sub) category pairs.
  EMULATOR_SOUND_LIBRARY_RPC(GetUniqueStringValues);
  EMULATOR_SOUND_LIBRARY_RPC(GetInstruments);

  // Collections.
  EMULATOR_SOUND_LIBRARY_RPC(GetCollectionUuid);
  EMULATOR_SOUND_LIBRARY_RPC(GetCollectionNames);
  EMULATOR_SOUND_LIBRARY_RPC(GetAllCollectionInfo);
  EMULATOR_SOUND_LIBRARY_RPC(SetCollectionPreload);
  // What the wave sequences occupy in storage.
  EMULATOR_SOUND_LIBRARY_RPC(GetTotalWaveMotionDataSize);

  // Multisamples: those of some banks; a source maps onto the multisample
  // of a target bank with the same name; a remap rewrites the references.
  EMULATOR_SOUND_LIBRARY_RPC(GetCollectionMultiSampleList);
  EMULATOR_SOUND_LIBRARY_RPC(GetMultiSampleRemapTable);
  EMULATOR_SOUND_LIBRARY_RPC(RemapMultiSampleReferences);

  // Performances keep their programs current, so an update changes no
  // program; with make_backup each performance is first copied.
  EMULATOR_SOUND_LIBRARY_RPC(UpdateProgramInPerformance);
  // This instrument has no pending conversions: nothing to do.
  EMULATOR_SOUND_LIBRARY_RPC(PerformSoundConversionTasks);

#undef EMULATOR_SOUND_LIBRARY_RPC

  // Builds the view if it is not built yet (on this thread, or waits for a
  // build under way): RESULT_OK, RESULT_NO_OBJECT for no such view,
  // RESULT_MEMORY_ERROR for a view too large, RESULT_FILE_IO_ERROR when
  // the database cannot be read.
  UldaProtocolMessage::QueryResult EnsureBuilt(std::int64_t view_id);
  // Calls `then` once the view is built (or gone): at once when it is,
  // otherwise on the thread of Options::schedule that builds it, with the
  // build's result (as EnsureBuilt's; RESULT_OK for a view that is gone,
  // whose request then answers RESULT_NO_OBJECT itself).
  void WhenBuilt(std::int64_t view_id, std::function<void(UldaProtocolMessage::QueryResult)> then);
  // Runs in every build once it holds the state it reads, on the building
  // thread: tests hold builds here.
  void SetBuildGate(std::function<void(std::int64_t view_id)> gate);

  // CreateView on behalf of a client: the view belongs to `owner` (0: to
  // nobody in particular) and counts against its share of views.
  Notifications CreateView(const UldaProtocolMessage::CreateViewRequest& request,
                           UldaProtocolMessage::CreateViewResponse* response, std::int64_t owner);
  // Deletes every view of a client that has gone.
  void DeleteViewsOf(std::int64_t owner);

  // Views whose set list may have changed outside the database (the
  // resolver's answer for an object id): re-evaluates every bound view and
  // returns the view updates that follow.
  Notifications SoundListObjectsChanged();

  // The data type of a row, or -1 when there is none.
  int DataTypeOf(std::int64_t row_id);

  // The row ids a view lists, in order (empty for no such view); for tests.
  std::vector<std::int64_t> ViewRowIds(std::int64_t view_id);
  // The rows all open views hold together.
  std::size_t ViewRowsHeld();
  // Views open, all clients together (the orders kept ready not counted);
  // builds run so far (a view made from an order kept ready is no build).
  std::size_t ViewCount();
  std::uint64_t BuildsRun() const { return builds_run_.load(); }

 private:
  struct View;
  struct ViewDelta;
  struct PendingEdit;

  enum class BuildStatus { kBuilt, kTooLarge, kReadFailed };
  struct Bound;
  BuildStatus Build(const ViewQuery& query, SoundDatabase::Snapshot& snapshot, std::size_t row_budget,
                    ViewRows* rows) const;
  // The rows of one part of a view (bounds as ViewQuery::SelectRangeSql
  // takes them; none for the whole view).
  BuildStatus BuildPart(const ViewQuery& query, SqliteConnection& connection, const Bound* lower, const Bound* upper,
                        std::size_t row_budget, ViewRows* rows) const;
  // Values of the view's first order column that cut the library into
  // `parts` parts of about equal size, ascending (fewer when values repeat).
  std::vector<Bound> SplitBounds(const ViewQuery& query, SqliteConnection& connection, std::size_t parts) const;
  bool BuildSetList(View& view, SqliteConnection& connection) const;
  // Builds the view whose `building` flag the caller set, installs it and
  // answers its waiters. No lock may be held.
  UldaProtocolMessage::QueryResult RunBuild(std::int64_t view_id);
  // Replaces a view's conditions; its rows are read again when next asked for.
  template <typename Response, typename Change>
  Notifications Redefine(std::int64_t view_id, Response* response, Change change);
  // Takes rows from the views read least recently until `needed` more fit
  // (edit mutex and exclusive lock held); false when they cannot.
  bool MakeRoom(std::size_t needed, const View* keep);
  // The order kept ready for a view's sort, if any (with the shared or the
  // exclusive lock).
  std::shared_ptr<View> SortIndexFor(const View& view);
  // A client's view by its id (with views_mutex_ held), or null.
  std::shared_ptr<View> FindView(std::int64_t view_id);
  // The same, taking views_mutex_.
  std::shared_ptr<View> LookUp(std::int64_t view_id);
  Notifications CommitAndNotify(SoundDatabase::Change& change, UldaProtocolMessage::QueryResult* result);
  template <typename Request, typename Response, typename Operation>
  Notifications OnView(const Request& request, Response* response, Operation operation);
  void FillRecord(SoundDatabase::Snapshot& snapshot, const SoundRow& row,
                  const google::protobuf::RepeatedField<int>& columns,
                  UldaProtocolMessage::SoundDatabase::Record* record) const;
  std::string NewUuid(SoundDatabase::Snapshot& snapshot, const std::map<std::string, int>& taken) const;
  // Imports parsed items as one edit (or plans it, for a dry run): one
  // imported record per item into *records. RESULT_OK or why not.
  UldaProtocolMessage::QueryResult ImportItems(std::vector<ParsedItem> items, bool make_unique, bool dry_run,
                                               google::protobuf::RepeatedPtrField<UldaProtocolMessage::ImportedRecord>* records,
                                               int* imported, int* updated, Notifications* notes);
  // ImportItems with a request's make_unique and dry_run, its records and
  // counts set in the response.
  template <typename Request, typename Response>
  UldaProtocolMessage::QueryResult ImportInto(std::vector<ParsedItem> items, const Request& request,
                                              Response* response, Notifications* notes) {
    int imported = 0;
    int updated = 0;
    const UldaProtocolMessage::QueryResult result =
        ImportItems(std::move(items), request.make_unique(), request.dry_run(), response->mutable_imported_record(),
                    &imported, &updated, notes);
    if (result == UldaProtocolMessage::RESULT_OK) {
      response->set_num_records_imported(imported);
      response->set_num_records_updated(updated);
    }
    return result;
  }
  // Changes every row of a set of ranges as `edit` says (false: leave it);
  // all rows must exist and none may be write-protected, unless the edit
  // touches the protection alone (`protection_only`).
  UldaProtocolMessage::QueryResult EditRows(const google::protobuf::RepeatedField<std::int64_t>& ranges,
                                            const std::function<bool(SoundRow& row)>& edit, Notifications* notes,
                                            bool protection_only = false);
  // The rows of a type (every row for DATA_TYPE_UNKNOWN), ascending.
  std::vector<std::int64_t> RowIdsOfType(SoundDatabase::Snapshot& snapshot, int data_type) const;
  // Writes rows as files into a folder; the number written, or -1 when the
  // folder cannot be used.
  int ExportRows(SoundDatabase::Snapshot& snapshot, const std::vector<std::int64_t>& rows,
                 const std::string& folder_path, bool info_only) const;

  std::unique_ptr<SoundDatabase> db_;
  Options options_;
  // Serialises edits; held while an edit reaches the disk.
  std::mutex edit_mutex_;
  // Guards the set of views (looked up under it, briefly), their conditions'
  // changes and their build state (building, waiters, edits kept for a
  // build); never held while the disk is written, a view read, or the
  // database's locks awaited. A view's rows, conditions and whether it is
  // built are read under the database's shared lock and changed under its
  // exclusive lock, with this taken inside it. Order: edit_mutex_, the
  // database's state lock, this, the database's reader pool.
  std::mutex views_mutex_;
  // Under views_mutex_. A view taken out stays alive for those reading it.
  std::map<std::int64_t, std::shared_ptr<View>> views_;
  std::size_t view_rows_ = 0;  // rows all views hold (under views_mutex_)
  std::int64_t next_view_id_;
  // Wakes those who wait for a build that another thread runs (with views_mutex_).
  std::condition_variable built_;
  std::function<void(std::int64_t)> build_gate_;  // under views_mutex_
  std::atomic<std::uint64_t> use_clock_{0};
  std::atomic<std::uint64_t> builds_run_{0};
};

}  // namespace emulator
