// The set-list windows in the real application under Xvfb, against an
// emulator on loopback: opening from the browser (in the order the rows are
// shown), edits by command and by drop (within a window, between windows,
// from the browser), the one write 100 ms after the last edit as the
// emulator receives it, edits written by a window that closes sooner, undo
// and redo reaching the instrument and touching only their own slots, the
// active set list's title, slot changes and renames made at the instrument
// (also while an edit waits for its write), the write-back's steps (the
// played slot stopped first, a record that is no set list any more, the
// live objects left alone when another set list became active), Select On
// Synth from a window (the active list's slot played, another's performance
// selected and the played slot stopped), a set list that does not load, a
// drag whose source window closed, the windows painted again once a drag has
// ended, the windows' state across a restart, and disconnection.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "../gui_harness.h"
#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "Bank/Performance.pb.h"
#include "Oskavel/Client/OskavelClient.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Oskavel/Storage/SingleItem.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "common/src/ApplicationConstants.h"
#include "common/src/CommandIds.h"
#include "common/src/MainWindow.h"
#include "common/src/Preferences.h"
#include "librarian/BrowserLogic.h"
#include "librarian/LibrarianBackupRestoreComponent.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "librarian/LibrarianMainComponent.h"
#include "librarian/SetListComponent.h"
#include "librarian/SetListWindowManager.h"

namespace {

namespace v = Oskavel::Vornalith;
namespace sdb = UldaProtocolMessage::SoundDatabase;

// A job on the instrument's queue that holds every later one (set-list
// writes among them) until the test opens it; open at the latest when it goes.
class QueueGate {
 public:
  explicit QueueGate(v::JobQueue& queue) {
    queue.Submit("test gate", [state = state_](v::JobContext&) {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->changed.wait(lock, [&] { return state->open; });
    });
  }
  ~QueueGate() { Open(); }
  QueueGate(const QueueGate&) = delete;
  QueueGate& operator=(const QueueGate&) = delete;

  void Open() {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->open = true;
    }
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class SetListWindowTest : public gui::LiveApplicationTest {
 protected:
  void SetUp() override {
    gui::LiveApplicationTest::SetUp();
    instrument_ = &AddEmulator("Ulda vornalith A");
    Connect();
  }

  void Connect() {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitConnectedTo("Ulda vornalith A"));
    ASSERT_NE(Manager(), nullptr);
    // The manager watches the instrument's objects once its job ran.
    ASSERT_TRUE(gui::PumpUntil([&] { return Manager()->GetObject() != nullptr; }));
    set_lists_ = Ids(sdb::DATA_TYPE_SOUND_LIST);
    performances_ = Ids(sdb::DATA_TYPE_PERFORMANCE);
    ASSERT_GE(set_lists_.size(), 2u);
    ASSERT_GE(performances_.size(), 4u);
  }

  v::SetListWindowManager* Manager() { return app_->GetLibrarian()->GetSetListWindowManager(); }
  Oskavel::RemoteSoundLibrary& Library() { return *Oskavel::OskavelClient::Instance()->sound_library(); }

  std::vector<std::int64_t> Ids(sdb::DataType type) {
    Oskavel::SoundLibraryBase::RowIdSet ids;
    EXPECT_TRUE(Library().GetIdsMatchingDataTypes({type}, &ids));
    std::vector<std::int64_t> out;
    ids.ForEachRange([&out](std::int64_t b, std::int64_t e) {
      for (std::int64_t i = b; i < e; ++i) out.push_back(i);
    });
    return out;
  }

  // Puts the row into a slot of the active set list at the instrument's
  // panel; `uuid` is the row's, which the window did not show there before.
  void PutInSlotOnPanel(const v::LibrarianSetListComponent& shown, int slot, std::int64_t row_id, Poco::UUID* uuid) {
    ASSERT_TRUE(Library().GetUuidOfRow(row_id, uuid));
    ASSERT_NE(shown.GetSlots()[static_cast<std::size_t>(slot)].uuid, *uuid);
    UldaProtocolMessage::Value row;
    row.set_int_64_value(row_id);
    ASSERT_EQ(instrument_->SetValueOnPanel("|vornalith|Set List|Items|" + std::to_string(slot), row),
              UldaProtocolMessage::RESULT_OK);
  }

  // Opens the window and waits until its set list is loaded.
  v::LibrarianSetListComponent& Open(std::int64_t row_id) {
    v::LibrarianSetListWindow* window = Manager()->OpenWindow(row_id);
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(gui::PumpUntil([&] { return window->GetComponent().IsLoaded(); }));
    return window->GetComponent();
  }

  // The UUIDs of the set list as the instrument stores it now.
  std::array<Poco::UUID, v::kSetListSlotCount> Stored(std::int64_t row_id, std::string* name = nullptr) {
    std::string bytes;
    EXPECT_TRUE(Library().ExportToBuffer(row_id, &bytes));
    UldaProtocolMessage::ObjectInfo info;
    std::array<Poco::UUID, v::kSetListSlotCount> uuids;
    EXPECT_TRUE(v::ParseSetListBuffer(bytes, &info, &uuids));
    if (name != nullptr) *name = info.name();
    return uuids;
  }

  static std::array<Poco::UUID, v::kSetListSlotCount> Uuids(const v::LibrarianSetListComponent& c) {
    std::array<Poco::UUID, v::kSetListSlotCount> uuids;
    const v::SetListTable table = c.GetSlots();
    for (int i = 0; i < v::kSetListSlotCount; ++i) uuids[static_cast<std::size_t>(i)] = table[static_cast<std::size_t>(i)].uuid;
    return uuids;
  }

  std::size_t Writes() { return instrument_->hooks().Requests("SoundLibraryService", "ImportFromBuffer").size(); }

  // Waits until no write is due or running.
  bool WaitWritten(v::LibrarianSetListComponent& c) {
    return gui::PumpUntil([&] { return !c.HasUnwrittenEdits() && app_->Context().presenter.queue().IsIdle(); });
  }
  // The same for a set list whose window may be closed.
  bool WaitWritten(std::int64_t row_id) {
    return gui::PumpUntil([&] { return !Manager()->IsWriting(row_id) && app_->Context().presenter.queue().IsIdle(); });
  }
  // Waits until the instrument's reports so far are applied and written.
  bool WaitSettled(std::initializer_list<v::LibrarianSetListComponent*> windows) {
    return gui::PumpUntil([&] {
      if (Manager()->HasPendingEvents() || !app_->Context().presenter.queue().IsIdle()) return false;
      return std::none_of(windows.begin(), windows.end(), [](auto* c) { return c->HasUnwrittenEdits(); });
    });
  }

  // A value of the instrument's object tree as the instrument holds it now.
  UldaProtocolMessage::Value Live(const std::string& path) {
    const auto& tree = instrument_->instrument().tree();
    return tree.GetValue(tree.FindByPath(path)).value_or(UldaProtocolMessage::Value());
  }
  // The first slot of the stored set list that holds a performance.
  int FilledSlot(std::int64_t row_id) {
    const auto stored = Stored(row_id);
    for (int i = 0; i < v::kSetListSlotCount; ++i) {
      if (stored[static_cast<std::size_t>(i)] != v::InitPerformanceUuid) return i;
    }
    ADD_FAILURE() << "set list " << row_id << " holds no performance";
    return 0;
  }

