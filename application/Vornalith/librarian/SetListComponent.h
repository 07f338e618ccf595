#pragma once
// The content of one set-list window: the set list's name in an editable
// field and its 64 slots as four columns of sixteen cells (A1 to D16), with
// an 8-pixel gap cell above each. Cells are selected with the mouse (Shift
// extends from the anchor, Ctrl toggles), edited through the commands of
// this target and its context menu, and by drag and drop: performances from
// the browser and slots from this or another set-list window. Dropping on a
// cell overwrites from it, dropping on the gap above inserts before it.
//
// The set list is loaded off the message thread when the component is made
// (after any write of it still on its way); until that load has succeeded
// the editor is read-only and writes nothing. Every edit is an undoable
// action that restarts a 100 ms timer; when it fires the whole set list is
// written back on the instrument's job queue. A window that closes sooner
// sends its due write at once, while the instrument is connected.
//
// Threads: everything here runs on the message thread, except SoundsAdded,
// SoundsChanged (the "Client" thread) and QueueSlotUpdate (any thread),
// which only queue under the mutex and ask for an asynchronous update; the
// reads they lead to run on the session's read queue.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Oskavel/SoundLibrary/SoundLibraryBase.h"
#include "common/src/ApplicationContext.h"
#include "common/src/CommandTable.h"
#include "librarian/SetListDocument.h"

namespace Oskavel {
namespace Vornalith {

class LibrarianSession;
class LibrarianSetListComponent;
class SetListWindowManager;

// A slot change to show, queued from another thread.
struct PendingSlotUpdate {
  std::string name;  // UTF-8; empty: looked up by the UUID
  Poco::UUID uuid;
  int slot = 0;
};

class SetListCellBase : public juce::Component, public juce::DragAndDropTarget {
 public:
  SetListCellBase(LibrarianSetListComponent& owner, int slot, bool gap);

  bool isInterestedInDragSource(const SourceDetails& details) override;
  void itemDragEnter(const SourceDetails& details) override;
  void itemDragExit(const SourceDetails& details) override;
  void itemDropped(const SourceDetails& details) override;

  int GetSlot() const { return slot_; }
  bool IsGap() const { return gap_; }
  bool IsDropHovered() const { return drop_hover_; }

 protected:
  LibrarianSetListComponent& owner_;
  const int slot_;
  const bool gap_;
  bool drop_hover_ = false;
};

class SetListCell : public SetListCellBase {
 public:
  static constexpr int kDragThreshold = 5;

  SetListCell(LibrarianSetListComponent& owner, int slot);
  ~SetListCell() override;

  void mouseDown(const juce::MouseEvent& event) override;
  void mouseDrag(const juce::MouseEvent& event) override;
  void mouseUp(const juce::MouseEvent& event) override;
  void mouseDoubleClick(const juce::MouseEvent& event) override;
  void paint(juce::Graphics& g) override;
  void resized() override;

  void SetSelected(bool selected);
  bool IsSelected() const { return selected_; }
  // Stores the entry and shows its name when it differs.
  void SetSlot(const SetListSlotEntry& entry);
  const SetListSlotEntry& GetEntry() const { return entry_; }
  juce::String GetShownName() const { return name_label_.getText(); }

 private:
  SetListSlotEntry entry_;
  bool selected_ = false;
  bool drag_started_ = false;
  juce::Label title_label_;
  juce::Label name_label_;
};

// Paints the application's windows again (RepaintShowingWindows) once a
// drag's image and the fade after its drop are gone: its pixels would
// otherwise stay on the windows below (seen for seconds after a drop).
class DragEndRepaint : private juce::Timer {
 public:
  ~DragEndRepaint() override { stopTimer(); }
  // Watches the drag of `container` (may be null: only the fade is waited for).
  void Watch(juce::DragAndDropContainer* container);

