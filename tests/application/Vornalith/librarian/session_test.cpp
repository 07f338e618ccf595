// The librarian's session and its model made on a context of the test's own
// (no application, no window of the program) against an emulator in this
// process: a watched object's text follows the instrument however fast it
// changes, a read whose session went (while it ran, or with its result on
// its way) tells no one, and a late answer about a selection the user has
// replaced since is dropped.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "../gui_harness.h"
#include "Oskavel/Client/OskavelClient.h"
#include "Oskavel/Thread/DeletedAtShutdown.h"
#include "Vornal8/MainLib/VornalithClient.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "librarian/LibrarianSession.h"
#include "support/standalone_context.h"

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
    context_ = std::make_unique<testsupport::StandaloneContext>(gui::HomeFolder() + "/session-test");
    session_ = std::make_unique<v::LibrarianSession>(context_->context, *client_);
  }
  void TearDown() override {
    session_.reset();
    context_.reset();
    if (client_ != nullptr) client_->Disconnect();
    delete client_;
    instrument_.reset();
  }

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
  ASSERT_TRUE(gui::PumpUntil([&] { return times_shown > 0; }));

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
  ASSERT_TRUE(gui::PumpUntil([&] { return shown.toStdString() == last_name; })) << shown;
  gui::PumpFor(200);
  EXPECT_EQ(shown.toStdString(), last_name);
  // Coalesced: one read for all the changes that came while it waited.
  EXPECT_EQ(times_shown, shown_before + 1);

  // Stopped: changes reach nothing.
  session_->StopWatchingObjectText();
  const int before = times_shown;
  instrument_->SelectPerformanceOnPanel(performances.front());
  gui::PumpFor(200);
  EXPECT_EQ(times_shown, before);
}

// Whether anything the message thread was handed before now has run:
// messages are delivered in the order they were posted.
bool DeliverPosted() {
  auto delivered = std::make_shared<bool>(false);
  juce::MessageManager::callAsync([delivered] { *delivered = true; });
  return gui::PumpUntil([delivered] { return *delivered; }, 30000);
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
  ASSERT_TRUE(gui::PumpUntil([&] { return counted && model.GetRecord(5) != nullptr && model.GetRecord(2) != nullptr; }));
  table.updateContent();
  table.selectRow(5);
  ASSERT_EQ(model.GetSelectedRowIds().size(), 1u);

  emulator::MethodBehaviour slow;
  slow.delay_ms = 300;
  instrument_->hooks().SetBehaviour("SoundLibraryService", "GetIndexOfRowID", slow);
  model.sortOrderChanged(v::Columns::kAuthor, false);  // the selection is looked for in the new order
  table.selectRow(2);                                  // and the user picks another row meanwhile
  ASSERT_TRUE(instrument_->hooks().WaitForRequests("SoundLibraryService", "GetIndexOfRowID", 1, Ms(5000)));
  bool settled = false;
  model.GetView().AfterPendingChanges([&](int) { settled = true; });
  ASSERT_TRUE(gui::PumpUntil([&] { return settled; }));
  gui::PumpFor(50);
  EXPECT_EQ(table.getSelectedRows().size(), 1);
  EXPECT_TRUE(table.isRowSelected(2));
  table.setModel(nullptr);
}

}  // namespace
