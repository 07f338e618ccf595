/*
 * Carries out an import plan against the sound library and can take it back. PerformOnThread walks
 * the entries in order and gathers them into chunks; Flush sends a chunk after KeepReplacedRecords
 * has copied what it will overwrite. Each entry's performed, created and replaced marks record
 * what happened, and TakeBack works from them, both for undo and, through FailPerform, after a
 * failure. Performances may get new UUIDs on import, so remap_ collects these and Rewrite puts
 * them into the set lists that follow. RunEnded then passes on the changed set lists and shows the
 * summary.
 */
#include "librarian/ImportAction.h"

#include <algorithm>

#include "Database/SoundList.pb.h"
#include "Oskavel/Storage/SingleItem.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "librarian/ExportItems.h"
#include "librarian/ImportScan.h"

namespace Oskavel {
namespace Vornalith {

namespace {

// The library for the length of one body.
class HeldLibrary {
 public:
  // The lock gives null when the library is gone, so each body has to test library_ before using
  // it.
  HeldLibrary(const std::weak_ptr<RemoteSoundLibrary>& weak, std::shared_ptr<RemoteSoundLibrary>* held) : held_(held) {
    *held_ = weak.lock();
  }
  // Letting go at the end of the body keeps an action waiting in the undo history from holding the
  // library alive.
  ~HeldLibrary() { held_->reset(); }
  HeldLibrary(const HeldLibrary&) = delete;
  HeldLibrary& operator=(const HeldLibrary&) = delete;

 private:
  std::shared_ptr<RemoteSoundLibrary>* held_;
};

constexpr const char* kImportError = "Import Error";
constexpr const char* kSoundListType = "SoundList";
constexpr const char* kPerformanceType = "Performance";

juce::String Utf8(const std::string& text) { return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())); }

juce::String Joined(const std::vector<juce::String>& names) {
  juce::StringArray array;
  for (const juce::String& name : names) array.add(name);
  return array.joinIntoString(", ");
}

}  // namespace

// Entries that go to the instrument in one call.
struct ImportAction::Chunk {
  // Indexes into plan_->entries. The library answers in the same order, so result k belongs to
  // entries[k].
  std::vector<std::size_t> entries;
  // An option of the whole call, so entries that differ in it cannot share a chunk.
  bool make_unique = false;
  // True for an empty chunk as well. While it holds, no performance is waiting whose new UUID a
  // set list might need.
  bool set_lists_only = true;
  std::size_t bytes = 0;
};

ImportAction::ImportAction(const juce::String& name, Environment environment,
                           std::shared_ptr<RemoteSoundLibrary> library, std::shared_ptr<ImportPlan> plan,
                           SetListsChanged set_lists_changed)
    : UndoRedoThreadAction(name, std::move(environment)),
      weak_library_(library),
      plan_(std::move(plan)),
      set_lists_changed_(std::move(set_lists_changed)) {}

// Replaces the UUIDs in a set list's slots by those in remap_. The revised bytes get their own
// place in the store and entry.item stays as it was, so a later run starts from the original
// again.
bool ImportAction::Rewrite(ImportEntry& entry) {
  entry.rewritten = false;
  std::string bytes;
  UldaProtocolMessage::SoundList list;
  UldaProtocolMessage::ObjectInfo info;
  const std::string type = UldaProtocolMessage::SoundList::descriptor()->name();
  if (!plan_->store.Read(entry.item, &bytes) || !ReadSingleItemFromBuffer(bytes, &list, type, 0, &info)) {
    // FailPerform has already taken the import back and told the failure, so callers just pass the
    // false on.
    return FailPerform("Read Error", "Unrecognized Set List data");
  }
  bool changed = false;
  for (int i = 0; i < list.item_size(); ++i) {
    Poco::UUID uuid;
    // A slot without a readable UUID keeps its bytes.
    if (!UuidFromBytes(list.item(i).uuid(), &uuid)) continue;
    const auto mapped = remap_.find(uuid);
    if (mapped == remap_.end() || mapped->second == uuid) continue;
    UuidToBytes(mapped->second, list.mutable_item(i)->mutable_uuid());
    changed = true;
  }
  // With no slot changed the entry is not marked as rewritten: its original bytes are used, and it
  // can still be skipped as needing no update.
  if (!changed) return true;
  std::string revised;
  if (!WriteSingleItemToBuffer(&revised, list, type, 0, &info) ||
      !plan_->store.Append(revised, &entry.rewritten_item)) {
    return FailPerform(kImportError, "Unable to prepare revised Set List");
  }
  entry.rewritten = true;
  return true;
}

