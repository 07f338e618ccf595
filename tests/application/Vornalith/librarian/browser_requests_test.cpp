// What the browser asks of the instrument for what a person does, counted in
// the emulator's request log against a library of a few thousand rows: the
// start up to the first rows, a filter click with thousands of rows
// selected, Select All with the menus opened again and again, a rename. Each
// scenario has a table of the requests it may make; nothing is asked per
// selected row, and nothing twice that once answers.
#include <map>

#include "../gui_harness.h"
#include "common/src/CommandIds.h"
#include "common/src/MainWindow.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "librarian/LibrarianMainComponent.h"

namespace {

namespace v = Oskavel::Vornalith;
using Main = v::LibrarianMainComponent;
using Counts = std::map<std::string, std::size_t>;

constexpr std::int64_t kGeneratedRows = 3000;

class BrowserRequestsTest : public gui::LiveApplicationTest {
 protected:
  void SetUp() override {
    gui::LiveApplicationTest::SetUp();
    emulator::EmulatorOptions options = testsupport::TestEmulatorOptions();
    options.generated_rows = kGeneratedRows;
    instrument_ = &AddEmulator("Ulda vornalith A", options);
  }

  bool StartAndShow() {
    if (!Start() || !WaitConnectedTo("Ulda vornalith A")) return false;
    main_ = dynamic_cast<Main*>(app_->mainWindow->getContentComponent());
    return main_ != nullptr && main_->GetListComponent() != nullptr && Settle();
  }

  v::LibrarianDatabaseListModel& Model() { return main_->GetListComponent()->GetModel(); }
  juce::TableListBox& Table() { return main_->GetListComponent()->GetTable(); }

  // Waits until the view's pending work is done, the table shows rows and
  // the program is idle.
  bool Settle() {
    bool done = false;
    Model().GetView().AfterPendingChanges([&](int) { done = true; });
    if (!gui::PumpUntil([&] { return done; })) return false;
    return gui::PumpUntil([&] {
      Table().updateContent();
      return Model().GetView().IsCountKnown() && Model().getNumRows() > 0 && Model().GetRecord(0) != nullptr &&
             !app_->State().busy && !main_->GetInspector()->IsReading();
    });
  }

  // Waits until the instrument has heard nothing for 500 ms (the view
  // cache's read-ahead has ended), then clears the log.
  void ClearLogWhenQuiet() {
    std::size_t seen = 0;
    auto since = std::chrono::steady_clock::now();
    gui::PumpUntil([&] {
      const std::size_t now = instrument_->hooks().Requests().size();
      if (now != seen) {
        seen = now;
        since = std::chrono::steady_clock::now();
      }
      return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(500);
    });
    instrument_->hooks().ClearLog();
  }

  // "Service.Method" -> how often, since the log was last cleared.
  Counts Requests() {
    Counts counts;
    for (const auto& logged : instrument_->hooks().Requests()) ++counts[logged.service + "." + logged.method];
    return counts;
  }

  // Every request of the scenario is in the table and within its count.
  static void ExpectWithin(const Counts& made, const Counts& allowed, const std::string& scenario) {
    for (const auto& [request, count] : made) {
      const auto at = allowed.find(request);
      if (at == allowed.end()) {
        ADD_FAILURE() << scenario << ": " << request << " x" << count << " is not expected at all";
      } else {
        EXPECT_LE(count, at->second) << scenario << ": " << request;
      }
    }
  }

