// The browser's Delete, Duplicate and New Set List in the real application
// under Xvfb, against an emulator on loopback: what the instrument stores
// after each edit, its undo and redo, Duplicate's wait cursor, the set-list
// windows that follow a delete, a refused redo followed by an undo, and the
// edits that must not happen (the last set list, a write-protected entry
// the table has not shown, a delete the instrument refuses), each leaving
// nothing to undo.
#include <algorithm>
#include <set>

#include "../gui_harness.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "Oskavel/Client/OskavelClient.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "Oskavel/Value/VariantValue.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "common/src/ApplicationConstants.h"
#include "common/src/CommandIds.h"
#include "common/src/MainWindow.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "librarian/LibrarianMainComponent.h"
#include "librarian/SetListComponent.h"
#include "librarian/SetListDocument.h"
#include "librarian/SetListWindowManager.h"

namespace {

namespace v = Oskavel::Vornalith;
namespace sdb = UldaProtocolMessage::SoundDatabase;
using Main = v::LibrarianMainComponent;
using RowIdSet = Oskavel::SoundLibraryBase::RowIdSet;

constexpr int kAllFilter = 0;
constexpr int kSetListFilter = 6;

class EditActionsTest : public gui::LiveApplicationTest {
 protected:
  void TearDown() override {
    // The presenter's 100 ms timers of the last runs fire before the
    // application goes.
    if (app_ != nullptr) gui::PumpFor(2 * v::JobPresenter::kWaitWindowDelayMs);
    gui::LiveApplicationTest::TearDown();
  }

  // Starts the application against an emulator with that many generated
  // rows beside the factory content.
  void Launch(std::int64_t generated_rows = 0) {
    emulator::EmulatorOptions options = testsupport::TestEmulatorOptions();
    options.generated_rows = generated_rows;
    instrument_ = &AddEmulator("Ulda vornalith A", options);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitConnectedTo("Ulda vornalith A"));
    main_ = dynamic_cast<Main*>(app_->mainWindow->getContentComponent());
    ASSERT_NE(main_, nullptr);
    ASSERT_NE(main_->GetListComponent(), nullptr);
    ASSERT_TRUE(gui::PumpUntil([&] { return Manager()->GetObject() != nullptr; }));
    // The header's first sort arrives asynchronously.
    ASSERT_TRUE(gui::PumpUntil(
        [&] { return !instrument_->hooks().Requests("SoundLibraryService", "SetSortCondition").empty(); }));
    Settle();
  }

  // Waits until the view's changes are done, the instrument's news of them
  // and of its own has placed the selection again, and the rows are here.
  void Settle() {
    bool done = false;
    Model().GetView().AfterPendingChanges([&](int) { done = true; });
    ASSERT_TRUE(gui::PumpUntil([&] { return done; }));
    ASSERT_TRUE(gui::SettleSelection(Model()));
    ASSERT_TRUE(gui::PumpUntil([&] {
      Table().updateContent();
      return Model().GetView().IsCountKnown();
    }));
  }

  v::LibrarianDatabaseListModel& Model() { return main_->GetListComponent()->GetModel(); }
  juce::TableListBox& Table() { return main_->GetListComponent()->GetTable(); }
  v::SetListWindowManager* Manager() { return app_->GetLibrarian()->GetSetListWindowManager(); }
  Oskavel::OskavelClient& Client() { return *Oskavel::OskavelClient::Instance(); }
  Oskavel::RemoteSoundLibrary& Library() { return *Client().sound_library(); }
  juce::UndoManager& Undo() { return app_->undoManager; }

  void Filter(int index) {
    main_->SetTypeFilterIndex(index);
    Settle();
  }

  std::vector<std::int64_t> Ids(sdb::DataType type) {
    RowIdSet ids;
    EXPECT_TRUE(Library().GetIdsMatchingDataTypes({type}, &ids));
    std::vector<std::int64_t> out;
    ids.ForEachRange([&out](std::int64_t b, std::int64_t e) {
      for (std::int64_t i = b; i < e; ++i) out.push_back(i);
    });
    return out;
  }