 private:
  static constexpr int kPollMs = 20;
  static constexpr int kMaxPolls = 100;  // the windows are painted at the latest then
  void timerCallback() override;
  juce::Component::SafePointer<juce::Component> container_;
  juce::DragAndDropContainer* container_target_ = nullptr;
  int polls_ = 0;
};

class SetListSpaceBeforeCell : public SetListCellBase {
 public:
  SetListSpaceBeforeCell(LibrarianSetListComponent& owner, int slot) : SetListCellBase(owner, slot, true) {}
  void paint(juce::Graphics& g) override;
};

class LibrarianSetListComponent : public juce::Component,
                                  public juce::ApplicationCommandTarget,
                                  public juce::DragAndDropContainer,
                                  public juce::TextEditor::Listener,
                                  public SoundLibraryBase::Listener,
                                  public juce::Timer,
                                  public juce::AsyncUpdater {
 public:
  static constexpr int kWriteDelayMs = 100;
  static constexpr int kMaxNameLength = 24;
  static constexpr int kGapHeight = 8;

  // Loads the set list of that row id; `window` shows its title.
  LibrarianSetListComponent(juce::DocumentWindow& window, SetListWindowManager& manager, LibrarianSession& session,
                            std::int64_t row_id);
  ~LibrarianSetListComponent() override;

  void paint(juce::Graphics& g) override;
  void resized() override;

  juce::ApplicationCommandTarget* getNextCommandTarget() override;
  void getAllCommands(juce::Array<juce::CommandID>& commands) override;
  void getCommandInfo(juce::CommandID command_id, juce::ApplicationCommandInfo& result) override;
  bool perform(const juce::ApplicationCommandTarget::InvocationInfo& info) override;
  const CommandTable& GetCommandTable() const { return commands_; }

  void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
  void SoundsAdded(SoundLibraryBase* library, const SoundLibraryBase::RowIdSet& row_ids) override;
  void SoundsChanged(SoundLibraryBase* library, const SoundLibraryBase::RowIdSet& row_ids) override;
  void SoundLibraryDeleted(SoundLibraryBase* library) override;
  void timerCallback() override;
  void handleAsyncUpdate() override;

  SetListWindowManager& GetManager() const { return manager_; }
  LibrarianSession& GetSession() const { return session_; }

  // The document.
  std::int64_t GetRowId() const { return row_id_; }
  const Poco::UUID& GetSetListUuid() const { return set_list_uuid_; }
  const juce::String& GetCurrentName() const { return current_name_; }
  bool IsActive() const { return active_; }
  void SetActive(bool active) { active_ = active; }
  // Whether a load succeeded: until then nothing is edited or written.
  bool IsLoaded() const { return loaded_; }
  // Whether edits wait for their write or are being written.
  bool HasUnwrittenEdits() const;
  // Sends the write that is due now instead of when the timer fires; when
  // the instrument is gone it says that the edits were not written.
  void FlushWrite();
  // Drops the write that is due: the set list is gone from the instrument.
  void DiscardWrite() { stopTimer(); }
  // The end of write number `write`, written or not; message thread.
  void WriteEnded(int write, bool written);
  // Whether the last load failed (its box told why).
  bool LoadFailed() const { return load_failed_; }
  // Loads the set list from the instrument again (after an import or a
  // restore replaced it). Edits wait until it is loaded.
  void Reload();
  // Runs `work` now when loaded, else after the next successful load.
  void RunWhenLoaded(std::function<void()> work);

  SetListTable GetSlots() const;
  bool SlotsEqual(const SetListTable& table) const;
  void SetNameText(const juce::String& text);
  void UpdateWindowTitle();
  void StartWriteTimer() { startTimer(kWriteDelayMs); }
  juce::TextEditor& GetNameEditor() { return name_editor_; }

  // Cells and selection.
  SetListCell& GetCell(int slot) { return *cells_[slot]; }
  SetListSpaceBeforeCell& GetGapCell(int slot) { return *gaps_[slot]; }
  void SetAllSlotsSelected(bool selected);
  int CountSelectedSlots() const;
  std::vector<int> GetSelectedSlots() const;
  int GetAnchorSlot() const { return anchor_; }
  void SetAnchorSlot(int slot) { anchor_ = slot; }

  // The slot edits of the commands.
  void InsertBefore();
  void PasteSlots();
  void CopySlots();
  void CutAndShiftSlots();
  void DeleteSlots(bool cut);
  // A slot change reported by the instrument, with the UUID of the
  // performance's row already found. Applied also while edits wait for
  // their write (which then carries it), unless it names what the
  // instrument is known to hold or to be about to hold there.
  void ApplyDeviceSlotChange(int slot, const SetListSlotEntry& entry);
  void SelectOnSynth();

  // Mouse and drags.
  void CellClicked(SetListCell& cell, const juce::MouseEvent& event);
  void ShowContextMenu();
  void StartSlotDrag(const juce::MouseEvent& event);
  // A drop on a cell: `copy` is the modifier that turns a move within this
  // window into a copy (Alt, or Ctrl where the window manager takes Alt).
  void HandleDrop(const juce::var& description, juce::Component* source, int target, bool gap, bool copy);
  // A drop on a cell from `source`: the windows are painted again once its drag is over.
  void RepaintWhenDragEnds(juce::Component* source);
  void dragOperationEnded(const juce::DragAndDropTarget::SourceDetails& details) override;

  // Queues a slot change to show; any thread.
  void QueueSlotUpdate(const PendingSlotUpdate& update);

 private:
  void Load();
  void Loaded(bool ok, const UldaProtocolMessage::ObjectInfo& info, const SetListTable& table, bool active,
              const SetListError& error);
  void Record(const SlotEdit& edit);
  bool CanEdit() const;
  void SubmitWrite();
  bool KnownToInstrument(int slot, const Poco::UUID& uuid) const;
  void FillClipboard(const std::vector<int>& selected);

  juce::DocumentWindow& window_;
  SetListWindowManager& manager_;
  LibrarianSession& session_;
  ApplicationContext& context_;
  const std::int64_t row_id_;
  Poco::UUID set_list_uuid_;
  juce::String current_name_;
  bool active_ = false;
  bool loaded_ = false;
  bool load_failed_ = false;
  int loads_ = 0;  // the load whose answer counts
  // What the instrument holds in each slot as far as it told us or we
  // wrote (the table loaded or last written), and the writes on their way:
  // a report that names one of these is its echo, not a change.
  using SlotUuids = std::array<Poco::UUID, kSetListSlotCount>;
  SlotUuids stored_;
  std::vector<std::pair<int, SlotUuids>> writes_;  // by write number
  int next_write_ = 0;
  std::vector<std::function<void()>> when_loaded_;

  juce::OwnedArray<SetListCell> cells_;
  juce::OwnedArray<SetListSpaceBeforeCell> gaps_;
  juce::Label name_label_;
  juce::TextEditor name_editor_;
  int anchor_ = -1;
  CommandTable commands_;

  // Reports of the instrument are merged as they come; a report too large
  // to merge cheaply has every name read again instead.
  static constexpr std::size_t kMaxPendingRanges = 1024;
  void QueueIds(const SoundLibraryBase::RowIdSet& row_ids, bool changed);

  // Guarded by the mutex: what other threads queued.
  std::mutex mutex_;
  SoundLibraryBase::RowIdSet pending_ids_;          // added or changed
  SoundLibraryBase::RowIdSet pending_changed_ids_;  // changed
  bool pending_everything_ = false;
  std::vector<PendingSlotUpdate> pending_updates_;
  // One read of names at a time; what comes meanwhile waits for its end.
  bool names_reading_ = false;

  std::shared_ptr<SoundLibraryBase::ListenerListType> library_listeners_;
  DragEndRepaint drag_end_repaint_;

};

// The rows of the set-list editor's commands, for the menus: ids, texts and
// places only (each editor answers with its own table).
CommandTable MakeSetListMenuRows();

}  // namespace Vornalith
}  // namespace Oskavel
