#include "emulator/SoundDatabase/SoundLibraryEngine.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "Database/SoundList.pb.h"
#include "emulator/SoundDatabase/RangeList.h"
#include "emulator/SoundDatabase/ViewQuery.h"

namespace emulator {

namespace pm = UldaProtocolMessage;
namespace sdb = UldaProtocolMessage::SoundDatabase;
using pm::QueryResult;

struct SoundLibraryEngine::View {
  std::int64_t id = 0;
  google::protobuf::RepeatedField<int> columns;
  sdb::SortCondition sort;
  sdb::SearchCondition search;
  std::int64_t soundListObjectId = 0;
  std::vector<std::int64_t> rows;                          // row ids in view order
  std::vector<std::pair<std::int64_t, std::int32_t>> byRowId;  // (row id, index), ascending row id
};

namespace {

// A failed operation answers its result alone and publishes nothing.
template <typename Response>
Notifications Failed(Response* response, QueryResult result) {
  response->Clear();
  response->set_result(result);
  return {};
}

using RowIds = std::vector<std::int64_t>;

pm::ServerPublishMessage LibraryMessage() {
  pm::ServerPublishMessage message;
  message.set_object_id(kSoundLibraryObjectId);
  return message;
}

template <typename Notify>
void AddCollections(Notifications* out, const std::vector<Collection>& collections, Notify mutableBody) {
  if (collections.empty()) return;
  auto message = LibraryMessage();
  auto* body = mutableBody(message);
  for (const auto& c : collections) {
    body->add_name(c.name);
    body->add_uuid(UuidText(c.uuid));
  }
  out->push_back(std::move(message));
}

bool SameContent(const SoundRow& a, const SoundRow& b) {
  return a.dataType == b.dataType && a.payloadVersion == b.payloadVersion && a.payload == b.payload &&
         a.info.SerializeAsString() == b.info.SerializeAsString();
}

std::string CopyName(const std::string& name, std::unordered_set<std::string>* taken) {
  std::string candidate = name + " Copy";
  for (int n = 2; taken->count(candidate); ++n) candidate = name + " Copy " + std::to_string(n);
  taken->insert(candidate);
  return candidate;
}

}  // namespace

// ---------------------------------------------------------------------------

SoundLibraryEngine::SoundLibraryEngine(std::unique_ptr<SoundDatabase> database)
    : SoundLibraryEngine(std::move(database), Options()) {}

SoundLibraryEngine::SoundLibraryEngine(std::unique_ptr<SoundDatabase> database, Options options)
    : db_(std::move(database)), options_(std::move(options)), nextViewId_(std::max<std::int64_t>(options_.firstViewId, 2)) {}

SoundLibraryEngine::~SoundLibraryEngine() = default;

SoundLibraryEngine::View* SoundLibraryEngine::FindView(std::int64_t viewId) {
  auto it = views_.find(viewId);
  return it == views_.end() ? nullptr : it->second.get();
}

// The view operations: one at a time, on the view the request names, or
// RESULT_NO_OBJECT when there is none.
template <typename Request, typename Response, typename Operation>
Notifications SoundLibraryEngine::OnView(const Request& request, Response* response, Operation operation) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();
  View* view = FindView(request.view_id());
  if (!view) {
    response->set_result(UldaProtocolMessage::RESULT_NO_OBJECT);
    return {};
  }
  return operation(*view);
}

void SoundLibraryEngine::FillRecord(const SoundRow& row, const google::protobuf::RepeatedField<int>& columns,
                                    sdb::Record* record) const {
  emulator::FillRecord(row, columns,
                       [this](const SoundRow& r, google::protobuf::RepeatedField<std::int64_t>* ids) {
                         for (const auto& uuid : r.info.reference_uuid()) {
                           if (auto target = db_->FindUuid(uuid)) ids->Add(target->rowId);
                         }
                       },
                       record);
}

std::string SoundLibraryEngine::NewUuid(const std::map<std::string, int>& taken) const {
  for (;;) {
    std::string bytes = RandomUuidBytes();
    if (!db_->FindUuid(bytes) && !taken.count(bytes)) return bytes;
  }
}

// --- Views -----------------------------------------------------------------