  sdb::Record Read(std::int64_t row_id) {
    sdb::Record record;
    EXPECT_TRUE(Library().ReadRecordByRowId(row_id, &record));
    return record;
  }
  Poco::UUID UuidOf(std::int64_t row_id) {
    Poco::UUID uuid;
    EXPECT_TRUE(Library().GetUuidOfRow(row_id, &uuid));
    return uuid;
  }
  // The row of that UUID now, or 0.
  std::int64_t RowOf(const Poco::UUID& uuid) {
    std::int64_t row = 0;
    return Library().GetRowIdForUuid(uuid, &row) ? row : 0;
  }
  std::int64_t IdOfName(sdb::DataType type, const std::string& name) {
    for (const std::int64_t id : Ids(type)) {
      if (Read(id).info().name() == name) return id;
    }
    ADD_FAILURE() << "no row named " << name;
    return 0;
  }

  // Stores a set list with these slots (the rest empty) as a test's own
  // client would; returns its row id.
  std::int64_t AddSetList(const std::string& name, const std::map<int, Poco::UUID>& slots = {}) {
    UldaProtocolMessage::ObjectInfo info;
    info.set_name(name);
    std::array<Poco::UUID, v::kSetListSlotCount> uuids;
    uuids.fill(v::InitPerformanceUuid);
    for (const auto& [slot, uuid] : slots) uuids[static_cast<std::size_t>(slot)] = uuid;
    std::string bytes;
    EXPECT_TRUE(v::BuildSetListBuffer(info, uuids, &bytes));
    Oskavel::SoundLibraryBase::ImportResult result;
    EXPECT_TRUE(Library().ImportFromBuffer(bytes, Oskavel::SoundLibraryBase::ImportOptions(), &result));
    return result.importedRecords.empty() ? 0 : result.importedRecords[0].rowId;
  }

  void Select(const std::vector<std::int64_t>& ids) {
    // The view shows what the instrument holds now first.
    Settle();
    RowIdSet set;
    for (const std::int64_t id : ids) set.AddValue(id);
    std::vector<std::int64_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // Rows the view has not been told of yet are left out: asked again
    // until the view has them all.
    for (int attempt = 0; attempt < 50; ++attempt) {
      Model().SelectRowIds(set);
      if (gui::PumpUntil([&] {
            return Model().GetNumSelectedRows() == static_cast<int>(ids.size()) && SelectedIds() == sorted;
          }, 100)) {
        break;
      }
    }
    ASSERT_EQ(SelectedIds(), sorted);
  }
  // The selection's row ids as an edit finds them (asking the view for
  // the rows whose records are not here).
  std::vector<std::int64_t> SelectedIds() {
    const v::LibrarianDatabaseListModel::Selection selection = Model().GetSelection();
    std::vector<std::int64_t> now;
    if (selection.ids_complete) {
      selection.ids.ForEachRange([&now](std::int64_t b, std::int64_t e) {
        for (std::int64_t i = b; i < e; ++i) now.push_back(i);
      });
    } else {
      EXPECT_TRUE(selection.ResolveVector(&now));
    }
    std::sort(now.begin(), now.end());
    return now;
  }
  // The row id at that index of the table.
  std::int64_t IdAtIndex(int index) {
    v::LibrarianDatabaseListModel::IndexSet indexes;
    indexes.AddValue(index);
    std::vector<std::int64_t> ids;
    EXPECT_TRUE(Model().GetView().View()->GetRowIDVectorOfIndexes(indexes, &ids));
    return ids.size() == 1 ? ids[0] : 0;
  }

  bool Enabled(juce::CommandID id) {
    juce::ApplicationCommandInfo info(id);
    main_->getCommandInfo(id, info);
    return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
  }
  // Runs a browser command as the menu would, once it is enabled.
  void Run(juce::CommandID id) {
    ASSERT_TRUE(gui::PumpUntil([&] { return Enabled(id); })) << id;
    ASSERT_TRUE(main_->GetCommandTable().Perform(id));
  }

