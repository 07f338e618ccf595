// The librarian browser against an emulator on loopback, in the real
// application under Xvfb: the table against views of the emulator's own,
// the filters, the search and the sort as the emulator receives them, the
// selection across changes, the header's performance name, the inspector,
// Select On Synth (a playing set-list slot stopped first, the program busy
// meanwhile), and the undoable worker-thread action with the instrument's
// pop-up and panel lock in the emulator's request log.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "../gui_harness.h"
#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "Oskavel/Client/OskavelClient.h"
#include "Oskavel/SoundLibrary/RemoteSoundDatabaseView.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "ProductMessages.pb.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "common/src/CommandIds.h"
#include "common/src/MainWindow.h"
#include "librarian/HeaderComponent.h"
#include "librarian/BrowserView.h"
#include "librarian/EntryMetadataComponent.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "librarian/LibrarianMainComponent.h"
#include "librarian/ListComponent.h"
#include "librarian/UndoRedoThreadAction.h"

namespace {

namespace v = Oskavel::Vornalith;
namespace sdb = UldaProtocolMessage::SoundDatabase;
using Main = v::LibrarianMainComponent;

const std::vector<int> kAllData{13, 14, 15, 5, 4, 9, 8, 16};

class BrowserTest : public gui::LiveApplicationTest {
 protected:
  void SetUp() override {
    gui::LiveApplicationTest::SetUp();
    instrument_ = &AddEmulator("Ulda vornalith A");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitConnectedTo("Ulda vornalith A"));
    main_ = dynamic_cast<Main*>(app_->mainWindow->getContentComponent());
    ASSERT_NE(main_, nullptr);
    ASSERT_NE(main_->GetListComponent(), nullptr);
    // The header's first sort arrives asynchronously.
    ASSERT_TRUE(gui::PumpUntil([&] { return !instrument_->hooks().Requests("SoundLibraryService", "SetSortCondition").empty(); }));
    Settle();
    ASSERT_TRUE(Table().isRowSelected(0) && Model().GetSelectedRowIds().size() == 1)
        << Table().getNumSelectedRows() << " selected";
  }

  // Waits until everything the browser asked of its view is done and its
  // answers are in (the lookups that carry the selection among them), the
  // instrument's news of those changes and of its own has placed the
  // selection again (nothing is selected for one round trip meanwhile),
  // and the rows the table shows are here.
  void Settle() {
    bool done = false;
    Model().GetView().AfterPendingChanges([&](int) { done = true; });
    ASSERT_TRUE(gui::PumpUntil([&] { return done; }));
    ASSERT_TRUE(gui::SettleSelection(Model()));
    ASSERT_TRUE(gui::PumpUntil([&] {
      Table().updateContent();
      if (!Model().GetView().IsCountKnown()) return false;
      for (int i = 0; i < Model().getNumRows(); ++i) {
        if (Model().GetRecord(i) == nullptr) return false;
      }
      return true;
    }));
  }

  v::LibrarianDatabaseListModel& Model() { return main_->GetListComponent()->GetModel(); }
  juce::TableListBox& Table() { return main_->GetListComponent()->GetTable(); }
  Oskavel::OskavelClient& Client() { return *Oskavel::OskavelClient::Instance(); }

  // The row ids the table shows, in order.
  std::vector<std::int64_t> TableRowIds() {
    Settle();
    std::vector<std::int64_t> ids;
    const int rows = Model().getNumRows();
    for (int i = 0; i < rows; ++i) ids.push_back(static_cast<juce::int64>(Model().GetCellText(i, v::Columns::kRowId)));
    return ids;
  }

  // The row ids of a view of the test's own with these conditions.
  std::vector<std::int64_t> EmulatorRowIds(const std::vector<int>& types, const std::string& keyword,
                                           const sdb::SortCondition& sort) {
    sdb::SearchCondition search;
    for (int t : types) search.add_data_type(static_cast<sdb::DataType>(t));
    if (std::find(types.begin(), types.end(), 15) != types.end()) search.add_exclude_additional_type("Volume Lane");
    search.set_keyword(keyword);
    Oskavel::RemoteSoundDatabaseView view(&Client(), nullptr, {}, sort, search);
    Oskavel::SoundDatabaseViewBase::RecordList records;
    EXPECT_TRUE(view.ReadRecords(&records, 100000, 0));
    std::vector<std::int64_t> ids;
    for (const auto& record : records) ids.push_back(record.id());
    return ids;
  }


  sdb::Record Read(std::int64_t row_id) {
    sdb::Record record;
    EXPECT_TRUE(Client().sound_library()->ReadRecordByRowId(row_id, &record));
    return record;
  }

  // Selects the row of that id and waits for the inspector's refresh.
  int RowOf(std::int64_t id) {
    const std::vector<std::int64_t> ids = TableRowIds();
    const auto at = std::find(ids.begin(), ids.end(), id);
    return at == ids.end() ? -1 : static_cast<int>(at - ids.begin());
  }

  std::int64_t IdOfName(const std::string& name) {
    const std::vector<std::int64_t> ids = TableRowIds();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (Model().GetCellText(static_cast<int>(i), v::Columns::kName).toString().toStdString() == name) return ids[i];
    }
    ADD_FAILURE() << "no row named " << name;
    return 0;
  }

  void ClickFilter(int index) {
    main_->GetSelectButtons()->GetButton(index).triggerClick();
    // The click is handled asynchronously.
    gui::PumpFor(10);
    Settle();
  }

  bool WaitIdle(int timeout_ms = 8000) {
    return gui::PumpUntil([&] { return !app_->State().busy; }, timeout_ms);
  }

  std::vector<sdb::SearchCondition> SearchesSent() {
    std::vector<sdb::SearchCondition> out;
    for (const auto& logged : instrument_->hooks().Requests("SoundLibraryService", "SetSearchCondition")) {
      UldaProtocolMessage::SetSearchConditionRequest request;
      request.ParseFromString(logged.request);
      out.push_back(request.search_condition());
    }
    return out;
  }

  // "Service.Method value" of the product service's requests, in order.
  std::vector<std::string> ProductRequests() {
    std::vector<std::string> out;
    for (const auto& logged : instrument_->hooks().Requests()) {
      if (logged.service != "ProductService") continue;
      if (logged.method == "PreventActivity") {
        UldaProtocolMessage::Vornal8::PreventActivityRequest r;
        r.ParseFromString(logged.request);
        out.push_back(std::string("PreventActivity ") + (r.prevent() ? "true" : "false"));
      } else if (logged.method == "ShowPopupMessage") {
        UldaProtocolMessage::Vornal8::ShowPopupMessageRequest r;
        r.ParseFromString(logged.request);
        out.push_back("ShowPopupMessage '" + r.text() + "' " + std::to_string(r.time_ms()));
      }
    }
    return out;
  }

  // Pumps until the application is idle again (false when that takes too
  // long), noting whether the wait window appeared meanwhile.
  bool PumpUntilIdle(bool& window_seen) {
    return gui::PumpUntil([&] {
      window_seen = window_seen || app_->Presenter().GetWaitWindow() != nullptr;
      return !app_->State().busy;
    });
  }

  // Where an action of the test runs: the application's presenter, the
  // instrument's panel of the session, the application's undo history.
  v::UndoRedoThreadAction::Environment Environment() {
    return {app_->Presenter(), static_cast<gui::HarnessApplication*>(app_)->GetLibrarian()->CurrentSession()->panel(),
            app_->undoManager};
  }

  // What the instrument hears of an action that ends before its wait window.
  const std::vector<std::string> kPanelLockedWithoutWindow{"PreventActivity true", "PreventActivity false",
                                                           "ShowPopupMessage '' -1"};

  // Waits, without pumping the message thread (so its timers wait too),
  // until the instrument has received `count` PreventActivity requests.
  bool WaitForPanelRequests(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (instrument_->hooks().Requests("ProductService", "PreventActivity").size() < count) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  emulator::Emulator* instrument_ = nullptr;
  Main* main_ = nullptr;
};