std::vector<std::int64_t> SoundLibraryEngine::Evaluate(const View& view) const {
  const RowFilter filter(view.search);
  const RowOrder order(view.sort);
  std::vector<const SoundRow*> rows;

  if (view.soundListObjectId != 0) {
    // A view bound to a set list lists the performances of its slots, each
    // once, in slot order unless sorted.
    std::string uuid;
    if (!options_.soundListResolver || !options_.soundListResolver(view.soundListObjectId, &uuid)) return {};
    auto list = db_->FindUuid(uuid);
    pm::SoundList soundList;
    if (!list || list->dataType != sdb::DATA_TYPE_SOUND_LIST || !soundList.ParseFromString(list->payload)) return {};
    std::unordered_set<std::int64_t> seen;
    for (const auto& item : soundList.item()) {
      auto row = db_->FindUuid(item.uuid());
      if (row && seen.insert(row->rowId).second && filter.Matches(*row)) rows.push_back(row.get());
    }
    if (!order.Empty()) {
      std::stable_sort(rows.begin(), rows.end(),
                       [&](const SoundRow* a, const SoundRow* b) { return order.Compare(*a, *b) < 0; });
    }
  } else {
    for (const auto& [id, row] : db_->Rows()) {
      if (filter.Matches(*row)) rows.push_back(row.get());
    }
    if (!order.Empty()) {
      std::sort(rows.begin(), rows.end(), [&](const SoundRow* a, const SoundRow* b) { return order.Less(*a, *b); });
    }
  }

  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const auto* row : rows) ids.push_back(row->rowId);
  return ids;
}

void SoundLibraryEngine::Refresh(View& view) {
  view.rows = Evaluate(view);
  view.byRowId.clear();
  view.byRowId.reserve(view.rows.size());
  for (std::size_t i = 0; i < view.rows.size(); ++i) {
    view.byRowId.emplace_back(view.rows[i], static_cast<std::int32_t>(i));
  }
  std::sort(view.byRowId.begin(), view.byRowId.end());
}

Notifications SoundLibraryEngine::RefreshView(View& view) {
  std::vector<std::int64_t> before = std::move(view.rows);
  Refresh(view);
  if (before == view.rows) return {};
  pm::ServerPublishMessage message;
  message.set_object_id(view.id);
  message.mutable_sound_database_view_updated();
  return {message};
}

Notifications SoundLibraryEngine::RefreshViews(const std::vector<std::int64_t>& changedRows) {
  Notifications out;
  for (auto& [id, view] : views_) {
    auto notes = RefreshView(*view);
    // Rows whose content changed in place change what the view shows too.
    const bool showsChangedRow = std::any_of(changedRows.begin(), changedRows.end(), [&](std::int64_t rowId) {
      auto it = std::lower_bound(view->byRowId.begin(), view->byRowId.end(), std::make_pair(rowId, INT32_MIN));
      return it != view->byRowId.end() && it->first == rowId;
    });
    if (notes.empty() && showsChangedRow) {
      pm::ServerPublishMessage message;
      message.set_object_id(id);
      message.mutable_sound_database_view_updated();
      notes.push_back(std::move(message));
    }
    for (auto& note : notes) out.push_back(std::move(note));
  }
  return out;
}

Notifications SoundLibraryEngine::CommitAndNotify(SoundDatabase::Change& change, QueryResult* result) {
  SoundDatabase::Effect effect;
  std::string error;
  if (!db_->Commit(change, &effect, &error)) {
    *result = pm::RESULT_FILE_IO_ERROR;
    return {};
  }
  *result = pm::RESULT_OK;
  // Causal order: collections come before the sounds that name them, and go
  // after the sounds that named them; views last.
  Notifications out;
  AddCollections(&out, effect.collectionsAdded,
                 [](pm::ServerPublishMessage& m) { return m.mutable_sound_library_collection_added(); });
  if (!effect.added.empty()) {
    auto m = LibraryMessage();
    WriteRunsAsRanges(effect.added, m.mutable_sound_library_sound_added()->mutable_id_range());
    out.push_back(std::move(m));
  }
  if (!effect.changed.empty()) {
    auto m = LibraryMessage();
    WriteRunsAsRanges(effect.changed, m.mutable_sound_library_sound_changed()->mutable_id_range());
    out.push_back(std::move(m));
  }
  if (!effect.removed.empty()) {
    auto m = LibraryMessage();
    WriteRunsAsRanges(effect.removed, m.mutable_sound_library_sound_removed()->mutable_id_range());
    out.push_back(std::move(m));
  }
  AddCollections(&out, effect.collectionsRemoved,
                 [](pm::ServerPublishMessage& m) { return m.mutable_sound_library_collection_removed(); });
  for (const auto& c : effect.preloadsChanged) {
    auto m = LibraryMessage();
    auto* body = m.mutable_sound_library_collection_preload_changed();
    body->set_uuid(c.uuid);
    body->set_preload(c.preload);
    out.push_back(std::move(m));
  }
  if (!effect.added.empty() || !effect.changed.empty() || !effect.removed.empty()) {
    for (auto& note : RefreshViews(effect.changed)) out.push_back(std::move(note));
  }
  return out;
}