  bool WaitIdle(int timeout_ms = 10000) {
    return gui::PumpUntil(
        [&] { return !app_->State().busy && app_->Context().presenter.queue().IsIdle(); }, timeout_ms);
  }
  // Waits for the failure box, checks it and closes it.
  void ExpectBox(const std::string& title, const std::string& message) {
    // The box comes when the run has ended (and its wait window, an alert
    // too, is gone).
    ASSERT_TRUE(WaitIdle());
    juce::AlertWindow* alert = WaitForAlert(10000);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(gui::AlertTitle(*alert), title);
    EXPECT_EQ(gui::AlertMessage(*alert), message);
    ASSERT_TRUE(gui::ClickAlertButton("OK"));
  }
  void UndoStep() {
    ASSERT_TRUE(app_->Invoke(v::kUndo));
    ASSERT_TRUE(WaitIdle());
  }
  void RedoStep() {
    ASSERT_TRUE(app_->Invoke(v::kRedo));
    ASSERT_TRUE(WaitIdle());
  }

  std::size_t Requests(const std::string& method) {
    return instrument_->hooks().Requests("SoundLibraryService", method).size();
  }

  v::LibrarianSetListComponent& Open(std::int64_t row_id) {
    v::LibrarianSetListWindow* window = Manager()->OpenWindow(row_id);
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(gui::PumpUntil([&] { return window->GetComponent().IsLoaded(); }));
    return window->GetComponent();
  }

  std::int64_t ActiveSetList() {
    const Oskavel::ObjectRef select = Client().GetObjectByPath(Oskavel::Vornal8::kSetListSelectPath);
    EXPECT_TRUE(select);
    const Oskavel::VariantValue value = select->GetValue();
    return value.GetType() == Oskavel::VariantValue::TypeInt64 ? value.AsInt64() : -1;
  }

  emulator::Emulator* instrument_ = nullptr;
  Main* main_ = nullptr;
};

TEST_F(EditActionsTest, NewSetListsAreNumberedAndUndoRedoKeepTheirUuidAndName) {
  Launch();
  Filter(kAllFilter);
  // Three rounds: none named so far, "New Set List" and "New Set List_3"
  // present, and "New Set List_9" present.
  const struct {
    const char* add_before;
    const char* expected;
  } rounds[] = {{nullptr, "New Set List"}, {"New Set List_3", "New Set List_4"}, {"New Set List_9", "New Set List_10"}};
  for (const auto& round : rounds) {
    if (round.add_before != nullptr) {
      ASSERT_NE(AddSetList(round.add_before), 0);
    }
    const std::vector<std::int64_t> before = Ids(sdb::DATA_TYPE_SOUND_LIST);
    Run(v::kNewSetList);
    ASSERT_TRUE(WaitIdle());
    const std::vector<std::int64_t> after = Ids(sdb::DATA_TYPE_SOUND_LIST);
    ASSERT_EQ(after.size(), before.size() + 1) << round.expected;
    const std::int64_t created = after.back();
    const sdb::Record record = Read(created);
    EXPECT_EQ(record.info().name(), round.expected);
    ASSERT_EQ(record.info().instrument_main_category_size(), 1);
    EXPECT_EQ(record.info().instrument_main_category(0), "User");
    EXPECT_EQ(record.info().product(), Oskavel::Vornal8::kProductCode);
    // 64 empty slots.
    std::string bytes;
    ASSERT_TRUE(Library().ExportToBuffer(created, &bytes));
    UldaProtocolMessage::ObjectInfo info;
    std::array<Poco::UUID, v::kSetListSlotCount> slots;
    ASSERT_TRUE(v::ParseSetListBuffer(bytes, &info, &slots));
    for (const Poco::UUID& slot : slots) EXPECT_EQ(slot, v::InitPerformanceUuid);
    EXPECT_EQ(Undo().getUndoDescription(), "Create New Set List");
    EXPECT_TRUE(gui::PumpUntil([&] { return SelectedIds() == std::vector<std::int64_t>{created}; }));
  }

  // The last one undone is gone; redone it is back under its UUID and name.
  const std::int64_t last = Ids(sdb::DATA_TYPE_SOUND_LIST).back();
  const Poco::UUID uuid = UuidOf(last);
  Open(last);
  UndoStep();
  EXPECT_EQ(RowOf(uuid), 0);
  EXPECT_TRUE(gui::PumpUntil([&] { return !Manager()->HasWindow(last); }));
  EXPECT_TRUE(SelectedIds().empty());
  RedoStep();
  const std::int64_t again = RowOf(uuid);
  ASSERT_NE(again, 0);
  EXPECT_EQ(Read(again).info().name(), "New Set List_10");
  EXPECT_TRUE(gui::PumpUntil([&] { return SelectedIds() == std::vector<std::int64_t>{again}; }));
  EXPECT_EQ(Undo().getUndoDescription(), "Create New Set List");
}

