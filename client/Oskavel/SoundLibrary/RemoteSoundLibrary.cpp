/*
 * Carries out the sound library's operations by sending requests to the instrument, and keeps the
 * inherited collection list up to date from its notifications. The synchronous methods fill a
 * request, wait for the reply and copy it to the caller's outputs; the asynchronous forms share
 * the same fill and read helpers but go through SendAsync and report to a completion. CallStubOk
 * is used where a refused request and a missing reply mean the same, CallStub where a refusal
 * still carries something to read. Whether an output is cleared, replaced or appended to differs
 * by method, so check before reusing one.
 */
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpc.h"
#include "Oskavel/Client/Client.h"
#include "Oskavel/Client/StubCall.h"
#include "Oskavel/Object/Object.h"
#include "Oskavel/Storage/SingleItem.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "rpcline/callback.h"
#include "rpcline/rpc.h"

namespace Oskavel {

namespace pm = UldaProtocolMessage;
using Stub = pm::SoundLibraryService_Stub;

namespace {

// For replies fetched with CallStub or SendAsync, which do not judge the result field themselves.
bool IsOk(pm::QueryResult result) { return result == pm::RESULT_OK; }

// Paths go out with forward slashes whatever platform the client runs on.
std::string UnixPath(const Poco::Path& path) { return path.toString(Poco::Path::PATH_UNIX); }

// The raw 16-byte form that the requests carry, not the text form.
std::string Bytes(const Poco::UUID& uuid) {
  std::string bytes;
  UuidToBytes(uuid, &bytes);
  return bytes;
}

// A UUID field of a reply: exactly 16 bytes, else the null UUID and false.
bool ReadUuid(const std::string& bytes, Poco::UUID* uuid) { return UuidFromBytes(bytes, uuid); }

// A malformed UUID does not drop the record: its info keeps the null UUID, so the number of
// records still matches the reply.
SoundLibraryBase::ImportedRecordInfo ToImportedRecordInfo(const pm::ImportedRecord& record) {
  SoundLibraryBase::ImportedRecordInfo info;
  ReadUuid(record.uuid(), &info.uuid);
  info.rowId = record.row_id();
  info.files.assign(record.file().begin(), record.file().end());
  info.fileDifference.assign(record.file_difference().begin(), record.file_difference().end());
  info.hasVariation = record.has_variation();
  info.isUpdated = record.is_updated();
  info.alreadyExisted = record.already_existed();
  info.name = record.name();
  return info;
}

// Appends only; the callers clear the result beforehand.
template <typename Field>
void AppendImportedRecords(const Field& records, SoundLibraryBase::ImportResult* result) {
  for (const auto& record : records) result->importedRecords.push_back(ToImportedRecordInfo(record));
}

// Serves the folder and the file request, which have the same fields. Imports from buffers have no
// path or set list name and fill their request themselves.
template <typename Request>
void FillImportRequest(const SoundLibraryBase::ImportOptions& options, Request* request) {
  request->set_path(UnixPath(options.path));
  request->set_make_unique(options.makeUnique);
  request->set_sound_list_name_to_create(options.soundListNameToCreate);
  request->set_dry_run(options.dryRun);
}

// Shared by ImportFolder and ImportFolderAsync. It clears the result first, so nothing of an
// earlier import remains in it.
void FillImportFolderResult(const pm::ImportFolderResponse& response, SoundLibraryBase::ImportResult* result) {
  result->Clear();
  result->numFilesImported = response.num_files_imported();
  result->numRecordsImported = response.num_records_imported();
  result->numRecordsUpdated = response.num_records_updated();
  result->numObjectInfosUpdated = response.num_object_infos_updated();
  result->numPcmBankFilesImported = response.num_pcm_bank_files_imported();
  AppendImportedRecords(response.imported_record(), result);
  result->skippedFiles.assign(response.skipped_file().begin(), response.skipped_file().end());
}

// The sources come from a map, so a UUID is sent once. Used by both remap operations, in their
// synchronous and asynchronous forms.
template <typename Request>
void FillRemapRequest(const SoundLibraryBase::UuidNameMap& sources, const std::set<std::string>& banks,
                      Request* request) {
  for (const auto& [uuid, name] : sources) {
    auto* entry = request->add_source_uuid_name();
    entry->set_uuid(Bytes(uuid));
    entry->set_name(name);
  }
  for (const auto& bank : banks) request->add_target_bank_name(bank);
}

// A multisample of the reply; entries without a 16-byte UUID are skipped.
void AppendUuidNames(const google::protobuf::RepeatedPtrField<pm::UuidName>& entries,
                     SoundLibraryBase::UuidNameList* out) {
  // The list is not cleared, so entries add up over repeated calls with the same list.
  for (const auto& entry : entries) {
    Poco::UUID uuid;
    if (ReadUuid(entry.uuid(), &uuid)) out->emplace_back(uuid, entry.name());
  }
}

// Entries whose UUIDs are not both 16 bytes are skipped.
void AddRemapEntries(const google::protobuf::RepeatedPtrField<pm::RemapUuid>& entries,
                     SoundLibraryBase::UuidMap* table) {
  for (const auto& entry : entries) {
    Poco::UUID from;
    Poco::UUID to;
    // Assignment lets a later entry for the same source UUID replace an earlier one, also one that
    // was in the table before the call.
    if (ReadUuid(entry.from_uuid(), &from) && ReadUuid(entry.to_uuid(), &to)) (*table)[from] = to;
  }
}

// An empty response adds nothing, so this can also be called when no reply came.
void AppendUpdatedPerformances(const pm::UpdateProgramInPerformanceResponse& response,
                               SoundLibraryBase::UpdateProgramInPerformanceResult* result) {
  for (const auto& record : response.record()) {
    SoundLibraryBase::UpdatedPerformance entry;
    entry.performanceRowId = record.performance_row_id();
    entry.backupRowId = record.backup_row_id();
    entry.oldProgramNames.assign(record.old_program_name().begin(), record.old_program_name().end());
    entry.newProgramNames.assign(record.new_program_name().begin(), record.new_program_name().end());
    result->push_back(std::move(entry));
  }
}

// A buffer of the librarian format: its header must read.
bool IsLibrarianBuffer(const std::string& buffer) {
  // The type is needed only as an output of the header reader; any type is accepted.
  std::string type;
  return ReadFirstPayloadTypeOfBuffer(buffer, &type);
}

// Sends one asynchronous request. `finish` runs exactly once with whether a
// reply came (status OK) and the response: on a transport worker thread
// when the call was handed over, at once on this thread when it could not
// be. The call's rpc and response live as long as the completion needs them.
template <typename Request, typename Response>
void SendAsync(const std::shared_ptr<Stub>& stub,
               void (Stub::*method)(const Request&, Response*, rpcline::rpc*, rpcline::closure*),
               const Request& request, std::int32_t deadline_ms,
               std::function<void(bool replied, const Response& response)> finish) {
  // Groups what must outlive this function, since the reply is written after SendAsync has
  // returned.
  struct Call {
    rpcline::rpc rpc;
    Response response;
  };
  auto call = std::make_shared<Call>();
  // `complete` is copied into the closure and also kept here for the failure path; sharing the
  // function lets both copies refer to one completion with one set of captured values.
  auto shared_finish = std::make_shared<std::function<void(bool, const Response&)>>(std::move(finish));
  auto complete = [shared_finish](bool replied, const Response& response) {
    try {
      (*shared_finish)(replied, response);
    } catch (...) {
      // A caller's completion must not end a worker of the transport.
    }
  };
  // Without a stub the completion still runs, on this thread and before SendAsync returns, so
  // callers must be ready for it while they are still in the asynchronous method.
  if (!stub) {
    complete(false, call->response);
    return;
  }
  call->rpc.set_deadline_ms(deadline_ms);
  // The closure holds a reference to `call`, which keeps the rpc and the response alive until the
  // reply has been handled. Only the transport status is judged here; the completion judges the
  // result field of the response itself.
  rpcline::closure* done = rpcline::new_callback(std::function<void()>(
      [call, complete] { complete(call->rpc.get_status() == rpcline::status::OK, call->response); }));
  try {
    ((*stub).*method)(request, &call->response, &call->rpc, done);
  } catch (const std::exception&) {
    // Not handed over: the closure never runs.
    delete done;
    // Deleting the closure dropped its reference to `call`; the local one still holds the response
    // passed here.
    complete(false, call->response);
  }
}

}  // namespace

// The listener is registered before the list is requested, so a collection added while the request
// is under way is not missed. It stays registered when the request fails.
RemoteSoundLibrary::RemoteSoundLibrary(Client* client) : client_(client) {
  client_->AddServerMessageListener(ServerNotificationObjectId, this);
  pm::GetAllCollectionInfoResponse response;
  // A failed request does not make construction fail: the library exists without the loaded
  // collections and still takes in those announced later.
  if (!CallStubOk(client_->sound_library_service(), &Stub::GetAllCollectionInfo, pm::GetAllCollectionInfoRequest(),
                  &response, ShortDeadline())) {
    return;
  }
  for (const auto& entry : response.collection_info()) {
    Poco::UUID uuid;
    // A collection must be named by a whole UUID; the first entry of a UUID wins.
    if (!ReadUuid(entry.uuid(), &uuid)) continue;
    CollectionInfo info;
    info.name = entry.name();
    // The vendor is found from the fifth UUID byte; the length check above makes index 4 valid.
    // The cast keeps bytes from 128 up positive where char is signed.
    info.vendorName = VendorName(static_cast<std::uint8_t>(entry.uuid()[4]));
    info.storageSizeBytes = entry.storage_size_bytes();
    info.ramSizeBytes = entry.ram_size_bytes();
    info.preload = entry.preload();
    InsertCollection(uuid, info);
  }
}

// The client must still exist here, so it has to outlive the library.
RemoteSoundLibrary::~RemoteSoundLibrary() { client_->RemoveServerMessageListener(ServerNotificationObjectId, this); }

std::int32_t RemoteSoundLibrary::ShortDeadline() const { return client_->short_deadline(); }

// The client's value is unsigned and could turn negative as an int32, so it is capped: 3000000000
// becomes 2147483647.
std::int32_t RemoteSoundLibrary::LongDeadline() const {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(client_->long_deadline(), INT32_MAX));
}