Notifications SoundLibraryEngine::CreateView(const pm::CreateViewRequest& request, pm::CreateViewResponse* response) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();
  if (views_.size() >= options_.maxViews) {
    response->set_result(pm::RESULT_MEMORY_ERROR);
    return {};
  }
  if (request.sound_list_object_id() != 0) {
    std::string uuid;
    if (!options_.soundListResolver || !options_.soundListResolver(request.sound_list_object_id(), &uuid)) {
      response->set_result(pm::RESULT_NO_OBJECT);
      return {};
    }
  }
  auto view = std::make_unique<View>();
  view->id = nextViewId_++;
  view->columns = request.read_column();
  view->sort = request.sort_condition();
  view->search = request.search_condition();
  view->soundListObjectId = request.sound_list_object_id();
  Refresh(*view);
  response->set_view_id(view->id);
  views_.emplace(view->id, std::move(view));
  return {};
}

Notifications SoundLibraryEngine::DeleteView(const pm::DeleteViewRequest& request, pm::DeleteViewResponse* response) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();
  if (views_.erase(request.view_id()) == 0) response->set_result(pm::RESULT_NO_OBJECT);
  return {};
}

Notifications SoundLibraryEngine::SetReadColumns(const pm::SetReadColumnsRequest& request,
                                                 pm::SetReadColumnsResponse* response) {
  return OnView(request, response, [&](View& view) -> Notifications {
    view.columns = request.read_column();
    return {};
  });
}

Notifications SoundLibraryEngine::SetSortCondition(const pm::SetSortConditionRequest& request,
                                                   pm::SetSortConditionResponse* response) {
  return OnView(request, response, [&](View& view) -> Notifications {
    view.sort = request.sort_condition();
    return RefreshView(view);
  });
}

Notifications SoundLibraryEngine::SetSearchCondition(const pm::SetSearchConditionRequest& request,
                                                     pm::SetSearchConditionResponse* response) {
  return OnView(request, response, [&](View& view) -> Notifications {
    view.search = request.search_condition();
    return RefreshView(view);
  });
}

Notifications SoundLibraryEngine::CountResults(const pm::CountResultsRequest& request,
                                               pm::CountResultsResponse* response) {
  return OnView(request, response, [&](View& view) -> Notifications {
    response->set_count(static_cast<std::int64_t>(view.rows.size()));
    return {};
  });
}

Notifications SoundLibraryEngine::ReadRecords(const pm::ReadRecordsRequest& request,
                                              pm::ReadRecordsResponse* response) {
  return OnView(request, response, [&](View& view) -> Notifications {
    if (request.offset() < 0 || request.limit() < 0) {
      response->set_result(pm::RESULT_WRONG_PARAMETER);
      return {};
    }
    const auto size = static_cast<std::int64_t>(view.rows.size());
    const std::int64_t begin = std::min(request.offset(), size);
    const std::int64_t end = begin + std::min(request.limit(), size - begin);
    for (std::int64_t i = begin; i < end; ++i) {
      FillRecord(*db_->FindRow(view.rows[static_cast<std::size_t>(i)]), view.columns, response->add_record());
    }
    return {};
  });
}