TEST_F(BrowserTest, TheTableShowsTheLibraryAsTheEmulatorListsItWithTheFirstRowSelected) {
  const sdb::SortCondition by_name = v::MakeSortCondition(v::Columns::kName, true);
  const std::vector<std::int64_t> expected = EmulatorRowIds(kAllData, "", by_name);
  ASSERT_GT(expected.size(), 20u);
  // Whatever the instrument reports after the first conditions, the first
  // row stays selected and in view.
  gui::PumpFor(1200);
  EXPECT_TRUE(Table().isRowSelected(0)) << Table().getSelectedRows().size() << " " << Table().getSelectedRows()[0];
  EXPECT_EQ(Table().getViewport()->getViewPositionY(), 0);
  EXPECT_EQ(TableRowIds(), expected);
  EXPECT_EQ(Table().getSelectedRows().size(), 1);
  EXPECT_TRUE(Table().isRowSelected(0));
  EXPECT_FALSE(main_->connectionComponent->isVisible());
  EXPECT_TRUE(main_->GetHeader()->GetSearch().isVisible());
  EXPECT_EQ(main_->GetSelectButtons()->GetNumButtons(), 7);
  EXPECT_TRUE(main_->GetSelectButtons()->GetButton(0).getToggleState());

  // The columns' texts for one known row.
  const int row = RowOf(IdOfName("Arctic Bloom"));
  ASSERT_GE(row, 0);
  EXPECT_EQ(Model().GetCellText(row, v::Columns::kRowNumber), juce::var(row + 1));
  EXPECT_EQ(Model().GetCellText(row, v::Columns::kType).toString(), "Performance");
  EXPECT_EQ(Model().GetCellText(row, v::Columns::kCollection).toString(), "Ulda Factory");
  EXPECT_EQ(Model().GetCellText(row, v::Columns::kCategory).toString(), "Pad");
  EXPECT_EQ(Model().GetCellText(row, v::Columns::kAuthor).toString(), "Ulda");
  EXPECT_EQ(Model().GetCellText(row, v::Columns::kNote).toString(), "Slow evolving pad");
  EXPECT_EQ(Model().GetCellText(row, v::Columns::kWriteProtected).toString(), "x");

  // No Volume Lane among the rows.
  for (int i = 0; i < Model().getNumRows(); ++i) {
    EXPECT_NE(Model().GetCellText(i, v::Columns::kType).toString(), "WSeq Volume Lane");
  }
  // The header's columns, in the order they were added.
  const juce::TableHeaderComponent& header = Table().getHeader();
  EXPECT_EQ(header.getNumColumns(false), 9);
  EXPECT_EQ(header.getNumColumns(true), 8);
  EXPECT_EQ(header.getColumnName(10), "Write Protected");
  EXPECT_EQ(header.getSortColumnId(), v::Columns::kName);
}

TEST_F(BrowserTest, EachFilterButtonAndAKeywordGiveTheEmulatorsRows) {
  const sdb::SortCondition by_name = v::MakeSortCondition(v::Columns::kName, true);
  for (int button = 0; button < 7; ++button) {
    ClickFilter(button);
    for (int other = 0; other < 7; ++other) {
      EXPECT_EQ(main_->GetSelectButtons()->GetButton(other).getToggleState(), other == button);
    }
    const std::vector<std::int64_t> expected = EmulatorRowIds(v::TypeFilterForButton(button), "", by_name);
    EXPECT_EQ(TableRowIds(), expected) << "button " << button;
    EXPECT_FALSE(expected.empty()) << "button " << button;
    // The first row is selected once the new view's rows are placed.
    EXPECT_TRUE(gui::PumpUntil([&] { return Table().isRowSelected(0); }, 30000)) << "button " << button << " selected " << Table().getSelectedRows().size() << " first " << (Table().getSelectedRows().isEmpty() ? -1 : Table().getSelectedRows()[0]);
  }
  EXPECT_EQ(main_->GetListComponent()->FilterIncludesSetLists(), true);

  // Typing: one search, 200 ms after the last key, with the whole text.
  ClickFilter(0);
  instrument_->hooks().ClearLog();
  juce::TextEditor& editor = main_->GetHeader()->GetSearch().GetEditor();
  for (const char* text : {"a", "ar", "arc", "arct", "Arcti"}) editor.setText(text, true);
  ASSERT_TRUE(gui::PumpUntil([&] { return !SearchesSent().empty(); }, 30000));
  gui::PumpFor(300);
  ASSERT_EQ(SearchesSent().size(), 1u);
  EXPECT_EQ(SearchesSent()[0].keyword(), "Arcti");
  EXPECT_EQ(SearchesSent()[0].data_type_size(), 8);
  const std::vector<std::int64_t> found = EmulatorRowIds(kAllData, "Arcti", by_name);
  EXPECT_FALSE(found.empty());
  EXPECT_EQ(TableRowIds(), found);

  // The same text again sends nothing; a type filter clears the field.
  Model().SetSearchText("Arcti");
  EXPECT_EQ(SearchesSent().size(), 1u);
  ClickFilter(1);
  EXPECT_TRUE(editor.getText().isEmpty());
  EXPECT_EQ(SearchesSent().back().keyword(), "");
  EXPECT_EQ(TableRowIds(), EmulatorRowIds({5}, "", by_name));
}

TEST_F(BrowserTest, SortingByEachColumnKeepsTheSelectedEntries) {
  const std::int64_t chosen = IdOfName("Glass Organ");
  Table().selectRow(RowOf(chosen));
  gui::PumpFor(30);
  juce::TableHeaderComponent& header = Table().getHeader();
  for (const int column : {v::Columns::kType, v::Columns::kCollection, v::Columns::kCategory, v::Columns::kAuthor,
                           v::Columns::kWriteProtected, v::Columns::kName}) {
    for (const bool forwards : {true, false}) {
      header.setSortColumnId(column, forwards);
      ASSERT_TRUE(gui::PumpUntil([&] {
        const auto sent = instrument_->hooks().Requests("SoundLibraryService", "SetSortCondition");
        UldaProtocolMessage::SetSortConditionRequest last;
        last.ParseFromString(sent.back().request);
        return last.sort_condition().SerializeAsString() ==
               v::MakeSortCondition(column, forwards).SerializeAsString();
      }));
      gui::PumpFor(30);
      EXPECT_EQ(TableRowIds(), EmulatorRowIds(kAllData, "", v::MakeSortCondition(column, forwards)))
          << "column " << column << (forwards ? " forwards" : " backwards");
      const juce::SparseSet<int> selected = Table().getSelectedRows();
      ASSERT_EQ(selected.size(), 1);
      EXPECT_EQ(TableRowIds()[static_cast<std::size_t>(selected[0])], chosen) << "column " << column;
    }
  }
}

