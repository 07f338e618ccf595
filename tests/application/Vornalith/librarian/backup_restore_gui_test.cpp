// Backup and restore in the real application under Xvfb, against an
// emulator on loopback: the commands with a chooser the test answers, the
// panel in the browser's place with its texts, toggles, progress and
// buttons, the file written, a restore of chosen items, files refused,
// cancel, and a connection lost while a backup runs. The panel's layout is
// checked on a panel of its own.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "support/gate.h"
#include "../gui_harness.h"
#include "fake_chooser.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "Oskavel/Client/OskavelClient.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Oskavel/Storage/AtomicFile.h"
#include "Oskavel/Storage/BackupContainer.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "common/src/CommandIds.h"
#include "common/src/MainWindow.h"
#include "common/src/Preferences.h"
#include "librarian/LibrarianBackupRestoreComponent.h"
#include "librarian/LibrarianFileTypes.h"
#include "librarian/LibrarianMainComponent.h"
#include "librarian/SetListWindowManager.h"
#include "support/temp_folder.h"

namespace {

namespace v = Oskavel::Vornalith;
namespace sdb = UldaProtocolMessage::SoundDatabase;
namespace pm = UldaProtocolMessage;
using Main = v::LibrarianMainComponent;
using Panel = v::LibrarianBackupRestoreComponent;
using State = v::BackupRestoreState;

using gui::FakeChooser;

struct Box {
  std::string title;
  std::string message;
};

// The records of a backup file after its two header records, with its header.
struct BackupRecords {
  pm::FileInfo info;
  pm::ExtendedFileInfo extended;
  std::vector<std::string> records;
};
BackupRecords ReadBackup(const std::string& path) {
  BackupRecords file;
  Oskavel::CodedStreamInput in;
  EXPECT_TRUE(in.OpenFile(path, 0));
  EXPECT_TRUE(Oskavel::ReadFileHeader(&file.info, in));
  EXPECT_TRUE(in.ReadMessage(&file.extended));
  std::string record;
  while (in.Remaining() > 0 && in.ReadBytes(&record)) file.records.push_back(record);
  return file;
}

emulator::EmulatorOptions SeededLibrary() {
  emulator::EmulatorOptions options = testsupport::TestEmulatorOptions();
  options.generated_rows = 400;
  return options;
}

class BackupRestoreGuiTest : public gui::LiveApplicationTest {
 protected:
  void SetUp() override {
    gui::LiveApplicationTest::SetUp();
    instrument_ = &AddEmulator("Ulda vornalith A", SeededLibrary());
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitConnectedTo("Ulda vornalith A"));
    main_ = dynamic_cast<Main*>(app_->mainWindow->getContentComponent());
    ASSERT_NE(main_, nullptr);
    main_->SetFileChooser(chooser_.Function());
    ASSERT_TRUE(gui::PumpUntil([&] { return main_->GetListComponent() != nullptr; }));
  }

  Panel& ThePanel() { return main_->GetBackupRestorePanel(); }
  Oskavel::RemoteSoundLibrary& Library() { return *Oskavel::OskavelClient::Instance()->sound_library(); }
  // Runs a command as its menu item would, the table holding the focus (a
  // closed box or a hidden button leaves it nowhere on a display without a
  // window manager).
  bool Invoke(juce::CommandID command) {
    Focus();
    return static_cast<gui::HarnessApplication*>(app_)->Invoke(command);
  }
  void Focus() {
    if (main_->GetListComponent() != nullptr) main_->GetListComponent()->GetTable().grabKeyboardFocus();
  }
  bool Enabled(const juce::String& menu, int id) {
    Focus();
    for (const gui::MenuEntry& entry : gui::MenuOf(menu)) {
      if (entry.id == id) return entry.enabled;
    }
    return false;
  }
  std::string Status() { return ThePanel().GetStatusLabel().getText().toStdString(); }
  bool WaitStatus(const std::string& text, int timeout_ms = 30000) {
    return gui::PumpUntil([&] { return Status() == text; }, timeout_ms);
  }
  void Click(juce::Button& button) {
    button.triggerClick();
    gui::PumpFor(20);
  }
  Box NextBox(int timeout_ms = 15000) {
    juce::AlertWindow* alert = WaitForAlert(timeout_ms);
    if (alert == nullptr) return {"(no box)", ""};
    Box box{gui::AlertTitle(*alert), gui::AlertMessage(*alert)};
    EXPECT_TRUE(gui::ClickAlertButton(gui::AlertButtons(*alert).front()));
    return box;
  }
  bool NoBox(int ms = 300) {
    gui::PumpFor(ms);
    return gui::FindAlertWindow() == nullptr;
  }

  std::vector<std::int64_t> IdsOf(const std::vector<sdb::DataType>& types) {
    Oskavel::SoundLibraryBase::RowIdSet ids;
    EXPECT_TRUE(Library().GetIdsMatchingDataTypes(types, &ids));
    std::vector<std::int64_t> out;
    ids.ForEachRange([&](std::int64_t b, std::int64_t e) {
      for (auto id = b; id < e; ++id) out.push_back(id);
    });
    return out;
  }
  // Exactly n entries of the type, by copies of its entries.
  void GrowTo(sdb::DataType type, std::size_t n) {
    const std::vector<std::int64_t> ids = IdsOf({type});
    ASSERT_LE(ids.size(), n);
    std::vector<std::int64_t> sources;
    for (std::size_t i = 0; sources.size() < n - ids.size(); ++i) sources.push_back(ids[i % ids.size()]);
    Oskavel::SoundLibraryBase::DuplicateResult result;
    if (!sources.empty()) {
      ASSERT_TRUE(Library().DuplicateSounds(sources, {true, true}, &result));
    }
    ASSERT_EQ(IdsOf({type}).size(), n);
  }

  // Chooses `file` for a backup and runs it from Start to "Done".
  void BackUp(const juce::File& file, const juce::String& notes) {
    chooser_.answer = {file};
    ASSERT_TRUE(Invoke(v::kBackup));
    ASSERT_TRUE(gui::PumpUntil([&] { return ThePanel().isVisible() && ThePanel().GetStartButton().isVisible(); }));
    ThePanel().GetNotesEditor().setText(notes);
    Click(ThePanel().GetStartButton());
    ASSERT_TRUE(WaitStatus("Backup successfully written to '" + file.getFileName().toStdString() + "'"));
  }

  emulator::Emulator* instrument_ = nullptr;
  Main* main_ = nullptr;
  FakeChooser chooser_;
  TempFolder folder_;
};