// Looks up the row of each UUID, first in one request and then one by one if that fails. Where
// found[i] is false, row_ids[i] must not be used. Missing records are no failure here; false means
// the job was cancelled.
bool ImportAction::FindRows(const std::vector<Poco::UUID>& uuids, std::vector<std::int64_t>* row_ids,
                            std::vector<bool>* found) {
  found->assign(uuids.size(), true);
  if (library_->GetRowIdsForUuids(uuids, row_ids) && row_ids->size() == uuids.size()) return true;
  // One of them is not there: each on its own.
  row_ids->assign(uuids.size(), 0);
  for (std::size_t i = 0; i < uuids.size(); ++i) {
    if (IsCancelled()) return false;
    (*found)[i] = library_->GetRowIdForUuid(uuids[i], &(*row_ids)[i]);
  }
  return true;
}

// Copies the records this chunk is about to replace from the instrument into the plan's store. It
// must run before the import call, after which the old contents can no longer be read.
bool ImportAction::KeepReplacedRecords(const Chunk& chunk) {
  std::vector<std::size_t> replacing;
  std::vector<Poco::UUID> uuids;
  for (std::size_t index : chunk.entries) {
    const ImportEntry& entry = plan_->entries[index];
    // Neither a copy made unique nor an item without a UUID is expected to replace a record.
    if (chunk.make_unique || entry.uuid.isNull()) continue;
    // The second case is a set list that matched the instrument's own until its slots were
    // rewritten; it now replaces that record.
    if (entry.overwrite || (entry.no_update_required && entry.rewritten)) {
      replacing.push_back(index);
      uuids.push_back(entry.uuid);
    }
  }
  if (replacing.empty()) return true;
  std::vector<std::int64_t> row_ids;
  std::vector<bool> found;
  if (!FindRows(uuids, &row_ids, &found)) return FailPerform(kImportError, "Import failed");
  // A record gone meanwhile is not replaced: the import stores it anew.
  std::vector<std::int64_t> present;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < replacing.size(); ++i) {
    if (!found[i]) continue;
    present.push_back(row_ids[i]);
    kept.push_back(replacing[i]);
  }
  if (present.empty()) return true;
  std::vector<std::string> records;
  // The counts must agree, because records[i] is stored with the entry kept[i].
  if (!library_->ExportToBuffers(present, &records) || records.size() != present.size()) {
    return FailPerform("Export Error", "Unable to export selected row");
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!plan_->store.Append(records[i], &plan_->entries[kept[i]].replaced_record)) {
      return FailPerform("Export Error", "Unable to export selected row");
    }
  }
  return true;
}

bool ImportAction::Flush(Chunk& chunk) {
  if (chunk.entries.empty()) return true;
  // All the bytes are read before the instrument is touched, so a failed read leaves nothing of
  // this chunk imported.
  std::vector<std::string> buffers(chunk.entries.size());
  for (std::size_t k = 0; k < chunk.entries.size(); ++k) {
    const ImportEntry& entry = plan_->entries[chunk.entries[k]];
    if (!plan_->store.Read(entry.rewritten ? entry.rewritten_item : entry.item, &buffers[k])) {
      return FailPerform(kImportError, "Import failed");
    }
  }
  if (IsCancelled() || library_ == nullptr) return FailPerform(kImportError, "Import failed");
  if (!KeepReplacedRecords(chunk)) return false;
  SoundLibraryBase::ImportOptions options;
  options.makeUnique = chunk.make_unique;
  SoundLibraryBase::ImportResult result;
  // A result with another number of records could not be matched to the entries by position.
  if (!library_->ImportFromBuffers(buffers, options, &result) || result.importedRecords.size() != buffers.size()) {
    return FailPerform(kImportError, "Import failed");
  }
  for (std::size_t k = 0; k < chunk.entries.size(); ++k) {
    ImportEntry& entry = plan_->entries[chunk.entries[k]];
    const SoundLibraryBase::ImportedRecordInfo& record = result.importedRecords[k];
    (record.isUpdated ? updated_names_ : imported_names_).push_back(Utf8(record.name));
    // The record may be stored under another UUID than the file gave it. If performance A is
    // stored as B, remap_[A] becomes B, and a later set list with A in a slot is sent with B.
    if (entry.type_name == kPerformanceType && (record.isUpdated || entry.make_unique) && !entry.uuid.isNull()) {
      remap_[entry.uuid] = record.uuid;
    }
    // Marked only after the call succeeded, so TakeBack leaves entries alone that never reached
    // the instrument.
    entry.performed = true;
    entry.imported_uuid = record.uuid;
    entry.replaced = record.isUpdated;
    // What replaced no record is the import's own: undo deletes it.
    entry.created = !record.isUpdated;
    if (entry.type_name == kSoundListType && entry.replaced) replaced_set_lists_.push_back(record.uuid);
  }
  // An empty chunk again, with its option, byte count and set-list mark reset.
  chunk = Chunk();
  return true;
}