Notifications SoundLibraryEngine::GetIndexOfRowID(const pm::GetIndexOfRowIDRequest& request,
                                                  pm::GetIndexOfRowIDResponse* response) {
  return OnView(request, response, [&](View& view) -> Notifications {
    std::vector<std::int32_t> indexes;
    ReadRanges<std::int64_t>(request.row_id()).ForEachRange([&](std::int64_t begin, std::int64_t end) {
      auto it = std::lower_bound(view.byRowId.begin(), view.byRowId.end(), std::make_pair(begin, INT32_MIN));
      for (; it != view.byRowId.end() && it->first < end; ++it) indexes.push_back(it->second);
    });
    std::sort(indexes.begin(), indexes.end());
    WriteRunsAsRanges(indexes, response->mutable_index());
    return {};
  });
}

namespace {

// The requested indexes that lie in a view of the given size, ascending.
std::vector<std::size_t> IndexesIn(const google::protobuf::RepeatedField<std::int32_t>& field, std::size_t size) {
  std::vector<std::size_t> out;
  ReadRanges<std::int64_t>(field).ForEachRange([&](std::int64_t begin, std::int64_t end) {
    const std::int64_t from = std::max<std::int64_t>(begin, 0);
    const std::int64_t to = std::min<std::int64_t>(end, static_cast<std::int64_t>(size));
    for (std::int64_t i = from; i < to; ++i) out.push_back(static_cast<std::size_t>(i));
  });
  return out;
}

}  // namespace

Notifications SoundLibraryEngine::GetRowIDOfIndex(const pm::GetRowIDOfIndexRequest& request,
                                                  pm::GetRowIDOfIndexResponse* response) {
  return OnView(request, response, [&](View& view) -> Notifications {
    RowIds ids;
    for (std::size_t i : IndexesIn(request.index(), view.rows.size())) ids.push_back(view.rows[i]);
    std::sort(ids.begin(), ids.end());
    WriteRunsAsRanges(ids, response->mutable_row_id());
    return {};
  });
}

Notifications SoundLibraryEngine::GetRowIDVectorOfIndex(const pm::GetRowIDVectorOfIndexRequest& request,
                                                        pm::GetRowIDVectorOfIndexResponse* response) {
  return OnView(request, response, [&](View& view) -> Notifications {
    for (std::size_t i : IndexesIn(request.index(), view.rows.size())) response->add_row_id(view.rows[i]);
    return {};
  });
}

Notifications SoundLibraryEngine::GetRowIdsForUuids(const pm::GetRowIdsForUuidsRequest& request,
                                                    pm::GetRowIdsForUuidsResponse* response) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();
  for (const auto& uuid : request.uuid()) {
    // A UUID of any length but 16 bytes names no row.
    auto row = IsUsableUuid(uuid) ? db_->FindUuid(uuid) : nullptr;
    if (!row) {
      response->Clear();
      response->set_result(pm::RESULT_NO_OBJECT);
      return {};
    }
    response->add_row_id(row->rowId);
  }
  return {};
}

Notifications SoundLibraryEngine::SoundListObjectsChanged() {
  std::lock_guard<std::mutex> guard(lock_);
  Notifications out;
  for (auto& [id, view] : views_) {
    if (view->soundListObjectId == 0) continue;
    for (auto& note : RefreshView(*view)) out.push_back(std::move(note));
  }
  return out;
}

// --- Import, export, metadata ---------------------------------------------

