#pragma once
// The browser's edits of the instrument's database: deleting entries,
// duplicating them, and making a new set list, each an undoable action
// whose bodies run on the presenter's worker.
//
// Everything that asks the instrument runs in a body: the command only
// takes the selection as it stands (indexes, the ids known, the view) and
// the body resolves it. What the bodies decide about the user interface
// (the rows to select, the set-list windows to close, the slots whose
// performance went) is handed to RunEnded on the message thread, where the
// windows are looked up afresh by row id; a body never touches a component.
//
// A run that fails leaves the instrument as it was and keeps nothing: the
// records a delete saved are cleared at the start of each perform and after
// a failure, so a later undo never re-imports records of an earlier run.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <Poco/UUID.h>

#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "librarian/UndoRedoThreadAction.h"

namespace Oskavel {
namespace Vornal8 {
class VornalithClient;
}
namespace Vornalith {

class SetListWindowManager;

// The name of a new set list and how it is numbered.
constexpr const char* kNewSetListName = "New Set List";
// The most set lists whose names are looked at for the next number.
constexpr int kNewSetListNamesRead = 1000;

// The number after the first 13 characters of a set list's name: decimal,
// "," taken as a thousands separator; 0 when there is none, it is not
// positive, or it is too large to count on.
std::int64_t NewSetListNumber(const std::string& name);
// The name of the next new set list, from the names of the set lists whose
// names start with "New Set List": "New Set List" when there are none,
// else "New Set List_" and one more than the largest number found (2 when
// none has one).
juce::String NextNewSetListName(const std::vector<std::string>& names);

// How many of `set_lists` remain once `row_ids` are deleted.
std::int64_t SetListsRemaining(const RemoteSoundLibrary::RowIdSet& set_lists, const std::vector<std::int64_t>& row_ids);

// The undo name of an edit of `count` entries: "s" appended for two or more.
juce::String EditActionName(const juce::String& base, std::size_t count);

// What the database edits share: where they run, whom they ask, and where
// they hand their outcome on the message thread.
class DatabaseEditAction : public UndoRedoThreadAction {
 public:
  using RowIdSet = RemoteSoundLibrary::RowIdSet;
  using Selection = LibrarianDatabaseListModel::Selection;
  // Selects these rows in the browser (an empty set clears its selection);
  // message thread; the browser may have gone by then.
  using SelectRows = std::function<void(const RowIdSet& row_ids)>;

  struct Services {
    // The session's library; not held between runs (the history may keep
    // an action longer than the connection lasts).
    std::weak_ptr<RemoteSoundLibrary> library;
    // The connection, for its checkpoint and the active set list's object.
    // Not owned: it outlives every session, and so every action.
    Vornal8::VornalithClient* client = nullptr;
    juce::WeakReference<SetListWindowManager> windows;
    SelectRows select;
  };

  DatabaseEditAction(const juce::String& name, Environment environment, Services services);

  // Runs `then` once on the message thread when the next run has ended,
  // whatever its outcome (before the rows are selected).
  void WhenRunEnds(std::function<void()> then) { when_run_ends_ = std::move(then); }

 protected:
  // Waits until the instrument's notifications of the edit have arrived.
  void Checkpoint();
  // The rows of a selection, in the table's order; false when they could
  // not be found.
  static bool ResolveSelection(const Selection& selection, std::vector<std::int64_t>* row_ids);
  static RowIdSet ToSet(const std::vector<std::int64_t>& row_ids);
  // Asks for the windows of these set lists to close; message thread.
  void CloseWindowsOf(const std::vector<std::int64_t>& row_ids);

  // Rows to select when the run has ended well; set by the bodies.
  void SelectWhenDone(RowIdSet row_ids) { to_select_ = std::move(row_ids); }
  void RunEnded(bool forward, bool succeeded) override;
  // What a subclass adds on the message thread after a good run.
  virtual void Succeeded(bool forward) {}

  Services services_;

 private:
  RowIdSet to_select_;  // worker; read by RunEnded after the run
  std::function<void()> when_run_ends_;
};

class DeleteAction : public DatabaseEditAction {
 public:
  static constexpr const char* kErrorTitle = "Delete Error";
  // Write-protected entries are never sent to be deleted.
  static constexpr const char* kProtectedMessage = "Cannot delete. Some of the selected objects are write-protected.";

  // `selection` is resolved by the first perform, which fixes the entries
  // by UUID; every later run finds them by those UUIDs.
  DeleteAction(const juce::String& name, Environment environment, Services services, Selection selection);

  bool PerformOnThread() override;
  bool UndoOnThread() override;

  // For tests, after a run.
  const std::vector<Poco::UUID>& uuids() const { return uuids_; }
  std::size_t NumSavedRecords() const { return saved_.size(); }

 protected:
  void Succeeded(bool forward) override;

 private:
  // The entries' row ids now: the selection's at the first perform, then
  // those of the UUIDs it fixed. False when there are none.
  bool FindEntries(RemoteSoundLibrary& library, std::vector<std::int64_t>* row_ids);
  // Moves the instrument's active set list off a deleted one.
  void KeepActiveSetListValid(RemoteSoundLibrary& library, const RowIdSet& deleted);

  Selection selection_;  // until the first perform resolved it
  bool resolved_ = false;
  std::vector<Poco::UUID> uuids_;
  std::vector<std::string> saved_;
  // What the last good perform deleted, for the windows (worker; read by
  // Succeeded after the run).
  std::vector<std::int64_t> deleted_set_lists_;
  std::set<Poco::UUID> deleted_uuids_;
};

class DuplicateAction : public DatabaseEditAction {
 public:
  static constexpr const char* kErrorTitle = "Duplicate Error";

  DuplicateAction(const juce::String& name, Environment environment, Services services, Selection selection);

  bool PerformOnThread() override;
  bool UndoOnThread() override;

  // The copies' UUIDs, fixed by the first perform; for tests.
  const std::vector<Poco::UUID>& copies() const { return copies_; }

 protected:
  void Succeeded(bool forward) override;

 private:
  Selection selection_;  // until the first perform resolved it
  bool first_perform_ = true;
  std::vector<Poco::UUID> copies_;
  std::vector<std::string> saved_;
  std::vector<std::int64_t> deleted_;  // worker; read by Succeeded
};

class NewSetListAction : public DatabaseEditAction {
 public:
  static constexpr const char* kActionName = "Create New Set List";

  NewSetListAction(Environment environment, Services services, std::string product_code);

  bool PerformOnThread() override;
  bool UndoOnThread() override;

  // For tests, after the first perform.
  const Poco::UUID& uuid() const { return uuid_; }
  const juce::String& set_list_name() const { return name_; }

 protected:
  void Succeeded(bool forward) override;

 private:
  bool ChooseName();

  const std::string product_code_;
  Poco::UUID uuid_;  // null until the first good perform
  juce::String name_;
  std::int64_t deleted_ = 0;  // worker; read by Succeeded
};

}  // namespace Vornalith
}  // namespace Oskavel
