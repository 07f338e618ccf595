// The librarian's session and its model made on a context of the test's own
// (no application, no window, no display) against an emulator in this
// process: a watched object's text follows the instrument however fast it
// changes, a read whose session went (while it ran, or with its result on
// its way) tells no one, a late answer about a selection the user has
// replaced since is dropped, and the selection follows its entries across a
// change of the view.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Oskavel/Client/OskavelClient.h"
#include "Oskavel/Thread/DeletedAtShutdown.h"
#include "Vornal8/MainLib/VornalithClient.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "librarian/BrowserLogic.h"
#include "librarian/EntryMetadataComponent.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "librarian/LibrarianSession.h"
#include "emulator/Emulator/Emulator.h"
#include "support/emulator_fixture.h"
#include "support/message_pump.h"
#include "support/standalone_context.h"
#include "support/temp_folder.h"

namespace {

namespace v = Oskavel::Vornalith;
using Ms = std::chrono::milliseconds;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator::EmulatorOptions options = testsupport::TestEmulatorOptions();
    options.log_requests = true;
    instrument_ = std::make_unique<emulator::Emulator>(options);
    instrument_->Start();
    client_ = new Oskavel::Vornal8::VornalithClient();
    ASSERT_EQ(client_->Connect("Session Test", "127.0.0.1", instrument_->rpc_port(), ""), Oskavel::Client::kConnected);
    context_ = std::make_unique<testsupport::StandaloneContext>(settings_.File("session-test"));
    session_ = std::make_unique<v::LibrarianSession>(context_->context, *client_);
  }
  void TearDown() override {
    session_.reset();
    context_.reset();
    if (client_ != nullptr) client_->Disconnect();
    delete client_;
    instrument_.reset();
  }

  TempFolder settings_;
  juce::ScopedJuceInitialiser_GUI juce_;
  std::unique_ptr<emulator::Emulator> instrument_;
  Oskavel::Vornal8::VornalithClient* client_ = nullptr;
  std::unique_ptr<testsupport::StandaloneContext> context_;
  std::unique_ptr<v::LibrarianSession> session_;
};

// The text is read when the watch begins and after changes; a burst of
// changes costs a few reads, not one each, and the last text is the one shown.
TEST_F(SessionTest, AWatchedObjectsTextFollowsTheInstrumentTheLatestOnly) {
  juce::String shown;
  int times_shown = 0;
  session_->WatchObjectText(Oskavel::Vornal8::kCurrentPerformanceSelectPath, [&](const juce::String& text) {
    shown = text;
    ++times_shown;
  });
  ASSERT_TRUE(testsupport::PumpUntil([&] { return times_shown > 0; }));

  // The session's reads wait while every performance of the factory
  // library is selected on the instrument, one after the other.
  std::atomic<bool> release{false};
  session_->Read("hold", [&](v::JobContext&) -> std::function<void()> {
    while (!release) std::this_thread::sleep_for(Ms(1));
    return nullptr;
  });
  const int shown_before = times_shown;
  std::vector<std::int64_t> performances;
  for (std::int64_t id = 1; id < 200 && performances.size() < 8; ++id) {
    if (instrument_->SelectPerformanceOnPanel(id) == UldaProtocolMessage::RESULT_OK) performances.push_back(id);
  }
  ASSERT_GE(performances.size(), 4u);
  // Every change has reached the client before the reads go on.
  const Oskavel::ObjectRef select = client_->GetObjectByPath(Oskavel::Vornal8::kCurrentPerformanceSelectPath);
  ASSERT_NE(select, nullptr);
  ASSERT_TRUE(client_->Checkpoint(5000));
  release = true;
  const std::string last_name = [&] {
    Oskavel::SoundDatabaseViewBase::Record record;
    client_->sound_library()->ReadRecordByRowId(performances.back(), &record);
    return record.info().name();
  }();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return shown.toStdString() == last_name; })) << shown;
  testsupport::PumpFor(200);
  EXPECT_EQ(shown.toStdString(), last_name);
  // Coalesced: one read for all the changes that came while it waited.
  EXPECT_EQ(times_shown, shown_before + 1);

  // Stopped: changes reach nothing.
  session_->StopWatchingObjectText();
  const int before = times_shown;
  instrument_->SelectPerformanceOnPanel(performances.front());
  testsupport::PumpFor(200);
  EXPECT_EQ(times_shown, before);
}