Notifications SoundLibraryEngine::ImportFromBuffer(const pm::ImportFromBufferRequest& request,
                                                   pm::ImportFromBufferResponse* response) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();

  // Every buffer must read before anything is planned: nothing partial is stored.
  std::vector<ParsedItem> items(static_cast<std::size_t>(request.buffer_size()));
  for (int i = 0; i < request.buffer_size(); ++i) {
    const QueryResult parsed = ParseObjectBuffer(request.buffer(i), &items[static_cast<std::size_t>(i)]);
    if (parsed != pm::RESULT_OK) return Failed(response, parsed);
  }

  SoundDatabase::Change change;
  std::map<std::string, int> planned;  // UUID -> index into `targets`
  std::vector<std::shared_ptr<SoundRow>> targets;
  // Records of rows this request inserts: the database gives them their row
  // ids when it takes the change.
  std::vector<std::pair<int, std::shared_ptr<SoundRow>>> newRowRecords;
  int imported = 0;
  int updated = 0;

  for (auto& item : items) {
    auto row = std::make_shared<SoundRow>();
    row->dataType = item.kind->dataType;
    row->payloadVersion = item.payloadVersion;
    row->payload = std::move(item.payload);
    if (item.hasInfo) {
      row->info = std::move(item.info);
    } else {
      row->info.set_name(item.payloadName);
    }
    std::string uuid = row->info.uuid();
    const bool fresh = request.make_unique() || !IsUsableUuid(uuid);
    if (fresh) uuid = NewUuid(planned);
    row->info.set_uuid(uuid);

    auto* record = response->add_imported_record();
    record->set_uuid(uuid);
    record->set_name(row->info.name());

    if (!fresh) {
      std::shared_ptr<SoundRow> target;
      bool inDatabase = false;
      if (auto it = planned.find(uuid); it != planned.end()) {
        target = targets[static_cast<std::size_t>(it->second)];
      } else if (auto existing = db_->FindUuid(uuid)) {
        target = std::make_shared<SoundRow>(*existing);
        inDatabase = true;
      }
      if (target) {
        record->set_already_existed(true);
        if (target->rowId == 0) {
          newRowRecords.emplace_back(response->imported_record_size() - 1, target);
        } else {
          record->set_row_id(target->rowId);
        }
        if (SameContent(*target, *row)) {
          // Already stored as sent: a dry run reports nothing to import, a
          // real import counts it, so a restore sees every record arrive.
          if (!request.dry_run()) ++imported;
          continue;
        }
        // A changed version of a stored item replaces it under its row id,
        // unless the stored one is write-protected.
        if (target->info.write_protected() || target->dataType != row->dataType) {
          return Failed(response, pm::RESULT_WRONG_PARAMETER);
        }
        record->set_is_updated(true);
        ++updated;
        row->rowId = target->rowId;
        if (inDatabase) {
          planned[uuid] = static_cast<int>(targets.size());
          targets.push_back(row);
          change.replacements.push_back(row);
        } else {
          *target = *row;  // a later buffer of this request replaces an earlier one
        }
        continue;
      }
    }
    newRowRecords.emplace_back(response->imported_record_size() - 1, row);
    ++imported;
    planned[uuid] = static_cast<int>(targets.size());
    targets.push_back(row);
    change.inserts.push_back(row);
  }
  response->set_num_records_imported(imported);
  response->set_num_records_updated(updated);
  if (request.dry_run() || change.Empty()) return {};

  QueryResult result;
  Notifications notes = CommitAndNotify(change, &result);
  if (result != pm::RESULT_OK) return Failed(response, result);
  for (const auto& [index, row] : newRowRecords) response->mutable_imported_record(index)->set_row_id(row->rowId);
  return notes;
}

Notifications SoundLibraryEngine::UpdateObjectInfo(const pm::UpdateObjectInfoRequest& request,
                                                   pm::UpdateObjectInfoResponse* response) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();

  SoundDatabase::Change change;
  std::map<std::string, std::shared_ptr<SoundRow>> planned;
  std::set<std::int64_t> named;
  for (const auto& info : request.object_info()) {
    auto existing = IsUsableUuid(info.uuid()) ? db_->FindUuid(info.uuid()) : nullptr;
    if (!existing) return Failed(response, pm::RESULT_NO_OBJECT);
    named.insert(existing->rowId);
    auto& row = planned[info.uuid()];
    const SoundRow& current = row ? *row : *existing;
    if (info.SerializeAsString() == current.info.SerializeAsString()) continue;
    if (existing->info.write_protected()) return Failed(response, pm::RESULT_WRONG_PARAMETER);
    if (!row) {
      row = std::make_shared<SoundRow>(*existing);
      change.replacements.push_back(row);
    }
    row->info = info;
  }
  WriteRunsAsRanges(std::vector<std::int64_t>(named.begin(), named.end()),
                    response->mutable_updated_row_id_sparse_set());
  if (change.Empty()) return {};
  QueryResult result;
  Notifications notes = CommitAndNotify(change, &result);
  if (result != pm::RESULT_OK) return Failed(response, result);
  return notes;
}

Notifications SoundLibraryEngine::ExportToBuffer(const pm::ExportToBufferRequest& request,
                                                 pm::ExportToBufferResponse* response) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();
  for (std::int64_t id : request.row_id()) {
    auto row = db_->FindRow(id);
    if (!row) {
      response->Clear();
      response->set_result(pm::RESULT_NO_OBJECT);
      return {};
    }
    if (!WriteObjectBuffer(*row, response->add_buffer())) {
      response->Clear();
      response->set_result(pm::RESULT_GENERIC_FAILURE);
      return {};
    }
  }
  return {};
}

