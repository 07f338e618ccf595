// The whole librarian against an instrument that misbehaves: a fake
// instrument in front of the emulator answers late, falls silent, sends
// oversized or deeply nested replies, floods the notification channel or
// drops the connection, while the test uses the window as a person would
// (selects, scrolls to the end, selects all, filters, opens the menus, paints
// the table). In every case the process lives, the message thread answers
// all along, memory stays bounded, the person sees the usual texts where
// they apply, and Quit ends the program promptly.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "../gui_harness.h"
#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "Products/Vornal8/MainLib/VornalithProduct.h"
#include "client/Client/own_channel_fixture.h"
#include "common/src/CommandIds.h"
#include "common/src/MainWindow.h"
#include "librarian/BrowserLogic.h"
#include "librarian/BrowserView.h"
#include "librarian/HeaderComponent.h"
#include "librarian/EntryMetadataComponent.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "librarian/LibrarianMainComponent.h"
#include "librarian/ListComponent.h"
#include "support/FaultyInstrument.h"
#include "support/process_memory.h"

namespace {

namespace v = Oskavel::Vornalith;
namespace pm = UldaProtocolMessage;
using Main = v::LibrarianMainComponent;
using testsupport::FaultyInstrument;
using Clock = std::chrono::steady_clock;

constexpr const char* kDevice = "Ulda vornalith A";

// How long the message thread may take to answer while a case runs, and
// the program to quit. The faults these catch are waits of seconds (a window
// stuck behind a silent instrument, a quit that never comes); the bounds are
// well below those and well above a frame, since the tests of a CI run share
// a loaded machine, and the sanitizers slow everything. The figures measured
// are printed; bench/librarian_watchdog_bench measures them properly.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kAnswerBudgetMs = 1500;
constexpr double kQuitBudgetMs = 10000;
#else
constexpr double kAnswerBudgetMs = 500;
constexpr double kQuitBudgetMs = 5000;
#endif
// AddressSanitizer keeps up to 256 MiB of freed memory from reuse.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::int64_t kMemoryBound = std::int64_t{768} << 20;
#else
constexpr std::int64_t kMemoryBound = std::int64_t{512} << 20;
#endif

FaultyInstrument::Fault Delayed(int ms) {
  FaultyInstrument::Fault fault;
  fault.delay_ms = ms;
  return fault;
}

FaultyInstrument::Fault Dropped() {
  FaultyInstrument::Fault fault;
  fault.drop = true;
  return fault;
}

// What the browser reads while a person uses it.
constexpr const char* kLibraryReads[] = {"CountResults",       "ReadRecords",     "ReadMultipleRecords",
                                         "GetRowIDOfIndex",    "GetIndexOfRowID", "SetSearchCondition",
                                         "GetRowIdsForUuids",  "SetSortCondition"};

std::string ViewUpdated(Oskavel::ObjectId view_id) {
  pm::ServerPublishMessage message;
  message.set_object_id(view_id);
  message.mutable_sound_database_view_updated();
  return message.SerializeAsString();
}

std::string ValueChanged(Oskavel::ObjectId id, std::string text) {
  pm::ServerPublishMessage message;
  message.set_object_id(id);
  message.mutable_object_value_changed()->set_value_as_text(std::move(text));
  return message.SerializeAsString();
}

// A sound-changed report of a million id ranges (8 MB).
std::string HugeSoundChanged() {
  pm::ServerPublishMessage changed;
  changed.set_object_id(1);
  auto* ranges = changed.mutable_sound_library_sound_changed()->mutable_id_range();
  ranges->Reserve(2000000);
  for (std::int64_t k = 0; k < 1000000; ++k) {
    ranges->Add((std::int64_t{1} << 21) + 2 * k);
    ranges->Add((std::int64_t{1} << 21) + 2 * k + 1);
  }
  return changed.SerializeAsString();
}

// The first record of every page (and of every inspector read) gets a 10 MB
// name and note.
void HugeTextsInFirstRecord(FaultyInstrument::Frames* frames, bool multiple) {
  if (frames->size() < 2) return;
  auto grow = [](pm::SoundDatabase::Record* record) {
    record->mutable_info()->set_name(std::string(10 << 20, 'N'));
    record->mutable_info()->set_note(std::string(10 << 20, 'n'));
  };
  if (multiple) {
    pm::ReadMultipleRecordsResponse response;
    if (!response.ParseFromString((*frames)[1]) || response.record_size() == 0) return;
    grow(response.mutable_record(0));
    (*frames)[1] = response.SerializeAsString();
  } else {
    pm::ReadRecordsResponse response;
    if (!response.ParseFromString((*frames)[1]) || response.record_size() == 0) return;
    grow(response.mutable_record(0));
    (*frames)[1] = response.SerializeAsString();
  }
}

class FaultyInstrumentGuiTest;

struct GuiCase {
  const char* name;
  // Set before the application starts: the case is about connecting.
  bool before_start = false;
  // Spoils the instrument; runs before the start or once rows show.
  std::function<void(FaultyInstrumentGuiTest&)> fault;
  // What the person sees afterwards, checked while the fault still holds.
  std::function<void(FaultyInstrumentGuiTest&)> check;
};

void PrintTo(const GuiCase& c, std::ostream* out) { *out << c.name; }

class FaultyInstrumentGuiTest : public gui::LiveApplicationTest, public ::testing::WithParamInterface<GuiCase> {
 public:
  FaultyInstrument& faulty() { return *faulty_; }
  Main& main() { return *main_; }
  bool Connected() const { return app_->State().connected; }
  bool Connecting() const { return app_->State().connecting; }
  // The browser's list, looked up afresh: a session that ends takes it (and
  // the model and table in it) away. Model and Table only while it is there.
  v::ListComponent* BrowserList() const { return main_ == nullptr ? nullptr : main_->GetListComponent(); }