  // Up to three set lists, selected in the browser's "Set Lists" and
  // sorted by name, one way or the other, so that they are shown in another
  // order than that of their ids.
  struct ShownSelection {
    std::vector<std::int64_t> chosen;  // in the order of their ids
    Oskavel::SoundLibraryBase::RowIdSet ids;
    bool forwards = false;             // the sort that shows them so
    std::vector<std::int64_t> shown;   // in the order shown
  };
  void SelectInAnotherOrderThanTheIds(v::LibrarianMainComponent& main, ShownSelection& selection) {
    v::LibrarianDatabaseListModel& model = *main.GetListModel();
    main.SetTypeFilterIndex(6);  // "Set Lists"
    ASSERT_TRUE(gui::PumpUntil([&] { return model.getNumRows() == static_cast<int>(set_lists_.size()); }));
    selection.chosen.assign(set_lists_.begin(), set_lists_.begin() + std::min<std::size_t>(3, set_lists_.size()));
    for (const std::int64_t id : selection.chosen) selection.ids.AddValue(id);
    for (const bool forwards : {false, true}) {
      selection.forwards = forwards;
      model.sortOrderChanged(v::Columns::kName, forwards);
      model.SelectRowIds(selection.ids);
      bool done = false;
      model.GetView().AfterPendingChanges([&](int) { done = true; });
      ASSERT_TRUE(gui::PumpUntil([&] {
        if (!done) return false;
        for (int i = 0; i < model.getNumRows(); ++i) model.GetRecord(i);
        selection.shown = model.GetSelectedRowIds();
        return selection.shown.size() == selection.chosen.size();
      }));
      if (selection.shown != selection.chosen) break;
    }
    ASSERT_NE(selection.shown, selection.chosen);
  }
  // The row ids of the set-list windows, in the order they opened.
  std::vector<std::int64_t> OpenedRowIds() {
    std::vector<std::int64_t> opened;
    for (v::LibrarianSetListWindow* window : Manager()->GetWindows()) opened.push_back(window->GetRowId());
    return opened;
  }

  void Select(v::LibrarianSetListComponent& c, std::initializer_list<int> slots) {
    c.SetAllSlotsSelected(false);
    for (int s : slots) c.GetCell(s).SetSelected(true);
  }

  bool Run(v::LibrarianSetListComponent& c, juce::CommandID id) {
    juce::ApplicationCommandInfo info(id);
    c.getCommandInfo(id, info);
    if ((info.flags & juce::ApplicationCommandInfo::isDisabled) != 0) return false;
    return c.GetCommandTable().Perform(id);
  }

  // A drop on cell `slot` (or its gap) with these modifier keys held.
  void Drop(v::LibrarianSetListComponent& target, const juce::var& description, juce::Component* source, int slot,
            bool gap, juce::ModifierKeys mods = juce::ModifierKeys()) {
    const juce::ModifierKeys before = juce::ModifierKeys::currentModifiers;
    juce::ModifierKeys::currentModifiers = mods;
    v::SetListCellBase& cell = gap ? static_cast<v::SetListCellBase&>(target.GetGapCell(slot))
                                   : static_cast<v::SetListCellBase&>(target.GetCell(slot));
    cell.itemDropped(juce::DragAndDropTarget::SourceDetails(description, source, {}));
    juce::ModifierKeys::currentModifiers = before;
  }

  static juce::var SlotDrag(v::LibrarianSetListComponent& source, std::initializer_list<int> slots) {
    juce::Array<juce::var> d{1, static_cast<juce::int64>(reinterpret_cast<std::intptr_t>(&source))};
    for (int s : slots) d.add(s);
    return d;
  }

  juce::String UndoName() { return app_->Context().undo.getUndoDescription(); }