TEST_F(BrowserTest, TheSelectionFollowsItsEntryWhenTheViewChanges) {
  const std::int64_t chosen = IdOfName("Brass Horizon");
  const std::int64_t other = IdOfName("Lunar Choir");
  const int before = RowOf(chosen);
  ASSERT_LT(before, RowOf(other));
  Table().selectRow(before);
  gui::PumpFor(30);

  // Another entry renamed on the instrument moves above the chosen one.
  sdb::Record record = Read(other);
  record.mutable_info()->set_name("AAA First");
  Oskavel::SoundDatabaseViewBase::RowIdSet updated;
  ASSERT_TRUE(Client().sound_library()->UpdateObjectInfos({record.info()}, &updated));
  ASSERT_TRUE(gui::PumpUntil([&] { return RowOf(other) < RowOf(chosen); }));
  gui::PumpFor(50);
  const int after = RowOf(chosen);
  EXPECT_EQ(after, before + 1);
  EXPECT_TRUE(Table().isRowSelected(after));
  EXPECT_EQ(Table().getSelectedRows().size(), 1);
}

TEST_F(BrowserTest, SelectingAPerformanceOnTheInstrumentUpdatesTheHeaderAndSelectOnSynthSendsIt) {
  auto& label = main_->GetHeader()->GetLabel();
  EXPECT_TRUE(label.isVisible());
  const std::int64_t echo = IdOfName("Echo Chamber");
  ASSERT_EQ(instrument_->SelectPerformanceOnPanel(echo), UldaProtocolMessage::RESULT_OK);
  EXPECT_TRUE(gui::PumpUntil([&] { return label.getText() == "Echo Chamber"; })) << label.getText();

  // Select On Synth with a program is disabled; with one performance it
  // clears the slot, then selects the performance.
  ClickFilter(2);
  app_->commandManager->commandStatusChanged();
  EXPECT_FALSE(static_cast<gui::HarnessApplication*>(app_)->Invoke(v::kSelectOnSynth));
  ClickFilter(0);
  const std::int64_t brass = IdOfName("Brass Horizon");
  Table().selectRow(RowOf(brass));
  gui::PumpFor(30);
  instrument_->hooks().ClearLog();
  EXPECT_TRUE(static_cast<gui::HarnessApplication*>(app_)->Invoke(v::kSelectOnSynth));
  ASSERT_TRUE(WaitIdle());
  std::vector<std::string> values;
  for (const auto& logged : instrument_->hooks().Requests("ObjectService", "SetValue")) {
    UldaProtocolMessage::SetValueRequest request;
    request.ParseFromString(logged.request);
    values.push_back(request.value().has_int_value() ? "int " + std::to_string(request.value().int_value())
                                                     : "int64 " + std::to_string(request.value().int_64_value()));
  }
  // The slot, already -1 on the instrument, is not sent again; the
  // performance is.
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), "int64 " + std::to_string(brass));
  EXPECT_EQ(values.size() == 2 ? values.front() : "int -1", "int -1");
  EXPECT_TRUE(gui::PumpUntil([&] { return label.getText() == "Brass Horizon"; })) << label.getText();

  // Two rows: disabled.
  Table().selectRangeOfRows(0, 1);
  gui::PumpFor(30);
  EXPECT_FALSE(static_cast<gui::HarnessApplication*>(app_)->Invoke(v::kSelectOnSynth));
}

// A set-list slot is playing: Select On Synth stops it before it selects
// the performance, and the program is busy while the instrument holds the
// answers back (at a gate the test opens).
TEST_F(BrowserTest, SelectOnSynthStopsAPlayingSlotFirstAndKeepsTheProgramBusyMeanwhile) {
  const std::string slot_path = Oskavel::Vornal8::kSetListSlotPath;
  const std::string select_path = Oskavel::Vornal8::kCurrentPerformanceSelectPath;
  UldaProtocolMessage::Value playing;
  playing.set_int_value(5);
  ASSERT_EQ(instrument_->SetValueOnPanel(slot_path, playing), UldaProtocolMessage::RESULT_OK);
  // The client knows the slot plays, so a stop is no repeat of its value.
  ASSERT_TRUE(gui::PumpUntil([&] {
    const Oskavel::ObjectRef slot = Client().GetObjectByPath(slot_path);
    return slot && slot->GetValue().GetType() == Oskavel::VariantValue::TypeInt && slot->GetValue().AsInt() == 5;
  }, 30000));
  const std::int64_t brass = IdOfName("Brass Horizon");
  Table().selectRow(RowOf(brass));
  ASSERT_TRUE(gui::PumpUntil([&] { return Model().GetSelectedRowIds() == std::vector<std::int64_t>{brass}; }, 30000));
  app_->commandManager->commandStatusChanged();

  instrument_->hooks().ClearLog();
  emulator::MethodBehaviour held;
  held.gated = true;
  instrument_->hooks().SetBehaviour("ObjectService", "SetValue", held);
  ASSERT_TRUE(static_cast<gui::HarnessApplication*>(app_)->Invoke(v::kSelectOnSynth));
  ASSERT_TRUE(instrument_->hooks().WaitForGate("ObjectService", "SetValue", 1, std::chrono::seconds(30)));
  EXPECT_TRUE(app_->State().busy);
  instrument_->hooks().OpenGate("ObjectService", "SetValue");
  ASSERT_TRUE(WaitIdle(30000));
  instrument_->hooks().ClearBehaviours();

  const auto& tree = instrument_->instrument().tree();
  EXPECT_EQ(gui::ValuesSent(*instrument_, {{slot_path, "slot"}, {select_path, "performance"}}),
            (std::vector<std::string>{"slot -1", "performance " + std::to_string(brass)}));
  const auto live = [&](const std::string& path) {
    return tree.GetValue(tree.FindByPath(path)).value_or(UldaProtocolMessage::Value());
  };
  EXPECT_EQ(live(slot_path).int_value(), -1);
  EXPECT_EQ(live(select_path).int_64_value(), brass);
}