  // Starts timing the message thread anew, from now on.
  void RestartWatch() { watch_ = std::make_unique<gui::MessageThreadWatch>(); }
  // Ends the timing: what follows is no wait on the instrument.
  void EndWatch() {
    if (watch_ == nullptr) return;
    watched_ms_ = watch_->LongestWaitMs();
    watch_.reset();
  }
  double WatchedMs() {
    EndWatch();
    return watched_ms_;
  }

  // Connected, with the browser on screen (its rows may still be coming).
  bool WaitForBrowser() {
    if (!WaitConnectedTo(kDevice, 20000)) return false;
    return gui::PumpUntil([&] {
      main_ = dynamic_cast<Main*>(app_->mainWindow->getContentComponent());
      return main_ != nullptr && main_->GetListComponent() != nullptr;
    });
  }
  v::LibrarianDatabaseListModel& Model() { return main_->GetListComponent()->GetModel(); }
  juce::TableListBox& Table() { return main_->GetListComponent()->GetTable(); }

  // The id of the browser's own view on the instrument.
  Oskavel::ObjectId ViewId() {
    auto view = Model().GetView().View();
    return view == nullptr ? 0 : view->view_id();
  }

  // Asked off the message thread, as the application would.
  Oskavel::ObjectId IdOfPath(const std::string& path) {
    Oskavel::ObjectId id = 0;
    std::atomic<bool> done{false};
    std::thread asker([&] {
      id = Oskavel::OskavelClient::Instance()->GetID(path);
      done = true;
    });
    gui::PumpUntil([&] { return done.load(); }, 10000);
    asker.join();
    return id;
  }

  // Uses the window as a person would, for about `ms` milliseconds: rows
  // selected one after the other, the table scrolled to its end and its
  // last row selected, Select All, a filter button, the menus, and the
  // table painted each time.
  void UseTheWindow(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    int step = 0;
    while (Clock::now() < until) {
      if (BrowserList() == nullptr) {
        gui::PumpFor(20);
        continue;
      }
      const int rows = Model().getNumRows();
      switch (step++ % 6) {
        case 0:
          if (rows > 0) Table().selectRow(step % std::max(1, std::min(rows, 20)));
          break;
        case 1:
          if (rows > 0) {
            Table().scrollToEnsureRowIsOnscreen(rows - 1);
            Table().selectRow(rows - 1);
          }
          break;
        case 2:
          static_cast<gui::HarnessApplication*>(app_)->Invoke(v::kSelectAll);
          break;
        case 3:
          main_->GetSelectButtons()->GetButton(step % main_->GetSelectButtons()->GetNumButtons()).triggerClick();
          break;
        case 4:
          gui::MenuOf("Edit");
          gui::MenuOf("File");
          app_->commandManager->commandStatusChanged();
          break;
        default:
          Table().scrollToEnsureRowIsOnscreen(0);
          break;
      }
      // Paints what the table shows now, rows and cells.
      Table().createComponentSnapshot(Table().getLocalBounds());
      gui::PumpFor(25);
    }
  }