  emulator::Emulator* instrument_ = nullptr;
  std::vector<std::int64_t> set_lists_;
  std::vector<std::int64_t> performances_;
};

TEST_F(SetListWindowTest, TheBrowserOpensASetListOnceAndShowsItsSlots) {
  auto* main = dynamic_cast<v::LibrarianMainComponent*>(app_->mainWindow->getContentComponent());
  ASSERT_NE(main, nullptr);
  const std::int64_t id = set_lists_[0];
  main->SetTypeFilterIndex(6);  // "Set Lists"
  ASSERT_TRUE(gui::PumpUntil([&] { return main->GetListModel()->getNumRows() == static_cast<int>(set_lists_.size()); }));
  Oskavel::SoundLibraryBase::RowIdSet chosen;
  chosen.AddValue(id);
  main->GetListModel()->SelectRowIds(chosen);
  ASSERT_TRUE(gui::PumpUntil([&] { return main->GetListModel()->GetSelectedRowIds() == std::vector<std::int64_t>{id}; }));
  auto open_enabled = [&] {
    juce::ApplicationCommandInfo info(v::kOpenSetListEditor);
    main->getCommandInfo(v::kOpenSetListEditor, info);
    return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
  };
  ASSERT_TRUE(gui::PumpUntil(open_enabled));
  ASSERT_TRUE(main->GetCommandTable().Perform(v::kOpenSetListEditor));
  ASSERT_TRUE(gui::PumpUntil([&] { return Manager()->HasWindow(id); }));
  v::LibrarianSetListWindow* window = Manager()->FindWindow(id);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(gui::PumpUntil([&] { return window->GetComponent().IsLoaded(); }));
  std::string name;
  const auto stored = Stored(id, &name);
  EXPECT_EQ(Uuids(window->GetComponent()), stored);
  EXPECT_EQ(window->getName().toStdString(), "Set List: " + name);
  EXPECT_EQ(window->GetComponent().GetCell(0).GetShownName(), window->GetComponent().GetSlots()[0].name);
  // Loaded through one export and one record read per slot.
  EXPECT_EQ(instrument_->hooks().Requests("SoundLibraryService", "ExportToBuffer").size(), 2u);  // ours above too
  // Opening it again brings the same window.
  EXPECT_TRUE(main->GetCommandTable().Perform(v::kOpenSetListEditor));
  gui::PumpFor(50);
  EXPECT_EQ(Manager()->GetWindows().size(), 1u);
  EXPECT_EQ(app_->GetLibrarian()->GetWindowNames(), juce::StringArray(window->getName()));
}

// Several set lists open in the order the browser shows them, whatever the
// order of their row ids.
TEST_F(SetListWindowTest, OpenSetListEditorOpensTheWindowsInTheOrderTheRowsAreShown) {
  auto* main = dynamic_cast<v::LibrarianMainComponent*>(app_->mainWindow->getContentComponent());
  ASSERT_NE(main, nullptr);
  ShownSelection selection;
  ASSERT_NO_FATAL_FAILURE(SelectInAnotherOrderThanTheIds(*main, selection));
  ASSERT_TRUE(gui::PumpUntil([&] {
    juce::ApplicationCommandInfo info(v::kOpenSetListEditor);
    main->getCommandInfo(v::kOpenSetListEditor, info);
    return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
  }));
  ASSERT_TRUE(main->GetCommandTable().Perform(v::kOpenSetListEditor));
  ASSERT_TRUE(gui::PumpUntil([&] { return Manager()->GetWindows().size() == selection.chosen.size(); }));
  EXPECT_EQ(OpenedRowIds(), selection.shown);
}

// Rows whose entries are not here yet (the instrument holds the pages back)
// are placed by asking the view for the ids at their indexes: the windows
// still open in the order the rows are shown.
TEST_F(SetListWindowTest, OpenSetListEditorKeepsTheShownOrderForRowsNotReadYet) {
  auto* main = dynamic_cast<v::LibrarianMainComponent*>(app_->mainWindow->getContentComponent());
  ASSERT_NE(main, nullptr);
  v::LibrarianDatabaseListModel& model = *main->GetListModel();
  ShownSelection selection;
  ASSERT_NO_FATAL_FAILURE(SelectInAnotherOrderThanTheIds(*main, selection));

  // The same order again, its pages held: the rows are placed, their
  // entries are not read.
  emulator::MethodBehaviour held;
  held.gated = true;
  instrument_->hooks().SetBehaviour("SoundLibraryService", "ReadRecords", held);
  model.sortOrderChanged(v::Columns::kName, !selection.forwards);
  model.sortOrderChanged(v::Columns::kName, selection.forwards);
  model.SelectRowIds(selection.ids);
  bool placed = false;
  model.GetView().AfterPendingChanges([&](int) { placed = true; });
  juce::TableListBox& table = main->GetListComponent()->GetTable();
  const std::size_t count = selection.chosen.size();
  ASSERT_TRUE(gui::PumpUntil([&] { return placed && table.getNumSelectedRows() == static_cast<int>(count); }));
  ASSERT_LT(model.GetSelectedRowIds().size(), count);
  ASSERT_TRUE(main->GetCommandTable().Perform(v::kOpenSetListEditor));
  ASSERT_TRUE(gui::PumpUntil([&] { return Manager()->GetWindows().size() == count; }));
  EXPECT_EQ(OpenedRowIds(), selection.shown);
  instrument_->hooks().ClearBehaviours();
}

TEST_F(SetListWindowTest, CommandEditsAreWrittenOnceAfterTheLastAndUndoRedoReachTheInstrument) {
  v::LibrarianSetListComponent& c = Open(set_lists_[0]);
  const auto original = Stored(set_lists_[0]);
  const std::size_t writes = Writes();
  Select(c, {0});
  ASSERT_TRUE(Run(c, v::kCopy));
  Select(c, {5});
  ASSERT_TRUE(Run(c, v::kPaste));
  EXPECT_EQ(UndoName(), "Paste Slot");
  Select(c, {7, 8});
  ASSERT_TRUE(Run(c, v::kDelete));
  EXPECT_EQ(UndoName(), "Delete Slots");
  ASSERT_TRUE(WaitWritten(c));
  EXPECT_EQ(Writes(), writes + 1);
  const auto edited = Stored(set_lists_[0]);
  EXPECT_EQ(edited, Uuids(c));
  EXPECT_EQ(edited[5], original[0]);
  EXPECT_EQ(edited[7], v::InitPerformanceUuid);
  // The write carried the whole set list as a "SoundList" of 64.
  UldaProtocolMessage::ImportFromBufferRequest request;
  ASSERT_TRUE(request.ParseFromString(instrument_->hooks().Requests("SoundLibraryService", "ImportFromBuffer").back().request));
  ASSERT_EQ(request.buffer_size(), 1);

  ASSERT_TRUE(app_->Invoke(v::kUndo));
  ASSERT_TRUE(app_->Invoke(v::kUndo));
  ASSERT_TRUE(WaitWritten(c));
  EXPECT_EQ(Stored(set_lists_[0]), original);
  EXPECT_EQ(Uuids(c), original);
  ASSERT_TRUE(app_->Invoke(v::kRedo));
  ASSERT_TRUE(app_->Invoke(v::kRedo));
  ASSERT_TRUE(WaitWritten(c));
  EXPECT_EQ(Stored(set_lists_[0]), edited);
}

TEST_F(SetListWindowTest, DropsMoveWithinAWindowAndCopyWithCtrlOrAltOrFromAnotherWindow) {
  v::LibrarianSetListComponent& a = Open(set_lists_[0]);
  v::LibrarianSetListComponent& b = Open(set_lists_[1]);
  const v::SetListTable before = a.GetSlots();
  Drop(a, SlotDrag(a, {0}), &a, 4, false);
  EXPECT_EQ(UndoName(), "Move Slot");
  EXPECT_EQ(a.GetSlots()[4], before[0]);
  EXPECT_EQ(a.GetSlots()[0], v::InitSlotEntry());
  EXPECT_TRUE(a.GetCell(4).IsSelected());
  for (const juce::ModifierKeys mods : {juce::ModifierKeys(juce::ModifierKeys::ctrlModifier),
                                        juce::ModifierKeys(juce::ModifierKeys::altModifier)}) {
    Drop(a, SlotDrag(a, {1}), &a, 10, false, mods);
    EXPECT_EQ(UndoName(), "Copy Slot");
    EXPECT_EQ(a.GetSlots()[1], before[1]);
    EXPECT_EQ(a.GetSlots()[10], before[1]);
  }
  const v::SetListTable b_before = b.GetSlots();
  Drop(b, SlotDrag(a, {1, 2}), &a, 0, true);
  EXPECT_EQ(UndoName(), "Insert Before Slots");
  EXPECT_EQ(a.GetSlots()[1], before[1]);  // another window's slots are copied
  EXPECT_EQ(b.GetSlots()[0], before[1]);
  EXPECT_EQ(b.GetSlots()[2], b_before[0]);
  // Performances from the browser: the records are read, then dropped.
  Drop(b, juce::Array<juce::var>{0, static_cast<juce::int64>(performances_[2]), static_cast<juce::int64>(performances_[3])},
       nullptr, 63, false);
  ASSERT_TRUE(gui::PumpUntil([&] { return UndoName() == "Copy Slots"; }));
  sdb::Record record;
  ASSERT_TRUE(Library().ReadRecordByRowId(performances_[2], &record));
  EXPECT_EQ(b.GetSlots()[63].name.toStdString(), record.info().name());
  ASSERT_TRUE(WaitWritten(a));
  ASSERT_TRUE(WaitWritten(b));
  EXPECT_EQ(Stored(set_lists_[0]), Uuids(a));
  EXPECT_EQ(Stored(set_lists_[1]), Uuids(b));
}

// The drag image's window goes when a drag ends; every showing window is
// then painted again, also one it never covered, after a drop on a cell and
// after a drag out of a set-list window.
TEST_F(SetListWindowTest, TheWindowsArePaintedAgainOnceADragHasEnded) {
  v::LibrarianSetListComponent& a = Open(set_lists_[0]);
  const std::vector<std::pair<const char*, std::function<void()>>> ends = {
      {"drop", [&] { Drop(a, SlotDrag(a, {0}), &a, 4, false); }},
      {"drag out", [&] { a.dragOperationEnded(juce::DragAndDropTarget::SourceDetails({}, &a, {})); }},
  };
  for (const auto& [what, end] : ends) {
    SCOPED_TRACE(what);
    gui::PaintCountingWindow elsewhere;
    ASSERT_TRUE(elsewhere.WaitFirstPaintAndReset());
    end();
    EXPECT_TRUE(gui::PumpUntil([&] { return elsewhere.paints() > 0; }, 30000));
  }
}

TEST_F(SetListWindowTest, TheSharedClipboardPastesIntoAnotherWindow) {
  v::LibrarianSetListComponent& a = Open(set_lists_[0]);
  v::LibrarianSetListComponent& b = Open(set_lists_[1]);
  Select(a, {2, 3});
  ASSERT_TRUE(Run(a, v::kCopy));
  Select(b, {62});
  ASSERT_TRUE(Run(b, v::kInsertBefore));
  EXPECT_EQ(UndoName(), "Insert Slots");
  EXPECT_EQ(b.GetSlots()[62], a.GetSlots()[2]);
  EXPECT_EQ(b.GetSlots()[63], a.GetSlots()[3]);
  ASSERT_TRUE(WaitWritten(b));
  EXPECT_EQ(Stored(set_lists_[1]), Uuids(b));
}

TEST_F(SetListWindowTest, TheActiveSetListIsMarkedAndSlotChangesAtTheInstrumentAreRecorded) {
  v::LibrarianSetListComponent& a = Open(set_lists_[0]);
  v::LibrarianSetListComponent& b = Open(set_lists_[1]);
  auto* wa = Manager()->FindWindow(set_lists_[0]);
  auto* wb = Manager()->FindWindow(set_lists_[1]);
  ASSERT_EQ(instrument_->SelectSetListOnPanel(set_lists_[0]), UldaProtocolMessage::RESULT_OK);
  ASSERT_TRUE(gui::PumpUntil([&] { return wa->getName().endsWith(" (Active)"); }));
  EXPECT_FALSE(wb->getName().endsWith(" (Active)"));
  ASSERT_EQ(instrument_->SelectSetListOnPanel(set_lists_[1]), UldaProtocolMessage::RESULT_OK);
  ASSERT_TRUE(gui::PumpUntil([&] { return wb->getName().endsWith(" (Active)") && !wa->getName().endsWith(" (Active)"); }));
  EXPECT_TRUE(b.IsActive());
  EXPECT_FALSE(a.IsActive());

  // Another performance in slot A4 of the active list.
  Poco::UUID uuid;
  ASSERT_NO_FATAL_FAILURE(PutInSlotOnPanel(b, 3, performances_[1], &uuid));
  ASSERT_TRUE(gui::PumpUntil([&] { return UndoName() == "Change Set List Slot"; }));
  EXPECT_EQ(b.GetSlots()[3].uuid, uuid);
  ASSERT_TRUE(WaitWritten(b));
  EXPECT_EQ(Stored(set_lists_[1])[3], uuid);
  // The write-back's own echo records nothing more.
  ASSERT_TRUE(gui::PumpUntil([&] { return !Manager()->HasPendingEvents(); }));
  EXPECT_TRUE(app_->Invoke(v::kUndo));
  EXPECT_EQ(UndoName(), "");
}

// Each switch loads the other list's items into the live slots right after
// the selection; none of that is a slot change of either list, even when the
// next switch comes while the librarian is still reading the last one.
TEST_F(SetListWindowTest, SwitchingSetListsAtTheInstrumentChangesNoSlot) {
  v::LibrarianSetListComponent& a = Open(set_lists_[0]);
  v::LibrarianSetListComponent& b = Open(set_lists_[1]);
  const auto stored_a = Stored(set_lists_[0]);
  const auto stored_b = Stored(set_lists_[1]);
  ASSERT_NE(stored_a, stored_b);
  ASSERT_EQ(instrument_->SelectSetListOnPanel(set_lists_[1]), UldaProtocolMessage::RESULT_OK);
  ASSERT_TRUE(gui::PumpUntil([&] { return b.IsActive() && !Manager()->HasPendingEvents(); }));

  // The slots' records are read slowly: the switch back to the second list
  // lands while those of the first are read.
  emulator::MethodBehaviour slow;
  slow.delay_ms = 40;
  instrument_->hooks().SetBehaviour("SoundLibraryService", "ReadRecord", slow);
  const std::size_t reads = instrument_->hooks().CallCount("SoundLibraryService", "ReadRecord");
  ASSERT_EQ(instrument_->SelectSetListOnPanel(set_lists_[0]), UldaProtocolMessage::RESULT_OK);
  ASSERT_TRUE(gui::PumpUntil(
      [&] { return instrument_->hooks().CallCount("SoundLibraryService", "ReadRecord") > reads; }));
  ASSERT_EQ(instrument_->SelectSetListOnPanel(set_lists_[1]), UldaProtocolMessage::RESULT_OK);
  ASSERT_TRUE(gui::PumpUntil([&] { return b.IsActive() && !a.IsActive(); }));
  instrument_->hooks().ClearBehaviours();

  // A change at the instrument after the switches: once it is shown,
  // everything before it was read.
  Poco::UUID uuid;
  ASSERT_NO_FATAL_FAILURE(PutInSlotOnPanel(b, 5, performances_[1], &uuid));
  ASSERT_TRUE(gui::PumpUntil([&] { return b.GetSlots()[5].uuid == uuid; }));
  ASSERT_TRUE(WaitWritten(a));
  ASSERT_TRUE(WaitWritten(b));
  ASSERT_TRUE(gui::PumpUntil([&] { return !Manager()->HasPendingEvents(); }));
  EXPECT_EQ(Uuids(a), stored_a);
  EXPECT_EQ(Stored(set_lists_[0]), stored_a);
  auto expected_b = stored_b;
  expected_b[5] = uuid;
  EXPECT_EQ(Uuids(b), expected_b);
  EXPECT_EQ(Stored(set_lists_[1]), expected_b);
  // That change is the only step.
  EXPECT_EQ(UndoName(), "Change Set List Slot");
  EXPECT_TRUE(app_->Invoke(v::kUndo));
  EXPECT_EQ(UndoName(), "");
}

TEST_F(SetListWindowTest, EditingThePlayedSlotOfTheActiveListStopsItFirstAndWritesTheLiveItems) {
  // The live set list changes only by what the librarian writes there.
  instrument_->instrument().SetLiveSetListFollowsEdits(false);
  ASSERT_EQ(instrument_->SelectSetListOnPanel(set_lists_[0]), UldaProtocolMessage::RESULT_OK);
  v::LibrarianSetListComponent& a = Open(set_lists_[0]);
  ASSERT_TRUE(a.IsActive());
  std::int64_t init_row = 0;
  ASSERT_TRUE(Library().GetRowIdForUuid(v::InitPerformanceUuid, &init_row));
  ASSERT_NE(Live("|vornalith|Set List|Items|0").int_64_value(), init_row);
  UldaProtocolMessage::Value slot;
  slot.set_int_value(0);
  ASSERT_EQ(instrument_->SetValueOnPanel("|vornalith|Set List Slot", slot), UldaProtocolMessage::RESULT_OK);
  auto value = [&](const std::string& path) {
    auto object = Oskavel::OskavelClient::Instance()->GetObjectByPath(path);
    return object ? object->GetValue() : Oskavel::VariantValue();
  };
  ASSERT_TRUE(gui::PumpUntil([&] { return value("|vornalith|Set List Slot").AsInt() == 0; }));
  instrument_->hooks().ClearLog();
  Select(a, {0});
  ASSERT_TRUE(Run(a, v::kDelete));
  ASSERT_TRUE(WaitWritten(a));
  EXPECT_EQ(Live("|vornalith|Set List Slot").int_value(), -1);
  EXPECT_EQ(Live("|vornalith|Set List|Items|0").int_64_value(), init_row);
  // The played slot was stopped before it got another performance.
  EXPECT_EQ(gui::ValuesSent(*instrument_, {{"|vornalith|Set List Slot", "slot"}, {"|vornalith|Set List|Items|0", "item"}}),
            (std::vector<std::string>{"slot -1", "item " + std::to_string(init_row)}));
  EXPECT_TRUE(gui::PumpUntil([&] { return value("|vornalith|Set List Slot").AsInt() == -1; }));
  EXPECT_TRUE(gui::PumpUntil([&] { return value("|vornalith|Set List|Items|0").AsInt64() == init_row; }));
}

// Select On Synth from a set-list window, while a slot of the active list
// plays: in the active list's window it plays the selected slot; in another
// list's window it selects the slot's performance and stops the played slot.
// The program is busy while the instrument holds the answers back (at a gate
// the test opens).
TEST_F(SetListWindowTest, SelectOnSynthPlaysTheActiveListsSlotOrSelectsThePerformanceAndStopsTheSlot) {
  ASSERT_EQ(instrument_->SelectSetListOnPanel(set_lists_[0]), UldaProtocolMessage::RESULT_OK);
  v::LibrarianSetListComponent& active = Open(set_lists_[0]);
  v::LibrarianSetListComponent& other = Open(set_lists_[1]);
  ASSERT_TRUE(gui::PumpUntil([&] { return active.IsActive() && !other.IsActive(); }));
  const int other_slot = FilledSlot(set_lists_[1]);
  std::int64_t other_row = 0;
  ASSERT_TRUE(Library().GetRowIdForUuid(Stored(set_lists_[1])[static_cast<std::size_t>(other_slot)], &other_row));
  const std::string slot_path = Oskavel::Vornal8::kSetListSlotPath;
  const std::string select_path = Oskavel::Vornal8::kCurrentPerformanceSelectPath;

  struct Case {
    const char* what;
    v::LibrarianSetListComponent* window;
    int slot;
    std::vector<std::string> sent;
    int playing_after;
  };
  const Case cases[] = {
      {"the active list", &active, 3, {"slot 3"}, 3},
      {"another list", &other, other_slot, {"performance " + std::to_string(other_row), "slot -1"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Slot 5 plays, and the client knows it: a stop is no repeat of its value.
    UldaProtocolMessage::Value playing;
    playing.set_int_value(5);
    ASSERT_EQ(instrument_->SetValueOnPanel(slot_path, playing), UldaProtocolMessage::RESULT_OK);
    ASSERT_TRUE(gui::PumpUntil([&] {
      const Oskavel::ObjectRef slot = Oskavel::OskavelClient::Instance()->GetObjectByPath(slot_path);
      return slot && slot->GetValue().GetType() == Oskavel::VariantValue::TypeInt && slot->GetValue().AsInt() == 5;
    }));
    Select(*c.window, {c.slot});
    instrument_->hooks().ClearLog();
    emulator::MethodBehaviour held;
    held.gated = true;
    instrument_->hooks().SetBehaviour("ObjectService", "SetValue", held);
    ASSERT_TRUE(Run(*c.window, v::kSelectOnSynth));
    ASSERT_TRUE(instrument_->hooks().WaitForGate("ObjectService", "SetValue", 1, std::chrono::seconds(30)));
    EXPECT_TRUE(app_->State().busy);
    instrument_->hooks().OpenGate("ObjectService", "SetValue");
    ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy; }, 30000));
    instrument_->hooks().ClearBehaviours();

    EXPECT_EQ(gui::ValuesSent(*instrument_, {{slot_path, "slot"}, {select_path, "performance"}}), c.sent);
    EXPECT_EQ(Live(slot_path).int_value(), c.playing_after);
  }
  EXPECT_EQ(Live(select_path).int_64_value(), other_row);
}