TEST_F(BrowserTest, CommandsFollowTheSelectionAndTheBusyFlag) {
  auto* harness = static_cast<gui::HarnessApplication*>(app_);
  // The menus reach the browser's commands with their names and states.
  auto enabled_in = [](const std::string& menu, int id) {
    for (const gui::MenuEntry& entry : gui::MenuOf(menu)) {
      if (entry.id == id) return entry.enabled;
    }
    ADD_FAILURE() << "no item " << id << " in " << menu;
    return false;
  };
  app_->commandManager->commandStatusChanged();
  EXPECT_TRUE(enabled_in("Edit", v::kSelectAll));
  EXPECT_TRUE(enabled_in("Edit", v::kDeselectAll));
  EXPECT_TRUE(enabled_in("Edit", v::kSelectOnSynth));  // row 0 is a performance
  EXPECT_FALSE(enabled_in("Edit", v::kDelete));
  EXPECT_TRUE(enabled_in("File", v::kExport));         // one row selected
  EXPECT_FALSE(enabled_in("File", v::kExportBundle));  // a bundle needs two
  EXPECT_TRUE(harness->Invoke(v::kSelectAll));
  gui::PumpFor(30);
  EXPECT_EQ(Table().getSelectedRows().size(), Model().getNumRows());
  EXPECT_TRUE(harness->Invoke(v::kDeselectAll));
  gui::PumpFor(30);
  EXPECT_EQ(Table().getSelectedRows().size(), 0);
  EXPECT_FALSE(harness->Invoke(v::kDeselectAll));  // nothing selected
  app_->SetBusy();
  EXPECT_FALSE(harness->Invoke(v::kSelectAll));
  app_->ClearBusy();
  // Nothing selected: nothing to delete, duplicate or export; backing up
  // and restoring the whole instrument need no selection.
  for (const int id : {v::kDelete, v::kDuplicate, v::kExport, v::kExportBundle}) {
    EXPECT_FALSE(harness->Invoke(id)) << id;
  }
  EXPECT_TRUE(enabled_in("File", v::kBackup));
  EXPECT_TRUE(enabled_in("File", v::kRestore));
  // "All Data" lists set lists: a new one can be made.
  EXPECT_TRUE(enabled_in("Edit", v::kNewSetList));

  // A disconnection tears the browser down; the next connection starts
  // with "All Data", an empty search and row 0 selected.
  ClickFilter(5);
  main_->GetHeader()->GetSearch().GetEditor().setText("zzz", false);
  app_->StateModel().Update([&](Oskavel::Vornalith::ApplicationState& state) { state.connected = false; });
  main_->DeviceDisconnected();
  EXPECT_EQ(main_->GetListComponent(), nullptr);
  EXPECT_FALSE(main_->GetHeader()->GetSearch().isVisible());
  EXPECT_TRUE(main_->connectionComponent->isVisible());
  app_->StateModel().Update([&](Oskavel::Vornalith::ApplicationState& state) { state.connected = true; });
  main_->DeviceConnected();
  Settle();
  EXPECT_TRUE(main_->GetSelectButtons()->GetButton(0).getToggleState());
  EXPECT_TRUE(main_->GetHeader()->GetSearch().GetEditor().getText().isEmpty());
  EXPECT_TRUE(Table().isRowSelected(0));
  EXPECT_EQ(TableRowIds(), EmulatorRowIds(kAllData, "", v::MakeSortCondition(v::Columns::kName, true)));
}

TEST_F(BrowserTest, TheInspectorMergesLocksAndEditsWithUndoAndRedo) {
  Main::InspectorComponent& inspector = *main_->GetInspector();
  const std::int64_t brass = IdOfName("Brass Horizon");
  const std::int64_t deep = IdOfName("deep Current");
  const std::int64_t arctic = IdOfName("Arctic Bloom");

  Table().selectRow(RowOf(brass));
  gui::PumpFor(30);
  EXPECT_EQ(inspector.GetEditor("Name").getText(), "Brass Horizon");
  EXPECT_EQ(inspector.GetEditor("Author").getText(), "Ulda");
  EXPECT_EQ(inspector.GetCategory().getText(), "Brass");
  EXPECT_EQ(inspector.GetCategory().getNumItems(), 19);
  EXPECT_FALSE(inspector.GetLockIcon().isVisible());
  EXPECT_FALSE(inspector.GetEditor("Name").isReadOnly());
  EXPECT_TRUE(inspector.GetCategory().isEnabled());

  // A category that is not a choice of the type is offered first.
  Table().selectRow(RowOf(IdOfName("Glass Organ")));
  gui::PumpFor(30);
  EXPECT_EQ(inspector.GetCategory().getText(), "Organ");
  EXPECT_EQ(inspector.GetCategory().getItemText(0), "Organ");
  EXPECT_EQ(inspector.GetCategory().getNumItems(), 20);

  Table().selectRow(RowOf(brass));
  // Two performances: differing names merge, the common author stays.
  Table().selectRow(RowOf(deep), false, false);
  gui::PumpFor(30);
  EXPECT_EQ(inspector.GetEditor("Name").getText(), v::kMultipleValues);
  EXPECT_EQ(inspector.GetEditor("Author").getText(), "Ulda");

  // With a write-protected entry every field is read-only.
  Table().selectRow(RowOf(arctic), false, false);
  gui::PumpFor(30);
  EXPECT_TRUE(inspector.GetLockIcon().isVisible());
  EXPECT_TRUE(inspector.GetEditor("Author").isReadOnly());
  EXPECT_FALSE(inspector.GetCategory().isEnabled());

  // Several types: the category box says so and is disabled.
  int program_row = -1;
  for (int i = 0; i < Model().getNumRows() && program_row < 0; ++i) {
    if (Model().GetCellText(i, v::Columns::kType).toString() == "Program") program_row = i;
  }
  ASSERT_GE(program_row, 0);
  Table().selectRow(RowOf(brass));
  Table().selectRow(program_row, false, false);
  gui::PumpFor(30);
  EXPECT_EQ(inspector.GetUuids().size(), 2u);
  EXPECT_EQ(inspector.GetCategory().getText(), v::kMultipleTypes);
  EXPECT_FALSE(inspector.GetCategory().isEnabled());

  // An edit of two entries' author goes to the emulator; names untouched.
  Table().selectRow(RowOf(brass));
  Table().selectRow(RowOf(deep), false, false);
  gui::PumpFor(30);
  instrument_->hooks().ClearLog();
  inspector.GetEditor("Author").setText("Mira", false);
  inspector.UpdateMetadata("Author");
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy && Read(brass).info().author() == "Mira"; }));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Read(deep).info().author(), "Mira");
  EXPECT_EQ(Read(brass).info().name(), "Brass Horizon");
  EXPECT_EQ(Read(deep).info().note(), "Sub bass with motion");
  EXPECT_EQ(app_->undoManager.getUndoDescription(), "Update Authors");
  // The worker's run in the instrument's log: panel locked, checkpoint, unlocked.
  const std::vector<std::string> product = ProductRequests();
  ASSERT_GE(product.size(), 3u);
  EXPECT_EQ(product.front(), "PreventActivity true");
  EXPECT_NE(std::find(product.begin(), product.end(), "PreventActivity false"), product.end());
  EXPECT_EQ(product.back(), "ShowPopupMessage '' -1");
  EXPECT_FALSE(instrument_->hooks().Requests("ClientService", "Checkpoint").empty());

  ASSERT_TRUE(app_->undoManager.undo());
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy && Read(brass).info().author() == "Ulda"; }));
  EXPECT_EQ(Read(deep).info().author(), "Ulda");
  ASSERT_TRUE(app_->undoManager.redo());
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy && Read(deep).info().author() == "Mira"; }));
  ASSERT_TRUE(WaitIdle());
  // The inspector follows the instrument.
  EXPECT_TRUE(gui::PumpUntil([&] { return inspector.GetEditor("Author").getText() == "Mira"; }));

  // Renaming both numbers them.
  inspector.GetEditor("Name").setText("Bass", false);
  inspector.UpdateMetadata("Name");
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy && Read(brass).info().name() == "Bass_1"; }));
  EXPECT_EQ(Read(deep).info().name(), "Bass_2");
  EXPECT_EQ(app_->undoManager.getUndoDescription(), "Update Names");
}

