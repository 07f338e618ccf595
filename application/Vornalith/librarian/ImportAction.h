#pragma once
// The undoable import of a plan. Perform imports the entries in plan order,
// in chunks of entries with the same make-unique mark; performances that
// arrive under a new UUID are remembered, and the set lists that follow are
// rewritten to name them before they go. Undo puts back what the last
// perform replaced (the records kept before it) and deletes what it
// created. A perform that fails part way takes back what it did, so a
// failed run leaves the instrument as it found it.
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

  // The last perform's summary ("Imported: ...\n" and so on).
  const juce::String& summary() const { return summary_; }
  const ImportPlan& plan() const { return *plan_; }

 protected:
  void RunEnded(bool forward, bool succeeded) override;

 private:
  struct Chunk;
  bool Flush(Chunk& chunk);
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