// --- Import -----------------------------------------------------------------

bool RemoteSoundLibrary::ImportFolder(const ImportOptions& options, ImportResult* result) {
  // The result is cleared only after a good reply, so a failed folder import leaves it untouched,
  // whereas ImportFile clears it at the start.
  pm::ImportFolderRequest request;
  FillImportRequest(options, &request);
  pm::ImportFolderResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::ImportFolder, request, &response, LongDeadline())) {
    return false;
  }
  FillImportFolderResult(response, result);
  return true;
}

bool RemoteSoundLibrary::ImportFile(const ImportOptions& options, ImportResult* result) {
  // Cleared before the request, so after a failure the caller finds an empty result and not that
  // of an earlier import.
  result->Clear();
  pm::ImportFileRequest request;
  FillImportRequest(options, &request);
  pm::ImportFileResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::ImportFile, request, &response, LongDeadline())) {
    return false;
  }
  // The file count is not taken from the reply: a successful call stands for the one file, also in
  // a dry run. The list of skipped files stays empty.
  result->numFilesImported = 1;
  result->numRecordsImported = response.num_records_imported();
  result->numRecordsUpdated = response.num_records_updated();
  result->numObjectInfosUpdated = response.num_object_infos_updated();
  result->numPcmBankFilesImported = response.num_pcm_bank_files_imported();
  AppendImportedRecords(response.imported_record(), result);
  return true;
}