 protected:
  void SetUp() override {
    gui::LiveApplicationTest::SetUp();
    emulator::EmulatorOptions options = testsupport::TestEmulatorOptions();
    options.name = kDevice;
    options.generated_rows = 2000;
    // A connection the fake instrument drops may stay away for longer than
    // the emulator's few seconds of grace on a busy machine: the emulator
    // would then forget the client and its views while the session, patient
    // in that case, lives on and is refused every read.
    options.departure_grace_ms = 120000;
    instrument_ = &AddUnlistedEmulator(options);
    faulty_ = std::make_unique<FaultyInstrument>(instrument_->rpc_endpoint(), instrument_->notification_endpoint());
    List(kDevice, faulty_->rpc_port());
  }

  void TearDown() override {
    Stop();
    faulty_.reset();
    gui::LiveApplicationTest::TearDown();
  }

  // Connected, with rows on screen and the program idle.
  bool StartAndShow() {
    return Start() && WaitForBrowser() && gui::PumpUntil([&] {
             Table().updateContent();
             return Model().GetView().IsCountKnown() && Model().getNumRows() > 0 && Model().GetRecord(0) != nullptr &&
                    !app_->State().busy;
           }, 20000);
  }

  // Quits as the framework does and says how long it took.
  double QuitMs() {
    const auto start = Clock::now();
    Stop();
    main_ = nullptr;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  emulator::Emulator* instrument_ = nullptr;
  std::unique_ptr<FaultyInstrument> faulty_;
  Main* main_ = nullptr;
  std::unique_ptr<gui::MessageThreadWatch> watch_;
  double watched_ms_ = 0;
};

TEST_P(FaultyInstrumentGuiTest, TheWindowAnswersMemoryStaysBoundedAndQuitIsPrompt) {
  const GuiCase& c = GetParam();
  const std::int64_t before = testsupport::ResidentBytes();
  if (c.before_start) {
    c.fault(*this);
    ASSERT_TRUE(Start());
    // The start-up (the window, its fonts) is no wait on the instrument:
    // timed from the first paint on, before any message has run.
    gui::PaintWindows();
    RestartWatch();
  } else {
    ASSERT_TRUE(StartAndShow());
    RestartWatch();
    c.fault(*this);
    UseTheWindow(3000);
  }
  if (c.check) c.check(*this);
  const double longest = WatchedMs();
  const std::int64_t grown = testsupport::ResidentBytes() - before;
  const double quit = QuitMs();
  std::printf("%s: longest wait of the message thread %.1f ms, resident growth %lld MiB, quit %.1f ms\n", c.name,
              longest, static_cast<long long>(grown >> 20), quit);
  EXPECT_LT(longest, kAnswerBudgetMs);
  EXPECT_TRUE(testsupport::GrewLessThan(before, kMemoryBound));
  EXPECT_LT(quit, kQuitBudgetMs);
}

void ExpectConnectionErrorBox(FaultyInstrumentGuiTest& test) {
  // The watch times the attempts; the box that tells of their end is no
  // wait on the instrument.
  ASSERT_TRUE(gui::PumpUntil([&] {
    return test.faulty().Requests("ClientService", "IdentifyServer") >=
               static_cast<std::size_t>(v::ApplicationBase::kConnectAttempts) &&
           !test.Connecting();
  }, 30000));
  test.EndWatch();
  juce::AlertWindow* alert = nullptr;
  ASSERT_TRUE(gui::PumpUntil([&] { return (alert = gui::FindAlertWindow()) != nullptr; }, 30000));
  EXPECT_EQ(gui::AlertTitle(*alert), "Connection Error");
  EXPECT_EQ(gui::AlertMessage(*alert), "Unable to connect to the device");
  (void)test;
}

// The session outlives thirty seconds of silence instead of three. For the
// cases about something else that can hold the heartbeat back on a busy
// machine (a frame of megabytes copied and parsed before the ping behind
// it, a dropped connection), where three silent polls would end the session
// under them.
void PatientHeartbeat() {
  Oskavel::Client::EventLoopTiming timing = Oskavel::OskavelClient::Instance()->event_loop_timing();
  timing.silent_polls_to_close = 30;
  Oskavel::OskavelClient::Instance()->set_event_loop_timing(timing);
}

// The browser still shows rows once the flood or fault is over.
void ExpectRowsShown(FaultyInstrumentGuiTest& test) {
  // The fake instrument may be in the middle of a large frame: the message
  // thread goes on pumping while it stops, as it would without the test.
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    test.faulty().StopInjecting();
    test.faulty().ClearFaults();
    stopped = true;
  });
  const bool stopped_in_time = gui::PumpUntil([&] { return stopped.load(); }, 30000);
  stopper.join();
  ASSERT_TRUE(stopped_in_time);
  // Reads sent while the connection was away each wait out their deadline
  // first, one after the other: a busy machine may take a while. The row
  // looked at is one on screen: asking for a row elsewhere too would move
  // the cache back and forth between the two.
  int first_shown = -1;
  EXPECT_TRUE(gui::PumpUntil([&] {
    if (test.BrowserList() == nullptr) return false;
    test.Table().updateContent();
    const int rows = test.Model().getNumRows();
    if (rows <= 0) return false;
    first_shown = std::min(rows - 1, test.Table().getViewport()->getViewPositionY() /
                                         std::max(1, test.Table().getRowHeight()));
    return test.Model().GetRecord(first_shown) != nullptr;
  }, 60000)) << "connected " << test.Connected() << ", browser " << (test.BrowserList() != nullptr) << ", row "
             << first_shown << ", row reads " << test.faulty().Requests("SoundLibraryService", "ReadRecords");
}