TEST_F(BackupRestoreGuiTest, BackupFromTheMenuWritesTheWholeInstrumentAndSaysWhere) {
  GrowTo(sdb::DATA_TYPE_PERFORMANCE, 1000);
  EXPECT_TRUE(Enabled("File", v::kBackup));
  EXPECT_TRUE(Enabled("File", v::kRestore));

  // A name without the extension gets it.
  app_->applicationProperties.getUserSettings()->removeValue(v::PreferenceKeys::kLastUsedBackupFile);
  chooser_.answer = {juce::File(folder_.File("tour"))};
  ASSERT_TRUE(Invoke(v::kBackup));
  ASSERT_TRUE(gui::PumpUntil([&] { return ThePanel().isVisible(); }));
  ASSERT_EQ(chooser_.requests.size(), 1u);
  EXPECT_EQ(chooser_.requests[0].mode, v::FileChooserRequest::Mode::kSaveFile);
  EXPECT_EQ(chooser_.requests[0].title, "Select File Name for Backup");
  EXPECT_EQ(chooser_.requests[0].patterns, "*.vnbackup");
  EXPECT_TRUE(chooser_.requests[0].warn_about_overwriting);
  EXPECT_EQ(chooser_.requests[0].initial, v::GetDefaultDocumentsFolder());
  const std::string path = folder_.File("tour.vnbackup");
  EXPECT_EQ(app_->applicationProperties.getUserSettings()->getValue(v::PreferenceKeys::kLastUsedBackupFile).toStdString(),
            path);

  // The panel in the browser's place, the program busy.
  EXPECT_EQ(main_->GetListComponent(), nullptr);
  EXPECT_TRUE(app_->State().busy);
  EXPECT_FALSE(Enabled("File", v::kBackup));
  EXPECT_EQ(ThePanel().GetTitleLabel().getText(), "Backup");
  EXPECT_EQ(ThePanel().GetDeviceLabel().getText(), "From connected device: " + app_->State().host);
  EXPECT_EQ(ThePanel().GetNotesLabel().getText(), "Notes To Save With Backup");
  ASSERT_TRUE(WaitStatus("Press Start to begin backup to 'tour.vnbackup'"));
  ASSERT_TRUE(gui::PumpUntil([&] { return ThePanel().GetVersionLabel().getText() == "Current Version: 1.0.3"; }));
  EXPECT_TRUE(ThePanel().GetStartButton().isVisible());
  EXPECT_EQ(ThePanel().GetCancelButton().getButtonText(), "Cancel");
  EXPECT_FALSE(ThePanel().GetProgressBar().isVisible());
  EXPECT_FALSE(ThePanel().GetNotesEditor().isReadOnly());
  for (int item = 0; item < v::kNumBackupItems; ++item) EXPECT_FALSE(ThePanel().GetToggle(item).isVisible());

  instrument_->hooks().ClearLog();
  ThePanel().GetNotesEditor().setText("Before the tour");
  Click(ThePanel().GetStartButton());
  EXPECT_TRUE(ThePanel().GetProgressBar().isVisible());
  EXPECT_FALSE(ThePanel().GetStartButton().isVisible());
  EXPECT_TRUE(ThePanel().GetNotesEditor().isReadOnly());
  ASSERT_TRUE(WaitStatus("Backup successfully written to 'tour.vnbackup'"));
  EXPECT_EQ(ThePanel().GetCancelButton().getButtonText(), "Done");
  EXPECT_DOUBLE_EQ(ThePanel().GetProgressBar().GetValue(), 1.0);
  EXPECT_TRUE(NoBox());

  // The file: eleven entries in their order, the notes, each item's count,
  // the records after the header; 1000 performances asked for in 100 calls of 10.
  const BackupRecords file = ReadBackup(path);
  ASSERT_EQ(file.info.payload_info_size(), 11);
  EXPECT_EQ(file.info.payload_info(0).type(), "ExtendedFileInfo");
  std::size_t records = 0;
  for (int entry = 1; entry <= 10; ++entry) {
    EXPECT_EQ(file.info.payload_info(entry).type(), Oskavel::BackupPayloadName(entry));
    records += static_cast<std::size_t>(file.info.payload_info(entry).num_items());
  }
  EXPECT_EQ(file.info.payload_info(1).num_items(), 1000);
  EXPECT_EQ(file.records.size(), records);
  EXPECT_EQ(file.extended.file_type(), "Backup");
  EXPECT_EQ(file.extended.user_notes(), "Before the tour");
  std::vector<int> chunks;
  for (const auto& logged : instrument_->hooks().Requests("SoundLibraryService", "ExportToBuffer")) {
    pm::ExportToBufferRequest request;
    ASSERT_TRUE(request.ParseFromString(logged.request));
    chunks.push_back(request.row_id_size());
  }
  ASSERT_GE(chunks.size(), 100u);
  EXPECT_EQ(std::vector<int>(chunks.begin(), chunks.begin() + 100), std::vector<int>(100, 10));
  // The instrument showed "Backing up" and was locked meanwhile.
  const std::vector<std::string> names = gui::RequestNames(*instrument_);
  EXPECT_NE(std::find(names.begin(), names.end(), "ProductService.ShowPopupMessage"), names.end());

  // Done: the browser comes back, built again, and the program is free.
  Click(ThePanel().GetCancelButton());
  ASSERT_TRUE(gui::PumpUntil([&] { return main_->GetListComponent() != nullptr; }));
  EXPECT_FALSE(ThePanel().isVisible());
  EXPECT_FALSE(app_->State().busy);
  EXPECT_TRUE(Enabled("File", v::kBackup));

  // The next chooser starts at the file used last.
  chooser_.answer = {};
  ASSERT_TRUE(Invoke(v::kRestore));
  ASSERT_TRUE(gui::PumpUntil([&] { return chooser_.requests.size() == 2 && !app_->State().busy; }));
  EXPECT_EQ(chooser_.requests[1].mode, v::FileChooserRequest::Mode::kOpenFile);
  EXPECT_EQ(chooser_.requests[1].title, "Select File To Restore");
  EXPECT_EQ(chooser_.requests[1].patterns, "*.vnbackup");
  EXPECT_EQ(chooser_.requests[1].initial.getFullPathName().toStdString(), path);
  EXPECT_FALSE(ThePanel().isVisible());
  EXPECT_TRUE(NoBox());
}