bool RemoteSoundLibrary::ImportFromBuffer(const std::string& buffer, const ImportOptions& options,
                                          ImportResult* result) {
  // One buffer is a list of one, so success also means that exactly one imported record came back.
  return ImportFromBuffers({buffer}, options, result);
}

bool RemoteSoundLibrary::ImportFromBuffers(const std::vector<std::string>& buffers, const ImportOptions& options,
                                           ImportResult* result) {
  result->Clear();
  pm::ImportFromBufferRequest request;
  for (const auto& buffer : buffers) request.add_buffer(buffer);
  request.set_make_unique(options.makeUnique);
  request.set_dry_run(options.dryRun);
  pm::ImportFromBufferResponse response;
  // A reply must hold one record per buffer, otherwise the caller could not match records to
  // buffers by position: three buffers with two records fail, and the result stays empty.
  if (!CallStubOk(client_->sound_library_service(), &Stub::ImportFromBuffer, request, &response, LongDeadline()) ||
      static_cast<std::size_t>(response.imported_record_size()) != buffers.size()) {
    return false;
  }
  // The file count stays 0, because buffers are not files.
  result->numRecordsImported = response.num_records_imported();
  result->numRecordsUpdated = response.num_records_updated();
  AppendImportedRecords(response.imported_record(), result);
  return true;
}

bool RemoteSoundLibrary::RebuildDatabase(ImportResult* result) {
  result->Clear();
  pm::RebuildDatabaseResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::RebuildDatabase, pm::RebuildDatabaseRequest(), &response,
                  ShortDeadline())) {
    return false;
  }
  // Only these two counts are filled; the list of imported records stays empty after a rebuild.
  result->numFilesImported = response.num_files_imported();
  result->numRecordsImported = response.num_records_imported();
  return true;
}

// --- Metadata and tags ------------------------------------------------------

bool RemoteSoundLibrary::UpdateObjectInfo(const UldaProtocolMessage::ObjectInfo& info, std::int64_t* row_id) {
  RowIdSet updated;
  // When the update fails, *row_id keeps its old value.
  if (!UpdateObjectInfos({info}, &updated)) return false;
  *row_id = updated.GetValueAtIndex(0);
  return true;
}

bool RemoteSoundLibrary::UpdateObjectInfos(const std::vector<UldaProtocolMessage::ObjectInfo>& infos,
                                           RowIdSet* updated_row_ids) {
  // Cleared first, so a failed update leaves an empty set. The set may be smaller than the list of
  // infos, as the counts are not compared.
  updated_row_ids->Clear();
  pm::UpdateObjectInfoRequest request;
  for (const auto& info : infos) *request.add_object_info() = info;
  pm::UpdateObjectInfoResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::UpdateObjectInfo, request, &response, LongDeadline())) {
    return false;
  }
  SparseSetFromRepeatedField(response.updated_row_id_sparse_set(), updated_row_ids);
  return true;
}

// `columns` goes in as the columns asked for and comes out as those the reply names, so pass a
// copy if the original choice is still needed.
bool RemoteSoundLibrary::GetExampleRecord(const RowIdSet& ids, ColumnSet* columns, Record* example) {
  pm::GetExampleRecordRequest request;
  SparseSetToRepeatedField(ids, request.mutable_id_range());
  for (Column column : *columns) request.add_column(column);
  pm::GetExampleRecordResponse response;
  // The two failures differ for the caller: without a reply `columns` is unchanged, while a
  // refused request leaves it empty. With three columns asked for, that is three against none.
  if (!CallStub(client_->sound_library_service(), &Stub::GetExampleRecord, request, &response, ShortDeadline())) {
    return false;
  }
  columns->clear();
  if (!IsOk(response.result())) return false;
  for (int column : response.column()) columns->insert(static_cast<Column>(column));
  *example = response.record();
  return true;
}

// The whole example record is sent, and the column list names the parts of it to write, so the two
// must fit together. GetExampleRecord delivers such a pair.
bool RemoteSoundLibrary::UpdateMetadata(const RowIdSet& ids, ColumnSet columns_to_update, const Record& example) {
  pm::UpdateMetadataRequest request;
  SparseSetToRepeatedField(ids, request.mutable_id_range());
  for (Column column : columns_to_update) request.add_column_to_update(column);
  *request.mutable_example_record() = example;
  pm::UpdateMetadataResponse response;
  return CallStubOk(client_->sound_library_service(), &Stub::UpdateMetadata, request, &response, LongDeadline());
}

bool RemoteSoundLibrary::AddTags(const RowIdSet& ids, const std::vector<std::string>& tags) {
  pm::AddTagRequest request;
  SparseSetToRepeatedField(ids, request.mutable_id_range());
  for (const auto& tag : tags) request.add_tag(tag);
  pm::AddTagResponse response;
  return CallStubOk(client_->sound_library_service(), &Stub::AddTag, request, &response, ShortDeadline());
}

// Differs from AddTags only in the call made: add_tag here just appends to the request's list of
// tags to remove.
bool RemoteSoundLibrary::RemoveTags(const RowIdSet& ids, const std::vector<std::string>& tags) {
  pm::RemoveTagRequest request;
  SparseSetToRepeatedField(ids, request.mutable_id_range());
  for (const auto& tag : tags) request.add_tag(tag);
  pm::RemoveTagResponse response;
  return CallStubOk(client_->sound_library_service(), &Stub::RemoveTag, request, &response, ShortDeadline());
}

// --- Delete and duplicate ---------------------------------------------------

bool RemoteSoundLibrary::DeleteSounds(const RowIdSet& ids) {
  // The ids are sent as a sparse set, so a long unbroken run of rows makes a small request.
  pm::DeleteSoundRequest request;
  SparseSetToRepeatedField(ids, request.mutable_id_range());
  pm::DeleteSoundResponse response;
  // Deleting many rows (and their undo data) takes the instrument as long
  // as the other bulk edits.
  return CallStubOk(client_->sound_library_service(), &Stub::DeleteSound, request, &response, LongDeadline());
}