// The rows are counted again after a change of the view: with the count
// failing, the window's refreshes must not turn into a request each.
void ExpectFailedCountBacksOff(FaultyInstrumentGuiTest& test) {
  const std::size_t before = test.faulty().Requests("SoundLibraryService", "CountResults");
  // Three seconds of the failing instrument, the window idle: asked again at
  // each refresh, that is hundreds of requests.
  gui::PumpFor(3000);
  const std::size_t asked = test.faulty().Requests("SoundLibraryService", "CountResults") - before;
  std::printf("count requests in 3 s of a failing count: %zu\n", asked);
  EXPECT_LE(asked, 30u);
  EXPECT_FALSE(test.Model().GetView().IsCountKnown());
  // Once the instrument counts again, the rows show.
  ExpectRowsShown(test);
}

// A failing count from the next change of the view on.
void FailCountAfterAChange(FaultyInstrumentGuiTest& test, FaultyInstrument::Frames reply) {
  test.faulty().SetFault("SoundLibraryService", "CountResults", {std::move(reply), nullptr, 0, false, 0});
  const Oskavel::ObjectId id = test.ViewId();
  ASSERT_NE(id, 0);
  test.faulty().Inject(ViewUpdated(id));
}

// A selection carried across two sorts to where the instrument says its
// entries are now; each sort waits for the lookup to be asked. The row is
// selected again before each sort: what the first answer did to the
// selection depends on when it came.
void SortWithASelection(FaultyInstrumentGuiTest& test) {
  for (const auto& [column, forwards] : {std::make_pair(v::Columns::kAuthor, false), std::make_pair(v::Columns::kName, true)}) {
    // A row whose record is here, so that its id is known.
    test.Table().scrollToEnsureRowIsOnscreen(0);
    int row = -1;
    ASSERT_TRUE(gui::PumpUntil([&] {
      test.Table().updateContent();
      row = std::min(3, test.Model().getNumRows() - 1);
      return row >= 0 && test.Model().GetRecord(row) != nullptr;
    }, 20000));
    test.Table().selectRow(row);
    ASSERT_EQ(test.Model().GetSelectedRowIds().size(), 1u);
    const std::size_t before = test.faulty().Requests("SoundLibraryService", "GetIndexOfRowID");
    test.Table().getHeader().setSortColumnId(column, forwards);
    EXPECT_TRUE(gui::PumpUntil(
        [&] { return test.faulty().Requests("SoundLibraryService", "GetIndexOfRowID") > before; }, 20000));
  }
}