TEST_F(EditActionsTest, DeletingEverySetListIsRefusedAndLeavesNoUndoStep) {
  Launch();
  Filter(kSetListFilter);
  const std::vector<std::int64_t> set_lists = Ids(sdb::DATA_TYPE_SOUND_LIST);
  ASSERT_GE(set_lists.size(), 2u);
  // Nothing selected: the command stops, and the program is not left busy.
  main_->DeselectAll();
  main_->DoDelete();
  EXPECT_FALSE(app_->State().busy);
  EXPECT_FALSE(Undo().canUndo());

  Run(v::kSelectAll);
  ASSERT_TRUE(gui::PumpUntil([&] { return Model().GetNumSelectedRows() == static_cast<int>(set_lists.size()); }));

  Run(v::kDelete);
  ExpectBox("Delete Error", "Cannot delete. There must be at least one set list remaining after deletion.");
  EXPECT_EQ(Ids(sdb::DATA_TYPE_SOUND_LIST), set_lists);
  EXPECT_EQ(Requests("DeleteSound"), 0u);
  EXPECT_FALSE(Undo().canUndo());
  EXPECT_FALSE(app_->State().busy);

  // When the instrument cannot tell which set lists there are, nothing is deleted.
  Select({set_lists.begin() + 1, set_lists.end()});
  emulator::MethodBehaviour fail;
  fail.fail_code = UldaProtocolMessage::RESULT_GENERIC_FAILURE;
  instrument_->hooks().SetBehaviour("SoundLibraryService", "GetIdsMatchingDataTypes", fail);
  Run(v::kDelete);
  ExpectBox("Delete Error", "Failed to retrieve set list info");
  instrument_->hooks().ClearBehaviours();
  EXPECT_EQ(Requests("DeleteSound"), 0u);
  EXPECT_FALSE(Undo().canUndo());
  EXPECT_EQ(Ids(sdb::DATA_TYPE_SOUND_LIST), set_lists);

  // All but one may go.
  Select({set_lists.begin() + 1, set_lists.end()});
  Run(v::kDelete);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Ids(sdb::DATA_TYPE_SOUND_LIST), std::vector<std::int64_t>{set_lists[0]});
  EXPECT_EQ(Undo().getUndoDescription(), set_lists.size() > 2 ? "Delete Items" : "Delete Item");
}