// An empty list is sent as it is, without a check here.
bool RemoteSoundLibrary::DeleteAllSoundsForTypes(const DataTypeList& types) {
  pm::DeleteAllSoundsForTypeRequest request;
  for (DataType type : types) request.add_data_type(type);
  pm::DeleteAllSoundsForTypeResponse response;
  return CallStubOk(client_->sound_library_service(), &Stub::DeleteAllSoundsForType, request, &response,
                    LongDeadline());
}

bool RemoteSoundLibrary::DuplicateSounds(const std::vector<std::int64_t>& source_ids, const DuplicateOptions& options,
                                         DuplicateResult* result) {
  pm::DuplicateSoundRequest request;
  for (std::int64_t id : source_ids) request.add_source_id(id);
  request.set_should_rename(options.shouldRename);
  request.set_should_clear_write_protect(options.shouldClearWriteProtect);
  pm::DuplicateSoundResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::DuplicateSound, request, &response, LongDeadline())) {
    return false;
  }
  // The results are appended, so a reused result also keeps the ids of earlier calls. True does
  // not mean that all sources were copied: those that were not are in failedIds.
  result->resultIds.insert(result->resultIds.end(), response.result_id().begin(), response.result_id().end());
  result->failedIds.insert(result->failedIds.end(), response.failed_id().begin(), response.failed_id().end());
  for (const auto& bytes : response.result_uuid()) {
    // Kept beside result ids in order: a malformed one stands as the null UUID.
    Poco::UUID uuid;
    ReadUuid(bytes, &uuid);
    result->resultUuids.push_back(uuid);
  }
  return true;
}

// --- Queries ----------------------------------------------------------------

bool RemoteSoundLibrary::GetIdsMatchingDataTypes(const DataTypeList& types, RowIdSet* ids) {
  pm::GetIdsMatchingDataTypesRequest request;
  for (DataType type : types) request.add_data_type(type);
  pm::GetIdsMatchingDataTypesResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::GetIdsMatchingDataTypes, request, &response,
                  ShortDeadline())) {
    return false;
  }
  // The set is replaced only after a good reply; a failure leaves its old contents.
  SparseSetFromRepeatedField(response.row_id_sparse_set(), ids);
  return true;
}

bool RemoteSoundLibrary::GetRowIdsForUuids(const std::vector<Poco::UUID>& uuids, std::vector<std::int64_t>* row_ids) {
  pm::GetRowIdsForUuidsRequest request;
  for (const auto& uuid : uuids) request.add_uuid(Bytes(uuid));
  pm::GetRowIdsForUuidsResponse response;
  // The lengths must agree so that row id i belongs to UUID i; a reply of another length is
  // treated as a failure and the output stays untouched.
  if (!CallStubOk(client_->sound_library_service(), &Stub::GetRowIdsForUuids, request, &response, ShortDeadline()) ||
      static_cast<std::size_t>(response.row_id_size()) != uuids.size()) {
    return false;
  }
  row_ids->assign(response.row_id().begin(), response.row_id().end());
  return true;
}

// GetRowIdsForUuids has checked that one id came for the one UUID, so front() has an element to
// read.
bool RemoteSoundLibrary::GetRowIdForUuid(const Poco::UUID& uuid, std::int64_t* row_id) {
  std::vector<std::int64_t> row_ids;
  if (!GetRowIdsForUuids({uuid}, &row_ids)) return false;
  *row_id = row_ids.front();
  return true;
}

bool RemoteSoundLibrary::GetUniqueStringValues(Column column, std::set<std::string>* values, DataType data_type) {
  pm::GetUniqueStringValuesRequest request;
  request.set_column(column);
  request.set_data_type(data_type);
  pm::GetUniqueStringValuesResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::GetUniqueStringValues, request, &response,
                  ShortDeadline())) {
    return false;
  }
  // The old values go only once the reply is good. Being a set, the output is sorted and holds no
  // repeats.
  values->clear();
  values->insert(response.value().begin(), response.value().end());
  return true;
}

bool RemoteSoundLibrary::GetCollectionNames(const DataTypeList& types, std::vector<std::string>* names) {
  pm::GetCollectionNamesRequest request;
  for (DataType type : types) request.add_data_type(type);
  pm::GetCollectionNamesResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::GetCollectionNames, request, &response, ShortDeadline())) {
    return false;
  }
  // Replaces the list and keeps the reply's order, unlike GetUniqueStringValues, which sorts.
  names->assign(response.collection_name().begin(), response.collection_name().end());
  return true;
}

std::uint64_t RemoteSoundLibrary::GetTotalWaveMotionDataSize() {
  pm::GetTotalWaveMotionDataSizeResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::GetTotalWaveMotionDataSize,
                  pm::GetTotalWaveMotionDataSizeRequest(), &response, ShortDeadline())) {
    // A failure looks the same as an instrument without such data: both give 0.
    return 0;
  }
  return response.size_bytes();
}

// Nothing tells the caller of a failure: the list and the count then stay as they were, so set
// *num_presets before the call. Successful calls append to the list.
void RemoteSoundLibrary::GetInstruments(DataType data_type,
                                        std::vector<std::pair<std::string, std::string>>* instruments,
                                        int* num_presets) {
  pm::GetInstrumentsRequest request;
  request.set_data_type(data_type);
  pm::GetInstrumentsResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::GetInstruments, request, &response, ShortDeadline())) {
    return;
  }
  // The reply holds two parallel lists. The main one decides the number of pairs, and a missing
  // sub category becomes empty text: with three main and two sub categories the third pair has
  // none.
  for (int i = 0; i < response.main_category_size(); ++i) {
    instruments->emplace_back(response.main_category(i),
                              i < response.sub_category_size() ? response.sub_category(i) : std::string());
  }
  *num_presets = response.num_presets();
}