TEST_F(BackupRestoreGuiTest, RestoreOfTheTickedItemsFromTheMenu) {
  const juce::File file(folder_.File("studio.vnbackup"));
  BackUp(file, "studio state");
  Click(ThePanel().GetCancelButton());
  ASSERT_TRUE(gui::PumpUntil([&] { return main_->GetListComponent() != nullptr && !app_->State().busy; }));

  // Afterwards the scales and the programs change.
  const std::size_t scales = IdsOf({sdb::DATA_TYPE_SCALE}).size();
  const std::size_t programs = IdsOf({sdb::DATA_TYPE_PROGRAM}).size();
  GrowTo(sdb::DATA_TYPE_SCALE, scales + 4);
  GrowTo(sdb::DATA_TYPE_PROGRAM, programs + 3);
  // An open set-list window knows its set list by a row id the restore changes.
  v::SetListWindowManager* windows = app_->GetLibrarian()->GetSetListWindowManager();
  ASSERT_NE(windows, nullptr);
  ASSERT_NE(windows->OpenWindow(IdsOf({sdb::DATA_TYPE_SOUND_LIST}).front()), nullptr);

  chooser_.answer = {file};
  ASSERT_TRUE(Invoke(v::kRestore));
  ASSERT_TRUE(gui::PumpUntil([&] { return ThePanel().isVisible(); }));
  EXPECT_EQ(ThePanel().GetTitleLabel().getText(), "Restore");
  EXPECT_EQ(ThePanel().GetDeviceLabel().getText(), "To connected device: " + app_->State().host);
  EXPECT_EQ(ThePanel().GetVersionLabel().getText(), "Backup created on version: 1.0.3");
  EXPECT_TRUE(ThePanel().GetDateLabel().getText().startsWith("Backup created on date: "));
  EXPECT_EQ(ThePanel().GetNotesLabel().getText(), "Notes Saved With Backup");
  EXPECT_EQ(ThePanel().GetNotesEditor().getText(), "studio state");
  EXPECT_TRUE(ThePanel().GetNotesEditor().isReadOnly());
  ASSERT_TRUE(WaitStatus("Press Start to restore selected items"));
  EXPECT_TRUE(ThePanel().GetWarningLabel().isVisible());
  // Eight items ticked, the calibration data not.
  for (int item = 0; item < v::kNumBackupItems; ++item) {
    EXPECT_TRUE(ThePanel().GetToggle(item).isVisible());
    EXPECT_TRUE(ThePanel().GetToggle(item).isEnabled());
    EXPECT_EQ(ThePanel().GetToggle(item).getToggleState(), item != v::kBackupCalibrationData) << item;
    EXPECT_EQ(ThePanel().GetToggle(item).getButtonText(), v::BackupItemName(item));
  }

  // Only the scales.
  for (int item = 0; item < v::kNumBackupItems; ++item) {
    ThePanel().GetToggle(item).setToggleState(item == v::kBackupScales, juce::sendNotification);
  }
  instrument_->hooks().ClearLog();
  Click(ThePanel().GetStartButton());
  EXPECT_FALSE(ThePanel().GetToggle(v::kBackupScales).isEnabled());
  EXPECT_FALSE(ThePanel().GetWarningLabel().isVisible());
  ASSERT_TRUE(WaitStatus("Restored successfully from 'studio.vnbackup'"));
  EXPECT_EQ(ThePanel().GetCancelButton().getButtonText(), "Done");
  EXPECT_TRUE(NoBox());
  std::vector<std::vector<int>> deleted;
  for (const auto& logged : instrument_->hooks().Requests("SoundLibraryService", "DeleteAllSoundsForType")) {
    pm::DeleteAllSoundsForTypeRequest request;
    ASSERT_TRUE(request.ParseFromString(logged.request));
    deleted.emplace_back(request.data_type().begin(), request.data_type().end());
  }
  EXPECT_EQ(deleted, (std::vector<std::vector<int>>{{sdb::DATA_TYPE_SCALE}}));
  EXPECT_EQ(IdsOf({sdb::DATA_TYPE_SCALE}).size(), scales);
  EXPECT_EQ(IdsOf({sdb::DATA_TYPE_PROGRAM}).size(), programs + 3);
  EXPECT_TRUE(windows->GetWindows().empty());

  Click(ThePanel().GetCancelButton());
  ASSERT_TRUE(gui::PumpUntil([&] { return main_->GetListComponent() != nullptr && !app_->State().busy; }));

  // Cancel while restoring says so at once, and the run ends canceled: the
  // first import is held until Cancel has been pressed.
  emulator::MethodBehaviour held;
  held.gated = true;
  instrument_->hooks().SetBehaviour("SoundLibraryService", "ImportFromBuffer", held);
  ASSERT_TRUE(Invoke(v::kRestore));
  ASSERT_TRUE(WaitStatus("Press Start to restore selected items"));
  Click(ThePanel().GetStartButton());
  ASSERT_TRUE(instrument_->hooks().WaitForGate("SoundLibraryService", "ImportFromBuffer", 1, std::chrono::seconds(30)));
  Click(ThePanel().GetCancelButton());
  EXPECT_EQ(ThePanel().GetCancelButton().getButtonText(), "Canceling...");
  instrument_->hooks().OpenGate("SoundLibraryService", "ImportFromBuffer");
  ASSERT_TRUE(WaitStatus("Restore canceled. Data on device may be incomplete."));
  EXPECT_EQ(ThePanel().GetCancelButton().getButtonText(), "Done");
  EXPECT_TRUE(NoBox());
  Click(ThePanel().GetCancelButton());
  ASSERT_TRUE(gui::PumpUntil([&] { return main_->GetListComponent() != nullptr && !app_->State().busy; }));
}

