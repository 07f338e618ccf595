#pragma once
// The instrument's sound library as the client reaches it: one per session,
// made by the client when a session opens and dropped when it closes (a
// holder of the shared reference keeps it a little longer). Every operation
// is one synchronous request through the session's SoundLibraryService stub,
// except the ...Async forms, which hand their outcome to a completion
// function on a worker thread of the transport.
//
// Rules every operation keeps:
// - success needs a reply (no transport error, no passed deadline) whose
//   result is RESULT_OK, and whatever count the operation checks;
// - on failure an operation leaves its outputs as its comment says, and
//   never throws;
// - UUIDs go out as their 16 bytes; a UUID field of a reply counts only
//   with exactly 16 bytes (otherwise the null UUID, or the entry is
//   skipped where a null key would mean nothing);
// - deadlines: the client's short one unless the comment names another.
//
// The library listens under ServerNotificationObjectId for the library's
// notifications (sounds added, removed, changed; collections added and
// removed; preload changed) and turns them into changes of its collection
// map and calls of its listeners, on the "Client" thread.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <Poco/Path.h>
#include <Poco/UUID.h>

#include "Oskavel/Client/ServerMessageListener.h"
#include "Oskavel/Object/ObjectRef.h"
#include "Oskavel/SoundLibrary/SoundLibraryBase.h"
#include "google/protobuf/repeated_field.h"

namespace UldaProtocolMessage {
class ReadRecordRequest;
}

namespace Oskavel {

class Client;

class RemoteSoundLibrary : public SoundLibraryBase, public ServerMessageListener {
 public:
  using RecordList = google::protobuf::RepeatedPtrField<Record>;

  // Fixed deadlines of some requests.
  static constexpr std::int32_t kRemapTableDeadlineMs = 30000;  // at least this
  static constexpr std::int32_t kConversionDeadlineMs = 60000;

  // Registers with the client (not owned, it outlives the library) for
  // ServerNotificationObjectId, then reads the collections
  // (GetAllCollectionInfo). Without a good answer the map stays empty.
  explicit RemoteSoundLibrary(Client* client);
  // Unregisters (from another thread it waits for a delivery in progress),
  // then the listeners hear SoundLibraryDeleted.
  ~RemoteSoundLibrary() override;

  // --- Import (long deadline) ---
  // On failure the result is not touched.
  bool ImportFolder(const ImportOptions& options, ImportResult* result) override;
  // The result is cleared first; on success numFilesImported is 1.
  bool ImportFile(const ImportOptions& options, ImportResult* result) override;
  bool ImportFromBuffer(const std::string& buffer, const ImportOptions& options, ImportResult* result) override;
  // The result is cleared first. Only makeUnique and dryRun are sent.
  // Success also needs one imported record per buffer.
  bool ImportFromBuffers(const std::vector<std::string>& buffers, const ImportOptions& options, ImportResult* result);
  // The result is cleared first (short deadline).
  bool RebuildDatabase(ImportResult* result) override;

  // --- Metadata and tags ---
  // *row_id: the smallest id updated (0 when none); untouched on failure.
  bool UpdateObjectInfo(const UldaProtocolMessage::ObjectInfo& info, std::int64_t* row_id) override;
  // The set is emptied first (long deadline).
  bool UpdateObjectInfos(const std::vector<UldaProtocolMessage::ObjectInfo>& infos, RowIdSet* updated_row_ids);
  // Once a reply came the column set is emptied; on success it holds the
  // reply's columns and *example its record. With no reply both stay.
  bool GetExampleRecord(const RowIdSet& ids, ColumnSet* columns, Record* example) override;
  bool UpdateMetadata(const RowIdSet& ids, ColumnSet columns_to_update, const Record& example) override;  // long
  bool AddTags(const RowIdSet& ids, const std::vector<std::string>& tags) override;
  bool RemoveTags(const RowIdSet& ids, const std::vector<std::string>& tags) override;