// --- Records ----------------------------------------------------------------

bool RemoteSoundLibrary::ReadRecord(const UldaProtocolMessage::ReadRecordRequest& request, Record* record) {
  pm::ReadRecordResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::ReadRecord, request, &response, ShortDeadline())) {
    return false;
  }
  // A good reply without a record still returns true, with the record cleared, so callers must
  // look into the record to learn whether something was found.
  if (response.has_record()) {
    record->Swap(response.mutable_record());
  } else {
    record->Clear();
  }
  return true;
}

// Only the row id is set in the request; ReadRecordByUuid sets only the UUID. Both leave the
// reading to ReadRecord.
bool RemoteSoundLibrary::ReadRecordByRowId(std::int64_t row_id, Record* record) {
  pm::ReadRecordRequest request;
  request.set_row_id(row_id);
  return ReadRecord(request, record);
}

bool RemoteSoundLibrary::ReadRecordByUuid(const Poco::UUID& uuid, Record* record) {
  pm::ReadRecordRequest request;
  request.set_uuid(Bytes(uuid));
  return ReadRecord(request, record);
}

// True tells only that the read worked: a row without a record, or one whose UUID is not 16 bytes,
// gives the null UUID.
bool RemoteSoundLibrary::GetUuidOfRow(std::int64_t row_id, Poco::UUID* uuid) {
  Record record;
  if (!ReadRecordByRowId(row_id, &record)) return false;
  ReadUuid(record.info().uuid(), uuid);
  return true;
}

bool RemoteSoundLibrary::ReadRecordsOfSparseSet(const RowIdSet& ids, RecordList* records) {
  pm::ReadMultipleRecordsRequest request;
  SparseSetToRepeatedField(ids, request.mutable_row_id());
  pm::ReadMultipleRecordsResponse response;
  // The reply must hold as many records as the set has ids. One missing row therefore fails the
  // whole read and leaves `records` untouched.
  if (!CallStubOk(client_->sound_library_service(), &Stub::ReadMultipleRecords, request, &response, ShortDeadline()) ||
      static_cast<std::int64_t>(response.record_size()) != ids.Count()) {
    return false;
  }
  records->Clear();
  records->Swap(response.mutable_record());
  return true;
}

// The ids pass through a set, which drops repeats and the caller's order: 9, 3, 9 asks for two
// records. Match the results by the ids in the records, not by position in `row_ids`.
bool RemoteSoundLibrary::ReadMultipleRecords(const std::vector<std::int64_t>& row_ids, RecordList* records) {
  RowIdSet ids;
  for (std::int64_t id : row_ids) ids.AddValue(id);
  return ReadRecordsOfSparseSet(ids, records);
}

// --- Export -----------------------------------------------------------------

bool RemoteSoundLibrary::ExportToBuffer(std::int64_t row_id, std::string* buffer) {
  pm::ExportToBufferRequest request;
  request.add_row_id(row_id);
  pm::ExportToBufferResponse response;
  // Exactly one buffer with a readable header must come back; otherwise *buffer keeps its old
  // contents.
  if (!CallStubOk(client_->sound_library_service(), &Stub::ExportToBuffer, request, &response, ShortDeadline()) ||
      response.buffer_size() != 1 || !IsLibrarianBuffer(response.buffer(0))) {
    return false;
  }
  *buffer = std::move(*response.mutable_buffer(0));
  return true;
}

bool RemoteSoundLibrary::ExportToBuffers(const std::vector<std::int64_t>& row_ids, std::vector<std::string>* buffers) {
  // Resized before the request, so also after a failure the vector has one element per row.
  // Elements it already had keep their contents until the reply is accepted.
  buffers->resize(row_ids.size());
  pm::ExportToBufferRequest request;
  for (std::int64_t id : row_ids) request.add_row_id(id);
  pm::ExportToBufferResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::ExportToBuffer, request, &response, LongDeadline()) ||
      static_cast<std::size_t>(response.buffer_size()) != row_ids.size()) {
    return false;
  }
  // All buffers are checked before the first is moved, so a bad one cannot leave the output half
  // replaced.
  for (const auto& buffer : response.buffer()) {
    if (!IsLibrarianBuffer(buffer)) return false;
  }
  for (int i = 0; i < response.buffer_size(); ++i) {
    (*buffers)[static_cast<std::size_t>(i)] = std::move(*response.mutable_buffer(i));
  }
  return true;
}

// --- Collections and multisamples ------------------------------------------

bool RemoteSoundLibrary::SetCollectionPreload(const Poco::UUID& collection, bool preload) {
  CollectionInfo info;
  // A collection that is not in the local list counts as not preloaded. Asking for preload off
  // then returns true without a request, while asking for it on is sent.
  const bool cached = GetCollection(collection, &info) && info.preload;
  if (cached == preload) return true;
  pm::SetCollectionPreloadRequest request;
  request.set_collection_uuid(Bytes(collection));
  request.set_preload(preload);
  pm::SetCollectionPreloadResponse response;
  // The local list is not changed here; that happens when the preload notification arrives, so
  // GetCollection may report the old state for a while after a success.
  return CallStubOk(client_->sound_library_service(), &Stub::SetCollectionPreload, request, &response, ShortDeadline());
}

bool RemoteSoundLibrary::GetCollectionMultiSampleList(UuidNameList* multi_samples,
                                                      const std::set<std::string>& bank_names) {
  pm::GetCollectionMultiSampleListRequest request;
  for (const auto& bank : bank_names) request.add_from_bank_name(bank);
  pm::GetCollectionMultiSampleListResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::GetCollectionMultiSampleList, request, &response,
                  ShortDeadline())) {
    return false;
  }
  // Appended to the caller's list, which is left alone on failure.
  AppendUuidNames(response.uuid_name(), multi_samples);
  return true;
}