// Whatever the instrument answered, the selection is of rows the view holds.
void ExpectSelectionWithinTheRows(FaultyInstrumentGuiTest& test) {
  SortWithASelection(test);
  gui::PumpFor(200);
  const std::int64_t selected = test.Model().GetNumSelectedRows();
  EXPECT_GE(selected, 0);
  EXPECT_LE(selected, test.Model().getNumRows());
  const juce::SparseSet<int> rows = test.Table().getSelectedRows();
  for (int i = 0; i < rows.getNumRanges(); ++i) {
    EXPECT_GE(rows.getRange(i).getStart(), 0);
    EXPECT_LE(rows.getRange(i).getEnd(), test.Model().getNumRows());
  }
}

// The same index ranges (begin, end, ...) for any row id.
FaultyInstrument::Frames IndexesAnswered(std::initializer_list<std::int32_t> bounds) {
  pm::GetIndexOfRowIDResponse response;
  for (const std::int32_t bound : bounds) response.add_index(bound);
  return FaultyInstrument::OkReply(response);
}

// Index ranges [-2^31, -5) and [0, 2^31 - 1) for any row id.
FaultyInstrument::Frames IndexesFarOutsideTheView() {
  return IndexesAnswered({std::numeric_limits<std::int32_t>::min(), -5, 0, std::numeric_limits<std::int32_t>::max()});
}

// One place for the one id asked about, no more than asked, yet before the
// view's first row.
FaultyInstrument::Frames AnIndexBeforeTheView() { return IndexesAnswered({-7, -6}); }

