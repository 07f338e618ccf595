#pragma once
// The undoable import of a plan. Perform imports the entries in plan order,
// in chunks of entries with the same make-unique mark; performances that
// arrive under a new UUID are remembered, and the set lists that follow are
// rewritten to name them before they go. Undo puts back what the last
// perform replaced (the records it exported just before) and deletes what
// it created, lifting the write protection the import brought first. A
// perform that fails part way takes back what it did, so a failed run
// leaves the instrument as it found it; where taking back fails too, or an
// undo fails part way, the entries know what is left, the step stays done
// and the next Undo takes back the rest.
//
// Threads: made and RunEnded on the message thread; the bodies on the
// presenter's worker.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <Poco/UUID.h>

#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "librarian/ImportPlan.h"
#include "librarian/UndoRedoThreadAction.h"

namespace Oskavel {
namespace Vornalith {

class ImportAction : public UndoRedoThreadAction {
 public:
  // Told on the message thread after a run: the set lists it replaced on
  // the instrument and those it deleted.
  using SetListsChanged =
      std::function<void(const std::vector<Poco::UUID>& replaced, const std::vector<Poco::UUID>& deleted)>;

  ImportAction(const juce::String& name, Environment environment, std::shared_ptr<RemoteSoundLibrary> library,
               std::shared_ptr<ImportPlan> plan, SetListsChanged set_lists_changed);

  bool PerformOnThread() override;
  bool UndoOnThread() override;
  bool PartlyDone() const override;

  // The last perform's summary ("Imported: ...\n" and so on).
  const juce::String& summary() const { return summary_; }
  const ImportPlan& plan() const { return *plan_; }

 protected:
  void RunEnded(bool forward, bool succeeded) override;

 private:
  struct Chunk;
  bool Flush(Chunk& chunk);
  // Exports the records the chunk is about to replace into the entries'
  // replaced_record; false (with the box, after taking back) on failure.
  bool KeepReplacedRecords(const Chunk& chunk);
  // The rows of these UUIDs; found[i] false for one that is not there.
  // False only when cancelled.
  bool FindRows(const std::vector<Poco::UUID>& uuids, std::vector<std::int64_t>* row_ids, std::vector<bool>* found);
  bool SetWriteProtection(const SoundLibraryBase::RowIdSet& ids, bool write_protected);
  // Takes back what the performed entries did; false (with the box) when
  // that fails.
  bool TakeBack(const char* restore_failure, const char* delete_failure);
  bool Rewrite(ImportEntry& entry);
  // Perform's failure after taking back what it did.
  bool FailPerform(const juce::String& title, const juce::String& message);

  // Held only while a body runs: an action the history keeps (also one it
  // has put aside for redo) never keeps a session's library past its client.
  std::weak_ptr<RemoteSoundLibrary> weak_library_;
  std::shared_ptr<RemoteSoundLibrary> library_;
  std::shared_ptr<ImportPlan> plan_;
  SetListsChanged set_lists_changed_;
  std::map<Poco::UUID, Poco::UUID> remap_;
  std::vector<juce::String> imported_names_;
  std::vector<juce::String> updated_names_;
  std::vector<juce::String> unchanged_names_;
  juce::String summary_;
  // The set lists the last run replaced and deleted (worker; read by RunEnded).
  std::vector<Poco::UUID> replaced_set_lists_;
  std::vector<Poco::UUID> deleted_set_lists_;
};

}  // namespace Vornalith
}  // namespace Oskavel
