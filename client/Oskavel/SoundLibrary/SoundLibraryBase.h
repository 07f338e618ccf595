#pragma once
// The client's handle on the instrument's sound library as a whole: import,
// metadata and tag edits, duplicate and delete, export to buffers,
// collections and their preload flags, multisample remapping, and the
// listeners that hear of the library's changes. RemoteSoundLibrary is the
// implementation that forwards every operation to the instrument.
//
// Sets of row ids travel as SparseSet<int64>: sorted half-open ranges, one
// pair per run of consecutive ids.
//
// Threads: listeners are called on the thread that reports the change (the
// "Client" thread for the instrument's notifications, the destroying thread
// for SoundLibraryDeleted), with no lock of the library held; they hand
// their work to their own threads. The collection map has a lock of its
// own: the "Client" thread changes it while callers read it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Path.h>
#include <Poco/UUID.h>

#include "Database/SoundDatabase.pb.h"
#include "Database/SoundDatabaseRecord.pb.h"
#include "Oskavel/SoundLibrary/SparseSet.h"
#include "Oskavel/Util/ListenerList.h"
#include "Storage/ObjectInfo.pb.h"

namespace Oskavel {

class SoundLibraryBase {
 public:
  using RowIdSet = SparseSet<std::int64_t>;
  using Column = UldaProtocolMessage::SoundDatabase::Column;
  using DataType = UldaProtocolMessage::SoundDatabase::DataType;
  using Record = UldaProtocolMessage::SoundDatabase::Record;
  using ColumnSet = std::set<Column>;
  using DataTypeList = std::vector<DataType>;
  using UuidNameList = std::vector<std::pair<Poco::UUID, std::string>>;
  using UuidNameMap = std::map<Poco::UUID, std::string>;
  using UuidMap = std::map<Poco::UUID, Poco::UUID>;

  struct CollectionInfo {
    std::string name;
    std::string vendorName;  // VendorName of byte 4 of the collection's UUID
    std::uint64_t storageSizeBytes = 0;
    std::uint64_t ramSizeBytes = 0;
    bool preload = false;
  };
  // Ordered by the UUIDs' 16-byte forms compared as unsigned bytes.
  using CollectionMap = std::map<Poco::UUID, CollectionInfo>;

  struct ImportOptions {
    Poco::Path path;  // sent as text with "/" between the parts
    std::string soundListNameToCreate;
    bool makeUnique = false;
    bool dryRun = false;
  };

  struct ImportedRecordInfo {
    Poco::UUID uuid;  // null unless the instrument sent exactly 16 bytes
    std::int64_t rowId = 0;
    std::vector<std::string> files;
    std::vector<bool> fileDifference;
    std::string name;
    bool hasVariation = false;
    bool isUpdated = false;
    bool alreadyExisted = false;
  };

  struct ImportResult {
    std::int32_t numFilesImported = 0;
    std::int32_t numRecordsImported = 0;
    std::int32_t numRecordsUpdated = 0;
    std::int32_t numObjectInfosUpdated = 0;
    std::int32_t numPcmBankFilesImported = 0;
    std::vector<std::string> skippedFiles;
    std::vector<ImportedRecordInfo> importedRecords;

    // All five counts 0, both lists empty.
    void Clear() { *this = ImportResult(); }
  };

  struct DuplicateOptions {
    bool shouldRename = false;
    bool shouldClearWriteProtect = false;
  };

  struct DuplicateResult {
    std::vector<std::int64_t> resultIds;
    std::vector<std::int64_t> failedIds;
    std::vector<Poco::UUID> resultUuids;
  };

  // One performance whose programs were brought up to date.
  struct UpdatedPerformance {
    std::int64_t performanceRowId = 0;
    std::int64_t backupRowId = 0;
    std::vector<std::string> oldProgramNames;
    std::vector<std::string> newProgramNames;
  };
  using UpdateProgramInPerformanceResult = std::vector<UpdatedPerformance>;

  // Every operation does nothing by default.
  class Listener {
   public:
    virtual ~Listener() = default;
    // Collections the instrument reported as added / removed, UUID to name.
    virtual void CollectionsAdded(SoundLibraryBase* library, const UuidNameMap& collections) {}
    virtual void CollectionsRemoved(SoundLibraryBase* library, const UuidNameMap& collections) {}
    virtual void SoundsAdded(SoundLibraryBase* library, const RowIdSet& row_ids) {}
    virtual void SoundsRemoved(SoundLibraryBase* library, const RowIdSet& row_ids) {}
    virtual void SoundsChanged(SoundLibraryBase* library, const RowIdSet& row_ids) {}
    virtual void CollectionPreloadChanged(SoundLibraryBase* library, const Poco::UUID& collection, bool preload) {}
    // The library is being destroyed: do not use it after returning.
    virtual void SoundLibraryDeleted(SoundLibraryBase* library) {}
  };

  using ListenerListType = ListenerList<Listener>;