TEST_F(BackupRestoreGuiTest, AFileThatIsNoBackupIsRefusedAndTheBrowserComesBack) {
  // A bundle, a backup of nine payloads, a folder and a file that is not there.
  pm::FileInfo info = Oskavel::InitContainerFileInfo();
  for (int entry = 1; entry <= 9; ++entry) Oskavel::AddPayloadInfo(info, Oskavel::BackupPayloadName(entry), 0, 0);
  pm::ExtendedFileInfo extended;
  extended.set_file_type("Backup");
  extended.set_product_name("vornalith");
  ASSERT_EQ(Oskavel::WriteContainerFile(folder_.File("nine.vnbackup"), info, extended, nullptr),
            Oskavel::ContainerWriteResult::kWritten);
  pm::FileInfo bundle_info = Oskavel::InitContainerFileInfo();
  Oskavel::AddPayloadInfo(bundle_info, "Items", 0, 0);
  extended.set_file_type("Bundle");
  ASSERT_EQ(Oskavel::WriteContainerFile(folder_.File("songs.vnbackup"), bundle_info, extended, nullptr),
            Oskavel::ContainerWriteResult::kWritten);

  const struct {
    std::string file;
    Box box;
  } cases[] = {
      {"nine.vnbackup", {"Restore Failed", "Failed to read backup file 'nine.vnbackup'"}},
      {"songs.vnbackup", {"Restore Failed", "Failed to read backup file 'songs.vnbackup'"}},
      {"", {"Restore Error", "Unable to read file"}},
      {"missing.vnbackup", {"Restore Error", "Unable to read file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    chooser_.answer = {juce::File(c.file.empty() ? folder_.Path() : folder_.File(c.file))};
    ASSERT_TRUE(Invoke(v::kRestore));
    const Box box = NextBox();
    EXPECT_EQ(box.title, c.box.title);
    EXPECT_EQ(box.message, c.box.message);
    ASSERT_TRUE(gui::PumpUntil([&] { return main_->GetListComponent() != nullptr && !app_->State().busy; }));
    EXPECT_FALSE(ThePanel().isVisible());
  }
  EXPECT_EQ(instrument_->hooks().CallCount("SoundLibraryService", "DeleteAllSoundsForType"), 0u);
}

// The connection ends while a backup runs: the panel goes, the backup stops
// at its next step without a box, the user's earlier file stays, and once
// the backup has stopped the program is free again: the Device menu offers
// the instrument, and connecting to it brings the browser back.
TEST_F(BackupRestoreGuiTest, ALostConnectionDuringABackupLeavesTheProgramUsable) {
  const juce::File file(folder_.File("nightly.vnbackup"));
  ASSERT_TRUE(Oskavel::ReplaceFileWithBytes(file.getFullPathName().toStdString(), "last week's backup", false));
  // The first export is held until the connection has ended.
  emulator::MethodBehaviour held;
  held.gated = true;
  instrument_->hooks().SetBehaviour("SoundLibraryService", "ExportToBuffer", held);
  chooser_.answer = {file};
  ASSERT_TRUE(Invoke(v::kBackup));
  ASSERT_TRUE(gui::PumpUntil([&] { return ThePanel().GetStartButton().isVisible(); }));
  Click(ThePanel().GetStartButton());
  ASSERT_TRUE(gui::PumpUntil(
      [&] { return instrument_->hooks().WaitingAtGate("SoundLibraryService", "ExportToBuffer") > 0; }, 30000));

  Oskavel::OskavelClient::Instance()->Disconnect();
  ASSERT_TRUE(WaitDisconnected());
  EXPECT_FALSE(ThePanel().isVisible());
  EXPECT_TRUE(Overlay().isVisible());
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy && !ThePanel().IsOperationRunning(); }, 15000));
  const std::vector<gui::MenuEntry> devices = gui::MenuOf("Device");
  ASSERT_FALSE(devices.empty());
  EXPECT_TRUE(devices.front().enabled);
  EXPECT_TRUE(NoBox(500));
  EXPECT_EQ(ReadWholeFile(file.getFullPathName().toStdString()), "last week's backup");
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"nightly.vnbackup"});

  instrument_->hooks().ClearBehaviours();
  app_->mainMenuModel->menuItemSelected(v::kFirstDeviceMenuItem, 2);
  ASSERT_TRUE(WaitConnectedTo("Ulda vornalith A"));
  ASSERT_TRUE(gui::PumpUntil([&] { return main_->GetListComponent() != nullptr; }));
  EXPECT_FALSE(ThePanel().isVisible());
  EXPECT_TRUE(Enabled("File", v::kBackup));
}

// A backup that failed is still letting go of the instrument (its pop-up
// and lock requests unanswered) when the connection ends: the program is
// free once it has, although its state did not change again.
TEST_F(BackupRestoreGuiTest, ARunThatFailedAndEndsAfterTheConnectionStillFreesTheProgram) {
  emulator::MethodBehaviour refused;
  refused.fail_code = 1;
  refused.fail_text = "refused by the test";
  instrument_->hooks().SetBehaviour("SoundLibraryService", "ExportToBuffer", refused);
  emulator::MethodBehaviour silent;
  silent.silent = true;
  silent.after_calls = 1;  // "Backing up" is answered, the empty pop-up is not
  instrument_->hooks().SetBehaviour("ProductService", "ShowPopupMessage", silent);
  instrument_->hooks().SetBehaviour("ProductService", "PreventActivity", silent);
  chooser_.answer = {juce::File(folder_.File("failing.vnbackup"))};
  ASSERT_TRUE(Invoke(v::kBackup));
  ASSERT_TRUE(gui::PumpUntil([&] { return ThePanel().GetStartButton().isVisible(); }));
  Click(ThePanel().GetStartButton());
  ASSERT_TRUE(WaitStatus("Backup failed"));
  ASSERT_TRUE(ThePanel().IsOperationRunning());

  Oskavel::OskavelClient::Instance()->Disconnect();
  ASSERT_TRUE(WaitDisconnected());
  EXPECT_FALSE(ThePanel().isVisible());
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy; }, 15000));
  EXPECT_FALSE(ThePanel().IsOperationRunning());
  const Box box = NextBox();
  EXPECT_EQ(box.title, "Backup Failed");
  EXPECT_EQ(box.message, "Error retrieving Performances");
  EXPECT_TRUE(gui::MenuOf("Device").front().enabled);
}

// A gate a reader waits at until the test opens it (or the test ends).
using Gate = testsupport::Gate;