bool ImportAction::PerformOnThread() {
  const HeldLibrary held(weak_library_, &library_);
  if (library_ == nullptr) return Fail(kImportError, "Import failed");
  // The action can run forward again after an undo, so names, UUIDs and marks of the earlier run
  // are cleared first. An old replaced_record would otherwise be restored by the next undo.
  remap_.clear();
  imported_names_.clear();
  updated_names_.clear();
  unchanged_names_.clear();
  replaced_set_lists_.clear();
  deleted_set_lists_.clear();
  for (ImportEntry& entry : plan_->entries) {
    entry.performed = entry.created = entry.replaced = false;
    entry.imported_uuid = Poco::UUID::null();
    entry.replaced_record = ItemStore::Ref();
  }
  // ExportChunkSize gives 0 for an empty plan, and the max keeps the limit at 1 or more. A plan of
  // 250 entries is sent in chunks of at most 2.
  const std::size_t max_chunk = std::max<std::size_t>(1, ExportChunkSize(plan_->entries.size()));
  Chunk chunk;
  for (std::size_t i = 0; i < plan_->entries.size(); ++i) {
    ImportEntry& entry = plan_->entries[i];
    const bool set_list = entry.type_name == kSoundListType;
    if (set_list) {
      // The performances before it have their new UUIDs first.
      if (!chunk.set_lists_only && !Flush(chunk)) return false;
      entry.rewritten = false;
      // Runs after the flush, when remap_ knows the performances that came earlier in the plan.
      if (!remap_.empty() && !Rewrite(entry)) return false;
    }
    // A rewritten set list is sent even if its original needed no update, since its slots now
    // differ.
    if (entry.no_update_required && !entry.rewritten) {
      unchanged_names_.push_back("'" + Utf8(entry.name) + "'");
      continue;
    }
    const ItemStore::Ref& bytes = entry.rewritten ? entry.rewritten_item : entry.item;
    // A chunk ends when the option changes, when it is full, or when the next item would take it
    // over the byte limit. An empty chunk is exempt, so an item larger than the limit still goes,
    // alone.
    if (!chunk.entries.empty() &&
        (chunk.make_unique != entry.make_unique || chunk.entries.size() >= max_chunk ||
         chunk.bytes + bytes.size > kMaxImportChunkBytes)) {
      if (!Flush(chunk)) return false;
    }
    if (chunk.entries.empty()) chunk.make_unique = entry.make_unique;
    chunk.entries.push_back(i);
    chunk.set_lists_only = chunk.set_lists_only && set_list;
    chunk.bytes += static_cast<std::size_t>(bytes.size);
  }
  // Sends what the loop left in the last chunk.
  if (!Flush(chunk)) return false;

  summary_.clear();
  if (!imported_names_.empty()) summary_ << "Imported: " << Joined(imported_names_) << "\n";
  if (!updated_names_.empty()) summary_ << "Updated: " << Joined(updated_names_) << "\n";
  if (!unchanged_names_.empty()) summary_ << "No update required: " << Joined(unchanged_names_) << "\n";
  return true;
}