// The record found by the set list's UUID is a performance now (another
// client deleted the set list and imported a performance under its UUID):
// the write says so and leaves the performance as it is.
TEST_F(SetListWindowTest, AWriteToARecordThatIsNoSetListAnyMoreIsRefused) {
  const std::int64_t id = set_lists_[1];
  v::LibrarianSetListComponent& c = Open(id);
  const Poco::UUID uuid = c.GetSetListUuid();
  std::string exported;
  ASSERT_TRUE(Library().ExportToBuffer(performances_[0], &exported));
  UldaProtocolMessage::Performance performance;
  UldaProtocolMessage::ObjectInfo info;
  const int version = UldaProtocolMessage::Performance::CURRENT_VERSION;
  ASSERT_TRUE(Oskavel::ReadSingleItemFromBuffer(exported, &performance, "Performance", version, &info));
  Oskavel::UuidToBytes(uuid, info.mutable_uuid());
  std::string impostor;
  ASSERT_TRUE(Oskavel::WriteSingleItemToBuffer(&impostor, performance, "Performance", version, &info));
  Oskavel::SoundLibraryBase::RowIdSet gone;
  gone.AddValue(id);
  ASSERT_TRUE(Library().DeleteSounds(gone));
  Oskavel::SoundLibraryBase::ImportResult imported;
  ASSERT_TRUE(Library().ImportFromBuffer(impostor, {}, &imported));
  sdb::Record record;
  ASSERT_TRUE(Library().ReadRecordByUuid(uuid, &record));
  ASSERT_EQ(record.data_type(), sdb::DATA_TYPE_PERFORMANCE);

  const std::size_t writes = Writes();
  Select(c, {3});
  ASSERT_TRUE(Run(c, v::kDelete));
  juce::AlertWindow* alert = WaitForAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(gui::AlertTitle(*alert), "Write Error");
  EXPECT_EQ(gui::AlertMessage(*alert), "Unable to retrieve Set List info");
  ASSERT_TRUE(gui::ClickAlertButton("OK"));
  ASSERT_TRUE(WaitWritten(c));
  EXPECT_EQ(Writes(), writes);
  ASSERT_TRUE(Library().ReadRecordByUuid(uuid, &record));
  EXPECT_EQ(record.data_type(), sdb::DATA_TYPE_PERFORMANCE);
  std::string now;
  ASSERT_TRUE(Library().ExportToBuffer(record.id(), &now));
  std::string type;
  ASSERT_TRUE(Oskavel::ReadFirstPayloadTypeOfBuffer(now, &type));
  EXPECT_EQ(type, "Performance");
}