// The user's file is read off the message thread: while a restore's file is
// read the window answers and the browser stays; the panel comes with the
// file's texts once it has been read. A file made to cost its reader is
// refused with the box it always had, and nothing on the instrument changes.
TEST_F(BackupRestoreGuiTest, ABackupFileToRestoreIsReadOffTheMessageThread) {
  const juce::File file(folder_.File("studio.vnbackup"));
  BackUp(file, "read elsewhere");
  Click(ThePanel().GetCancelButton());
  ASSERT_TRUE(gui::PumpUntil([&] { return main_->GetListComponent() != nullptr && !app_->State().busy; }));

  auto gate = std::make_shared<Gate>();
  auto on_message_thread = std::make_shared<std::atomic<int>>(0);
  struct OpenAtEnd {
    std::shared_ptr<Gate> gate;
    ~OpenAtEnd() { gate->Open(); }
  } open_at_end{gate};
  ThePanel().SetHeaderReader([gate, on_message_thread](const std::string& path, Panel::BackupFileHeader* header) {
    // Read here, the message thread would wait at a gate only it can open.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread()) {
      ++*on_message_thread;
    } else {
      gate->Wait();
    }
    return Panel::ReadBackupFileHeader(path, header);
  });
  // Nothing opens the file while the reader waits at the gate: an open
  // meanwhile is a read that went round the reader (a check of the file
  // where it was chosen, say).
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, file.getFullPathName().toRawUTF8(), IN_OPEN), 0);
  chooser_.answer = {file};
  ASSERT_TRUE(Invoke(v::kRestore));
  ASSERT_TRUE(gui::PumpUntil([&] { return gate->Waiting() || *on_message_thread > 0; }));
  EXPECT_EQ(*on_message_thread, 0);
  bool answered = false;
  juce::MessageManager::callAsync([&answered] { answered = true; });
  ASSERT_TRUE(gui::PumpUntil([&] { return answered; }));
  alignas(inotify_event) char events[4096];
  const ssize_t opened = ::read(watch, events, sizeof events);
  ::close(watch);
  EXPECT_LE(opened, 0) << "the file was opened before its reader ran";
  EXPECT_FALSE(ThePanel().isVisible());
  EXPECT_NE(main_->GetListComponent(), nullptr);
  EXPECT_TRUE(app_->State().busy);

  gate->Open();
  ASSERT_TRUE(gui::PumpUntil([&] { return ThePanel().isVisible(); }));
  EXPECT_EQ(main_->GetListComponent(), nullptr);
  EXPECT_EQ(ThePanel().GetVersionLabel().getText(), "Backup created on version: 1.0.3");
  EXPECT_EQ(ThePanel().GetNotesEditor().getText(), "read elsewhere");
  ASSERT_TRUE(WaitStatus("Press Start to restore selected items"));
  Click(ThePanel().GetCancelButton());
  ASSERT_TRUE(gui::PumpUntil([&] { return main_->GetListComponent() != nullptr && !app_->State().busy; }));

  // Header records of a million empty entries, and notes past what is read.
  ThePanel().SetHeaderReader(Panel::ReadBackupFileHeader);
  pm::FileInfo info = Oskavel::InitContainerFileInfo();
  for (int entry = 1; entry <= 10; ++entry) {
    Oskavel::AddPayloadInfo(info, Oskavel::BackupPayloadName(entry), 0, entry > 7 ? 1 : 0);
  }
  pm::ExtendedFileInfo extended;
  extended.set_file_type("Backup");
  extended.set_product_name("vornalith");
  std::string empty_entries;
  for (int k = 0; k < (1 << 20); ++k) empty_entries += std::string("\x12\x00", 2);
  const auto record = [](const std::string& bytes) {
    std::string out;
    const auto n = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    return out + bytes;
  };
  const std::string records = record("settings") + record("product") + record("calibration");
  pm::ExtendedFileInfo long_notes = extended;
  long_notes.set_user_notes(std::string(200 * 1024, 'n'));
  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"entries.vnbackup",
       "Ulda" + record(info.SerializeAsString() + empty_entries) + record(extended.SerializeAsString()) + records},
      {"notes.vnbackup", "Ulda" + record(info.SerializeAsString()) + record(long_notes.SerializeAsString()) + records},
  };
  instrument_->hooks().ClearLog();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Oskavel::ReplaceFileWithBytes(folder_.File(c.name), c.bytes, false));
    chooser_.answer = {juce::File(folder_.File(c.name))};
    ASSERT_TRUE(Invoke(v::kRestore));
    const Box box = NextBox();
    EXPECT_EQ(box.title, "Restore Failed");
    EXPECT_EQ(box.message, "Failed to read backup file '" + c.name + "'");
    ASSERT_TRUE(gui::PumpUntil([&] { return main_->GetListComponent() != nullptr && !app_->State().busy; }));
    EXPECT_FALSE(ThePanel().isVisible());
  }
  EXPECT_EQ(instrument_->hooks().CallCount("SoundLibraryService", "DeleteAllSoundsForType"), 0u);
}

// A backup of exactly 200 performances (restored in 50 calls of 4), the
// panel then readied to restore from it with only the given items ticked.
class RestoreCutTest : public BackupRestoreGuiTest {
 protected:
  void SetUp() override {
    BackupRestoreGuiTest::SetUp();
    if (HasFatalFailure()) return;
    GrowTo(sdb::DATA_TYPE_PERFORMANCE, 200);
    backed_up_ = Uuids(sdb::DATA_TYPE_PERFORMANCE);
    BackUp(file_, "two hundred");
    Click(ThePanel().GetCancelButton());
    ASSERT_TRUE(gui::PumpUntil([&] { return main_->GetListComponent() != nullptr && !app_->State().busy; }));
  }

  // Readies the restore of the backup with only these items ticked.
  void ReadyRestore(std::initializer_list<int> items) {
    chooser_.answer = {file_};
    ASSERT_TRUE(Invoke(v::kRestore));
    ASSERT_TRUE(WaitStatus("Press Start to restore selected items"));
    for (int item = 0; item < v::kNumBackupItems; ++item) {
      const bool ticked = std::find(items.begin(), items.end(), item) != items.end();
      ThePanel().GetToggle(item).setToggleState(ticked, juce::sendNotification);
    }
  }
  std::vector<Poco::UUID> Uuids(sdb::DataType type) {
    std::vector<Poco::UUID> uuids;
    for (const std::int64_t id : IdsOf({type})) {
      Poco::UUID uuid;
      EXPECT_TRUE(Library().GetUuidOfRow(id, &uuid));
      uuids.push_back(uuid);
    }
    std::sort(uuids.begin(), uuids.end());
    return uuids;
  }
  std::vector<std::vector<int>> DeletedTypes() {
    std::vector<std::vector<int>> deleted;
    for (const auto& logged : instrument_->hooks().Requests("SoundLibraryService", "DeleteAllSoundsForType")) {
      pm::DeleteAllSoundsForTypeRequest request;
      EXPECT_TRUE(request.ParseFromString(logged.request));
      deleted.emplace_back(request.data_type().begin(), request.data_type().end());
    }
    return deleted;
  }
  bool StopSent() { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }

  const juce::File file_{folder_.File("cut.vnbackup")};
  std::vector<Poco::UUID> backed_up_;
};

// How a restore stops after the first chunk of Performances: the second
// import refused, answered with fewer records than sent, or cut off by the
// connection's end.
struct CutCase {
  const char* name;
  const char* reason;  // the box's first paragraph
  int confirmed;       // of the 200 performances
};
std::ostream& operator<<(std::ostream& out, const CutCase& c) { return out << c.name; }

class RestoreCutCaseTest : public RestoreCutTest, public ::testing::WithParamInterface<CutCase> {};