  // --- Delete and duplicate (long deadline: the instrument may take long) ---
  bool DeleteSounds(const RowIdSet& ids) override;
  bool DeleteAllSoundsForTypes(const DataTypeList& types) override;
  // Appends to the result's lists; on failure they are not touched.
  bool DuplicateSounds(const std::vector<std::int64_t>& source_ids, const DuplicateOptions& options,
                       DuplicateResult* result) override;

  // --- Queries (outputs untouched on failure) ---
  bool GetIdsMatchingDataTypes(const DataTypeList& types, RowIdSet* ids) override;
  // Success needs exactly one row id per UUID; *row_ids is then replaced.
  bool GetRowIdsForUuids(const std::vector<Poco::UUID>& uuids, std::vector<std::int64_t>* row_ids) override;
  bool GetRowIdForUuid(const Poco::UUID& uuid, std::int64_t* row_id);
  bool GetUniqueStringValues(Column column, std::set<std::string>* values, DataType data_type) override;
  bool GetCollectionNames(const DataTypeList& types, std::vector<std::string>* names) override;
  // 0 on failure.
  std::uint64_t GetTotalWaveMotionDataSize() override;
  // Pairs (main category, sub-category; empty where the instrument gave
  // fewer) are appended; nothing changes on failure.
  void GetInstruments(DataType data_type, std::vector<std::pair<std::string, std::string>>* instruments,
                      int* num_presets);

  // --- Records (outputs untouched on failure) ---
  bool ReadRecord(const UldaProtocolMessage::ReadRecordRequest& request, Record* record);
  bool ReadRecordByRowId(std::int64_t row_id, Record* record);
  bool ReadRecordByUuid(const Poco::UUID& uuid, Record* record);
  // The UUID of the row's record (the null UUID when its field is not 16 bytes).
  bool GetUuidOfRow(std::int64_t row_id, Poco::UUID* uuid);
  // Success needs one record per id of the set; the records (in the
  // instrument's order) then replace the list.
  bool ReadRecordsOfSparseSet(const RowIdSet& ids, RecordList* records);
  // The ids as a set (duplicates collapse), read as ReadRecordsOfSparseSet.
  bool ReadMultipleRecords(const std::vector<std::int64_t>& row_ids, RecordList* records);

  // --- Export ---
  // Success needs RESULT_OK, exactly one buffer, and a buffer whose
  // librarian header reads; it is then moved into *buffer.
  bool ExportToBuffer(std::int64_t row_id, std::string* buffer) override;
  // Long deadline. The list is resized to the number of ids first; success
  // needs one buffer per id, each with a header that reads.
  bool ExportToBuffers(const std::vector<std::int64_t>& row_ids, std::vector<std::string>* buffers);

  // --- Collections and multisamples ---
  // Sends nothing when the cached flag (false for an unknown collection)
  // equals `preload`. The map changes only with the instrument's notification.
  bool SetCollectionPreload(const Poco::UUID& collection, bool preload) override;
  // Appends; untouched on failure.
  bool GetCollectionMultiSampleList(UuidNameList* multi_samples, const std::set<std::string>& bank_names) override;
  // The number of changed references, 0 on failure; *log receives the
  // instrument's report whenever a reply came.
  std::int32_t RemapMultiSampleReferences(const UuidNameMap& sources, const std::set<std::string>& target_bank_names,
                                          std::string* log) override;
  // Deadline max(short, 30000 ms). Adds to the table; both outputs untouched on failure.
  bool GetMultiSampleRemapTable(const UuidNameMap& sources, const std::set<std::string>& target_bank_names,
                                UuidMap* remap_table, std::string* log) override;