// The write of the set list that was active when the edit was made finds
// another set list active by then: that list's live objects, its stored
// list and its window are left alone.
TEST_F(SetListWindowTest, AWriteLeavesTheLiveSetListAloneWhenAnotherBecameActiveMeanwhile) {
  const std::int64_t a_id = set_lists_[0];
  const std::int64_t b_id = set_lists_[1];
  ASSERT_EQ(instrument_->SelectSetListOnPanel(a_id), UldaProtocolMessage::RESULT_OK);
  v::LibrarianSetListComponent& a = Open(a_id);
  v::LibrarianSetListComponent& b = Open(b_id);
  ASSERT_TRUE(gui::PumpUntil([&] { return a.IsActive() && !Manager()->HasPendingEvents(); }));
  std::string name_b;
  const auto stored_b = Stored(b_id, &name_b);
  const v::SetListTable shown_b = b.GetSlots();
  const int slot = FilledSlot(a_id);
  std::vector<std::int64_t> live_b;
  {
    QueueGate gate(app_->Context().presenter.queue());
    Select(a, {slot});
    ASSERT_TRUE(Run(a, v::kDelete));
    // The write is on its way, held behind the gate.
    ASSERT_TRUE(gui::PumpUntil([&] { return !a.isTimerRunning(); }));
    ASSERT_TRUE(a.HasUnwrittenEdits());
    ASSERT_EQ(instrument_->SelectSetListOnPanel(b_id), UldaProtocolMessage::RESULT_OK);
    ASSERT_TRUE(gui::PumpUntil([&] { return b.IsActive() && !a.IsActive() && !Manager()->HasPendingEvents(); }));
    for (int i = 0; i < v::kSetListSlotCount; ++i) {
      live_b.push_back(Live("|vornalith|Set List|Items|" + std::to_string(i)).int_64_value());
    }
  }
  ASSERT_TRUE(WaitSettled({&a, &b}));
  EXPECT_EQ(Stored(a_id)[static_cast<std::size_t>(slot)], v::InitPerformanceUuid);
  EXPECT_EQ(Live("|vornalith|Set List|Name").string_value(), name_b);
  for (int i = 0; i < v::kSetListSlotCount; ++i) {
    EXPECT_EQ(Live("|vornalith|Set List|Items|" + std::to_string(i)).int_64_value(), live_b[static_cast<std::size_t>(i)]) << i;
  }
  EXPECT_EQ(Stored(b_id), stored_b);
  EXPECT_EQ(b.GetSlots(), shown_b);
  EXPECT_EQ(UndoName(), "Delete Slot");
}

// A slot changed at the instrument while an edit of the active set list
// waits for its write is shown, recorded and kept by the writes that
// follow: while the write is due (its 100 ms not yet up; the change handed
// to the window as the manager hands it, before the message loop runs
// again) and while it is on its way (held behind a gate).
TEST_F(SetListWindowTest, ASlotChangedAtTheInstrumentWhileAnEditWaitsForItsWriteIsKept) {
  const std::vector<std::pair<std::string, bool>> ways = {{"write due", false}, {"write on its way", true}};
  ASSERT_EQ(instrument_->SelectSetListOnPanel(set_lists_[0]), UldaProtocolMessage::RESULT_OK);
  v::LibrarianSetListComponent& a = Open(set_lists_[0]);
  ASSERT_TRUE(a.IsActive());
  for (std::size_t k = 0; k < ways.size(); ++k) {
    SCOPED_TRACE(ways[k].first);
    const int edited = static_cast<int>(k);
    const int changed = 5 + static_cast<int>(k);
    const std::int64_t row = performances_[1 + k];
    Poco::UUID uuid;
    {
      std::optional<QueueGate> gate;
      if (ways[k].second) gate.emplace(app_->Context().presenter.queue());
      Select(a, {edited});
      ASSERT_TRUE(Run(a, v::kDelete));
      if (ways[k].second) {
        ASSERT_TRUE(gui::PumpUntil([&] { return !a.isTimerRunning(); }));
        ASSERT_TRUE(a.HasUnwrittenEdits());
        ASSERT_NO_FATAL_FAILURE(PutInSlotOnPanel(a, changed, row, &uuid));
        ASSERT_TRUE(gui::PumpUntil([&] { return a.GetSlots()[static_cast<std::size_t>(changed)].uuid == uuid; }));
      } else {
        ASSERT_TRUE(a.isTimerRunning());
        ASSERT_NO_FATAL_FAILURE(PutInSlotOnPanel(a, changed, row, &uuid));
        Oskavel::RemoteSoundLibrary::Record record;
        ASSERT_TRUE(Library().ReadRecordByRowId(row, &record));
        a.ApplyDeviceSlotChange(changed, {v::SetListNameText(record.info().name()), uuid});
        ASSERT_TRUE(a.isTimerRunning());
        EXPECT_EQ(a.GetSlots()[static_cast<std::size_t>(changed)].uuid, uuid);
      }
      EXPECT_EQ(UndoName(), "Change Set List Slot");
    }
    ASSERT_TRUE(WaitSettled({&a}));
    EXPECT_EQ(a.GetSlots()[static_cast<std::size_t>(changed)].uuid, uuid);
    EXPECT_EQ(a.GetSlots()[static_cast<std::size_t>(edited)], v::InitSlotEntry());
    const auto stored = Stored(set_lists_[0]);
    EXPECT_EQ(stored[static_cast<std::size_t>(changed)], uuid);
    EXPECT_EQ(stored[static_cast<std::size_t>(edited)], v::InitPerformanceUuid);
    EXPECT_EQ(Live("|vornalith|Set List|Items|" + std::to_string(changed)).int_64_value(), row);
  }
}