TEST_F(BrowserTest, AFailedUpdateIsReportedAndLeavesNothingToUndo) {
  Main::InspectorComponent& inspector = *main_->GetInspector();
  const std::int64_t brass = IdOfName("Brass Horizon");
  Table().selectRow(RowOf(brass));
  gui::PumpFor(30);
  // An earlier edit stays undoable.
  inspector.GetEditor("Author").setText("First", false);
  inspector.UpdateMetadata("Author");
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy && Read(brass).info().author() == "First"; }));
  ASSERT_TRUE(WaitIdle());

  emulator::MethodBehaviour fail;
  fail.edit.result = UldaProtocolMessage::RESULT_WRONG_PARAMETER;
  instrument_->hooks().SetBehaviour("SoundLibraryService", "UpdateObjectInfo", fail);
  inspector.GetEditor("Author").setText("Second", false);
  inspector.UpdateMetadata("Author");
  juce::AlertWindow* alert = WaitForAlert(8000);
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(gui::AlertTitle(*alert), "Update Metadata Error");
  EXPECT_EQ(gui::AlertMessage(*alert), "Failed to update metadata");
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(gui::ClickAlertButton("OK"));
  EXPECT_EQ(app_->undoManager.getUndoDescription(), "Update Author");
  EXPECT_FALSE(app_->undoManager.canRedo());
  instrument_->hooks().ClearBehaviours();
  ASSERT_TRUE(app_->undoManager.undo());
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy && Read(brass).info().author() == "Ulda"; }));
  EXPECT_FALSE(app_->undoManager.canUndo());
}

TEST_F(BrowserTest, WriteProtectedEntriesRefuseEdits) {
  const std::int64_t arctic = IdOfName("Arctic Bloom");
  Oskavel::SoundDatabaseViewBase::RowIdSet updated;
  sdb::Record record = Read(arctic);
  record.mutable_info()->set_author("Intruder");
  EXPECT_FALSE(Client().sound_library()->UpdateObjectInfos({record.info()}, &updated));
  EXPECT_EQ(Read(arctic).info().author(), "Ulda");
}

// An action whose body takes a set time and gives a set result.
class TimedAction : public v::UndoRedoThreadAction {
 public:
  TimedAction(int body_ms, bool result, Environment environment, const char* name = "Timed")
      : UndoRedoThreadAction(name, std::move(environment)), body_ms(body_ms), result(result) {}
  bool PerformOnThread() override {
    ++performs;
    std::this_thread::sleep_for(std::chrono::milliseconds(body_ms));
    return result;
  }
  bool UndoOnThread() override {
    ++undos;
    std::this_thread::sleep_for(std::chrono::milliseconds(body_ms));
    return result;
  }
  int body_ms;
  std::atomic<bool> result;
  std::atomic<int> performs{0}, undos{0};
};

TEST_F(BrowserTest, AQuickBodyShowsNoWindowButLocksThePanelAndClearsThePopup) {
  instrument_->hooks().ClearLog();
  auto action = std::make_shared<TimedAction>(50, true, Environment());
  v::UndoRedoThreadAction::Perform(action);
  EXPECT_TRUE(app_->State().busy);
  // The body beats the 100 ms timer: the message thread is held until the
  // worker has unlocked the panel, so a loaded machine cannot turn it round.
  ASSERT_TRUE(WaitForPanelRequests(2));
  bool window_seen = false;
  ASSERT_TRUE(PumpUntilIdle(window_seen));
  EXPECT_FALSE(window_seen);
  EXPECT_EQ(ProductRequests(), kPanelLockedWithoutWindow);
  EXPECT_TRUE(app_->undoManager.canUndo());
}

TEST_F(BrowserTest, ABodyThatEndsBeforeALateTimerShowsNoWindowAfterTheUnlock) {
  // The body ends before the timer's callback runs, and the worker is still
  // unlocking the panel when it does: the late timer must not open the
  // window (and send the pop-up) after the body's end.
  instrument_->hooks().ClearLog();
  // The lock is answered at once, the unlock only when the test says so.
  emulator::MethodBehaviour held;
  held.gated = true;
  held.after_calls = 1;
  instrument_->hooks().SetBehaviour("ProductService", "PreventActivity", held);
  auto action = std::make_shared<TimedAction>(20, true, Environment());
  v::UndoRedoThreadAction::Perform(action);
  ASSERT_TRUE(instrument_->hooks().WaitForGate("ProductService", "PreventActivity", 1, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(120));  // past the timer's due time
  // The due timer runs while the unlock is still held.
  bool window_seen = false;
  for (int i = 0; i < 5; ++i) {
    gui::PumpFor(10);
    window_seen = window_seen || app_->Presenter().GetWaitWindow() != nullptr;
  }
  instrument_->hooks().OpenGate("ProductService", "PreventActivity");
  ASSERT_TRUE(PumpUntilIdle(window_seen));
  EXPECT_FALSE(window_seen);
  EXPECT_EQ(ProductRequests(), kPanelLockedWithoutWindow);
  instrument_->hooks().ClearBehaviours();
}

TEST_F(BrowserTest, ASlowBodyShowsTheWaitWindowForAtLeastHalfASecond) {
  instrument_->hooks().ClearLog();
  // Long enough for the 100 ms timer to fire also on a loaded machine.
  auto action = std::make_shared<TimedAction>(400, true, Environment());
  const auto start = std::chrono::steady_clock::now();
  v::UndoRedoThreadAction::Perform(action);
  ASSERT_TRUE(gui::PumpUntil([&] { return app_->Presenter().GetWaitWindow() != nullptr; }, 30000));
  EXPECT_EQ(app_->Presenter().GetWaitWindow()->getName(), "Timed");
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy; }, 30000));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(580));
  EXPECT_EQ(ProductRequests(), (std::vector<std::string>{"PreventActivity true", "ShowPopupMessage 'Transferring data' -1",
                                                         "PreventActivity false", "ShowPopupMessage '' -1"}));

  // Undo runs backward under "Undo " and the name.
  ASSERT_TRUE(app_->undoManager.undo());
  ASSERT_TRUE(gui::PumpUntil([&] { return app_->Presenter().GetWaitWindow() != nullptr; }, 30000));
  EXPECT_EQ(app_->Presenter().GetWaitWindow()->getName(), "Undo Timed");
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy; }, 30000));
  EXPECT_EQ(action->undos.load(), 1);
}

TEST_F(BrowserTest, AFailedRunLeavesTheHistoryAsItWasAndItsOppositeDoesNothing) {
  auto good = std::make_shared<TimedAction>(10, true, Environment(), "Good");
  v::UndoRedoThreadAction::Perform(good);
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy; }));
  ASSERT_TRUE(app_->undoManager.undo());
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy; }));
  ASSERT_TRUE(app_->undoManager.canRedo());

  // A first perform that fails is taken out again; the redo step returns.
  auto bad = std::make_shared<TimedAction>(10, false, Environment(), "Bad");
  v::UndoRedoThreadAction::Perform(bad);
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy; }));
  gui::PumpFor(20);
  EXPECT_FALSE(app_->undoManager.canUndo());
  EXPECT_EQ(app_->undoManager.getRedoDescription(), "Good");

  // An undo that fails: the redo after it has nothing to do.
  ASSERT_TRUE(app_->undoManager.redo());
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy; }));
  good->result = false;
  ASSERT_TRUE(app_->undoManager.undo());
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy; }));
  EXPECT_FALSE(good->LastRunSucceeded());
  const int performs = good->performs.load();
  ASSERT_TRUE(app_->undoManager.redo());
  gui::PumpFor(50);
  EXPECT_FALSE(app_->State().busy);
  EXPECT_EQ(good->performs.load(), performs);
  EXPECT_TRUE(good->LastRunSucceeded());
}

}  // namespace