TEST_F(EditActionsTest, DeletingSetListsAndAPerformanceMovesTheActiveSetListAndUpdatesTheWindows) {
  Launch();
  Filter(kAllFilter);
  const std::int64_t factory = IdOfName(sdb::DATA_TYPE_SOUND_LIST, "Factory Set List");
  const std::int64_t live = IdOfName(sdb::DATA_TYPE_SOUND_LIST, "Live Set");
  const std::int64_t echo = IdOfName(sdb::DATA_TYPE_PERFORMANCE, "Echo Chamber");
  const std::int64_t glass = IdOfName(sdb::DATA_TYPE_PERFORMANCE, "Glass Organ");
  const Poco::UUID echo_uuid = UuidOf(echo);
  const Poco::UUID glass_uuid = UuidOf(glass);
  const std::int64_t third = AddSetList("Third", {{3, echo_uuid}, {40, echo_uuid}, {41, glass_uuid}});
  ASSERT_NE(third, 0);
  // The active set list is one of those that go.
  ASSERT_EQ(instrument_->SelectSetListOnPanel(live), UldaProtocolMessage::RESULT_OK);
  ASSERT_TRUE(gui::PumpUntil([&] { return ActiveSetList() == live; }));

  Open(factory);
  v::LibrarianSetListComponent& remaining = Open(third);
  EXPECT_EQ(remaining.GetCell(3).GetShownName(), "Echo Chamber");
  const std::vector<Poco::UUID> uuids{UuidOf(factory), UuidOf(live), echo_uuid};
  std::vector<std::string> exported;
  ASSERT_TRUE(Library().ExportToBuffers({factory, live, echo}, &exported));

  Settle();
  Select({factory, live, echo});
  Run(v::kDelete);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Undo().getUndoDescription(), "Delete Items");
  EXPECT_EQ(Ids(sdb::DATA_TYPE_SOUND_LIST), std::vector<std::int64_t>{third});
  EXPECT_EQ(RowOf(echo_uuid), 0);
  EXPECT_TRUE(gui::PumpUntil([&] { return ActiveSetList() == third; }));
  EXPECT_TRUE(gui::PumpUntil([&] { return !Manager()->HasWindow(factory); }));
  ASSERT_TRUE(Manager()->HasWindow(third));
  ASSERT_TRUE(gui::PumpUntil([&] {
    return remaining.GetCell(3).GetShownName() == v::InitPerformanceName &&
           remaining.GetCell(40).GetShownName() == v::InitPerformanceName;
  }));
  EXPECT_EQ(remaining.GetCell(41).GetShownName(), "Glass Organ");
  EXPECT_TRUE(SelectedIds().empty());

  // Undo brings the same entries back, selected; the closed window stays closed.
  UndoStep();
  std::vector<std::int64_t> restored;
  for (const Poco::UUID& uuid : uuids) {
    restored.push_back(RowOf(uuid));
    EXPECT_NE(restored.back(), 0);
  }
  std::vector<std::string> again;
  ASSERT_TRUE(Library().ExportToBuffers(restored, &again));
  EXPECT_EQ(again, exported);
  std::sort(restored.begin(), restored.end());
  EXPECT_TRUE(gui::PumpUntil([&] { return SelectedIds() == restored; }));
  EXPECT_FALSE(Manager()->HasWindow(factory));
}

TEST_F(EditActionsTest, DeleteUndoAndRedoReachTheInstrument) {
  Launch();
  Filter(kAllFilter);
  const std::int64_t brass = IdOfName(sdb::DATA_TYPE_PERFORMANCE, "Brass Horizon");
  const std::int64_t delay = IdOfName(sdb::DATA_TYPE_PROGRAM, "Granular Pad");
  const std::vector<Poco::UUID> uuids{UuidOf(brass), UuidOf(delay)};
  std::vector<std::string> before;
  ASSERT_TRUE(Library().ExportToBuffers({brass, delay}, &before));
  Select({brass});
  Run(v::kDelete);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Undo().getUndoDescription(), "Delete Item");
  EXPECT_EQ(RowOf(uuids[0]), 0);
  UndoStep();
  ASSERT_NE(RowOf(uuids[0]), 0);

  Select({RowOf(uuids[0]), delay});
  Run(v::kDelete);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Undo().getUndoDescription(), "Delete Items");
  for (const Poco::UUID& uuid : uuids) EXPECT_EQ(RowOf(uuid), 0);
  UndoStep();
  std::vector<std::string> after;
  ASSERT_TRUE(Library().ExportToBuffers({RowOf(uuids[0]), RowOf(uuids[1])}, &after));
  EXPECT_EQ(after, before);
  RedoStep();
  for (const Poco::UUID& uuid : uuids) EXPECT_EQ(RowOf(uuid), 0);
  UndoStep();
  for (const Poco::UUID& uuid : uuids) EXPECT_NE(RowOf(uuid), 0);
}