TEST_F(SetListWindowTest, RenamesAtTheInstrumentReachTheTitleAndTheSlots) {
  v::LibrarianSetListComponent& a = Open(set_lists_[0]);
  auto* window = Manager()->FindWindow(set_lists_[0]);
  ASSERT_EQ(instrument_->RenameOnPanel(set_lists_[0], "Renamed Gig"), UldaProtocolMessage::RESULT_OK);
  ASSERT_TRUE(gui::PumpUntil([&] { return window->getName() == "Set List: Renamed Gig"; }));
  EXPECT_EQ(a.GetCurrentName(), "Renamed Gig");
  // A performance of slot A1 renamed: the cell shows it, nothing recorded.
  Oskavel::SoundLibraryBase::DuplicateOptions options;
  options.shouldClearWriteProtect = true;
  Oskavel::SoundLibraryBase::DuplicateResult copies;
  ASSERT_TRUE(Library().DuplicateSounds({performances_[0]}, options, &copies));
  ASSERT_EQ(copies.resultIds.size(), 1u);
  const std::int64_t row = copies.resultIds[0];
  Drop(a, juce::Array<juce::var>{0, static_cast<juce::int64>(row)}, nullptr, 0, false);
  ASSERT_TRUE(gui::PumpUntil([&] { return UndoName() == "Copy Slot"; }));
  ASSERT_TRUE(WaitWritten(a));
  app_->Context().undo.clearUndoHistory();
  ASSERT_EQ(instrument_->RenameOnPanel(row, "Fresh Name"), UldaProtocolMessage::RESULT_OK);
  ASSERT_TRUE(gui::PumpUntil([&] { return a.GetCell(0).GetShownName() == "Fresh Name"; }));
  EXPECT_EQ(UndoName(), "");
  EXPECT_FALSE(a.isTimerRunning());
  // A name being typed is left alone by a later rename.
  a.GetNameEditor().grabKeyboardFocus();
  if (a.GetNameEditor().hasKeyboardFocus(true)) {
    a.GetNameEditor().setText("Typing", false);
    ASSERT_EQ(instrument_->RenameOnPanel(set_lists_[0], "Again"), UldaProtocolMessage::RESULT_OK);
    ASSERT_TRUE(gui::PumpUntil([&] { return !a.isUpdatePending(); }));
    app_->Context().reaper.WaitIdle(100);
    EXPECT_EQ(a.GetNameEditor().getText(), "Typing");
  }
}

TEST_F(SetListWindowTest, TheConfirmedNameIsWrittenAndUndone) {
  v::LibrarianSetListComponent& a = Open(set_lists_[0]);
  std::string original;
  Stored(set_lists_[0], &original);
  a.GetNameEditor().setText("Tour 2025", false);
  // Typed but not confirmed: an unrelated edit writes the old name.
  Select(a, {5});
  ASSERT_TRUE(Run(a, v::kDelete));
  ASSERT_TRUE(WaitWritten(a));
  std::string name;
  Stored(set_lists_[0], &name);
  EXPECT_EQ(name, original);
  // An editor without the keyboard focus (a virtual display may give it
  // none) shows the name the instrument reports after that write: the name
  // is typed again and confirmed at once.
  a.GetNameEditor().setText("Tour 2025", false);
  a.textEditorReturnKeyPressed(a.GetNameEditor());
  EXPECT_EQ(UndoName(), "Change Set List Name");
  ASSERT_TRUE(WaitWritten(a));
  Stored(set_lists_[0], &name);
  EXPECT_EQ(name, "Tour 2025");
  // The title follows the instrument's news of the rename, which comes after.
  auto title_becomes = [&](const std::string& title) {
    return gui::PumpUntil([&] { return Manager()->FindWindow(set_lists_[0])->getName().toStdString() == title; });
  };
  EXPECT_TRUE(title_becomes("Set List: Tour 2025")) << Manager()->FindWindow(set_lists_[0])->getName();
  ASSERT_TRUE(app_->Invoke(v::kUndo));
  ASSERT_TRUE(WaitWritten(a));
  Stored(set_lists_[0], &name);
  EXPECT_EQ(name, original);
  EXPECT_TRUE(title_becomes("Set List: " + original)) << Manager()->FindWindow(set_lists_[0])->getName();
}

TEST_F(SetListWindowTest, ASetListThatDoesNotLoadIsReadOnlyAndNeverWritten) {
  // A performance's row: its export is no set list.
  v::LibrarianSetListWindow* window = Manager()->OpenWindow(performances_[0]);
  ASSERT_NE(window, nullptr);
  juce::AlertWindow* alert = WaitForAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(gui::AlertTitle(*alert), "Read Error");
  EXPECT_EQ(gui::AlertMessage(*alert), "Unrecognized Set List data");
  ASSERT_TRUE(gui::ClickAlertButton("OK"));
  v::LibrarianSetListComponent& c = window->GetComponent();
  EXPECT_TRUE(c.LoadFailed());
  EXPECT_FALSE(c.IsLoaded());
  const std::size_t writes = Writes();
  c.GetCell(0).SetSelected(true);
  for (const juce::CommandID id : {v::kDelete, v::kCut, v::kSelectAll, v::kInsertBefore}) EXPECT_FALSE(Run(c, id)) << id;
  Drop(c, SlotDrag(c, {0}), &c, 3, false);
  EXPECT_EQ(UndoName(), "");
  c.timerCallback();
  EXPECT_TRUE(app_->Context().presenter.queue().WaitIdle(2000));
  EXPECT_EQ(Writes(), writes);
}

TEST_F(SetListWindowTest, ADropWhoseSourceWindowClosedDoesNothing) {
  v::LibrarianSetListComponent& a = Open(set_lists_[0]);
  v::LibrarianSetListComponent& b = Open(set_lists_[1]);
  const juce::var description = SlotDrag(a, {0, 1});
  // The drag's own reference to its source, taken when the drag began.
  juce::DragAndDropTarget::SourceDetails details(description, &a, {});
  Manager()->RequestCloseWindow(Manager()->FindWindow(set_lists_[0]));
  ASSERT_TRUE(gui::PumpUntil([&] { return !Manager()->HasWindow(set_lists_[0]); }));
  const v::SetListTable before = b.GetSlots();
  b.GetCell(5).itemDropped(details);
  EXPECT_EQ(b.GetSlots(), before);
  EXPECT_EQ(UndoName(), "");
}