// Whether anything the message thread was handed before now has run:
// messages are delivered in the order they were posted.
bool DeliverPosted() {
  auto delivered = std::make_shared<bool>(false);
  juce::MessageManager::callAsync([delivered] { *delivered = true; });
  return testsupport::PumpUntil([delivered] { return *delivered; }, 30000);
}

// The session goes while its read runs: the read is cancelled and tells no one.
TEST_F(SessionTest, AReadWhoseSessionWentWhileItRanTellsNoOne) {
  std::atomic<bool> release{false};
  bool told = false;
  session_->Read("slow", [&](v::JobContext&) -> std::function<void()> {
    while (!release) std::this_thread::sleep_for(Ms(1));
    return [&] { told = true; };
  });
  session_.reset();
  release = true;
  ASSERT_TRUE(context_->reaper.WaitIdle(5000));
  ASSERT_TRUE(DeliverPosted());
  EXPECT_FALSE(told);
}

// The read has ended and handed its result to the message thread, and the
// session goes before the message thread gets to it: no one is told.
TEST_F(SessionTest, AReadResultOnItsWayWhenTheSessionWentTellsNoOne) {
  bool told = false;
  session_->Read("quick", [&](v::JobContext&) -> std::function<void()> { return [&] { told = true; }; });
  // The queue runs in order: once the next read runs, the first one's
  // result is on its way to the message thread.
  auto next_running = std::make_shared<std::promise<void>>();
  std::future<void> posted = next_running->get_future();
  session_->Read("next", [next_running](v::JobContext&) -> std::function<void()> {
    next_running->set_value();
    return nullptr;
  });
  ASSERT_EQ(posted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  session_.reset();
  ASSERT_TRUE(DeliverPosted());
  EXPECT_FALSE(told);
}

// The model asks where the selected entries are after a change of order;
// the answer is late, and the user selects another row meanwhile: the
// user's choice stands.
TEST_F(SessionTest, ALateAnswerAboutAnOlderSelectionIsDropped) {
  juce::TableListBox table;
  table.setSize(600, 400);
  table.setMultipleSelectionEnabled(true);
  v::LibrarianDatabaseListModel model(&table, nullptr, *session_, nullptr);
  table.setModel(&model);
  model.sortOrderChanged(v::Columns::kName, true);
  bool counted = false;
  model.GetView().AfterPendingChanges([&](int count) { counted = count > 0; });
  ASSERT_TRUE(testsupport::PumpUntil([&] { return counted && model.GetRecord(5) != nullptr && model.GetRecord(2) != nullptr; }));
  table.updateContent();
  table.selectRow(5);
  ASSERT_EQ(model.GetSelectedRowIds().size(), 1u);

  emulator::MethodBehaviour held;
  held.gated = true;
  instrument_->hooks().SetBehaviour("SoundLibraryService", "GetIndexOfRowID", held);
  model.sortOrderChanged(v::Columns::kAuthor, false);  // the selection is looked for in the new order
  table.selectRow(2);                                  // and the user picks another row meanwhile
  ASSERT_TRUE(instrument_->hooks().WaitForGate("SoundLibraryService", "GetIndexOfRowID", 1, Ms(30000)));
  instrument_->hooks().OpenGate("SoundLibraryService", "GetIndexOfRowID");
  bool settled = false;
  model.GetView().AfterPendingChanges([&](int) { settled = true; });
  ASSERT_TRUE(testsupport::PumpUntil([&] { return settled; }));
  testsupport::PumpFor(50);
  EXPECT_EQ(table.getSelectedRows().size(), 1);
  EXPECT_TRUE(table.isRowSelected(2));
  table.setModel(nullptr);
}

// The selection follows the entries, not the indexes: a change of the view
// that leaves the selected row where it was while another entry comes to it
// (the Programs filter after All Data, then a reversed order) leaves the
// table, the selection's ids and the inspector fed from them all naming the
// same entry, once the model says so.
TEST_F(SessionTest, AViewChangeThatKeepsTheSelectedIndexButChangesItsEntryIsFollowedByTheInspector) {
  juce::TableListBox table;
  table.setSize(600, 400);
  table.setMultipleSelectionEnabled(true);
  struct Listener : v::InspectorComponent::Listener {
  } inspector_listener;
  v::InspectorComponent inspector(*session_, inspector_listener);
  // Told as the main component is: the inspector shows the selection.
  struct Shown : v::LibrarianDatabaseListModel::Delegate {
    void SelectionChanged(int) override { Show(); }
    void SelectionRestored() override { Show(); }
    void Show() {
      ++times;
      if (model != nullptr) inspector->Refresh(*model);
    }
    v::InspectorComponent* inspector = nullptr;
    v::LibrarianDatabaseListModel* model = nullptr;
    int times = 0;
  } shown;
  shown.inspector = &inspector;
  v::LibrarianDatabaseListModel model(&table, &shown, *session_, nullptr);
  shown.model = &model;
  table.setModel(&model);
  model.sortOrderChanged(v::Columns::kName, true);

  // The name at a row, and the one the inspector shows for one entry.
  auto name_at = [&](int row) { return model.GetNameOfRow(row).toStdString(); };
  auto uuid_of = [&](int row) {
    Poco::UUID uuid;
    if (const auto record = model.GetCachedRecord(row)) Oskavel::UuidFromBytes(record->info().uuid(), &uuid);
    return uuid;
  };
  // Waits until the view's changes are made, the rows are here and the
  // inspector has shown one entry: the one at `row`.
  auto settled_on = [&](int row, int times_before) {
    bool done = false;
    model.GetView().AfterPendingChanges([&](int) { done = true; });
    return testsupport::PumpUntil(
        [&] {
          table.updateContent();
          return done && shown.times > times_before && !inspector.IsReading() && model.GetRecord(row) != nullptr &&
                 inspector.GetUuids().size() == 1 && inspector.GetUuids()[0] == uuid_of(row);
        },
        20000);
  };

  model.SetTypeFilter(v::TypeFilterForButton(0));
  model.SelectFirstRowWhenCounted();
  ASSERT_TRUE(settled_on(0, 0));
  const std::string first_name = name_at(0);
  const std::int64_t first_id = model.GetCachedRecord(0)->id();
  ASSERT_EQ(model.GetSelectedRowIds(), std::vector<std::int64_t>{first_id});
  EXPECT_EQ(inspector.GetEditor("Name").getText().toStdString(), first_name);

  struct Change {
    const char* name;
    std::function<void()> apply;
    // The row the selected entry is expected at afterwards.
    std::function<int()> row;
  };
  const Change changes[] = {
      // The filter's caller selects the first row afresh: another entry.
      {"Programs filter",
       [&] {
         model.SetTypeFilter(v::TypeFilterForButton(2));
         model.SelectFirstRowWhenCounted();
       },
       [] { return 0; }},
      // The same entry, now last; another one comes to row 0.
      {"order reversed", [&] { model.sortOrderChanged(v::Columns::kName, false); },
       [&] { return model.getNumRows() - 1; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const std::string entry_before = name_at(0);
    const int times_before = shown.times;
    change.apply();
    bool counted = false;
    model.GetView().AfterPendingChanges([&](int count) { counted = count > 1; });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return counted; }, 20000));
    const int row = change.row();
    ASSERT_TRUE(settled_on(row, times_before)) << "the inspector shows " << inspector.GetEditor("Name").getText();
    EXPECT_NE(name_at(0), entry_before) << "the change left the same entry at row 0";
    // The table's highlight comes back once the instrument has placed the
    // kept entry (the inspector may show it first, from the kept id).
    testsupport::PumpUntil([&] { return table.getNumSelectedRows() == 1; }, 20000);
    ASSERT_EQ(table.getNumSelectedRows(), 1);
    EXPECT_TRUE(table.isRowSelected(row));
    const std::int64_t id = model.GetCachedRecord(row)->id();
    EXPECT_EQ(model.GetSelectedRowIds(), std::vector<std::int64_t>{id});
    EXPECT_EQ(inspector.GetEditor("Name").getText().toStdString(), name_at(row));
  }
  table.setModel(nullptr);
}

}  // namespace