  // --- Programs in performances, sound conversion (60000 ms) ---
  // The reply's records are appended whatever its result; true for RESULT_OK.
  bool UpdateProgramInPerformance(const RowIdSet& ids, bool make_backup,
                                  UpdateProgramInPerformanceResult* result) override;
  // A failed result empties *ids; no reply leaves it untouched.
  bool PerformSoundConversionTasks(RowIdSet* ids, bool create_derived_objects) override;

  // --- Asynchronous forms ---
  // Each sends the request of its synchronous twin with that twin's
  // deadline (the long deadline for the exports, which have none) and
  // returns at once. The completion runs exactly once, on a worker thread of
  // the transport, also when the request cannot be sent (then on the
  // calling thread), the reply is lost or the deadline passes; ok is then
  // false. Completions use only what was bound into them and the caller's
  // pointers, which must outlive the call; they never touch the library,
  // which may be gone by then.
  using ImportFolderDone = std::function<void(bool ok, const Poco::Path& path, const ImportResult& result)>;
  using ExportDone = std::function<void(bool ok, std::int32_t num_files_exported)>;
  using ExportLibraryDone = std::function<void(bool ok, const RowIdSet& ids, std::int32_t num_files_exported)>;
  using ExportSoundListDone =
      std::function<void(bool ok, const std::vector<ObjectRef>& sound_lists, std::int32_t num_files_exported)>;
  using ExportSoundListBundleDone =
      std::function<void(bool ok, const ObjectRef& sound_list, std::int32_t num_files_exported)>;
  using UpdateProgramInPerformanceDone = std::function<void(bool ok, const UpdateProgramInPerformanceResult& result)>;
  using PerformSoundConversionTasksDone = std::function<void(bool ok, RowIdSet* ids)>;
  using MultiSampleListDone = std::function<void(bool ok, UuidNameList* multi_samples)>;
  using RemapTableDone = std::function<void(bool ok, UuidMap* remap_table, std::string* log)>;
  using RemapDone = std::function<void(bool ok, std::string* log)>;

  // The result: filled as by ImportFolder when ok, cleared otherwise.
  void ImportFolderAsync(const ImportOptions& options, ImportFolderDone done);
  // num_files_exported is the reply's, also when ok is false (0 without a reply).
  void ExportAllAsync(const Poco::Path& folder, ExportDone done);
  void ExportLibraryAsync(const RowIdSet& ids, const Poco::Path& folder, bool write_object_info_only,
                          ExportLibraryDone done);
  // Null entries are skipped.
  void ExportSoundListAsync(const std::vector<ObjectRef>& sound_lists, const Poco::Path& folder,
                            ExportSoundListDone done);
  void ExportSoundListBundleAsync(const ObjectRef& sound_list, const Poco::Path& file, ExportSoundListBundleDone done);
  // The result holds the reply's records in every case.
  void UpdateProgramInPerformanceAsync(const RowIdSet& ids, bool make_backup, UpdateProgramInPerformanceDone done);
  // *ids is read from the reply when ok, untouched otherwise.
  void PerformSoundConversionTasksAsync(RowIdSet* ids, bool create_derived_objects,
                                        PerformSoundConversionTasksDone done);
  void GetCollectionMultiSampleListAsync(UuidNameList* multi_samples, const std::set<std::string>& bank_names,
                                         MultiSampleListDone done);
  void GetMultiSampleRemapTableAsync(const UuidNameMap& sources, const std::set<std::string>& target_bank_names,
                                     UuidMap* remap_table, std::string* log, RemapTableDone done);
  // The number of changed references is not passed on.
  virtual void RemapMultiSampleReferencesAsync(const UuidNameMap& sources,
                                               const std::set<std::string>& target_bank_names, std::string* log,
                                               RemapDone done);

  // The library's notifications; runs on the "Client" thread.
  void HandleServerMessage(const UldaProtocolMessage::ServerPublishMessage& message) override;

  Client* client() const { return client_; }

 private:
  std::int32_t ShortDeadline() const;
  std::int32_t LongDeadline() const;

  Client* client_;
};

}  // namespace Oskavel