TEST_F(EditActionsTest, AWriteProtectedEntryTheTableHasNotShownRefusesTheDelete) {
  // Enough rows that most of the table is never fetched.
  Launch(1000);
  Filter(kAllFilter);
  const int rows = Model().getNumRows();
  ASSERT_GT(rows, 600);
  // The first row shown, and the last row, protected now, which the table
  // has not shown.
  int shown_index = 0;
  while (shown_index < 20 && Read(IdAtIndex(shown_index)).info().write_protected()) ++shown_index;
  const std::int64_t shown = IdAtIndex(shown_index);
  int last_index = rows - 1;
  while (last_index > rows - 20 && Read(IdAtIndex(last_index)).info().write_protected()) --last_index;
  const std::int64_t last = IdAtIndex(last_index);
  ASSERT_NE(shown, 0);
  ASSERT_NE(last, 0);
  ASSERT_FALSE(Read(shown).info().write_protected());
  UldaProtocolMessage::ObjectInfo info = Read(last).info();
  ASSERT_FALSE(info.write_protected());
  info.set_write_protected(true);
  std::int64_t updated = 0;
  ASSERT_TRUE(Library().UpdateObjectInfo(info, &updated));
  Settle();

  // Selected as a person would, by the table's rows.
  Table().selectRow(shown_index);
  Table().selectRow(last_index, true, false);
  ASSERT_EQ(Model().GetNumSelectedRows(), 2);
  ASSERT_EQ(Model().GetCachedRecord(last_index), nullptr);
  // The table knows only what it has shown: it takes the selection for unprotected.
  ASSERT_FALSE(Model().AnySelectedRowWriteProtected());
  Run(v::kDelete);
  ExpectBox("Delete Error", v::DeleteAction::kProtectedMessage);
  EXPECT_EQ(Requests("DeleteSound"), 0u);
  EXPECT_FALSE(Undo().canUndo());
  EXPECT_EQ(Read(shown).id(), shown);
  EXPECT_EQ(Read(last).id(), last);

  // Sent anyway, the instrument refuses it too.
  RowIdSet both;
  both.AddValue(shown);
  both.AddValue(last);
  EXPECT_FALSE(Library().DeleteSounds(both));
  EXPECT_EQ(Read(shown).id(), shown);

  // A new selection of rows not shown is what an edit acts on, never the
  // ids of the selection before it.
  Table().selectRow(shown_index);
  ASSERT_EQ(SelectedIds(), std::vector<std::int64_t>{shown});
  const std::int64_t other = IdAtIndex(last_index - 1);
  ASSERT_FALSE(Read(other).info().write_protected());
  Table().selectRow(last_index - 1, true, true);
  ASSERT_EQ(Model().GetCachedRecord(last_index - 1), nullptr);
  Run(v::kDelete);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Undo().getUndoDescription(), "Delete Item");
  EXPECT_EQ(Read(shown).id(), shown);
  Oskavel::SoundLibraryBase::Record gone;
  EXPECT_FALSE(Library().ReadRecordByRowId(other, &gone));
}

TEST_F(EditActionsTest, DuplicateAndItsUndoAndRedo) {
  Launch();
  Filter(kAllFilter);
  // A protected entry is copied unprotected, under a new name.
  const std::int64_t arctic = IdOfName(sdb::DATA_TYPE_PERFORMANCE, "Arctic Bloom");
  const std::int64_t live = IdOfName(sdb::DATA_TYPE_SOUND_LIST, "Live Set");
  Select({arctic, live});
  Run(v::kDuplicate);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Undo().getUndoDescription(), "Duplicate Items");
  const std::int64_t copy = IdOfName(sdb::DATA_TYPE_PERFORMANCE, "Arctic Bloom Copy");
  const std::int64_t list_copy = IdOfName(sdb::DATA_TYPE_SOUND_LIST, "Live Set Copy");
  EXPECT_FALSE(Read(copy).info().write_protected());
  const std::vector<Poco::UUID> copies{UuidOf(copy), UuidOf(list_copy)};
  std::vector<std::int64_t> expected{copy, list_copy};
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(gui::PumpUntil([&] { return SelectedIds() == expected; }));

  Open(list_copy);
  UndoStep();
  for (const Poco::UUID& uuid : copies) EXPECT_EQ(RowOf(uuid), 0);
  EXPECT_NE(RowOf(UuidOf(arctic)), 0);
  EXPECT_TRUE(gui::PumpUntil([&] { return !Manager()->HasWindow(list_copy); }));
  RedoStep();
  for (const Poco::UUID& uuid : copies) EXPECT_NE(RowOf(uuid), 0);
  EXPECT_EQ(Read(RowOf(copies[0])).info().name(), "Arctic Bloom Copy");
  EXPECT_EQ(Undo().getUndoDescription(), "Duplicate Items");
}