TEST_F(SetListWindowTest, UndoAfterTheWindowClosedReopensItAndActsThere) {
  v::LibrarianSetListComponent& a = Open(set_lists_[0]);
  const auto original = Stored(set_lists_[0]);
  Select(a, {0});
  ASSERT_TRUE(Run(a, v::kDelete));
  ASSERT_TRUE(WaitWritten(a));
  Manager()->RequestCloseWindow(Manager()->FindWindow(set_lists_[0]));
  ASSERT_TRUE(gui::PumpUntil([&] { return Manager()->GetWindows().empty(); }));
  ASSERT_TRUE(app_->Invoke(v::kUndo));
  ASSERT_TRUE(gui::PumpUntil([&] { return Manager()->HasWindow(set_lists_[0]); }));
  v::LibrarianSetListComponent& reopened = Manager()->FindWindow(set_lists_[0])->GetComponent();
  ASSERT_TRUE(gui::PumpUntil([&] { return reopened.IsLoaded() && Uuids(reopened) == original; }));
  ASSERT_TRUE(WaitWritten(reopened));
  EXPECT_EQ(Stored(set_lists_[0]), original);
}

// Another client puts another performance into B5 after the edit; undo
// and redo (the window closed, so they open it again) touch only the slot
// the edit changed.
TEST_F(SetListWindowTest, UndoAndRedoPutBackOnlyTheSlotsTheEditChanged) {
  const std::int64_t id = set_lists_[0];
  v::LibrarianSetListComponent& a = Open(id);
  const auto original = Stored(id);
  Select(a, {0});
  ASSERT_TRUE(Run(a, v::kDelete));
  ASSERT_TRUE(WaitWritten(a));
  Manager()->RequestCloseWindow(Manager()->FindWindow(id));
  ASSERT_TRUE(gui::PumpUntil([&] { return Manager()->GetWindows().empty(); }));

  std::string bytes;
  ASSERT_TRUE(Library().ExportToBuffer(id, &bytes));
  UldaProtocolMessage::ObjectInfo info;
  std::array<Poco::UUID, v::kSetListSlotCount> uuids;
  ASSERT_TRUE(v::ParseSetListBuffer(bytes, &info, &uuids));
  Poco::UUID other;
  ASSERT_TRUE(Library().GetUuidOfRow(performances_[2], &other));
  ASSERT_NE(uuids[20], other);
  uuids[20] = other;
  ASSERT_TRUE(v::BuildSetListBuffer(info, uuids, &bytes));
  Oskavel::SoundLibraryBase::ImportResult result;
  ASSERT_TRUE(Library().ImportFromBuffer(bytes, {}, &result));

  auto expected = original;
  expected[20] = other;
  ASSERT_TRUE(app_->Invoke(v::kUndo));
  ASSERT_TRUE(gui::PumpUntil([&] { return Manager()->HasWindow(id); }));
  v::LibrarianSetListComponent& reopened = Manager()->FindWindow(id)->GetComponent();
  ASSERT_TRUE(gui::PumpUntil([&] { return reopened.IsLoaded() && Uuids(reopened)[0] == original[0]; }));
  ASSERT_TRUE(WaitWritten(reopened));
  EXPECT_EQ(Uuids(reopened), expected);
  EXPECT_EQ(Stored(id), expected);
  ASSERT_TRUE(app_->Invoke(v::kRedo));
  ASSERT_TRUE(WaitWritten(reopened));
  expected[0] = v::InitPerformanceUuid;
  EXPECT_EQ(Uuids(reopened), expected);
  EXPECT_EQ(Stored(id), expected);
}

// However a window closes before its write is due, the edit is written: its
// close button, the close command (Ctrl+W), and a restore's start, which
// closes every window.
TEST_F(SetListWindowTest, AnEditIsWrittenWhenItsWindowClosesBeforeTheWriteIsDue) {
  auto* main = dynamic_cast<v::LibrarianMainComponent*>(app_->mainWindow->getContentComponent());
  ASSERT_NE(main, nullptr);
  const std::int64_t id = set_lists_[0];
  const std::vector<std::pair<std::string, std::function<void(v::LibrarianSetListWindow&)>>> ways = {
      {"close button", [](v::LibrarianSetListWindow& window) { window.closeButtonPressed(); }},
      {"close command",
       [this](v::LibrarianSetListWindow& window) {
         EXPECT_TRUE(Run(window.GetComponent(), v::kCloseCurrentSetListWindow));
       }},
      {"restore starting",
       [main](v::LibrarianSetListWindow&) {
         static_cast<v::LibrarianBackupRestoreComponent::Listener&>(*main).RestoreStarting();
       }},
  };
  const auto original = Stored(id);
  std::vector<int> filled;
  for (int i = 0; i < v::kSetListSlotCount; ++i) {
    if (original[static_cast<std::size_t>(i)] != v::InitPerformanceUuid) filled.push_back(i);
  }
  ASSERT_GE(filled.size(), ways.size());
  for (std::size_t k = 0; k < ways.size(); ++k) {
    SCOPED_TRACE(ways[k].first);
    const int slot = filled[k];
    v::LibrarianSetListComponent& c = Open(id);
    Select(c, {slot});
    ASSERT_TRUE(Run(c, v::kDelete));
    ASSERT_TRUE(c.isTimerRunning());
    ways[k].second(*Manager()->FindWindow(id));
    ASSERT_TRUE(gui::PumpUntil([&] { return !Manager()->HasWindow(id); }));
    ASSERT_TRUE(WaitWritten(id));
    EXPECT_EQ(Stored(id)[static_cast<std::size_t>(slot)], v::InitPerformanceUuid);
    EXPECT_EQ(UndoName(), "Delete Slot");
  }
}

// Quit while an edit waits for its write: the window closes and its edit is
// sent, and the program quits only once the instrument has answered it.
TEST_F(SetListWindowTest, QuitSendsTheDueEditBeforeTheProgramQuits) {
  const std::int64_t id = set_lists_[0];
  const int slot = FilledSlot(id);
  v::LibrarianSetListComponent& c = Open(id);
  emulator::MethodBehaviour held;
  held.gated = true;
  instrument_->hooks().SetBehaviour("SoundLibraryService", "ImportFromBuffer", held);
  Select(c, {slot});
  ASSERT_TRUE(Run(c, v::kDelete));
  ASSERT_TRUE(c.isTimerRunning());

  app_->systemRequestedQuit();
  EXPECT_TRUE(Manager()->GetWindows().empty());
  ASSERT_TRUE(instrument_->hooks().WaitForGate("SoundLibraryService", "ImportFromBuffer", 1, std::chrono::seconds(30)));
  EXPECT_FALSE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
  instrument_->hooks().OpenGate("SoundLibraryService", "ImportFromBuffer");
  ASSERT_TRUE(gui::PumpUntil([] { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }, 30000));
  EXPECT_EQ(Stored(id)[static_cast<std::size_t>(slot)], v::InitPerformanceUuid);
}

// A switch to another instrument closes the windows; the session with the
// first one closes only after their due edits were sent, also when the edit
// waits behind other work on the instrument's queue.
TEST_F(SetListWindowTest, ADeviceSwitchSendsTheDueEditBeforeTheSessionCloses) {
  emulator::Emulator& other = AddUnlistedEmulator();
  const std::int64_t id = set_lists_[0];
  const int slot = FilledSlot(id);
  v::LibrarianSetListComponent& c = Open(id);
  Select(c, {slot});
  ASSERT_TRUE(Run(c, v::kDelete));
  ASSERT_TRUE(c.isTimerRunning());
  const std::size_t writes = Writes();

  {
    QueueGate busy(app_->Context().presenter.queue());
    app_->DeviceChosen({"Ulda vornalith B", "127.0.0.1", other.rpc_port()});
    EXPECT_TRUE(Manager()->GetWindows().empty());
  }
  ASSERT_TRUE(WaitConnectedTo("Ulda vornalith B"));
  EXPECT_TRUE(instrument_->session().clients().empty());
  EXPECT_EQ(gui::FindAlertWindow(), nullptr);
  // The write reached the first instrument before the client left it.
  const std::vector<std::string> names = gui::RequestNames(*instrument_);
  const auto write = std::find(names.rbegin(), names.rend(), "SoundLibraryService.ImportFromBuffer");
  const auto left = std::find(names.rbegin(), names.rend(), "ClientService.Remove");
  ASSERT_EQ(Writes(), writes + 1);
  ASSERT_NE(left, names.rend());
  EXPECT_GT(write - names.rbegin(), left - names.rbegin());
  // Back there, the first instrument holds the edit.
  app_->DeviceChosen({"Ulda vornalith A", "127.0.0.1", instrument_->rpc_port()});
  ASSERT_TRUE(WaitConnectedTo("Ulda vornalith A"));
  EXPECT_EQ(Stored(id)[static_cast<std::size_t>(slot)], v::InitPerformanceUuid);
}