namespace {

TEST_F(BrowserTest, LayoutOfTheBrowserAndItsHeader) {
  main_->setSize(1000, 700);
  EXPECT_EQ(main_->GetHeader()->getBounds(), juce::Rectangle<int>(0, 0, 1000, 66));
  EXPECT_EQ(main_->GetSelectButtons()->getBounds(), juce::Rectangle<int>(0, 66, 1000, 40));
  const int inspector_width = main_->GetInspector()->getWidth();
  EXPECT_EQ(main_->GetInspector()->getBounds(), juce::Rectangle<int>(1000 - inspector_width, 106, inspector_width, 594));
  EXPECT_EQ(main_->GetListComponent()->getBounds(), juce::Rectangle<int>(0, 106, 1000 - inspector_width, 594));
  auto* header = main_->GetHeader();
  EXPECT_EQ(header->GetLabel().getBounds(), juce::Rectangle<int>(230, 18, 385, 30));
  EXPECT_EQ(header->GetInspectorButton().getBounds(), juce::Rectangle<int>(977, 27, 15, 12));
  EXPECT_EQ(header->GetSearch().getBounds(), juce::Rectangle<int>(659, 22, 294, 22));
  EXPECT_EQ(main_->GetSelectButtons()->GetButton(6).getBounds(), juce::Rectangle<int>(6 * 142, 2, 142, 36));

  // The inspector button hides the inspector and remembers it.
  header->GetInspectorButton().triggerClick();
  gui::PumpFor(20);
  EXPECT_FALSE(main_->GetInspector()->isVisible());
  EXPECT_EQ(app_->applicationProperties.getUserSettings()->getIntValue("ShowInspector", 1), 0);
  EXPECT_EQ(main_->GetListComponent()->getBounds(), juce::Rectangle<int>(0, 106, 1000, 594));
  header->GetInspectorButton().triggerClick();
  gui::PumpFor(20);
  EXPECT_TRUE(main_->GetInspector()->isVisible());
  EXPECT_EQ(app_->applicationProperties.getUserSettings()->getIntValue("ShowInspector", 0), 1);

  // A window 50 high has room for the header alone.
  main_->setSize(1000, 50);
  EXPECT_EQ(main_->GetHeader()->getBounds(), juce::Rectangle<int>(0, 0, 1000, 50));
  EXPECT_EQ(main_->GetListComponent()->getHeight(), 0);
}

TEST_F(BrowserTest, TheHeaderLayoutIsKeptAndDragsCarryPerformancesOnly) {
  juce::TableHeaderComponent& header = Table().getHeader();
  header.setColumnWidth(v::Columns::kName, 260);
  header.setSortColumnId(v::Columns::kAuthor, false);
  ASSERT_TRUE(gui::PumpUntil([&] {
    return app_->applicationProperties.getUserSettings()->getValue("TableLayout") == header.toString();
  }, 30000));
  // A new table (the next connection) restores it.
  app_->StateModel().Update([&](Oskavel::Vornalith::ApplicationState& state) { state.connected = false; });
  main_->DeviceDisconnected();
  app_->StateModel().Update([&](Oskavel::Vornalith::ApplicationState& state) { state.connected = true; });
  main_->DeviceConnected();
  Settle();
  EXPECT_EQ(Table().getHeader().getColumnWidth(v::Columns::kName), 260);
  EXPECT_EQ(Table().getHeader().getSortColumnId(), v::Columns::kAuthor);
  EXPECT_FALSE(Table().getHeader().isSortedForwards());

  // Two performances drag as [0, id1, id2]; a program among them, nothing.
  ClickFilter(1);
  const std::vector<std::int64_t> ids = TableRowIds();
  juce::SparseSet<int> two;
  two.addRange({0, 2});
  const juce::var drag = Model().getDragSourceDescription(two);
  ASSERT_TRUE(drag.isArray());
  ASSERT_EQ(drag.size(), 3);
  EXPECT_EQ(static_cast<int>(drag[0]), 0);
  EXPECT_TRUE(drag[1].isInt64());
  EXPECT_EQ(static_cast<juce::int64>(drag[1]), ids[0]);
  EXPECT_EQ(static_cast<juce::int64>(drag[2]), ids[1]);
  ClickFilter(2);
  juce::SparseSet<int> one;
  one.addRange({0, 1});
  EXPECT_TRUE(Model().getDragSourceDescription(one).isVoid());
}

TEST_F(BrowserTest, ManySelectedEntriesShowTransferringDataWhileTheInspectorReads) {
  instrument_->hooks().ClearLog();
  Table().selectRangeOfRows(0, 9);
  gui::PumpFor(30);
  EXPECT_TRUE(ProductRequests().empty());
  Table().selectRangeOfRows(0, 10);
  // Read on the session's queue, the pop-up around it.
  ASSERT_TRUE(gui::PumpUntil([&] { return ProductRequests().size() >= 4; }));
  gui::PumpFor(30);
  EXPECT_EQ(ProductRequests(), (std::vector<std::string>{"ShowPopupMessage 'Transferring data' -1",
                                                         "PreventActivity true", "ShowPopupMessage '' -1",
                                                         "PreventActivity false"}));
}

TEST_F(BrowserTest, AMultipleValuesFieldLeftEmptyWritesNothing) {
  auto& inspector = *main_->GetInspector();
  Table().selectRow(RowOf(IdOfName("Brass Horizon")));
  Table().selectRow(RowOf(IdOfName("deep Current")), false, false);
  gui::PumpFor(30);
  auto& name = inspector.GetEditor("Name");
  ASSERT_EQ(name.getText(), v::kMultipleValues);
  instrument_->hooks().ClearLog();
  name.grabKeyboardFocus();
  gui::PumpFor(20);
  if (name.hasKeyboardFocus(false)) {
    EXPECT_TRUE(name.getText().isEmpty());
    Table().grabKeyboardFocus();
    gui::PumpFor(20);
  } else {
    // Without a focused window the editor is told directly.
    name.focusGained(juce::Component::focusChangedDirectly);
    EXPECT_TRUE(name.getText().isEmpty());
    name.focusLost(juce::Component::focusChangedDirectly);
  }
  EXPECT_EQ(name.getText(), v::kMultipleValues);
  EXPECT_TRUE(instrument_->hooks().Requests("SoundLibraryService", "UpdateObjectInfo").empty());
  EXPECT_FALSE(app_->undoManager.canUndo());
}

}  // namespace