// The box says which item, how many of its entries came back and where the
// others are; "Restore Performances Again" restores that item alone, whole.
TEST_P(RestoreCutCaseTest, TheBoxTellsWhatIsLeftAndTheItemCanBeRestoredAgain) {
  const CutCase& c = GetParam();
  const std::string name = c.name;
  ReadyRestore({v::kBackupPerformances});
  emulator::MethodBehaviour second;
  second.after_calls = 1;
  if (name == "refused") {
    second.fail_code = 1;
    second.fail_text = "refused by the test";
  } else if (name == "short") {
    second.edit.cleared_field = "num_records_imported";
  } else {
    second.gated = true;
  }
  instrument_->hooks().SetBehaviour("SoundLibraryService", "ImportFromBuffer", second);
  Click(ThePanel().GetStartButton());
  if (name == "lost connection") {
    // The session ends while the second chunk is on its way: the chunk's
    // call ends with it, unanswered (its answer, held meanwhile, comes too
    // late to count).
    ASSERT_TRUE(
        instrument_->hooks().WaitForGate("SoundLibraryService", "ImportFromBuffer", 1, std::chrono::seconds(30)));
    Oskavel::OskavelClient::Instance()->Disconnect();
    ASSERT_TRUE(WaitDisconnected());
  }

  juce::AlertWindow* alert = WaitForAlert(30000);
  if (name == "lost connection") instrument_->hooks().OpenGate("SoundLibraryService", "ImportFromBuffer");
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(gui::AlertTitle(*alert), "Restore Failed");
  EXPECT_EQ(gui::AlertMessage(*alert),
            std::string(c.reason) + "\n\nPerformances: the device confirmed " + std::to_string(c.confirmed) +
                " of the 200 entries. The other " + std::to_string(200 - c.confirmed) +
                " were deleted from the device and are still in the backup file 'cut.vnbackup'.");
  EXPECT_EQ(gui::AlertButtons(*alert), (std::vector<std::string>{"Restore Performances Again", "OK"}));

  instrument_->hooks().ClearBehaviours();
  if (name == "lost connection") {
    // Connected again, the program free.
    ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().busy && !ThePanel().IsOperationRunning(); }, 30000));
    app_->mainMenuModel->menuItemSelected(v::kFirstDeviceMenuItem, 2);
    ASSERT_TRUE(WaitConnectedTo("Ulda vornalith A"));
    ASSERT_TRUE(gui::PumpUntil([&] { return main_->GetListComponent() != nullptr && !app_->State().busy; }));
  } else {
    ASSERT_TRUE(WaitStatus("Restore failed. Data on device may be incomplete."));
  }
  instrument_->hooks().ClearLog();
  ASSERT_TRUE(gui::ClickAlertButton("Restore Performances Again"));
  ASSERT_TRUE(WaitStatus("Restored successfully from 'cut.vnbackup'", 60000))
      << "status: " << Status() << "; box: " << (gui::FindAlertWindow() ? gui::AlertTitle(*gui::FindAlertWindow()) + " / " + gui::AlertMessage(*gui::FindAlertWindow()) : std::string("none"));
  EXPECT_TRUE(NoBox());
  for (int item = 0; item < v::kNumBackupItems; ++item) {
    EXPECT_EQ(ThePanel().GetToggle(item).getToggleState(), item == v::kBackupPerformances) << item;
  }
  EXPECT_EQ(DeletedTypes(), (std::vector<std::vector<int>>{{sdb::DATA_TYPE_PERFORMANCE}}));
  EXPECT_EQ(Uuids(sdb::DATA_TYPE_PERFORMANCE), backed_up_);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, RestoreCutCaseTest,
    ::testing::Values(CutCase{"refused", "Error restoring Performances", 4},
                      CutCase{"short", "Error restoring Performances", 4},
                      CutCase{"lost connection", "The connection to the device was lost.", 4}),
    [](const ::testing::TestParamInfo<CutCase>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// The box comes once the run has let go of the instrument: its "Restore
// Performances Again", clicked at once, restores and is never refused as
// work still in progress. The run is held at its last request (the panel's
// popup taken down) while the failure is already shown.
TEST_F(RestoreCutTest, TheBoxComesOnceTheRunHasEndedAndItsButtonWorksAtOnce) {
  ReadyRestore({v::kBackupPerformances});
  emulator::MethodBehaviour refused;
  refused.after_calls = 1;
  refused.fail_code = 1;
  refused.fail_text = "refused by the test";
  instrument_->hooks().SetBehaviour("SoundLibraryService", "ImportFromBuffer", refused);
  emulator::MethodBehaviour last_popup;
  last_popup.after_calls = 1;  // the first shows "Restoring"
  last_popup.gated = true;
  instrument_->hooks().SetBehaviour("ProductService", "ShowPopupMessage", last_popup);
  Click(ThePanel().GetStartButton());
  ASSERT_TRUE(
      instrument_->hooks().WaitForGate("ProductService", "ShowPopupMessage", 1, std::chrono::seconds(30)));
  ASSERT_TRUE(WaitStatus("Restore failed. Data on device may be incomplete."));
  EXPECT_TRUE(ThePanel().IsOperationRunning());
  EXPECT_TRUE(NoBox());

  instrument_->hooks().ClearBehaviours();
  juce::AlertWindow* alert = WaitForAlert(30000);
  ASSERT_NE(alert, nullptr);
  EXPECT_FALSE(ThePanel().IsOperationRunning());
  EXPECT_EQ(gui::AlertTitle(*alert), "Restore Failed");
  ASSERT_TRUE(gui::ClickAlertButton("Restore Performances Again"));
  ASSERT_TRUE(WaitStatus("Restored successfully from 'cut.vnbackup'", 60000)) << "status: " << Status();
  EXPECT_TRUE(NoBox());
  EXPECT_EQ(Uuids(sdb::DATA_TYPE_PERFORMANCE), backed_up_);
}

// The instrument refuses the System Preferences buffer: the restore fails
// and says which part of the global settings did not come back.
TEST_F(RestoreCutTest, GlobalSettingsTheDeviceRefusesAreReportedNotShownAsSuccess) {
  ReadyRestore({v::kBackupGlobalSettings});
  emulator::MethodBehaviour refused;
  refused.fail_code = 1;
  refused.fail_text = "refused by the test";
  instrument_->hooks().SetBehaviour("ObjectService", "ReadFromBuffer", refused);
  Click(ThePanel().GetStartButton());
  const Box box = NextBox(30000);
  EXPECT_EQ(box.title, "Restore Failed");
  EXPECT_EQ(box.message,
            "Error restoring Global Settings\n\nThe device did not take the System Preferences from the backup file "
            "'cut.vnbackup'; the rest of its global settings were not sent.");
  ASSERT_TRUE(WaitStatus("Restore failed. Data on device may be incomplete."));
  EXPECT_EQ(instrument_->hooks().CallCount("ObjectService", "ReadFromBuffer"), 1u);
  EXPECT_TRUE(DeletedTypes().empty());
}

// Quit while a restore's first item waits for the instrument: the user is
// asked, and the program does what the answer says. A termination signal,
// with nobody to answer, quits as "Quit After This Item" does, unasked.
class QuitDuringARestoreTest : public RestoreCutTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(QuitDuringARestoreTest, AsksFirstAndNeverCutsTheItemUnlessTold) {
  const std::string choice = GetParam();
  const std::size_t programs = IdsOf({sdb::DATA_TYPE_PROGRAM}).size();
  GrowTo(sdb::DATA_TYPE_PROGRAM, programs + 2);
  ReadyRestore({v::kBackupPerformances, v::kBackupPrograms});
  emulator::MethodBehaviour second;
  second.after_calls = 1;
  second.gated = true;
  instrument_->hooks().SetBehaviour("SoundLibraryService", "ImportFromBuffer", second);
  Click(ThePanel().GetStartButton());
  ASSERT_TRUE(instrument_->hooks().WaitForGate("SoundLibraryService", "ImportFromBuffer", 1, std::chrono::seconds(30)));

  if (choice == "SIGTERM") {
    ASSERT_EQ(std::raise(SIGTERM), 0);
    ASSERT_TRUE(gui::PumpUntil([&] { return app_->IsQuitting() || StopSent(); }));
    EXPECT_EQ(gui::FindAlertWindow(), nullptr);
  } else {
    app_->systemRequestedQuit();
    juce::AlertWindow* alert = WaitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(gui::AlertTitle(*alert), "Restore in Progress");
    EXPECT_EQ(gui::AlertButtons(*alert), (std::vector<std::string>{"Quit After This Item", "Quit Now", "Don't Quit"}));
    EXPECT_FALSE(StopSent());
    // Asked again meanwhile: the one box stays.
    app_->systemRequestedQuit();
    ASSERT_TRUE(gui::ClickAlertButton(choice));
  }
  if (choice == "Quit Now") {
    EXPECT_TRUE(StopSent());
    return;
  }
  EXPECT_FALSE(StopSent());
  instrument_->hooks().OpenGate("SoundLibraryService", "ImportFromBuffer");
  if (choice == "Don't Quit") {
    ASSERT_TRUE(WaitStatus("Restored successfully from 'cut.vnbackup'", 60000));
    EXPECT_FALSE(StopSent());
    EXPECT_EQ(IdsOf({sdb::DATA_TYPE_PROGRAM}).size(), programs);
  } else {
    // The performances whole, the programs not touched: the restore ended
    // between the two items, and then the program quit.
    ASSERT_TRUE(gui::PumpUntil([&] { return StopSent(); }, 60000));
    EXPECT_FALSE(ThePanel().IsOperationRunning());
    EXPECT_EQ(IdsOf({sdb::DATA_TYPE_PROGRAM}).size(), programs + 2);
    EXPECT_EQ(DeletedTypes(), (std::vector<std::vector<int>>{{sdb::DATA_TYPE_PERFORMANCE}}));
  }
  EXPECT_EQ(Uuids(sdb::DATA_TYPE_PERFORMANCE), backed_up_);
}

INSTANTIATE_TEST_SUITE_P(Choices, QuitDuringARestoreTest,
                         ::testing::Values("Quit After This Item", "Don't Quit", "Quit Now", "SIGTERM"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (const char ch : info.param) {
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name;
                         });

// Quit while a backup waits for the instrument: no question; the backup
// stops at its next chunk, the user's earlier file stays, then the program
// quits.
TEST_F(BackupRestoreGuiTest, QuitDuringABackupStopsItAtTheNextChunkAndKeepsTheEarlierFile) {
  const juce::File file(folder_.File("nightly.vnbackup"));
  ASSERT_TRUE(Oskavel::ReplaceFileWithBytes(file.getFullPathName().toStdString(), "last week's backup", false));
  emulator::MethodBehaviour second;
  second.after_calls = 1;
  second.gated = true;
  instrument_->hooks().SetBehaviour("SoundLibraryService", "ExportToBuffer", second);
  chooser_.answer = {file};
  ASSERT_TRUE(Invoke(v::kBackup));
  ASSERT_TRUE(gui::PumpUntil([&] { return ThePanel().GetStartButton().isVisible(); }));
  Click(ThePanel().GetStartButton());
  ASSERT_TRUE(instrument_->hooks().WaitForGate("SoundLibraryService", "ExportToBuffer", 1, std::chrono::seconds(30)));

  app_->systemRequestedQuit();
  EXPECT_FALSE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
  EXPECT_EQ(gui::FindAlertWindow(), nullptr);
  instrument_->hooks().OpenGate("SoundLibraryService", "ExportToBuffer");
  ASSERT_TRUE(gui::PumpUntil([] { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }, 30000));
  EXPECT_FALSE(ThePanel().IsOperationRunning());
  EXPECT_EQ(instrument_->hooks().CallCount("SoundLibraryService", "ExportToBuffer"), 2u);
  EXPECT_EQ(ReadWholeFile(file.getFullPathName().toStdString()), "last week's backup");
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"nightly.vnbackup"});
}