std::int32_t RemoteSoundLibrary::RemapMultiSampleReferences(const UuidNameMap& sources,
                                                            const std::set<std::string>& target_bank_names,
                                                            std::string* log) {
  pm::RemapMultiSampleReferencesRequest request;
  FillRemapRequest(sources, target_bank_names, &request);
  pm::RemapMultiSampleReferencesResponse response;
  // CallStub is used so that the log of a refused remap can still be read. Without a reply the log
  // keeps its old text.
  if (!CallStub(client_->sound_library_service(), &Stub::RemapMultiSampleReferences, request, &response,
                ShortDeadline())) {
    return 0;
  }
  // The report says what happened, also why a remap failed.
  *log = response.result_log();
  // A 0 can mean a failure or that no reference needed changing; only the log can tell them apart.
  return IsOk(response.result()) ? response.num_multi_sample_references_changed() : 0;
}

bool RemoteSoundLibrary::GetMultiSampleRemapTable(const UuidNameMap& sources,
                                                  const std::set<std::string>& target_bank_names, UuidMap* remap_table,
                                                  std::string* log) {
  pm::GetMultiSampleRemapTableRequest request;
  FillRemapRequest(sources, target_bank_names, &request);
  pm::GetMultiSampleRemapTableResponse response;
  // The remap table gets at least its own minimum deadline, even when the client's short deadline
  // is smaller; a larger one is kept.
  if (!CallStubOk(client_->sound_library_service(), &Stub::GetMultiSampleRemapTable, request, &response,
                  std::max(ShortDeadline(), kRemapTableDeadlineMs))) {
    return false;
  }
  // Entries are merged into the table, so clear it first for a fresh one. The log is written only
  // on success here, unlike in RemapMultiSampleReferences.
  AddRemapEntries(response.remap_uuid(), remap_table);
  *log = response.result_log();
  return true;
}

// --- Programs in performances, sound conversion ----------------------------

bool RemoteSoundLibrary::UpdateProgramInPerformance(const RowIdSet& ids, bool make_backup,
                                                    UpdateProgramInPerformanceResult* result) {
  pm::UpdateProgramInPerformanceRequest request;
  SparseSetToRepeatedField(ids, request.mutable_id_range());
  request.set_make_backup(make_backup);
  pm::UpdateProgramInPerformanceResponse response;
  // Only a missing reply ends the call here; a refused request goes on, so its entries can still
  // be read. Entries are appended to those already in `result`.
  if (!CallStub(client_->sound_library_service(), &Stub::UpdateProgramInPerformance, request, &response,
                kConversionDeadlineMs)) {
    return false;
  }
  // What the instrument did is reported also when it stopped part way.
  AppendUpdatedPerformances(response, result);
  return IsOk(response.result());
}

// `ids` is purely an output; its contents are not sent.
bool RemoteSoundLibrary::PerformSoundConversionTasks(RowIdSet* ids, bool create_derived_objects) {
  pm::PerformSoundConversionTasksRequest request;
  request.set_create_derived_objects(create_derived_objects);
  pm::PerformSoundConversionTasksResponse response;
  if (!CallStub(client_->sound_library_service(), &Stub::PerformSoundConversionTasks, request, &response,
                kConversionDeadlineMs)) {
    return false;
  }
  // A refusal clears the ids, while a missing reply, handled above, leaves them unchanged.
  if (!IsOk(response.result())) {
    ids->Clear();
    return false;
  }
  SparseSetFromRepeatedField(response.id_range(), ids);
  return true;
}

// --- Asynchronous forms -----------------------------------------------------

void RemoteSoundLibrary::ImportFolderAsync(const ImportOptions& options, ImportFolderDone done) {
  // The request is complete before SendAsync is called, so `options` need not live beyond this
  // method.
  pm::ImportFolderRequest request;
  FillImportRequest(options, &request);
  // The template arguments are written out because the compiler cannot deduce the response type
  // from a lambda passed as a std::function.
  SendAsync<pm::ImportFolderRequest, pm::ImportFolderResponse>(
      client_->sound_library_service(), &Stub::ImportFolderAsync, request, LongDeadline(),
      [path = options.path, done = std::move(done)](bool replied, const pm::ImportFolderResponse& response) {
        // Success needs both a reply and an OK result. On failure the completion gets an empty
        // result, together with the path copied when the call was made, so it can name the folder.
        const bool ok = replied && IsOk(response.result());
        ImportResult result;
        if (ok) FillImportFolderResult(response, &result);
        done(ok, path, result);
      });
}

void RemoteSoundLibrary::ExportAllAsync(const Poco::Path& folder, ExportDone done) {
  pm::ExportAllRequest request;
  request.set_folder_path(UnixPath(folder));
  SendAsync<pm::ExportAllRequest, pm::ExportAllResponse>(
      client_->sound_library_service(), &Stub::ExportAllAsync, request, LongDeadline(),
      [done = std::move(done)](bool replied, const pm::ExportAllResponse& response) {
        // The count is passed on also after a failure: 0 when no reply came, otherwise whatever
        // the refused reply states.
        done(replied && IsOk(response.result()), response.num_files_exported());
      });
}

void RemoteSoundLibrary::ExportLibraryAsync(const RowIdSet& ids, const Poco::Path& folder, bool write_object_info_only,
                                            ExportLibraryDone done) {
  pm::ExportLibraryRequest request;
  // The ids are used twice: here in the request, and below as a copy in the completion, so the
  // caller's set may change or go while the export runs.
  SparseSetToRepeatedField(ids, request.mutable_row_id_sparse_set());
  request.set_folder_path(UnixPath(folder));
  request.set_write_object_info_only(write_object_info_only);
  SendAsync<pm::ExportLibraryRequest, pm::ExportLibraryResponse>(
      client_->sound_library_service(), &Stub::ExportLibraryAsync, request, LongDeadline(),
      [ids, done = std::move(done)](bool replied, const pm::ExportLibraryResponse& response) {
        done(replied && IsOk(response.result()), ids, response.num_files_exported());
      });
}