namespace {

TEST_F(BrowserTest, AnEditEndingAfterTheBrowserWentTouchesNothingOfIt) {
  auto& inspector = *main_->GetInspector();
  const std::int64_t brass = IdOfName("Brass Horizon");
  Table().selectRow(RowOf(brass));
  gui::PumpFor(30);
  emulator::MethodBehaviour held;
  held.gated = true;
  instrument_->hooks().SetBehaviour("SoundLibraryService", "UpdateObjectInfo", held);
  inspector.GetEditor("Collection").setText("Late", false);
  inspector.UpdateMetadata("Collection");
  ASSERT_TRUE(app_->State().busy);
  ASSERT_TRUE(instrument_->hooks().WaitForGate("SoundLibraryService", "UpdateObjectInfo", 1, std::chrono::seconds(30)));
  // The browser goes while the body waits for the instrument.
  app_->StateModel().Update([&](Oskavel::Vornalith::ApplicationState& state) { state.connected = false; });
  main_->DeviceDisconnected();
  ASSERT_EQ(main_->GetListComponent(), nullptr);
  instrument_->hooks().OpenGate("SoundLibraryService", "UpdateObjectInfo");
  ASSERT_TRUE(WaitIdle());
  gui::PumpFor(50);
  EXPECT_EQ(Read(brass).info().collection_name(), "Late");
  EXPECT_EQ(app_->undoManager.getUndoDescription(), "Update Collection");
}

}  // namespace

namespace {

// The instrument goes silent while an edit that is going to fail runs: the
// application's own connection loss tears the browser down and clears the
// undo history just as the edit's body, its call ended with the session,
// reports its failure. Nothing on the message thread may wait for that body
// (it once did, while the body waited for the message thread to show its
// failure: a deadlock).
TEST_F(BrowserTest, LosingTheConnectionWhileAFailingEditRunsNeverBlocksTheWindow) {
  auto& inspector = *main_->GetInspector();
  const std::int64_t brass = IdOfName("Brass Horizon");
  Table().selectRow(RowOf(brass));
  gui::PumpFor(30);
  Oskavel::Client::EventLoopTiming timing;
  timing.poll_period_ms = 100;
  Client().set_event_loop_timing(timing);
  // Its failure is held until after the connection is gone.
  emulator::MethodBehaviour held_failure;
  held_failure.gated = true;
  held_failure.edit.result = UldaProtocolMessage::RESULT_WRONG_PARAMETER;
  instrument_->hooks().SetBehaviour("SoundLibraryService", "UpdateObjectInfo", held_failure);
  inspector.GetEditor("Author").setText("Lost", false);
  inspector.UpdateMetadata("Author");
  ASSERT_TRUE(app_->State().busy);
  ASSERT_TRUE(instrument_->hooks().WaitForGate("SoundLibraryService", "UpdateObjectInfo", 1,
                                               std::chrono::milliseconds(30000)));

  // Should the message thread hang, the test says so instead of hanging too.
  std::atomic<bool> returned{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 200 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!returned) {
      std::fprintf(stderr, "the message thread has not come back within 10 s: deadlocked\n");
      std::_Exit(1);
    }
  });
  instrument_->SetPinging(false);
  const bool lost = gui::PumpUntil([&] { return !app_->State().connected; }, 8000);
  const bool ended = gui::PumpUntil([&] { return !app_->State().busy; }, 8000);
  returned = true;
  watchdog.join();
  instrument_->SetPinging(true);
  ASSERT_TRUE(lost);
  ASSERT_TRUE(ended);
  EXPECT_EQ(main_->GetListComponent(), nullptr);
  EXPECT_FALSE(app_->undoManager.canUndo());
  // The failure is still told.
  juce::AlertWindow* alert = WaitForAlert(5000);
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(gui::AlertTitle(*alert), "Update Metadata Error");
}

// The performance-select values the instrument received (row ids), in order.
std::vector<std::int64_t> SelectedOnInstrument(emulator::Emulator& instrument) {
  std::vector<std::int64_t> ids;
  for (const auto& logged : instrument.hooks().Requests("ObjectService", "SetValue")) {
    UldaProtocolMessage::SetValueRequest request;
    request.ParseFromString(logged.request);
    if (request.value().has_int_64_value()) ids.push_back(request.value().int_64_value());
  }
  return ids;
}

TEST_F(BrowserTest, ThePreferencesDecideWhatSelectsOnTheInstrument) {
  juce::PropertySet& settings = *app_->applicationProperties.getUserSettings();
  auto double_click = [&](int row) {
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent event(source, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &Table(), &Table(), juce::Time::getCurrentTime(),
                                 {}, juce::Time::getCurrentTime(), 2, false);
    main_->GetListComponent()->RowDoubleClicked(row, v::Columns::kName, event);
    WaitIdle();
  };
  const std::int64_t brass = IdOfName("Brass Horizon");
  const std::int64_t echo = IdOfName("Echo Chamber");
  int program_row = -1;
  for (int i = 0; i < Model().getNumRows() && program_row < 0; ++i) {
    if (Model().GetCellText(i, v::Columns::kType).toString() == "Program") program_row = i;
  }
  ASSERT_GE(program_row, 0);

  // Absent (the first choice): a double-click selects, a single click not.
  instrument_->hooks().ClearLog();
  Table().selectRow(RowOf(echo));
  gui::PumpFor(30);
  EXPECT_TRUE(SelectedOnInstrument(*instrument_).empty());
  double_click(RowOf(brass));
  EXPECT_EQ(SelectedOnInstrument(*instrument_), std::vector<std::int64_t>{brass});
  double_click(program_row);  // a program: nothing
  EXPECT_EQ(SelectedOnInstrument(*instrument_).size(), 1u);

  // "Select in list also selects on synth": one selected performance goes;
  // two rows, or a program, do not; a double-click does nothing more.
  settings.setValue("PerformanceSelection", "Select in list also selects on synth");
  Table().selectRow(program_row);
  gui::PumpFor(30);
  instrument_->hooks().ClearLog();
  Table().selectRow(RowOf(echo));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(SelectedOnInstrument(*instrument_), std::vector<std::int64_t>{echo});
  Table().selectRow(RowOf(brass), false, false);
  Table().selectRow(program_row);
  double_click(RowOf(brass));
  gui::PumpFor(30);
  EXPECT_EQ(SelectedOnInstrument(*instrument_), std::vector<std::int64_t>{echo});

  // "Use menu to select on synth": neither.
  settings.setValue("PerformanceSelection", "Use menu to select on synth");
  instrument_->hooks().ClearLog();
  Table().selectRow(RowOf(brass));
  double_click(RowOf(brass));
  gui::PumpFor(30);
  EXPECT_TRUE(SelectedOnInstrument(*instrument_).empty());
}