// The wait cursor shows over the browser (its table included) from the
// command until the copies are made, held at a gate the test opens; and
// again until a duplicate the instrument refuses has ended.
TEST_F(EditActionsTest, DuplicateShowsTheWaitCursorUntilItsRunHasEnded) {
  Launch();
  Filter(kAllFilter);
  const auto shown = [&] { return Table().getLookAndFeel().getMouseCursorFor(Table()); };
  ASSERT_EQ(shown(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
  const std::int64_t brass = IdOfName(sdb::DATA_TYPE_PERFORMANCE, "Brass Horizon");

  emulator::MethodBehaviour held;
  held.gated = true;
  emulator::MethodBehaviour refused = held;
  refused.fail_code = UldaProtocolMessage::RESULT_GENERIC_FAILURE;
  struct Case {
    const char* what;
    emulator::MethodBehaviour behaviour;
    bool copied;
  };
  for (const Case& c : {Case{"made", held, true}, Case{"refused", refused, false}}) {
    SCOPED_TRACE(c.what);
    Select({brass});
    instrument_->hooks().SetBehaviour("SoundLibraryService", "DuplicateSound", c.behaviour);
    const std::size_t sent = Requests("DuplicateSound");
    Run(v::kDuplicate);
    ASSERT_TRUE(instrument_->hooks().WaitForGate("SoundLibraryService", "DuplicateSound", 1, std::chrono::seconds(30)));
    EXPECT_EQ(shown(), juce::MouseCursor(juce::MouseCursor::WaitCursor));
    EXPECT_EQ(main_->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::WaitCursor));
    instrument_->hooks().OpenGate("SoundLibraryService", "DuplicateSound");
    if (c.copied) {
      ASSERT_TRUE(WaitIdle());
    } else {
      ExpectBox("Duplicate Error", "Duplicate failed");
    }
    instrument_->hooks().ClearBehaviours();
    EXPECT_EQ(Requests("DuplicateSound"), sent + 1);
    EXPECT_EQ(shown(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    EXPECT_EQ(main_->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    EXPECT_EQ(Undo().getUndoDescription(), c.copied ? "Duplicate Item" : "");
    if (c.copied) UndoStep();
  }
}

TEST_F(EditActionsTest, ADeleteTheInstrumentRefusesChangesNoWindowAndLeavesNothingToUndo) {
  Launch();
  Filter(kAllFilter);
  const std::int64_t factory = IdOfName(sdb::DATA_TYPE_SOUND_LIST, "Factory Set List");
  const std::int64_t live = IdOfName(sdb::DATA_TYPE_SOUND_LIST, "Live Set");
  const std::int64_t echo = IdOfName(sdb::DATA_TYPE_PERFORMANCE, "Echo Chamber");
  Open(factory);
  v::LibrarianSetListComponent& other = Open(live);
  const juce::String shown = other.GetCell(0).GetShownName();
  ASSERT_EQ(shown, "Echo Chamber");

  emulator::MethodBehaviour fail;
  fail.fail_code = UldaProtocolMessage::RESULT_GENERIC_FAILURE;
  instrument_->hooks().SetBehaviour("SoundLibraryService", "DeleteSound", fail);
  Select({factory, echo});
  Run(v::kDelete);
  ExpectBox("Delete Error", "Delete failed");
  gui::PumpFor(100);
  EXPECT_TRUE(Manager()->HasWindow(factory));
  EXPECT_EQ(other.GetCell(0).GetShownName(), shown);
  EXPECT_FALSE(Undo().canUndo());
  EXPECT_NE(RowOf(UuidOf(factory)), 0);

  // A delete that went through, undone, then a redo the instrument refuses:
  // the undo after it has nothing to bring back.
  instrument_->hooks().ClearBehaviours();
  Select({echo});
  Run(v::kDelete);
  ASSERT_TRUE(WaitIdle());
  UndoStep();
  const std::int64_t back = IdOfName(sdb::DATA_TYPE_PERFORMANCE, "Echo Chamber");
  instrument_->hooks().SetBehaviour("SoundLibraryService", "DeleteSound", fail);
  ASSERT_TRUE(app_->Invoke(v::kRedo));
  ExpectBox("Delete Error", "Delete failed");
  instrument_->hooks().ClearBehaviours();
  const std::size_t imports = Requests("ImportFromBuffer");
  const std::size_t deletes = Requests("DeleteSound");
  UndoStep();
  EXPECT_EQ(Requests("ImportFromBuffer"), imports);
  EXPECT_EQ(Requests("DeleteSound"), deletes);
  EXPECT_EQ(Read(back).info().name(), "Echo Chamber");
  // The redo is offered again, and this time the instrument deletes.
  ASSERT_TRUE(Undo().canRedo());
  EXPECT_EQ(Undo().getRedoDescription(), "Delete Item");
  RedoStep();
  EXPECT_EQ(Requests("DeleteSound"), deletes + 1);
  Oskavel::SoundLibraryBase::Record gone;
  EXPECT_FALSE(Library().ReadRecordByRowId(back, &gone));
  EXPECT_EQ(Undo().getUndoDescription(), "Delete Item");
}

TEST_F(EditActionsTest, AnEditEndingAfterTheBrowserWentTouchesNothing) {
  Launch();
  Filter(kAllFilter);
  const std::int64_t brass = IdOfName(sdb::DATA_TYPE_PERFORMANCE, "Brass Horizon");
  const Poco::UUID uuid = UuidOf(brass);
  Select({brass});
  emulator::MethodBehaviour held;
  held.gated = true;
  instrument_->hooks().SetBehaviour("SoundLibraryService", "DeleteSound", held);
  Run(v::kDelete);
  ASSERT_TRUE(app_->State().busy);
  ASSERT_TRUE(instrument_->hooks().WaitForGate("SoundLibraryService", "DeleteSound", 1, std::chrono::seconds(30)));
  // The browser goes while the body waits for the instrument.
  app_->StateModel().Update([&](v::ApplicationState& state) { state.connected = false; });
  main_->DeviceDisconnected();
  ASSERT_EQ(main_->GetListComponent(), nullptr);
  instrument_->hooks().OpenGate("SoundLibraryService", "DeleteSound");
  ASSERT_TRUE(WaitIdle());
  gui::PumpFor(50);
  EXPECT_EQ(RowOf(uuid), 0);
  EXPECT_EQ(Undo().getUndoDescription(), "Delete Item");
}

// Quit while an edit waits for the instrument's answer: the program quits
// only once the edit has reached the instrument, and it is there whole.
struct QuitEditCase {
  const char* name;
  juce::CommandID command;
  const char* method;  // the request held until the test lets it through
};
std::ostream& operator<<(std::ostream& out, const QuitEditCase& c) { return out << c.name; }

class QuitDuringAnEditTest : public EditActionsTest, public ::testing::WithParamInterface<QuitEditCase> {};

TEST_P(QuitDuringAnEditTest, TheProgramQuitsOnceTheEditHasReachedTheInstrument) {
  const QuitEditCase& c = GetParam();
  Launch();
  Filter(kAllFilter);
  const std::int64_t brass = IdOfName(sdb::DATA_TYPE_PERFORMANCE, "Brass Horizon");
  const Poco::UUID uuid = UuidOf(brass);
  const std::size_t performances = Ids(sdb::DATA_TYPE_PERFORMANCE).size();
  Select({brass});
  emulator::MethodBehaviour held;
  held.gated = true;
  instrument_->hooks().SetBehaviour("SoundLibraryService", c.method, held);
  Run(c.command);
  ASSERT_TRUE(instrument_->hooks().WaitForGate("SoundLibraryService", c.method, 1, std::chrono::seconds(30)));

  app_->systemRequestedQuit();
  EXPECT_FALSE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
  instrument_->hooks().OpenGate("SoundLibraryService", c.method);
  ASSERT_TRUE(gui::PumpUntil([] { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }, 30000));
  EXPECT_TRUE(app_->Context().presenter.queue().IsIdle());
  if (c.command == v::kDelete) {
    EXPECT_EQ(RowOf(uuid), 0);
    EXPECT_EQ(Ids(sdb::DATA_TYPE_PERFORMANCE).size(), performances - 1);
  } else {
    EXPECT_NE(RowOf(uuid), 0);
    EXPECT_EQ(Ids(sdb::DATA_TYPE_PERFORMANCE).size(), performances + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Edits, QuitDuringAnEditTest,
                         ::testing::Values(QuitEditCase{"Delete", v::kDelete, "DeleteSound"},
                                           QuitEditCase{"Duplicate", v::kDuplicate, "DuplicateSound"}),
                         [](const ::testing::TestParamInfo<QuitEditCase>& info) { return std::string(info.param.name); });

}  // namespace