void RemoteSoundLibrary::ExportSoundListAsync(const std::vector<ObjectRef>& sound_lists, const Poco::Path& folder,
                                              ExportSoundListDone done) {
  pm::ExportSoundListRequest request;
  for (const auto& sound_list : sound_lists) {
    // Empty references are left out of the request, yet the completion receives the full list as
    // given: with three entries and one of them empty, two ids are sent and three entries come
    // back.
    if (sound_list) request.add_sound_list_object_id(sound_list->GetID());
  }
  request.set_folder_path(UnixPath(folder));
  SendAsync<pm::ExportSoundListRequest, pm::ExportSoundListResponse>(
      client_->sound_library_service(), &Stub::ExportSoundListAsync, request, LongDeadline(),
      [sound_lists, done = std::move(done)](bool replied, const pm::ExportSoundListResponse& response) {
        done(replied && IsOk(response.result()), sound_lists, response.num_files_exported());
      });
}

void RemoteSoundLibrary::ExportSoundListBundleAsync(const ObjectRef& sound_list, const Poco::Path& file,
                                                    ExportSoundListBundleDone done) {
  pm::ExportSoundListBundleRequest request;
  // An empty reference leaves the id unset, but the request is sent all the same and the
  // instrument's answer decides.
  if (sound_list) request.set_sound_list_object_id(sound_list->GetID());
  request.set_file_path(UnixPath(file));
  SendAsync<pm::ExportSoundListBundleRequest, pm::ExportSoundListBundleResponse>(
      client_->sound_library_service(), &Stub::ExportSoundListBundleAsync, request, LongDeadline(),
      [sound_list, done = std::move(done)](bool replied, const pm::ExportSoundListBundleResponse& response) {
        done(replied && IsOk(response.result()), sound_list, response.num_files_exported());
      });
}

void RemoteSoundLibrary::UpdateProgramInPerformanceAsync(const RowIdSet& ids, bool make_backup,
                                                         UpdateProgramInPerformanceDone done) {
  pm::UpdateProgramInPerformanceRequest request;
  SparseSetToRepeatedField(ids, request.mutable_id_range());
  request.set_make_backup(make_backup);
  SendAsync<pm::UpdateProgramInPerformanceRequest, pm::UpdateProgramInPerformanceResponse>(
      client_->sound_library_service(), &Stub::UpdateProgramInPerformanceAsync, request, kConversionDeadlineMs,
      [done = std::move(done)](bool replied, const pm::UpdateProgramInPerformanceResponse& response) {
        UpdateProgramInPerformanceResult result;
        // Runs before success is judged, so the completion also sees what was done when the
        // instrument stopped part way. Without a reply the response is empty and so is the result.
        AppendUpdatedPerformances(response, &result);
        done(replied && IsOk(response.result()), result);
      });
}

// The completion writes through `ids`, possibly on another thread, so the set must stay alive and
// unused elsewhere until `done` has run.
void RemoteSoundLibrary::PerformSoundConversionTasksAsync(RowIdSet* ids, bool create_derived_objects,
                                                          PerformSoundConversionTasksDone done) {
  pm::PerformSoundConversionTasksRequest request;
  request.set_create_derived_objects(create_derived_objects);
  SendAsync<pm::PerformSoundConversionTasksRequest, pm::PerformSoundConversionTasksResponse>(
      client_->sound_library_service(), &Stub::PerformSoundConversionTasksAsync, request, kConversionDeadlineMs,
      [ids, done = std::move(done)](bool replied, const pm::PerformSoundConversionTasksResponse& response) {
        const bool ok = replied && IsOk(response.result());
        // A failure of any kind leaves the ids unchanged here, whereas the synchronous form clears
        // them when the instrument refuses.
        if (ok) SparseSetFromRepeatedField(response.id_range(), ids);
        done(ok, ids);
      });
}

// `multi_samples` is kept as a bare pointer until the reply comes, so it must live until `done`
// has run. The bank names are already in the request and need not.
void RemoteSoundLibrary::GetCollectionMultiSampleListAsync(UuidNameList* multi_samples,
                                                           const std::set<std::string>& bank_names,
                                                           MultiSampleListDone done) {
  pm::GetCollectionMultiSampleListRequest request;
  for (const auto& bank : bank_names) request.add_from_bank_name(bank);
  SendAsync<pm::GetCollectionMultiSampleListRequest, pm::GetCollectionMultiSampleListResponse>(
      client_->sound_library_service(), &Stub::GetCollectionMultiSampleListAsync, request, ShortDeadline(),
      [multi_samples, done = std::move(done)](bool replied, const pm::GetCollectionMultiSampleListResponse& response) {
        const bool ok = replied && IsOk(response.result());
        // Found entries are added after those already in the list; a failure adds none.
        if (ok) AppendUuidNames(response.uuid_name(), multi_samples);
        done(ok, multi_samples);
      });
}

void RemoteSoundLibrary::GetMultiSampleRemapTableAsync(const UuidNameMap& sources,
                                                       const std::set<std::string>& target_bank_names,
                                                       UuidMap* remap_table, std::string* log, RemapTableDone done) {
  pm::GetMultiSampleRemapTableRequest request;
  FillRemapRequest(sources, target_bank_names, &request);
  // Uses the same minimum deadline as the synchronous form.
  SendAsync<pm::GetMultiSampleRemapTableRequest, pm::GetMultiSampleRemapTableResponse>(
      client_->sound_library_service(), &Stub::GetMultiSampleRemapTableAsync, request,
      std::max(ShortDeadline(), kRemapTableDeadlineMs),
      [remap_table, log, done = std::move(done)](bool replied, const pm::GetMultiSampleRemapTableResponse& response) {
        const bool ok = replied && IsOk(response.result());
        // The table and the log are written together or not at all. Both belong to the caller and
        // must live until the completion has run.
        if (ok) {
          AddRemapEntries(response.remap_uuid(), remap_table);
          *log = response.result_log();
        }
        done(ok, remap_table, log);
      });
}