TEST_F(BrowserTest, SetListsSelectOnTheInstrumentFromTheMenuAndByDoubleClickAsThePreferencesSay) {
  juce::PropertySet& settings = *app_->applicationProperties.getUserSettings();
  const std::int64_t select_id = Client().GetID("|vornalith|Set List Select");
  ASSERT_NE(select_id, 0);
  // (object id, 64-bit value) of every SetValue the instrument received.
  auto set_values = [&] {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& logged : instrument_->hooks().Requests("ObjectService", "SetValue")) {
      UldaProtocolMessage::SetValueRequest request;
      request.ParseFromString(logged.request);
      std::int64_t target = request.object_path().id();
      if (request.object_path().has_path()) target = Client().GetID(request.object_path().path());
      out.emplace_back(target, request.value().int_64_value());
    }
    return out;
  };
  auto double_click = [&](int row) {
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent event(source, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &Table(), &Table(), juce::Time::getCurrentTime(),
                                 {}, juce::Time::getCurrentTime(), 2, false);
    main_->GetListComponent()->RowDoubleClicked(row, v::Columns::kName, event);
    WaitIdle();
  };
  std::vector<int> set_list_rows;
  for (int i = 0; i < Model().getNumRows(); ++i) {
    if (Model().GetCellText(i, v::Columns::kType).toString() == "Set List") set_list_rows.push_back(i);
  }
  ASSERT_GE(set_list_rows.size(), 2u) << "the factory library holds set lists";
  const std::int64_t first = TableRowIds()[static_cast<std::size_t>(set_list_rows[0])];
  const std::int64_t second = TableRowIds()[static_cast<std::size_t>(set_list_rows[1])];

  // The menu: one set list selected is made the active one, and nothing
  // else is touched (no performance, no slot).
  Table().selectRow(set_list_rows[0]);
  gui::PumpFor(30);
  instrument_->hooks().ClearLog();
  EXPECT_TRUE(static_cast<gui::HarnessApplication*>(app_)->Invoke(v::kSelectOnSynth));
  ASSERT_TRUE(WaitIdle());
  using Sent = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(set_values(), (Sent{{select_id, first}}));

  // With the first choice (also when the preference is absent) a
  // double-click only opens the editor, with the menu choice it does
  // nothing: either way nothing reaches the instrument.
  settings.removeValue("SetListSelection");
  instrument_->hooks().ClearLog();
  double_click(set_list_rows[1]);
  settings.setValue("SetListSelection", "Use menu to edit or select on synth");
  double_click(set_list_rows[1]);
  gui::PumpFor(30);
  EXPECT_TRUE(set_values().empty());

  // "Double-click in list selects on synth and opens editor": it selects.
  settings.setValue("SetListSelection", "Double-click in list selects on synth and opens editor");
  double_click(set_list_rows[1]);
  EXPECT_EQ(set_values(), (Sent{{select_id, second}}));
}

// A filter that brings another entry to the selected row: the inspector
// shows that entry, a click on it changes nothing, and a rename reaches it
// at the instrument, with its undo and redo.
TEST_F(BrowserTest, AfterAFilterBringsAnotherEntryToTheSelectedRowTheInspectorAndItsEditsFollowThatEntry) {
  Main::InspectorComponent& inspector = *main_->GetInspector();
  auto shows = [&](std::int64_t id) {
    const sdb::Record record = Read(id);
    Poco::UUID uuid;
    Oskavel::UuidFromBytes(record.info().uuid(), &uuid);
    return !inspector.IsReading() && inspector.GetUuids() == std::vector<Poco::UUID>{uuid} &&
           inspector.GetEditor("Name").getText().toStdString() == record.info().name() &&
           inspector.GetEditor("Author").getText().toStdString() == record.info().author() &&
           inspector.GetEditor("Notes").getText().toStdString() == record.info().note();
  };
  // A click on the row as the mouse gives it: down, then up.
  auto click = [&](int row) {
    juce::Component* row_component = Table().getComponentForRowNumber(row);
    ASSERT_NE(row_component, nullptr);
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> at(20.0f, 5.0f);
    const juce::Time now = juce::Time::getCurrentTime();
    const juce::MouseEvent down(source, at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f,
                                0.0f, 0.0f, 0.0f, row_component, row_component, now, at, now, 1, false);
    const juce::MouseEvent up(source, at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, row_component, row_component, now, at, now,
                              1, false);
    row_component->mouseDown(down);
    row_component->mouseUp(up);
  };

  // All Data by name: row 1 is " Init Performance", selected and shown.
  ASSERT_TRUE(Table().isRowSelected(0));
  const std::int64_t init = static_cast<juce::int64>(Model().GetCellText(0, v::Columns::kRowId));
  ASSERT_EQ(Read(init).info().name(), " Init Performance");
  ASSERT_TRUE(gui::PumpUntil([&] { return shows(init); }, 20000));

  // Programs: row 1 is Analog Bass, still selected, and the inspector shows
  // it. The instrument tells of the changed view before the new rows are
  // counted (the count held until the news has reached the browser), as a
  // quick instrument does.
  struct Heard : Oskavel::SoundDatabaseViewBase::Listener {
    void DatabaseViewChanged(Oskavel::SoundDatabaseViewBase*) override { ++times; }
    std::atomic<int> times{0};
  } heard;
  const std::shared_ptr<Oskavel::RemoteSoundDatabaseView> view = Model().GetView().View();
  view->AddListener(&heard);
  emulator::MethodBehaviour held;
  held.gated = true;
  instrument_->hooks().SetBehaviour("SoundLibraryService", "CountResults", held);
  main_->GetSelectButtons()->GetButton(2).triggerClick();
  ASSERT_TRUE(gui::PumpUntil(
      [&] { return instrument_->hooks().WaitingAtGate("SoundLibraryService", "CountResults") > 0; }, 20000));
  ASSERT_TRUE(gui::PumpUntil([&] { return heard.times > 0; }, 20000));
  // The browser's news of it was posted before the test heard, and goes out
  // at the latest when the browser's delivery timer, started before this
  // one, fires.
  struct After : juce::Timer {
    void timerCallback() override {
      stopTimer();
      fired = true;
    }
    bool fired = false;
  } after;
  after.startTimer(v::BrowserView::kMinDeliveryIntervalMs);
  ASSERT_TRUE(gui::PumpUntil([&] { return after.fired; }));
  bool turned = false;
  juce::MessageManager::callAsync([&] { turned = true; });
  ASSERT_TRUE(gui::PumpUntil([&] { return turned; }));
  instrument_->hooks().ClearBehaviours();
  view->RemoveListener(&heard);
  Settle();
  const std::int64_t bass = static_cast<juce::int64>(Model().GetCellText(0, v::Columns::kRowId));
  ASSERT_EQ(Read(bass).info().name(), "Analog Bass");
  EXPECT_TRUE(gui::PumpUntil([&] { return Table().isRowSelected(0) && Table().getNumSelectedRows() == 1; }, 20000));
  EXPECT_TRUE(gui::PumpUntil([&] { return shows(bass); }, 20000))
      << "the inspector shows " << inspector.GetEditor("Name").getText();

  // A click on row 1 keeps it so.
  click(0);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Table().getNumSelectedRows(), 1);
  EXPECT_TRUE(Table().isRowSelected(0));
  EXPECT_TRUE(gui::PumpUntil([&] { return shows(bass); }, 20000));

  // A new name typed into the inspector goes to Analog Bass alone.
  const std::string init_name = Read(init).info().name();
  ASSERT_FALSE(inspector.GetEditor("Name").isReadOnly());
  inspector.GetEditor("Name").setText("Warm Bass", false);
  inspector.UpdateMetadata("Name");
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy && Read(bass).info().name() == "Warm Bass"; }, 20000));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Read(init).info().name(), init_name);
  EXPECT_EQ(app_->undoManager.getUndoDescription(), "Update Name");

  ASSERT_TRUE(app_->undoManager.undo());
  EXPECT_TRUE(gui::PumpUntil([&] { return !app_->State().busy && Read(bass).info().name() == "Analog Bass"; }, 20000));
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(app_->undoManager.redo());
  EXPECT_TRUE(gui::PumpUntil([&] { return !app_->State().busy && Read(bass).info().name() == "Warm Bass"; }, 20000));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Read(init).info().name(), init_name);
  // The inspector follows the entry it shows.
  EXPECT_TRUE(gui::PumpUntil([&] { return shows(bass); }, 20000));
}

}  // namespace
