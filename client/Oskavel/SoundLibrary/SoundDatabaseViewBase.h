#pragma once
// A query over the instrument's sound database that lives on the
// instrument: an ordered result list defined by read columns, a sort
// condition and a search condition, optionally bound to one set list. The
// client asks for its row count, reads slices of records, and converts
// between row ids and indexes (0-based positions in the current order).
//
// The base keeps the query, the listeners and an optional read-ahead Cache
// (SoundDatabaseViewCache.h); RemoteSoundDatabaseView implements the
// operations by requests to the instrument.
//
// Failures: every operation tells whether it got a good answer (a reply with
// RESULT_OK); on failure its output is left as it was, so a caller can tell
// an empty view from one that could not be read.
//
// Threads: the read columns and conditions belong to the thread that owns
// the view. HandleViewUpdated comes on the "Client" thread; the cache is
// reset there and the listeners are called there, with no lock held.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Database/SoundDatabase.pb.h"
#include "Database/SoundDatabaseRecord.pb.h"
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"
#include "Oskavel/SoundLibrary/SparseSet.h"
#include "Oskavel/Util/ListenerList.h"
#include "google/protobuf/repeated_field.h"

namespace Oskavel {

class Object;
class SoundLibraryBase;

class SoundDatabaseViewBase {
 public:
  using Column = UldaProtocolMessage::SoundDatabase::Column;
  using ReadColumns = std::vector<Column>;
  using SortCondition = UldaProtocolMessage::SoundDatabase::SortCondition;
  using SearchCondition = UldaProtocolMessage::SoundDatabase::SearchCondition;
  using Record = UldaProtocolMessage::SoundDatabase::Record;
  using RecordList = google::protobuf::RepeatedPtrField<Record>;
  using RowIdSet = SparseSet<std::int64_t>;
  using IndexSet = SparseSet<int>;

  class Listener {
   public:
    virtual ~Listener() = default;
    // The view's rows may have changed; called on the "Client" thread.
    virtual void DatabaseViewChanged(SoundDatabaseViewBase* view) {}
  };

  class Cache;

  SoundDatabaseViewBase();
  SoundDatabaseViewBase(ReadColumns read_columns, const SortCondition& sort, const SearchCondition& search);
  // Deletes the cache if a derived class has not (no listener is told).
  virtual ~SoundDatabaseViewBase();
  SoundDatabaseViewBase(const SoundDatabaseViewBase&) = delete;
  SoundDatabaseViewBase& operator=(const SoundDatabaseViewBase&) = delete;

  // The set-list object the view is bound to (no reference added), or null.
  virtual Object* GetSoundListObject() = 0;
  // The number of rows; 0 with *ok false when it could not be had.
  virtual int CountResults(bool* ok = nullptr) = 0;
  // Up to `limit` records from row `offset` replace *records.
  virtual bool ReadRecords(RecordList* records, int limit, int offset) = 0;
  // Adds the index of every row id of the set that is in the view (the set
  // is not cleared first). Here: GetIndexOfRowID once per id.
  virtual bool GetIndexesOfRowIDs(const RowIdSet& row_ids, IndexSet* indexes);
  // -1 when the row is not in the view or there was no good answer.
  virtual int GetIndexOfRowID(std::int64_t row_id) = 0;
  // One row id per index, in index order.
  virtual bool GetRowIDVectorOfIndexes(const IndexSet& indexes, std::vector<std::int64_t>* row_ids) = 0;
  virtual bool GetRowIDsOfIndexes(const IndexSet& indexes, RowIdSet* row_ids) = 0;
  // The row ids of all rows.
  virtual bool GetAllRowIDs(RowIdSet* row_ids);
  // The library the view belongs to; valid while its session's library lives.
  virtual SoundLibraryBase* GetSoundLibrary() = 0;
  // Run after the read columns, sort or search condition changed; nothing here.
  virtual bool SendReadColumns() { return true; }
  virtual bool SendSortCondition() { return true; }
  virtual bool SendSearchCondition() { return true; }

  // Added unless present; not owned.
  void AddListener(Listener* listener);
  // From another thread, returns only once a call of this listener running
  // there has ended.
  void RemoveListener(Listener* listener);

  // Each stores the value, resets the cache (so the next read counts the
  // rows again), sends it, and resets the cache again (rows another thread
  // read meanwhile came in the old order); false when the instrument did
  // not take it.
  bool SetReadColumns(const ReadColumns& columns);
  bool SetSortCondition(const SortCondition& sort);
  bool SetSearchCondition(const SearchCondition& search);
  const ReadColumns& GetReadColumns() const { return read_columns_; }
  const SortCondition& GetSortCondition() const { return sort_; }
  const SearchCondition& GetSearchCondition() const { return search_; }

  // Turns the read-ahead cache on, or resets it with the new sizes. The view
  // owns it; the pointer is valid until the view goes.
  Cache* EnableCache(int page_size, int num_pages);
  Cache* GetCache() const;

  // The view's rows changed: the cache is reset, then the listeners hear it.
  void HandleViewUpdated();

 protected:
  // The library for a new cache, held while the cache is made. Here a
  // reference that does not own GetSoundLibrary().
  virtual std::shared_ptr<SoundLibraryBase> AcquireSoundLibrary();
  // Takes the cache from the view and deletes it (its thread stops first).
  void DeleteCache();

 private:
  void ResetCache();

  std::shared_ptr<ListenerList<Listener>> listeners_;
  ReadColumns read_columns_;
  SortCondition sort_;
  SearchCondition search_;
  // Guards the pointer: the "Client" thread resets the cache while the
  // owner may turn it on or delete it.
  mutable std::mutex cache_mutex_;
  std::unique_ptr<Cache> cache_;
};

}  // namespace Oskavel