// The completion learns whether the remap worked and gets the log, but not the number of changed
// references, which only the synchronous form returns.
void RemoteSoundLibrary::RemapMultiSampleReferencesAsync(const UuidNameMap& sources,
                                                         const std::set<std::string>& target_bank_names,
                                                         std::string* log, RemapDone done) {
  pm::RemapMultiSampleReferencesRequest request;
  FillRemapRequest(sources, target_bank_names, &request);
  SendAsync<pm::RemapMultiSampleReferencesRequest, pm::RemapMultiSampleReferencesResponse>(
      client_->sound_library_service(), &Stub::RemapMultiSampleReferencesAsync, request, ShortDeadline(),
      [log, done = std::move(done)](bool replied, const pm::RemapMultiSampleReferencesResponse& response) {
        const bool ok = replied && IsOk(response.result());
        // The log is written only on success, so unlike the synchronous form this one does not
        // hand over the text of a refused remap.
        if (ok) *log = response.result_log();
        done(ok, log);
      });
}

// --- Notifications ----------------------------------------------------------

namespace {

// Reads a collection notification's parallel lists into (UUID, name) pairs;
// an entry whose UUID text does not parse is skipped. False when the lists
// differ in length (the message is then dropped).
template <typename Notification>
bool ReadCollectionEntries(const Notification& notification, std::vector<std::pair<Poco::UUID, std::string>>* entries) {
  if (notification.name_size() != notification.uuid_size()) return false;
  for (int i = 0; i < notification.uuid_size(); ++i) {
    Poco::UUID uuid;
    // These lists carry UUIDs as text, while the other messages read here carry 16 raw bytes.
    if (!uuid.tryParse(notification.uuid(i))) continue;
    entries->emplace_back(uuid, notification.name(i));
  }
  return true;
}

}  // namespace

// Receives the messages sent under ServerNotificationObjectId. Messages about sounds are only
// passed on to the listeners, as no sounds are kept here. For added and removed collections the
// local list is changed before the broadcast, so a listener that looks up a collection finds the
// new state.
void RemoteSoundLibrary::HandleServerMessage(const UldaProtocolMessage::ServerPublishMessage& message) {
  switch (message.server_message_type_case()) {
    case pm::ServerPublishMessage::kSoundLibrarySoundAdded: {
      RowIdSet ids;
      // The ranges are unpacked into a local set that lives only for the broadcast; a listener
      // that needs the ids later must copy them.
      SparseSetFromRepeatedField(message.sound_library_sound_added().id_range(), &ids);
      BroadcastSoundsAdded(ids);
      break;
    }
    case pm::ServerPublishMessage::kSoundLibrarySoundRemoved: {
      RowIdSet ids;
      SparseSetFromRepeatedField(message.sound_library_sound_removed().id_range(), &ids);
      BroadcastSoundsRemoved(ids);
      break;
    }
    case pm::ServerPublishMessage::kSoundLibrarySoundChanged: {
      RowIdSet ids;
      SparseSetFromRepeatedField(message.sound_library_sound_changed().id_range(), &ids);
      BroadcastSoundsChanged(ids);
      break;
    }
    case pm::ServerPublishMessage::kSoundLibraryCollectionAdded: {
      std::vector<std::pair<Poco::UUID, std::string>> entries;
      // Lists of unequal length could pair a name with the wrong UUID, so the whole message is
      // dropped without a broadcast.
      if (!ReadCollectionEntries(message.sound_library_collection_added(), &entries)) break;
      UuidNameMap added;
      for (const auto& [uuid, name] : entries) {
        added.emplace(uuid, name);
        std::string bytes = Bytes(uuid);
        // Only the name and the vendor are filled in from this message. Sizes and preload keep
        // their initial values, in contrast to the list loaded by the constructor.
        CollectionInfo info;
        info.name = name;
        // Bytes gives 16 bytes for a UUID, so index 4 exists; it is the same byte the constructor
        // reads.
        info.vendorName = VendorName(static_cast<std::uint8_t>(bytes[4]));
        InsertCollection(uuid, info);
      }
      // Sent once for the whole message, even when all its entries were skipped and the map is
      // empty.
      BroadcastCollectionsAdded(added);
      break;
    }
    case pm::ServerPublishMessage::kSoundLibraryCollectionRemoved: {
      std::vector<std::pair<Poco::UUID, std::string>> entries;
      if (!ReadCollectionEntries(message.sound_library_collection_removed(), &entries)) break;
      UuidNameMap removed;
      for (const auto& [uuid, name] : entries) {
        // The name comes from the message, so listeners can still show it although the collection
        // is already gone from the local list.
        removed.emplace(uuid, name);
        EraseCollection(uuid);
      }
      BroadcastCollectionsRemoved(removed);
      break;
    }
    case pm::ServerPublishMessage::kSoundLibraryCollectionPreloadChanged: {
      const auto& changed = message.sound_library_collection_preload_changed();
      Poco::UUID uuid;
      // A preload change for a malformed UUID is ignored; otherwise it would be applied to the
      // null UUID.
      if (!ReadUuid(changed.uuid(), &uuid)) break;
      // The base class is named on purpose: the plain name would call this class's own override,
      // which sends a request to the instrument instead of recording what it has just reported.
      SoundLibraryBase::SetCollectionPreload(uuid, changed.preload());
      break;
    }
    default:
      // View updates go to the view of their id; the rest is not the library's.
      break;
  }
}

}  // namespace Oskavel