// Undoes the entries still marked as performed: replaced records are imported again from their
// copies, then created records are deleted. The two texts tell which half failed.
bool ImportAction::TakeBack(const char* restore_failure, const char* delete_failure) {
  if (library_ == nullptr) return Fail(kImportError, restore_failure);
  std::vector<std::size_t> restore;
  std::vector<std::size_t> remove;
  for (std::size_t i = 0; i < plan_->entries.size(); ++i) {
    const ImportEntry& entry = plan_->entries[i];
    if (!entry.performed) continue;
    if (entry.replaced && entry.replaced_record.valid) restore.push_back(i);
    if (entry.created && !entry.imported_uuid.isNull()) remove.push_back(i);
  }
  // Where two entries replaced the same record, the copy kept first is
  // the one to land last.
  std::reverse(restore.begin(), restore.end());

  // What was replaced goes back first, in chunks.
  const std::size_t max_chunk = std::max<std::size_t>(1, ExportChunkSize(restore.size()));
  // If entries 2 and 5 replaced the same record in separate chunks, copy 2 is the original and
  // copy 5 holds what entry 2 had brought. Going back as 5 and then 2 leaves the original in
  // place.
  for (std::size_t at = 0; at < restore.size();) {
    std::vector<std::string> buffers;
    std::size_t bytes = 0;
    const std::size_t first = at;
    // The bytes are tested before a record is added, so a chunk can pass the limit by its last
    // record, and each round takes at least one and moves on.
    while (at < restore.size() && buffers.size() < max_chunk && bytes < kMaxImportChunkBytes) {
      const ImportEntry& entry = plan_->entries[restore[at++]];
      std::string kept;
      if (!plan_->store.Read(entry.replaced_record, &kept)) return Fail(kImportError, restore_failure);
      bytes += kept.size();
      buffers.push_back(std::move(kept));
    }
    SoundLibraryBase::ImportResult result;
    if (!library_->ImportFromBuffers(buffers, SoundLibraryBase::ImportOptions(), &result)) {
      return Fail(kImportError, restore_failure);
    }
    for (std::size_t k = first; k < at; ++k) {
      ImportEntry& entry = plan_->entries[restore[k]];
      // Marks are cleared after each successful chunk, so if a later one fails, only the work
      // still to be undone stays marked.
      entry.performed = entry.created;  // what is left of it to take back
      entry.replaced = false;
      if (entry.type_name == kSoundListType) replaced_set_lists_.push_back(entry.imported_uuid);
    }
  }

  if (!remove.empty()) {
    std::vector<Poco::UUID> uuids;
    // From here remove, uuids, row_ids and found share one index.
    for (std::size_t i : remove) uuids.push_back(plan_->entries[i].imported_uuid);
    // Records the user deleted meanwhile are not there to delete.
    std::vector<std::int64_t> row_ids;
    std::vector<bool> found;
    if (!FindRows(uuids, &row_ids, &found)) return Fail(kImportError, delete_failure);
    SoundLibraryBase::RowIdSet ids;
    SoundLibraryBase::RowIdSet protected_ids;
    for (std::size_t i = 0; i < remove.size(); ++i) {
      if (!found[i]) continue;
      ids.AddValue(row_ids[i]);
      // Always a subset of ids, so protection is lifted only from records about to be deleted.
      if (plan_->entries[remove[i]].write_protected) protected_ids.AddValue(row_ids[i]);
    }
    // The instrument deletes no write-protected record: the protection the
    // import brought goes first, and comes back when the delete fails.
    if (protected_ids.Count() > 0 && !SetWriteProtection(protected_ids, false)) {
      return Fail(kImportError, delete_failure);
    }
    // When the user has already deleted them all, no call is made and the undo still succeeds.
    if (ids.Count() > 0 && !library_->DeleteSounds(ids)) {
      if (protected_ids.Count() > 0) SetWriteProtection(protected_ids, true);
      return Fail(kImportError, delete_failure);
    }
    for (std::size_t i = 0; i < remove.size(); ++i) {
      if (found[i] && plan_->entries[remove[i]].type_name == kSoundListType) deleted_set_lists_.push_back(uuids[i]);
    }
  }
  // With the marks gone, another TakeBack finds nothing to do.
  for (ImportEntry& entry : plan_->entries) entry.performed = entry.created = entry.replaced = false;
  return true;
}

// The example record carries the new value, and the column list names the one field to take from
// it; the example's other fields are unset.
bool ImportAction::SetWriteProtection(const SoundLibraryBase::RowIdSet& ids, bool write_protected) {
  SoundLibraryBase::Record example;
  example.mutable_info()->set_write_protected(write_protected);
  return library_->UpdateMetadata(ids, {SoundLibraryBase::Column::COLUMN_WRITE_PROTECTED}, example);
}

// True also after a failed TakeBack, as long as an entry keeps its mark.
bool ImportAction::PartlyDone() const {
  return std::any_of(plan_->entries.begin(), plan_->entries.end(),
                     [](const ImportEntry& entry) { return entry.performed; });
}

// Takes back the chunks already sent before it tells the failure, and adds a sentence to the
// message when that did not fully work. It returns the result of Fail, so a step can end with it
// directly.
bool ImportAction::FailPerform(const juce::String& title, const juce::String& message) {
  if (!TakeBack("Failed to undo Import", "Undo import failed")) {
    return Fail(title, message + "\nThe items imported before the failure could not all be removed.");
  }
  return Fail(title, message);
}

bool ImportAction::UndoOnThread() {
  const HeldLibrary held(weak_library_, &library_);
  // Emptied so that RunEnded reports the set lists of this undo and not those of the import.
  replaced_set_lists_.clear();
  deleted_set_lists_.clear();
  return TakeBack("Failed to undo Import", "Undo import failed");
}

void ImportAction::RunEnded(bool forward, bool succeeded) {
  // Told after failed runs too, because a run that stopped halfway may already have replaced or
  // deleted set lists.
  if (set_lists_changed_ && (!replaced_set_lists_.empty() || !deleted_set_lists_.empty())) {
    set_lists_changed_(replaced_set_lists_, deleted_set_lists_);
  }
  // Only a completed import shows the summary; an undo ends without a box from here.
  if (forward && succeeded) {
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::InfoIcon, "Import Successful", summary_);
  }
}

}  // namespace Vornalith
}  // namespace Oskavel