  emulator::Emulator* instrument_ = nullptr;
  Main* main_ = nullptr;
};

TEST_F(BrowserRequestsTest, TheStartUpToTheFirstRowsAsksEachThingOnce) {
  ASSERT_TRUE(StartAndShow());
  gui::PumpFor(300);  // and whatever would still come by itself
  const Counts made = Requests();
  ExpectWithin(made,
               {{"ClientService.IdentifyServer", 1},
                {"ClientService.Add", 1},
                // The session's sound library and undo manager, once each;
                // the set-list windows' one batch of the active set list's
                // objects brings the undo manager of their settings.
                {"SoundLibraryService.GetAllCollectionInfo", 1},
                {"UndoService.GetStatus", 2},
                // The inspector's read of row 0, when it is selected before
                // its page is here; a change the instrument tells of during
                // that read makes one more when it ends, should the page
                // still not be here (seen on a loaded machine).
                {"SoundLibraryService.ReadMultipleRecords", 2},
                // Its lookup of row 0's id then (the ids of no earlier
                // selection stand in for it), with each read.
                {"SoundLibraryService.GetRowIDOfIndex", 2},
                {"ClientService.SetDateTime", 1},
                {"ObjectService.GetMultipleDigests", 3},
                {"ObjectService.GetDigest", 3},
                {"ObjectService.GetID", 2},
                {"ObjectService.GetValue", 2},
                {"ParameterDescriptorService.GetMultipleDigests", 2},
                {"ParameterDescriptorService.GetDigest", 2},
                {"ParameterDescriptorService.ConvertValueToText", 2},
                {"ProductService.PreventActivity", 1},
                {"SoundLibraryService.CreateView", 1},
                {"SoundLibraryService.SetSortCondition", 1},
                {"SoundLibraryService.SetSearchCondition", 1},
                // Counted once the conditions are set; the instrument's
                // report of each of the three changes (it comes on another
                // channel, after the answer) may make the rows be counted
                // again once, and on a loaded machine the read-ahead's count
                // may cross a condition on its way (its answer is then of
                // the old rows and is asked again): a few, never per row.
                {"SoundLibraryService.CountResults", 6},
                // The first page and the read-ahead's four; a page read
                // across such a report is read again.
                {"SoundLibraryService.ReadRecords", 10},
                {"SoundLibraryService.GetIndexOfRowID", 1}},
               "start-up");
  // The conditions go once each, the first row's record is read once.
  EXPECT_EQ(made.count("SoundLibraryService.SetSortCondition") ? made.at("SoundLibraryService.SetSortCondition") : 0,
            1u);
  EXPECT_TRUE(Table().isRowSelected(0));
}

TEST_F(BrowserRequestsTest, AFilterClickWithThousandsSelectedAsksNothingPerRow) {
  ASSERT_TRUE(StartAndShow());
  Table().selectRangeOfRows(0, Model().getNumRows() - 1, true);
  ASSERT_TRUE(Settle());
  ASSERT_GT(Table().getSelectedRows().size(), 2000);
  instrument_->hooks().ClearLog();
  main_->GetSelectButtons()->GetButton(1).triggerClick();
  gui::PumpFor(10);
  ASSERT_TRUE(Settle());
  ExpectWithin(Requests(),
               {{"SoundLibraryService.SetSearchCondition", 1},
                {"SoundLibraryService.GetIndexOfRowID", 1},
                {"SoundLibraryService.CountResults", 3},
                {"SoundLibraryService.ReadRecords", 10},
                // The inspector: at most the read of the whole selection
                // under way when the rows changed, and row 0's.
                {"SoundLibraryService.ReadMultipleRecords", 2},
                {"ProductService.ShowPopupMessage", 2},
                {"ProductService.PreventActivity", 2},
                // The ids of the thousands selected, asked once when they
                // were selected, may still be on their way.
                {"SoundLibraryService.GetRowIDOfIndex", 1}},
               "filter click");
  EXPECT_TRUE(Table().isRowSelected(0));
  EXPECT_EQ(Table().getSelectedRows().size(), 1);
}

TEST_F(BrowserRequestsTest, SelectAllAsksOnceAndTheMenusAskNothing) {
  ASSERT_TRUE(StartAndShow());
  // The start-up's read-ahead may still be reading pages.
  ClearLogWhenQuiet();
  ASSERT_TRUE(static_cast<gui::HarnessApplication*>(app_)->Invoke(v::kSelectAll));
  ASSERT_TRUE(Settle());
  // The selection's ids once for the list and once for the inspector (the
  // ids of the selection before are never taken for them), and the
  // inspector's one read of the selected entries (with the instrument's
  // pop-up around it, as for any large read). The read-ahead's last pages
  // (rows 80 and 100 on, seen) may still come on a slow machine (the
  // sanitizers), whose reader can be silent for longer than the wait above:
  // never more than the cache holds, and nothing per selected row.
  const Counts after_select = Requests();
  ExpectWithin(after_select,
               {{"SoundLibraryService.GetRowIDOfIndex", 2},
                {"SoundLibraryService.ReadMultipleRecords", 1},
                {"SoundLibraryService.ReadRecords", v::BrowserView::kNumPages},
                {"ProductService.ShowPopupMessage", 2},
                {"ProductService.PreventActivity", 2}},
               "select all");
  ClearLogWhenQuiet();
  for (int i = 0; i < 5; ++i) {
    gui::MenuOf("Edit");
    gui::MenuOf("File");
    app_->commandManager->commandStatusChanged();
    gui::PumpFor(20);
  }
  for (const auto& [request, count] : Requests()) ADD_FAILURE() << "opening the menus asked " << request << " x" << count;
}

TEST_F(BrowserRequestsTest, ARenameMakesEachOfItsRequestsOnce) {
  ASSERT_TRUE(StartAndShow());
  Table().selectRow(3);
  ASSERT_TRUE(Settle());
  instrument_->hooks().ClearLog();
  auto& inspector = *main_->GetInspector();
  inspector.GetEditor("Name").setText("Renamed Once", false);
  inspector.UpdateMetadata("Name");
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy; }));
  ASSERT_TRUE(Settle());
  gui::PumpFor(200);
  const Counts made = Requests();
  ExpectWithin(made,
               {{"ProductService.PreventActivity", 2},
                {"ProductService.ShowPopupMessage", 2},
                {"SoundLibraryService.GetRowIdsForUuids", 1},
                {"SoundLibraryService.ReadMultipleRecords", 1},
                {"SoundLibraryService.UpdateObjectInfo", 1},
                {"ClientService.Checkpoint", 1},
                // What the instrument's report of the change asks again.
                {"SoundLibraryService.CountResults", 3},
                {"SoundLibraryService.ReadRecords", 10},
                {"SoundLibraryService.GetIndexOfRowID", 2}},
               "rename");
  EXPECT_EQ(made.count("SoundLibraryService.UpdateObjectInfo") ? made.at("SoundLibraryService.UpdateObjectInfo") : 0,
            1u);
}

}  // namespace