  SoundLibraryBase();
  // Tells every listener SoundLibraryDeleted, then frees the map and the list.
  virtual ~SoundLibraryBase();
  SoundLibraryBase(const SoundLibraryBase&) = delete;
  SoundLibraryBase& operator=(const SoundLibraryBase&) = delete;

  // Each bool result tells whether the operation succeeded; what an
  // operation leaves in its outputs on failure is its implementation's rule.
  virtual bool ImportFolder(const ImportOptions& options, ImportResult* result) = 0;
  virtual bool ImportFile(const ImportOptions& options, ImportResult* result) = 0;
  virtual bool ImportFromBuffer(const std::string& buffer, const ImportOptions& options, ImportResult* result) = 0;
  virtual bool UpdateObjectInfo(const UldaProtocolMessage::ObjectInfo& info, std::int64_t* row_id) = 0;
  virtual bool RebuildDatabase(ImportResult* result) = 0;
  virtual bool GetExampleRecord(const RowIdSet& ids, ColumnSet* columns, Record* example) = 0;
  virtual bool UpdateMetadata(const RowIdSet& ids, ColumnSet columns_to_update, const Record& example) = 0;
  // UpdateMetadata of the set holding the row alone.
  virtual bool UpdateMetadataOfRow(std::int64_t row_id, ColumnSet columns_to_update, const Record& example);
  virtual bool AddTags(const RowIdSet& ids, const std::vector<std::string>& tags) = 0;
  virtual bool RemoveTags(const RowIdSet& ids, const std::vector<std::string>& tags) = 0;
  virtual bool DeleteSounds(const RowIdSet& ids) = 0;
  virtual bool DeleteAllSoundsForTypes(const DataTypeList& types) = 0;
  virtual bool DuplicateSounds(const std::vector<std::int64_t>& source_ids, const DuplicateOptions& options,
                               DuplicateResult* result) = 0;
  virtual bool GetIdsMatchingDataTypes(const DataTypeList& types, RowIdSet* ids) = 0;
  virtual bool GetCollectionMultiSampleList(UuidNameList* multi_samples, const std::set<std::string>& bank_names) = 0;
  // The number of references changed.
  virtual std::int32_t RemapMultiSampleReferences(const UuidNameMap& sources,
                                                  const std::set<std::string>& target_bank_names, std::string* log) = 0;
  virtual bool GetMultiSampleRemapTable(const UuidNameMap& sources, const std::set<std::string>& target_bank_names,
                                        UuidMap* remap_table, std::string* log) = 0;
  virtual bool GetCollectionNames(const DataTypeList& types, std::vector<std::string>* names) = 0;
  virtual bool GetUniqueStringValues(Column column, std::set<std::string>* values, DataType data_type) = 0;
  virtual bool GetRowIdsForUuids(const std::vector<Poco::UUID>& uuids, std::vector<std::int64_t>* row_ids) = 0;
  // Here: stores a changed flag of a known collection and tells the
  // listeners; an unknown collection or an unchanged flag does nothing.
  // True in every case. The remote library overrides it with a request.
  virtual bool SetCollectionPreload(const Poco::UUID& collection, bool preload);
  virtual std::uint64_t GetTotalWaveMotionDataSize() = 0;
  virtual bool ExportToBuffer(std::int64_t row_id, std::string* buffer) = 0;
  virtual bool UpdateProgramInPerformance(const RowIdSet& ids, bool make_backup,
                                          UpdateProgramInPerformanceResult* result) = 0;
  virtual bool PerformSoundConversionTasks(RowIdSet* ids, bool create_derived_objects) = 0;

  // Added unless present; not owned.
  void AddListener(Listener* listener);
  // From another thread, returns only once a call of this listener running
  // there has ended, so the owner may delete it afterwards.
  void RemoveListener(Listener* listener);
  // The list itself, shared: a holder may remove its listener whenever it
  // goes, also while or after the library is destroyed.
  std::shared_ptr<ListenerListType> SharedListenerList() const { return listeners_; }

  // A copy of the collection map.
  CollectionMap GetCollections() const;
  // False, and *info untouched, when the map does not hold the collection.
  bool GetCollection(const Poco::UUID& uuid, CollectionInfo* info) const;

 protected:
  // Enters the collection unless the map holds it already; true when entered.
  bool InsertCollection(const Poco::UUID& uuid, const CollectionInfo& info);
  void EraseCollection(const Poco::UUID& uuid);

  // Each listener hears the same value, a copy made for the broadcast.
  void BroadcastCollectionsAdded(const UuidNameMap& collections);
  void BroadcastCollectionsRemoved(const UuidNameMap& collections);
  void BroadcastSoundsAdded(const RowIdSet& row_ids);
  void BroadcastSoundsRemoved(const RowIdSet& row_ids);
  void BroadcastSoundsChanged(const RowIdSet& row_ids);

 private:
  std::shared_ptr<ListenerListType> listeners_;
  mutable std::mutex collections_mutex_;
  CollectionMap collections_;
};

}  // namespace Oskavel
