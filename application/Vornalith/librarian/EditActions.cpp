/*
 * Deletes, duplicates and creates entries in the instrument's sound database in a way that can be
 * undone and redone. A body on the worker locks the weak library reference, turns a selection or
 * remembered UUIDs into current row ids, edits the library, calls Checkpoint and leaves its
 * outcome in members, which RunEnded picks up on the message thread. UUIDs link one run to the
 * next, since row ids are taken afresh from each import. Deleting saves its records in the perform
 * for the undo, duplicating saves them in the undo for the redo, and a new set list is simply
 * built again.
 */
#include "librarian/EditActions.h"

#include <algorithm>
#include <array>
#include <limits>

#include "Oskavel/SoundLibrary/RemoteSoundDatabaseView.h"
#include "Oskavel/Storage/SingleItem.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "Oskavel/Value/VariantValue.h"
#include "Vornal8/MainLib/VornalithClient.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "common/src/ApplicationConstants.h"
#include "librarian/BrowserLogic.h"
#include "librarian/SetListComponent.h"
#include "librarian/SetListDocument.h"
#include "librarian/SetListWindowManager.h"

namespace Oskavel {
namespace Vornalith {

namespace {

namespace sdb = UldaProtocolMessage::SoundDatabase;

constexpr std::uint32_t kCheckpointMs = 1000;
// "New Set List" and the one character after it.
constexpr std::size_t kNumberOffset = 13;

const std::vector<sdb::DataType> kSetListType{sdb::DATA_TYPE_SOUND_LIST};

}  // namespace

// Reads digits from offset 13 up to the first character that is neither a digit nor a comma after
// a digit. "New Set List_1,024" gives 1024, "New Set List_12b" gives 12, and "New Set List" itself
// is too short and gives 0.
std::int64_t NewSetListNumber(const std::string& name) {
  if (name.size() <= kNumberOffset) return 0;
  std::size_t i = kNumberOffset;
  while (i < name.size() && (name[i] == ' ' || name[i] == '\t')) ++i;
  if (i < name.size() && (name[i] == '-' || name[i] == '+')) {
    if (name[i] == '-') return 0;  // not positive
    ++i;
  }
  // One below the type's maximum, so that the caller's largest + 1 cannot overflow.
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max() - 1;
  std::int64_t value = 0;
  bool digits = false;
  for (; i < name.size(); ++i) {
    const char c = name[i];
    if (c == ',' && digits) continue;
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    // A number past what can be counted on (one more must still fit) is no number.
    if (value > (kLargest - digit) / 10) return 0;
    value = value * 10 + digit;
    digits = true;
  }
  return digits ? value : 0;
}

// Gaps are not filled: "New Set List" and "New Set List_7" lead to "New Set List_8", even though 2
// to 6 are free. A lone "New Set List" has the number 0 and leads to "New Set List_2".
juce::String NextNewSetListName(const std::vector<std::string>& names) {
  if (names.empty()) return kNewSetListName;
  std::int64_t largest = 0;
  for (const std::string& name : names) largest = std::max(largest, NewSetListNumber(name));
  const std::int64_t next = largest > 0 ? largest + 1 : 2;
  return juce::String(kNewSetListName) + "_" + juce::String(static_cast<juce::int64>(next));
}

// Ids that are not set lists do not lower the count. With set lists 4 and 9 and the row ids 4, 4
// and 7, one remains: the second 4 is already in `seen` and 7 is not in the set. The loop stops at
// zero, so the result is not driven negative.
std::int64_t SetListsRemaining(const RemoteSoundLibrary::RowIdSet& set_lists, const std::vector<std::int64_t>& row_ids) {
  std::int64_t remaining = set_lists.Count();
  // Each deleted set list counts once, however often it is named.
  std::set<std::int64_t> seen;
  for (const std::int64_t id : row_ids) {
    if (remaining < 1) break;
    if (set_lists.Contains(id) && seen.insert(id).second) --remaining;
  }
  return remaining;
}

juce::String EditActionName(const juce::String& base, std::size_t count) { return count >= 2 ? base + "s" : base; }

// --- The common part ---------------------------------------------------------

DatabaseEditAction::DatabaseEditAction(const juce::String& name, Environment environment, Services services)
    : UndoRedoThreadAction(name, std::move(environment)), services_(std::move(services)) {}

// The edit is already made when this is called, and its outcome does not depend on this wait.
// Without a client there is nothing to wait for.
void DatabaseEditAction::Checkpoint() {
  if (services_.client != nullptr) services_.client->Checkpoint(kCheckpointMs);
}

// When the ids are all known, the half-open ranges are written out one by one and the view is not
// asked; otherwise the selection looks them up itself. An empty result also counts as not found,
// so after true a caller has at least one row.
bool DatabaseEditAction::ResolveSelection(const Selection& selection, std::vector<std::int64_t>* row_ids) {
  row_ids->clear();
  if (selection.ids_complete) {
    selection.ids.ForEachRange([row_ids](std::int64_t begin, std::int64_t end) {
      for (std::int64_t id = begin; id < end; ++id) row_ids->push_back(id);
    });
  } else if (!selection.ResolveVector(row_ids)) {
    return false;
  }
  // Row id 0 names no entry.
  row_ids->erase(std::remove(row_ids->begin(), row_ids->end(), 0), row_ids->end());
  return !row_ids->empty();
}

// Each id becomes the half-open range from id to id + 1, so 7 is stored as 7 to 8. The largest
// 64-bit value is left out because id + 1 would overflow.
DatabaseEditAction::RowIdSet DatabaseEditAction::ToSet(const std::vector<std::int64_t>& row_ids) {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  ranges.reserve(row_ids.size());
  for (const std::int64_t id : row_ids) {
    if (id != std::numeric_limits<std::int64_t>::max()) ranges.emplace_back(id, id + 1);
  }
  RowIdSet set;
  set.Assign(std::move(ranges));
  return set;
}

void DatabaseEditAction::CloseWindowsOf(const std::vector<std::int64_t>& row_ids) {
  SetListWindowManager* windows = services_.windows.get();
  if (windows == nullptr) return;
  for (const std::int64_t id : row_ids) windows->RequestCloseWindowOfRow(id);
}

void DatabaseEditAction::RunEnded(bool forward, bool succeeded) {
  if (when_run_ends_) {
    // Moved out and cleared before the call, so that it runs only once and `then` may itself set a
    // callback for a later run without losing it. The explicit null is needed because a moved-from
    // std::function has no specified content.
    const std::function<void()> then = std::move(when_run_ends_);
    when_run_ends_ = nullptr;
    then();
  }
  if (!succeeded) return;
  // The subclass deals with its windows before the rows are selected. An empty to_select_ is
  // passed on too, which clears the selection, whereas a failed run returns above and leaves the
  // selection alone.
  Succeeded(forward);
  if (services_.select) services_.select(to_select_);
}

// --- Delete ------------------------------------------------------------------

DeleteAction::DeleteAction(const juce::String& name, Environment environment, Services services, Selection selection)
    : DatabaseEditAction(name, std::move(environment), std::move(services)), selection_(std::move(selection)) {}

// The selection serves only until a perform has succeeded. After an undo the entries have been
// imported again and may sit at other row ids, so a redo looks them up by UUID.
bool DeleteAction::FindEntries(RemoteSoundLibrary& library, std::vector<std::int64_t>* row_ids) {
  // Entries that cannot be found leave nothing to do, and nothing to say.
  if (!resolved_) {
    const bool found = ResolveSelection(selection_, row_ids);
    // The view goes with the browser: the action does not keep it.
    selection_ = Selection();
    return found;
  }
  return !uuids_.empty() && library.GetRowIdsForUuids(uuids_, row_ids) && !row_ids->empty();
}

// Every check that can refuse the delete comes before DeleteSounds, and the backup stays in a
// local until that call has succeeded. A refused run therefore leaves saved_ empty, and
// UndoOnThread then fails instead of importing entries that were not deleted.
bool DeleteAction::PerformOnThread() {
  // Nothing of an earlier run is kept: a run that fails leaves nothing to undo.
  saved_.clear();
  deleted_set_lists_.clear();
  deleted_uuids_.clear();
  SelectWhenDone(RowIdSet());
  // The strong reference keeps the library alive for the whole run. If the session has already
  // gone, the run ends without a message.
  const std::shared_ptr<RemoteSoundLibrary> held = services_.library.lock();
  if (held == nullptr) return false;
  RemoteSoundLibrary& library = *held;

  std::vector<std::int64_t> row_ids;
  if (!FindEntries(library, &row_ids)) return false;

  // At least one set list must remain. When that cannot be told, nothing
  // is deleted.
  RowIdSet set_lists;
  if (!library.GetIdsMatchingDataTypes(kSetListType, &set_lists)) {
    return Fail(kErrorTitle, "Failed to retrieve set list info");
  }
  // With set lists 3 and 8, deleting both leaves 0 and is refused, while deleting 3 and a
  // performance leaves 1 and goes on. The test on Count lets other entries be deleted when the
  // library has no set list at all.
  if (set_lists.Count() > 0 && SetListsRemaining(set_lists, row_ids) == 0) {
    return Fail(kErrorTitle, "Cannot delete. There must be at least one set list remaining after deletion.");
  }

  std::vector<std::string> saved;
  if (!library.ExportToBuffers(row_ids, &saved)) return Fail(kErrorTitle, "Failed to backup objects before delete");
  // Every entry's own metadata, not only what the table has seen: none that
  // is write-protected is sent to be deleted. The first perform also fixes
  // the entries by their UUIDs here.
  std::vector<Poco::UUID> uuids;
  uuids.reserve(saved.size());
  // One protected or unreadable record stops the whole delete, so a selection is not deleted in
  // part. The UUIDs come from the same buffers the undo imports.
  for (const std::string& buffer : saved) {
    UldaProtocolMessage::ObjectInfo info;
    if (!ReadObjectInfoOfBuffer(buffer, &info, nullptr)) return Fail(kErrorTitle, "Failed to backup objects before delete");
    if (info.write_protected()) return Fail(kErrorTitle, kProtectedMessage);
    Poco::UUID uuid;
    if (!UuidFromBytes(info.uuid(), &uuid)) return Fail(kErrorTitle, "Failed to backup objects before delete");
    uuids.push_back(uuid);
  }

  const RowIdSet deleted = ToSet(row_ids);
  if (!library.DeleteSounds(deleted)) return Fail(kErrorTitle, "Delete failed");
  saved_ = std::move(saved);
  if (!resolved_) {
    uuids_ = uuids;
    resolved_ = true;
  }

  // The windows change only now that the entries are gone (on the message
  // thread, in Succeeded).
  for (const std::int64_t id : row_ids) {
    // Tested against the set lists read before the delete, because the library no longer lists
    // these ids afterwards.
    if (set_lists.Contains(id)) deleted_set_lists_.push_back(id);
  }
  deleted_uuids_.insert(uuids.begin(), uuids.end());

  if (!deleted_set_lists_.empty()) KeepActiveSetListValid(library, deleted);
  Checkpoint();
  return true;
}

// Must run after DeleteSounds, since the set lists are read again here to find one that still
// exists. If the active value is 3, 3 was deleted and 8 and 12 remain, the first of them in the
// set becomes active. When something cannot be read, the value stays as it is and the delete still
// counts as done.
void DeleteAction::KeepActiveSetListValid(RemoteSoundLibrary& library, const RowIdSet& deleted) {
  if (services_.client == nullptr) return;
  const ObjectRef select = services_.client->GetObjectByPath(Vornal8::kSetListSelectPath);
  if (!select) return;
  const VariantValue value = select->GetValue();
  if (value.GetType() != VariantValue::TypeInt64 || !deleted.Contains(value.AsInt64())) return;
  RowIdSet remaining;
  if (!library.GetIdsMatchingDataTypes(kSetListType, &remaining) || remaining.Count() == 0) return;
  select->SetValue(VariantValue::MakeInt64(remaining.GetValueAtIndex(0)), kValueChangedByApplication);
}

// The rows to select come from the import's result, not from the ids that were deleted. saved_ is
// kept, so an undo that failed still has its records until the next perform clears them.
bool DeleteAction::UndoOnThread() {
  const std::shared_ptr<RemoteSoundLibrary> library = services_.library.lock();
  if (library == nullptr) return false;
  SoundLibraryBase::ImportResult result;
  if (saved_.empty() || !library->ImportFromBuffers(saved_, SoundLibraryBase::ImportOptions(), &result)) {
    return Fail(kErrorTitle, "Failed to undo delete");
  }
  RowIdSet restored;
  for (const auto& record : result.importedRecords) restored.AddValue(record.rowId);
  Checkpoint();
  SelectWhenDone(std::move(restored));
  return true;
}

void DeleteAction::Succeeded(bool forward) {
  // An undo brings back the entries only: windows that were closed are not opened again, and slots
  // are not changed back here.
  if (!forward) return;
  SetListWindowManager* windows = services_.windows.get();
  if (windows == nullptr) return;
  CloseWindowsOf(deleted_set_lists_);
  // Slots of the other windows that used a deleted performance show the
  // initial performance. The windows are the open ones now, on this thread.
  for (LibrarianSetListWindow* window : windows->GetWindows()) {
    // These windows have just been asked to close, so their slots need no update.
    if (std::find(deleted_set_lists_.begin(), deleted_set_lists_.end(), window->GetRowId()) !=
        deleted_set_lists_.end()) {
      continue;
    }
    LibrarianSetListComponent& component = window->GetComponent();
    for (int slot = 0; slot < kSetListSlotCount; ++slot) {
      const Poco::UUID& uuid = component.GetCell(slot).GetEntry().uuid;
      if (deleted_uuids_.count(uuid) != 0) component.QueueSlotUpdate({InitPerformanceName, uuid, slot});
    }
  }
}

// --- Duplicate ---------------------------------------------------------------

DuplicateAction::DuplicateAction(const juce::String& name, Environment environment, Services services,
                                 Selection selection)
    : DatabaseEditAction(name, std::move(environment), std::move(services)), selection_(std::move(selection)) {}

// Only the first perform duplicates. A redo imports the records the undo saved, because copies_ is
// not refreshed here: the next undo finds the copies by the same UUIDs, and a fresh duplicate
// would have others.
bool DuplicateAction::PerformOnThread() {
  SelectWhenDone(RowIdSet());
  const std::shared_ptr<RemoteSoundLibrary> held = services_.library.lock();
  if (held == nullptr) return false;
  RemoteSoundLibrary& library = *held;
  if (first_perform_) {
    std::vector<std::int64_t> sources;
    const bool found = ResolveSelection(selection_, &sources);
    selection_ = Selection();
    if (!found) return false;
    SoundLibraryBase::DuplicateOptions options;
    // The copies are asked for under new names and without write protection, even where the source
    // entry is protected.
    options.shouldRename = true;
    options.shouldClearWriteProtect = true;
    SoundLibraryBase::DuplicateResult result;
    // Ids and UUIDs must match in number: the ids select the copies now, and the UUIDs find them
    // again at undo.
    if (!library.DuplicateSounds(sources, options, &result) || result.resultIds.empty() ||
        result.resultIds.size() != result.resultUuids.size()) {
      return Fail(kErrorTitle, "Duplicate failed");
    }
    copies_ = result.resultUuids;
    Checkpoint();
    SelectWhenDone(ToSet(result.resultIds));
    first_perform_ = false;
    return true;
  }
  SoundLibraryBase::ImportResult result;
  if (saved_.empty() || !library.ImportFromBuffers(saved_, SoundLibraryBase::ImportOptions(), &result)) {
    return Fail(kErrorTitle, "Failed to redo duplicate");
  }
  RowIdSet copies;
  for (const auto& record : result.importedRecords) copies.AddValue(record.rowId);
  Checkpoint();
  SelectWhenDone(std::move(copies));
  return true;
}

// The copies are exported as they stand now, just before they are deleted, so a redo brings back
// changes made to them since the duplicate. saved_ is filled only after the delete has succeeded;
// until then a redo has nothing to import.
bool DuplicateAction::UndoOnThread() {
  saved_.clear();
  deleted_.clear();
  SelectWhenDone(RowIdSet());
  const std::shared_ptr<RemoteSoundLibrary> held = services_.library.lock();
  if (held == nullptr) return false;
  RemoteSoundLibrary& library = *held;
  std::vector<std::int64_t> row_ids;
  if (copies_.empty() || !library.GetRowIdsForUuids(copies_, &row_ids)) return false;
  std::vector<std::string> saved;
  if (!library.ExportToBuffers(row_ids, &saved)) return Fail(kErrorTitle, "Failed to restore in undo duplicate");
  if (!library.DeleteSounds(ToSet(row_ids))) return Fail(kErrorTitle, "Failed to undo duplicate");
  saved_ = std::move(saved);
  deleted_ = row_ids;
  Checkpoint();
  return true;
}

// A perform only adds rows, so there are windows to close only after an undo.
void DuplicateAction::Succeeded(bool forward) {
  if (!forward) CloseWindowsOf(deleted_);
}

// --- New set list --------------------------------------------------------------

NewSetListAction::NewSetListAction(Environment environment, Services services, std::string product_code)
    : DatabaseEditAction(kActionName, std::move(environment), std::move(services)),
      product_code_(std::move(product_code)) {}

// The search is limited to set lists whose names start with the base name, so other entries do not
// affect the numbering. A failed read leaves no names and yields the plain "New Set List".
bool NewSetListAction::ChooseName() {
  if (services_.client == nullptr) return false;
  sdb::SearchCondition search;
  search.add_data_type(sdb::DATA_TYPE_SOUND_LIST);
  search.set_column_to_search(sdb::COLUMN_NAME);
  search.set_keyword_search_option(sdb::SearchCondition::KEYWORD_SEARCH_OPTION_STARTS_WITH);
  search.set_keyword(kNewSetListName);
  RemoteSoundDatabaseView view(services_.client, nullptr, {}, sdb::SortCondition(), search);
  SoundDatabaseViewBase::RecordList records;
  // A view that cannot be read counts as no match.
  if (!view.ReadRecords(&records, kNewSetListNamesRead, 0)) records.Clear();
  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(record.info().name());
  name_ = NextNewSetListName(names);
  return true;
}

bool NewSetListAction::PerformOnThread() {
  SelectWhenDone(RowIdSet());
  const std::shared_ptr<RemoteSoundLibrary> library = services_.library.lock();
  if (library == nullptr) return false;
  UldaProtocolMessage::ObjectInfo info;
  info.add_instrument_main_category("User");
  info.set_product(product_code_);
  // A null UUID marks the first perform, which picks the name and sends no UUID. A redo keeps
  // name_ and sends the stored UUID, so that the list returns as the same entry and a later undo
  // can find it.
  if (uuid_.isNull()) {
    if (!ChooseName()) return false;
  } else {
    UuidToBytes(uuid_, info.mutable_uuid());
  }
  info.set_name(name_.toStdString());
  std::array<Poco::UUID, kSetListSlotCount> slots;
  // Every slot starts out with the initial performance, on a redo as well.
  slots.fill(InitPerformanceUuid);
  std::string bytes;
  if (!BuildSetListBuffer(info, slots, &bytes)) return Fail("Write Error", "Unable to prepare new Set List");
  SoundLibraryBase::ImportResult result;
  if (!library->ImportFromBuffer(bytes, SoundLibraryBase::ImportOptions(), &result) ||
      result.numRecordsImported != 1 || result.importedRecords.size() != 1) {
    return Fail("Write Error", "Unable to create new Set List");
  }
  const SoundLibraryBase::ImportedRecordInfo& created = result.importedRecords.front();
  // Stored only after a good import, so a failed first perform leaves it null and the next one
  // chooses a name afresh.
  uuid_ = created.uuid;
  Checkpoint();
  RowIdSet row;
  row.AddValue(created.rowId);
  SelectWhenDone(std::move(row));
  return true;
}

// The row is looked up by UUID because a redo may have put the list at another row id. Nothing is
// exported before the delete: the redo needs only the name and the UUID. A null UUID means no list
// was ever created, and the undo then ends without a message.
bool NewSetListAction::UndoOnThread() {
  deleted_ = 0;
  SelectWhenDone(RowIdSet());
  const std::shared_ptr<RemoteSoundLibrary> library = services_.library.lock();
  if (library == nullptr || uuid_.isNull()) return false;
  std::int64_t row_id = 0;
  if (!library->GetRowIdForUuid(uuid_, &row_id)) return false;
  RowIdSet row;
  row.AddValue(row_id);
  if (!library->DeleteSounds(row)) return Fail("New Set List Error", "Failed to undo New Set List");
  deleted_ = row_id;
  Checkpoint();
  return true;
}

// Zero stands for no deleted row, in keeping with the rule that row id 0 names no entry.
void NewSetListAction::Succeeded(bool forward) {
  if (!forward && deleted_ != 0) CloseWindowsOf({deleted_});
}

}  // namespace Vornalith
}  // namespace Oskavel