// ---------------------------------------------------------------------------

// A panel of its own in the application, which lends it its context.
class BackupRestorePanelLayout : public gui::ApplicationTest, public Panel::Listener {
 protected:
  void SetUp() override {
    gui::ApplicationTest::SetUp();
    ASSERT_TRUE(Start());
  }

  void BackupRestorePanelClosed() override { ++closed; }
  v::BackupRestoreServices BackupRestoreServicesForRun() override { return {}; }
  void RestoreStarting() override {}
  void ReadInstrumentVersion(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }

  // The bounds of every child, in the order of the panel's table.
  std::vector<juce::Rectangle<int>> Bounds(Panel& panel) {
    std::vector<juce::Rectangle<int>> bounds{
        panel.GetTitleLabel().getBounds(),   panel.GetDeviceLabel().getBounds(), panel.GetVersionLabel().getBounds(),
        panel.GetDateLabel().getBounds(),    panel.GetNotesLabel().getBounds(),  panel.GetWarningLabel().getBounds(),
        panel.GetNotesEditor().getBounds(),  panel.GetProgressBar().getBounds(), panel.GetStatusLabel().getBounds(),
        panel.GetStartButton().getBounds(),  panel.GetCancelButton().getBounds()};
    for (int item = 0; item < v::kNumBackupItems; ++item) bounds.push_back(panel.GetToggle(item).getBounds());
    return bounds;
  }
  // Readies the panel and waits until it says whether it is ready.
  bool Prepare(Panel& panel, int mode, const std::string& path) {
    auto ready = std::make_shared<std::optional<bool>>();
    panel.Prepare(mode, path, [ready](bool r) { *ready = r; });
    return gui::PumpUntil([&] { return ready->has_value(); }) && **ready;
  }
  // A backup the restore side can read: its header alone.
  std::string MakeBackupFile() {
    pm::FileInfo info = Oskavel::InitContainerFileInfo();
    for (int entry = 1; entry <= 10; ++entry) {
      Oskavel::AddPayloadInfo(info, Oskavel::BackupPayloadName(entry), 0, entry > 7 ? 1 : 0);
    }
    pm::ExtendedFileInfo extended;
    extended.set_file_type("Backup");
    extended.set_product_name("vornalith");
    extended.set_product_version("1.0.3");
    const std::string path = folder_.File("layout.vnbackup");
    EXPECT_EQ(Oskavel::WriteContainerFile(path, info, extended,
                                          [](Oskavel::CodedStreamOutput& out) {
                                            for (int k = 0; k < 3; ++k) out.WriteBytes("x");
                                            return true;
                                          }),
              Oskavel::ContainerWriteResult::kWritten);
    return path;
  }