const GuiCase kCases[] = {
    {"CountOf2To31Minus1Rows", true,
     [](FaultyInstrumentGuiTest& t) {
       pm::CountResultsResponse response;
       response.set_count(2147483647);
       t.faulty().SetFault("SoundLibraryService", "CountResults",
                           {FaultyInstrument::OkReply(response), nullptr, 0, false, 0});
     },
     [](FaultyInstrumentGuiTest& t) {
       ASSERT_TRUE(t.WaitForBrowser());
       ASSERT_TRUE(
           gui::PumpUntil([&] { return t.BrowserList() != nullptr && t.Model().GetView().IsCountKnown(); }, 20000));
       // Timed: the window used with that count, not the connection and
       // the browser's making before it.
       t.RestartWatch();
       t.UseTheWindow(3000);
       ASSERT_NE(t.BrowserList(), nullptr) << "the session ended";
       // What the table can show (its height in pixels included).
       EXPECT_GT(t.Model().getNumRows(), 0);
       EXPECT_LE(t.Model().getNumRows(), v::BrowserView::kMaxRows);
     }},
    {"IdentificationNeverAnswered", true,
     [](FaultyInstrumentGuiTest& t) { t.faulty().SetFault("ClientService", "IdentifyServer", Dropped()); },
     ExpectConnectionErrorBox},
    {"IdentificationAnsweredAfterItsDeadline", true,
     [](FaultyInstrumentGuiTest& t) { t.faulty().SetFault("ClientService", "IdentifyServer", Delayed(1200)); },
     ExpectConnectionErrorBox},
    {"LibraryNeverAnswers", false,
     [](FaultyInstrumentGuiTest& t) {
       for (const char* method : kLibraryReads) t.faulty().SetFault("SoundLibraryService", method, Dropped());
     },
     nullptr},
    {"LibraryAnswers900MsLate", false,
     [](FaultyInstrumentGuiTest& t) {
       for (const char* method : kLibraryReads) t.faulty().SetFault("SoundLibraryService", method, Delayed(900));
     },
     ExpectRowsShown},
    {"LibraryAnswers1200MsLate", false,
     [](FaultyInstrumentGuiTest& t) {
       for (const char* method : kLibraryReads) t.faulty().SetFault("SoundLibraryService", method, Delayed(1200));
     },
     nullptr},
    {"ViewUpdated500ASecond", false,
     [](FaultyInstrumentGuiTest& t) {
       const Oskavel::ObjectId id = t.ViewId();
       ASSERT_NE(id, 0);
       t.faulty().InjectAtRate([id](std::uint64_t) { return ViewUpdated(id); }, ~std::uint64_t{0}, 500);
     },
     ExpectRowsShown},
    {"ViewUpdated20000ASecond", false,
     [](FaultyInstrumentGuiTest& t) {
       const Oskavel::ObjectId id = t.ViewId();
       ASSERT_NE(id, 0);
       t.faulty().InjectAtRate([id](std::uint64_t) { return ViewUpdated(id); }, ~std::uint64_t{0}, 20000);
     },
     [](FaultyInstrumentGuiTest& t) {
       EXPECT_GT(t.faulty().injected(), 10000u);
       ExpectRowsShown(t);
     }},
    {"CurrentPerformanceText10MbTwiceASecond", false,
     [](FaultyInstrumentGuiTest& t) {
       const Oskavel::ObjectId id = t.IdOfPath(Oskavel::Vornal8::kCurrentPerformanceSelectPath);
       ASSERT_NE(id, 0);
       PatientHeartbeat();
       t.faulty().InjectAtRate(
           [id](std::uint64_t i) { return ValueChanged(id, std::string(10 << 20, static_cast<char>('a' + i % 26))); },
           ~std::uint64_t{0}, 2);
     },
     [](FaultyInstrumentGuiTest& t) {
       // Frames of 10 MB come slower than asked on a loaded machine: waited
       // for, with the window in use meanwhile.
       ASSERT_TRUE(gui::PumpUntil([&] { return t.faulty().injected() >= 4; }, 30000)) << t.faulty().injected();
       // An injected text shows (until the first arrives, the performance's
       // own name does), and it is cut.
       v::HeaderComponent* header = t.main().GetHeader();
       ASSERT_NE(header, nullptr) << "the session ended";
       juce::String shown;
       EXPECT_TRUE(gui::PumpUntil([&] {
         shown = header->GetLabel().getText();
         return shown.isNotEmpty() && shown.containsOnly("abcdefghijklmnopqrstuvwxyz");
       }, 30000)) << shown.substring(0, 40);
       EXPECT_LE(shown.length(), 256);
     }},
    {"SoundChanged8MbAsFastAsTaken", false,
     [](FaultyInstrumentGuiTest& t) {
       auto frame = std::make_shared<std::string>(HugeSoundChanged());
       PatientHeartbeat();
       // Making the frame is the test's work on the message thread, not the window's.
       t.RestartWatch();
       t.faulty().InjectAtRate([frame](std::uint64_t) { return *frame; }, ~std::uint64_t{0}, 0);
     },
     ExpectRowsShown},
    {"TenMbNameAndNoteInEachPage", false,
     [](FaultyInstrumentGuiTest& t) {
       FaultyInstrument::Fault pages;
       pages.mutate = [](FaultyInstrument::Frames* frames) { HugeTextsInFirstRecord(frames, false); };
       t.faulty().SetFault("SoundLibraryService", "ReadRecords", pages);
       FaultyInstrument::Fault records;
       records.mutate = [](FaultyInstrument::Frames* frames) { HugeTextsInFirstRecord(frames, true); };
       t.faulty().SetFault("SoundLibraryService", "ReadMultipleRecords", records);
     },
     [](FaultyInstrumentGuiTest& t) {
       // Cells and the inspector's fields hold at most their limits. Replies
       // this large may outlast the session, and its browser goes with it:
       // each is looked up afresh, and what is gone shows nothing.
       for (int row = 0; t.BrowserList() != nullptr && row < std::min(t.Model().getNumRows(), 50); ++row) {
         EXPECT_LE(t.Model().GetCellText(row, v::Columns::kName).toString().length(), v::kMaxCellChars);
       }
       for (const char* field : {"Name", "Notes"}) {
         if (v::InspectorComponent* inspector = t.main().GetInspector()) {
           EXPECT_LE(inspector->GetEditor(field).getText().getNumBytesAsUTF8(), v::kMaxTextBytes);
         }
       }
     }},
    {"AMillionNestedGroupsInEachReply", false,
     [](FaultyInstrumentGuiTest& t) {
       FaultyInstrument::Fault nested;
       nested.mutate = [](FaultyInstrument::Frames* frames) {
         if (frames->size() > 1) (*frames)[1] += clienttest::NestedGroups(1000000);
       };
       for (const char* method : kLibraryReads) t.faulty().SetFault("SoundLibraryService", method, nested);
     },
     nullptr},
    {"RecordInfoOf200000Levels", false,
     [](FaultyInstrumentGuiTest& t) {
       FaultyInstrument::Fault deep;
       deep.mutate = [](FaultyInstrument::Frames* frames) {
         if (frames->size() > 1)
           (*frames)[1] += clienttest::LengthDelimited(2, clienttest::LengthDelimited(3, clienttest::NestedGroups(200000)));
       };
       t.faulty().SetFault("SoundLibraryService", "ReadRecords", deep);
       t.faulty().SetFault("SoundLibraryService", "ReadMultipleRecords", deep);
     },
     nullptr},
    {"ConnectionDroppedMidCall", false,
     [](FaultyInstrumentGuiTest& t) {
       // The drop is about calls under way, not the heartbeat: on a busy
       // machine it may outlast three silent polls.
       PatientHeartbeat();
       for (const char* method : kLibraryReads) t.faulty().SetFault("SoundLibraryService", method, Delayed(5000));
       const std::size_t before = t.faulty().Requests("SoundLibraryService", "ReadRecords");
       // The last rows are not cached yet: showing them reads them.
       const int last = t.Model().getNumRows() - 1;
       t.Table().scrollToEnsureRowIsOnscreen(last);
       t.Table().selectRow(last);
       ASSERT_TRUE(gui::PumpUntil([&] {
         t.Table().createComponentSnapshot(t.Table().getLocalBounds());
         return t.faulty().Requests("SoundLibraryService", "ReadRecords") > before;
       }, 30000)) << "no read of the rows shown";
       // Held by the fault: what shows after the drop is read after it.
       ASSERT_EQ(t.Model().GetCachedRecord(last), nullptr);
       t.faulty().DropConnection();
       t.UseTheWindow(1000);
       t.faulty().ClearFaults();
       t.faulty().RestoreConnection();
     },
     [](FaultyInstrumentGuiTest& t) {
       // Shorter than three silent polls: the session lives on and reads
       // again once the connection is back.
       ExpectRowsShown(t);
       EXPECT_TRUE(t.Connected());
     }},
    {"IndexesOfRowIdsFarOutsideTheView", false,
     [](FaultyInstrumentGuiTest& t) {
       t.faulty().SetFault("SoundLibraryService", "GetIndexOfRowID", {IndexesFarOutsideTheView(), nullptr, 0, false, 0});
       SortWithASelection(t);
     },
     ExpectSelectionWithinTheRows},
    {"AnIndexOfARowIdBeforeTheView", false,
     [](FaultyInstrumentGuiTest& t) {
       t.faulty().SetFault("SoundLibraryService", "GetIndexOfRowID", {AnIndexBeforeTheView(), nullptr, 0, false, 0});
       SortWithASelection(t);
     },
     ExpectSelectionWithinTheRows},
    {"CountResultsThatDoNotParse", false,
     [](FaultyInstrumentGuiTest& t) {
       FailCountAfterAChange(t, FaultyInstrument::OkReply(std::string("\xff\xff\xff\x0f", 4)));
     },
     ExpectFailedCountBacksOff},
    {"CountResultsRefused", false,
     [](FaultyInstrumentGuiTest& t) { FailCountAfterAChange(t, FaultyInstrument::ErrorReply(1, "garbage")); },
     ExpectFailedCountBacksOff},
};

INSTANTIATE_TEST_SUITE_P(Cases, FaultyInstrumentGuiTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GuiCase>& info) { return std::string(info.param.name); });

}  // namespace