// --- Records, delete, duplicate --------------------------------------------

Notifications SoundLibraryEngine::ReadRecord(const pm::ReadRecordRequest& request, pm::ReadRecordResponse* response) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();
  RowPtr row;
  switch (request.id_type_case()) {
    case pm::ReadRecordRequest::kRowId: row = db_->FindRow(request.row_id()); break;
    case pm::ReadRecordRequest::kUuid:
      if (IsUsableUuid(request.uuid())) row = db_->FindUuid(request.uuid());
      break;
    default:
      response->set_result(pm::RESULT_WRONG_PARAMETER);
      return {};
  }
  if (!row) {
    response->set_result(pm::RESULT_NO_OBJECT);
    return {};
  }
  FillRecord(*row, {}, response->mutable_record());
  return {};
}

namespace {

// The rows of a range list, all of which must exist.
bool RowsOfRanges(const SoundDatabase& db, const Oskavel::SparseSet<std::int64_t>& ranges, std::vector<RowPtr>* out) {
  const auto count = static_cast<std::uint64_t>(ranges.Count());
  if (count > db.Rows().size()) return false;
  ranges.ForEachRange([&](std::int64_t begin, std::int64_t end) {
    for (auto it = db.Rows().lower_bound(begin); it != db.Rows().end() && it->first < end; ++it) {
      out->push_back(it->second);
    }
  });
  return out->size() == count;
}

}  // namespace

Notifications SoundLibraryEngine::ReadMultipleRecords(const pm::ReadMultipleRecordsRequest& request,
                                                      pm::ReadMultipleRecordsResponse* response) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();
  std::vector<RowPtr> rows;
  if (!RowsOfRanges(*db_, ReadRanges<std::int64_t>(request.row_id()), &rows)) {
    response->set_result(pm::RESULT_NO_OBJECT);
    return {};
  }
  for (const auto& row : rows) FillRecord(*row, {}, response->add_record());
  return {};
}

Notifications SoundLibraryEngine::DeleteSound(const pm::DeleteSoundRequest& request, pm::DeleteSoundResponse* response) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();
  std::vector<RowPtr> rows;
  if (!RowsOfRanges(*db_, ReadRanges<std::int64_t>(request.id_range()), &rows)) {
    response->set_result(pm::RESULT_NO_OBJECT);
    return {};
  }
  SoundDatabase::Change change;
  for (const auto& row : rows) {
    if (row->info.write_protected()) {
      response->set_result(pm::RESULT_WRONG_PARAMETER);
      return {};
    }
    change.removals.push_back(row->rowId);
  }
  if (change.Empty()) return {};
  QueryResult result;
  Notifications notes = CommitAndNotify(change, &result);
  response->set_result(result);
  return notes;
}

Notifications SoundLibraryEngine::DeleteAllSoundsForType(const pm::DeleteAllSoundsForTypeRequest& request,
                                                         pm::DeleteAllSoundsForTypeResponse* response) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();
  const std::set<int> types(request.data_type().begin(), request.data_type().end());
  SoundDatabase::Change change;
  for (const auto& [id, row] : db_->Rows()) {
    if (!types.count(row->dataType)) continue;
    // Write-protected rows survive: a restore clears the user's sounds of
    // these types and brings the protected ones back unchanged on import.
    if (row->info.write_protected()) continue;
    change.removals.push_back(id);
  }
  if (change.Empty()) return {};
  QueryResult result;
  Notifications notes = CommitAndNotify(change, &result);
  response->set_result(result);
  return notes;
}