  TempFolder folder_;
  int closed = 0;
};

TEST_F(BackupRestorePanelLayout, BackupModeTopToBottom) {
  Panel panel(app_->Context(), *this);
  ASSERT_TRUE(Prepare(panel, Panel::kBackupMode, folder_.File("x.vnbackup")));
  EXPECT_TRUE(app_->State().busy);
  gui::PumpUntil([&] { return panel.GetStatusLabel().getText().startsWith("Press Start"); });
  EXPECT_EQ(panel.GetStatusLabel().getText(), "Press Start to begin backup to 'x.vnbackup'");
  panel.setSize(800, 600);
  using R = juce::Rectangle<int>;
  const std::vector<R> idle = Bounds(panel);
  EXPECT_EQ(idle[0], R(0, 120, 800, 30));    // title
  EXPECT_EQ(idle[1], R(0, 166, 800, 15));    // device
  EXPECT_EQ(idle[2], R(0, 185, 800, 15));    // version
  EXPECT_EQ(idle[4], R(150, 216, 500, 15));  // notes label
  EXPECT_EQ(idle[6], R(150, 235, 500, 45));  // notes
  EXPECT_EQ(idle[8], R(0, 296, 800, 15));    // status
  EXPECT_EQ(idle[9], R(296, 327, 100, 20));  // Start
  EXPECT_EQ(idle[10], R(404, 327, 100, 20)); // Cancel
  EXPECT_FALSE(panel.GetProgressBar().isVisible());
  EXPECT_FALSE(panel.GetDateLabel().isVisible());

  // A window height of 0: every child 0 high.
  panel.setSize(800, 0);
  for (const R& bounds : Bounds(panel)) {
    if (bounds != R()) {
      EXPECT_EQ(bounds.getHeight(), 0) << bounds.toString();
    }
  }
  panel.setSize(800, 600);

  // Busy with the backup (whose services reach no instrument): the bar
  // under the status, Cancel alone.
  panel.GetStartButton().triggerClick();
  ASSERT_TRUE(gui::PumpUntil([&] { return panel.GetCurrentState() == State::kFailed; }, 15000));
  const std::vector<R> running = Bounds(panel);
  EXPECT_EQ(running[7], R(150, 318, 500, 8));    // progress bar
  EXPECT_EQ(running[10], R(350, 346, 100, 20));  // Cancel
  EXPECT_TRUE(panel.GetProgressBar().isVisible());
  EXPECT_FALSE(panel.GetStartButton().isVisible());
  ASSERT_TRUE(gui::PumpUntil([&] { return panel.GetStatusLabel().getText() == "Backup failed"; }));
  EXPECT_EQ(panel.GetCancelButton().getButtonText(), "Done");
  // The run's failure box.
  ASSERT_TRUE(gui::PumpUntil([&] { return gui::FindAlertWindow() != nullptr; }));
  EXPECT_EQ(gui::AlertTitle(*gui::FindAlertWindow()), "Backup Failed");
  EXPECT_TRUE(gui::ClickAlertButton(gui::AlertButtons(*gui::FindAlertWindow()).front()));

  panel.GetCancelButton().triggerClick();
  ASSERT_TRUE(gui::PumpUntil([&] { return closed == 1; }));
  EXPECT_FALSE(app_->State().busy);
}

TEST_F(BackupRestorePanelLayout, RestoreModeTopToBottom) {
  Panel panel(app_->Context(), *this);
  ASSERT_TRUE(Prepare(panel, Panel::kRestoreMode, MakeBackupFile()));
  panel.setSize(800, 600);
  gui::PumpUntil([&] { return panel.GetStatusLabel().getText().isNotEmpty(); });
  using R = juce::Rectangle<int>;
  const std::vector<R> idle = Bounds(panel);
  EXPECT_EQ(idle[0], R(0, 30, 800, 30));     // title
  EXPECT_EQ(idle[1], R(0, 76, 800, 15));     // device
  EXPECT_EQ(idle[2], R(0, 95, 800, 15));     // version
  EXPECT_EQ(idle[3], R(0, 114, 800, 15));    // date
  EXPECT_EQ(idle[4], R(150, 145, 500, 15));  // notes label
  EXPECT_EQ(idle[6], R(150, 164, 500, 45));  // notes
  for (int item = 0; item < v::kNumBackupItems; ++item) {
    EXPECT_EQ(idle[11 + static_cast<std::size_t>(item)], R(300, 225 + 22 * item, 500, 22)) << item;
  }
  EXPECT_EQ(idle[8], R(0, 439, 800, 15));    // status
  EXPECT_EQ(idle[5], R(0, 470, 800, 15));    // warning
  EXPECT_EQ(idle[9], R(296, 501, 100, 20));  // Start
  EXPECT_EQ(idle[10], R(404, 501, 100, 20)); // Cancel
  EXPECT_TRUE(panel.GetWarningLabel().isVisible());

  // Short of room, the toggles' block is cut from the bottom.
  panel.setSize(800, 300);
  const std::vector<R> cut = Bounds(panel);
  const int block_top = cut[11].getY();
  int left = 300 - block_top;
  for (int item = 0; item < v::kNumBackupItems; ++item) {
    EXPECT_EQ(cut[11 + static_cast<std::size_t>(item)].getHeight(), juce::jlimit(0, 22, left - 22 * item)) << item;
  }
  panel.setSize(800, 0);
  for (const R& bounds : Bounds(panel)) {
    if (bounds != R()) {
      EXPECT_EQ(bounds.getHeight(), 0) << bounds.toString();
    }
  }
}

}  // namespace