// A window closed because its set list was deleted (by row, as a delete
// does, or by UUID, as an import's undo does) drops its due edit: there is
// nothing left to write it to.
TEST_F(SetListWindowTest, AnEditDueForADeletedSetListIsDropped) {
  const std::int64_t id = set_lists_[0];
  const std::size_t writes = Writes();
  for (const bool by_row : {true, false}) {
    SCOPED_TRACE(by_row ? "by row" : "by UUID");
    v::LibrarianSetListComponent& c = Open(id);
    Select(c, {FilledSlot(id)});
    ASSERT_TRUE(Run(c, v::kDelete));
    ASSERT_TRUE(c.isTimerRunning());
    if (by_row) {
      Manager()->RequestCloseWindowOfRow(id);
    } else {
      Manager()->RequestCloseWindowOfUuid(c.GetSetListUuid());
    }
    ASSERT_TRUE(gui::PumpUntil([&] { return !Manager()->HasWindow(id); }));
    ASSERT_TRUE(WaitWritten(id));
    EXPECT_EQ(Writes(), writes);
  }
}

// At a lost connection the due write cannot go: a box says so, and nothing
// reaches the instrument.
TEST_F(SetListWindowTest, AnEditThatALostConnectionKeepsFromTheInstrumentIsReported) {
  const std::int64_t id = set_lists_[0];
  v::LibrarianSetListComponent& c = Open(id);
  const std::size_t writes = Writes();
  Select(c, {FilledSlot(id)});
  ASSERT_TRUE(Run(c, v::kDelete));
  ASSERT_TRUE(c.isTimerRunning());
  Oskavel::OskavelClient::Instance()->Disconnect();
  ASSERT_TRUE(WaitDisconnected());
  EXPECT_TRUE(Manager()->GetWindows().empty());
  juce::AlertWindow* alert = WaitForAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(gui::AlertTitle(*alert), "Write Error");
  EXPECT_TRUE(app_->Context().presenter.queue().WaitIdle(5000));
  EXPECT_EQ(Writes(), writes);
}

TEST_F(SetListWindowTest, AReplacedSetListIsLoadedAgainBeforeItIsEdited) {
  v::LibrarianSetListComponent& a = Open(set_lists_[0]);
  // Another client replaces the set list by UUID (an overwriting import).
  std::string bytes;
  ASSERT_TRUE(Library().ExportToBuffer(set_lists_[0], &bytes));
  UldaProtocolMessage::ObjectInfo info;
  std::array<Poco::UUID, v::kSetListSlotCount> uuids;
  ASSERT_TRUE(v::ParseSetListBuffer(bytes, &info, &uuids));
  Poco::UUID other;
  ASSERT_TRUE(Library().GetUuidOfRow(performances_[2], &other));
  uuids[9] = other;
  ASSERT_TRUE(v::BuildSetListBuffer(info, uuids, &bytes));
  Oskavel::SoundLibraryBase::ImportResult result;
  ASSERT_TRUE(Library().ImportFromBuffer(bytes, {}, &result));
  ASSERT_EQ(Ids(sdb::DATA_TYPE_SOUND_LIST), set_lists_);  // the same row
  Manager()->RequestReloadWindowOfUuid(a.GetSetListUuid());
  ASSERT_TRUE(gui::PumpUntil([&] { return a.IsLoaded() && a.GetSlots()[9].uuid == other; }));
  Select(a, {20});
  ASSERT_TRUE(Run(a, v::kDelete));
  ASSERT_TRUE(WaitWritten(a));
  EXPECT_EQ(Stored(set_lists_[0])[9], other);
}

TEST_F(SetListWindowTest, WindowsKeepTheirStateAcrossARestartWithinTheScreensAndGoOnDisconnection) {
  Open(set_lists_[0]);
  Open(set_lists_[1]);
  auto* first = Manager()->FindWindow(set_lists_[0]);
  EXPECT_EQ(first->GetPreferenceKey(), "SetListWindow0");
  EXPECT_EQ(Manager()->FindWindow(set_lists_[1])->GetPreferenceKey(), "SetListWindow1");
  first->setBounds(40, 60, 640, 700);
  const juce::Rectangle<int> bounds = first->getBounds();
  Select(first->GetComponent(), {1});
  ASSERT_TRUE(Run(first->GetComponent(), v::kCopy));

  Oskavel::OskavelClient::Instance()->Disconnect();
  ASSERT_TRUE(WaitDisconnected());
  EXPECT_TRUE(Manager()->GetWindows().empty());
  EXPECT_TRUE(Manager()->Clipboard().empty());
  EXPECT_EQ(Manager()->GetObject(), nullptr);

  Stop();
  Connect();
  v::LibrarianSetListComponent& again = Open(set_lists_[0]);
  auto* window = Manager()->FindWindow(set_lists_[0]);
  EXPECT_EQ(window->getBounds(), bounds);
  EXPECT_TRUE(again.IsLoaded());

  // A stored size far past the screens (an edited preferences file) is cut
  // to them: a window that large cannot be painted.
  app_->applicationProperties.getUserSettings()->setValue("SetListWindow1", "0 0 32000 32000");
  Open(set_lists_[1]);
  auto* second = Manager()->FindWindow(set_lists_[1]);
  ASSERT_EQ(second->GetPreferenceKey(), "SetListWindow1");
  const juce::Rectangle<int> screens = juce::Desktop::getInstance().getDisplays().getTotalBounds(true);
  EXPECT_TRUE(screens.contains(second->getBounds())) << second->getBounds().toString();
  gui::PaintWindows();
}

TEST_F(SetListWindowTest, WindowMenuListsTheSetListWindowsInTheManagersOrder) {
  Open(set_lists_[0]);
  Open(set_lists_[1]);
  std::vector<v::LibrarianSetListWindow*> windows = Manager()->GetWindows();
  ASSERT_EQ(windows.size(), 2u);
  app_->commandManager->commandStatusChanged();
  EXPECT_EQ(gui::MenuOf("Window"),
            (std::vector<gui::MenuEntry>{gui::Item(v::kMainWindow, "Main Window", true), gui::Separator(),
                                         gui::Item(1000, windows[0]->getName().toStdString(), true),
                                         gui::Item(1001, windows[1]->getName().toStdString(), true), gui::Separator(),
                                         gui::Item(v::kCloseAllSetListWindows, "Close All Set List Windows", true),
                                         gui::Item(v::kCloseCurrentSetListWindow, "Close Current Set List Window", true)}));
  // Choosing an item brings exactly that window to the front.
  app_->mainWindow->toFront(true);
  juce::Desktop& desktop = juce::Desktop::getInstance();
  app_->mainMenuModel->menuItemSelected(1000, 3);
  EXPECT_EQ(desktop.getComponent(desktop.getNumComponents() - 1), windows[0]);
  app_->mainMenuModel->menuItemSelected(1001, 3);
  EXPECT_EQ(desktop.getComponent(desktop.getNumComponents() - 1), windows[1]);
  app_->mainMenuModel->menuItemSelected(1002, 3);  // no third window: nothing
  EXPECT_EQ(desktop.getComponent(desktop.getNumComponents() - 1), windows[1]);
  // Busy: closing all is disabled.
  app_->SetBusy();
  EXPECT_FALSE(gui::MenuOf("Window").end()[-2].enabled);
  app_->ClearBusy();
  ASSERT_TRUE(app_->Invoke(v::kCloseAllSetListWindows));
  EXPECT_TRUE(Manager()->GetWindows().empty());
  EXPECT_EQ(gui::MenuOf("Window").end()[-2], gui::Item(v::kCloseAllSetListWindows, "Close All Set List Windows", false));
}

}  // namespace