Notifications SoundLibraryEngine::DuplicateSound(const pm::DuplicateSoundRequest& request,
                                                 pm::DuplicateSoundResponse* response) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();
  std::vector<RowPtr> sources;
  for (std::int64_t id : request.source_id()) {
    if (auto row = db_->FindRow(id)) {
      sources.push_back(row);
    } else {
      response->add_failed_id(id);
    }
  }
  if (response->failed_id_size() > 0) {
    response->set_result(pm::RESULT_NO_OBJECT);
    return {};
  }

  std::map<int, std::unordered_set<std::string>> namesByType;
  if (request.should_rename()) {
    for (const auto& [id, row] : db_->Rows()) namesByType[row->dataType].insert(row->info.name());
  }
  SoundDatabase::Change change;
  std::map<std::string, int> planned;
  for (const auto& source : sources) {
    auto copy = std::make_shared<SoundRow>(*source);
    const std::string uuid = NewUuid(planned);
    planned[uuid] = 0;
    copy->info.set_uuid(uuid);
    if (request.should_rename()) copy->info.set_name(CopyName(source->info.name(), &namesByType[source->dataType]));
    if (request.should_clear_write_protect()) copy->info.set_write_protected(false);
    change.inserts.push_back(copy);
  }
  if (change.Empty()) return {};
  QueryResult result;
  Notifications notes = CommitAndNotify(change, &result);
  if (result != pm::RESULT_OK) {
    response->set_result(result);
    return {};
  }
  for (const auto& copy : change.inserts) {
    response->add_result_id(copy->rowId);
    response->add_result_uuid(copy->Uuid());
  }
  return notes;
}

Notifications SoundLibraryEngine::GetIdsMatchingDataTypes(const pm::GetIdsMatchingDataTypesRequest& request,
                                                          pm::GetIdsMatchingDataTypesResponse* response) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();
  const std::set<int> types(request.data_type().begin(), request.data_type().end());
  RowIds ids;
  for (const auto& [id, row] : db_->Rows()) {
    if (types.count(row->dataType)) ids.push_back(id);
  }
  WriteRunsAsRanges(ids, response->mutable_row_id_sparse_set());
  return {};
}

// --- Collections -----------------------------------------------------------

Notifications SoundLibraryEngine::GetCollectionUuid(const pm::GetCollectionUuidRequest& request,
                                                    pm::GetCollectionUuidResponse* response) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();
  for (const auto& c : db_->Collections()) {
    if (c.name == request.name()) {
      response->set_uuid(c.uuid);
      return {};
    }
  }
  response->set_result(pm::RESULT_NO_OBJECT);
  return {};
}

Notifications SoundLibraryEngine::GetCollectionNames(const pm::GetCollectionNamesRequest& request,
                                                     pm::GetCollectionNamesResponse* response) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();
  const std::set<int> types(request.data_type().begin(), request.data_type().end());
  std::set<std::string> names;
  for (const auto& [id, row] : db_->Rows()) {
    if ((types.empty() || types.count(row->dataType)) && !row->info.collection_name().empty()) {
      names.insert(row->info.collection_name());
    }
  }
  for (const auto& name : names) response->add_collection_name(name);
  return {};
}

Notifications SoundLibraryEngine::GetAllCollectionInfo(const pm::GetAllCollectionInfoRequest&,
                                                       pm::GetAllCollectionInfoResponse* response) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();
  for (const auto& c : db_->Collections()) {
    auto* info = response->add_collection_info();
    info->set_name(c.name);
    info->set_uuid(c.uuid);
    info->set_preload(c.preload);
    const auto usage = db_->UsageOf(c.name);
    info->set_storage_size_bytes(usage.storedBytes);
    // Preloading keeps the whole collection in memory.
    info->set_ram_size_bytes(usage.storedBytes);
  }
  return {};
}

Notifications SoundLibraryEngine::SetCollectionPreload(const pm::SetCollectionPreloadRequest& request,
                                                       pm::SetCollectionPreloadResponse* response) {
  std::lock_guard<std::mutex> guard(lock_);
  response->Clear();
  const auto& collections = db_->Collections();
  auto it = std::find_if(collections.begin(), collections.end(),
                         [&](const Collection& c) { return c.uuid == request.collection_uuid(); });
  if (!IsUsableUuid(request.collection_uuid()) || it == collections.end()) {
    response->set_result(pm::RESULT_NO_OBJECT);
    return {};
  }
  if (it->preload == request.preload()) return {};
  SoundDatabase::Change change;
  change.preloads.emplace_back(request.collection_uuid(), request.preload());
  QueryResult result;
  Notifications notes = CommitAndNotify(change, &result);
  response->set_result(result);
  return notes;
}

}  // namespace emulator
