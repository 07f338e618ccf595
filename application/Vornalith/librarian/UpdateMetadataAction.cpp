/*
 * Writes one metadata edit to the instrument's library and takes it back. Both directions end in
 * the same write and differ only in the set of infos they send. Those sets are worked out once, on
 * the worker, and kept for later runs. Each write also collects the row ids it touched, which go
 * to the caller's callback on the message thread once the run has ended.
 */
#include "librarian/UpdateMetadataAction.h"

namespace Oskavel {
namespace Vornalith {

UpdateMetadataAction::UpdateMetadataAction(const juce::String& name, Environment environment,
                                           std::shared_ptr<RemoteSoundLibrary> library,
                                           std::function<bool(std::uint32_t)> checkpoint,
                                           std::vector<Poco::UUID> uuids, MetadataEdit edit, std::string product_code,
                                           Written written)
    : UndoRedoThreadAction(name, std::move(environment)),
      library_(std::move(library)),
      checkpoint_(std::move(checkpoint)),
      uuids_(std::move(uuids)),
      edit_(std::move(edit)),
      product_code_(std::move(product_code)),
      written_(std::move(written)) {}

bool UpdateMetadataAction::Prepare() {
  // Set only at the very end, so an attempt that failed part way starts over from the lookup.
  if (prepared_) return true;
  std::vector<std::int64_t> row_ids;
  // Entries that cannot be found leave nothing to do, and nothing to say.
  if (library_ == nullptr || uuids_.empty() || !library_->GetRowIdsForUuids(uuids_, &row_ids)) return false;
  RowIdSet ids;
  for (const std::int64_t id : row_ids) ids.AddValue(id);
  RemoteSoundLibrary::RecordList records;
  if (!library_->ReadRecordsOfSparseSet(ids, &records)) return Fail(kErrorTitle, "Failed to backup objects before update");
  const std::vector<DatabaseRecord> copies(records.begin(), records.end());
  new_infos_ = ApplyMetadataEdit(copies, edit_, product_code_);
  // An edit that yields nothing to write counts as a failed run without a box, so a first perform
  // leaves no undo step.
  if (new_infos_.empty()) return false;
  old_infos_.clear();
  for (const DatabaseRecord& record : copies) old_infos_.push_back(record.info());
  prepared_ = true;
  return true;
}

bool UpdateMetadataAction::Write(const Infos& infos, const char* failure) {
  // Emptied first, so rows of an earlier run are not reported again.
  updated_ = RowIdSet();
  if (library_ == nullptr || !library_->UpdateObjectInfos(infos, &updated_)) return Fail(kErrorTitle, failure);
  // The infos are already written here, so the checkpoint's result does not change the outcome.
  if (checkpoint_) checkpoint_(1000);
  return true;
}

bool UpdateMetadataAction::PerformOnThread() {
  if (!Prepare()) return false;
  return Write(new_infos_, "Failed to update metadata");
}

// Needs no Prepare: the base runs undo only after a successful perform, which has filled
// old_infos_.
bool UpdateMetadataAction::UndoOnThread() { return Write(old_infos_, "Failed to restore metadata"); }

void UpdateMetadataAction::RunEnded(bool, bool succeeded) {
  // The selection is the table's: set on the message thread, where the
  // browser may have gone meanwhile (then nothing is told).
  if (succeeded && written_) written_(updated_);
}

}  // namespace Vornalith
}  // namespace Oskavel
