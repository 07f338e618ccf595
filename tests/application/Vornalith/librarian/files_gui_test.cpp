// Export and import in the real application under Xvfb, against an
// emulator on loopback: the commands with a chooser the test answers, the
// overwrite question with Make Unique and Apply to All, the boxes the user
// reads, the files left on disk, and the import with its dry run,
// questions, summary, undo and redo, and the set-list windows that follow it.
#include <algorithm>

#include <Poco/UUIDGenerator.h>

#include "../gui_harness.h"
#include "fake_chooser.h"
#include "Database/SoundList.pb.h"
#include "Oskavel/Client/OskavelClient.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Oskavel/Storage/AtomicFile.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "Oskavel/Storage/SingleItem.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "common/src/CommandIds.h"
#include "common/src/MainWindow.h"
#include "librarian/AskOverwrite.h"
#include "librarian/ExportItems.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "librarian/LibrarianMainComponent.h"
#include "librarian/ListComponent.h"
#include "librarian/SetListComponent.h"
#include "librarian/SetListWindowManager.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace {

namespace v = Oskavel::Vornalith;
namespace sdb = UldaProtocolMessage::SoundDatabase;
namespace pm = UldaProtocolMessage;
using Main = v::LibrarianMainComponent;

using gui::FakeChooser;

struct FakeSetListWindows : v::SetListWindowUpdates {
  void SetListsReplaced(const std::vector<Poco::UUID>& set_lists) override {
    replaced.insert(replaced.end(), set_lists.begin(), set_lists.end());
  }
  void SetListsDeleted(const std::vector<Poco::UUID>& set_lists) override {
    deleted.insert(deleted.end(), set_lists.begin(), set_lists.end());
  }
  std::vector<Poco::UUID> replaced;
  std::vector<Poco::UUID> deleted;
};

struct Box {
  std::string title;
  std::string message;
};

class FilesTest : public gui::LiveApplicationTest {
 protected:
  void SetUp() override {
    gui::LiveApplicationTest::SetUp();
    instrument_ = &AddEmulator("Ulda vornalith A");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitConnectedTo("Ulda vornalith A"));
    main_ = dynamic_cast<Main*>(app_->mainWindow->getContentComponent());
    ASSERT_NE(main_, nullptr);
    ASSERT_NE(main_->GetListComponent(), nullptr);
    main_->SetFileChooser(chooser_.Function());
    main_->SetSetListWindowUpdates(&set_lists_);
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
      if (!Model().GetView().IsCountKnown()) return false;
      for (int i = 0; i < Model().getNumRows(); ++i) {
        if (Model().GetRecord(i) == nullptr) return false;
      }
      return true;
    }));
  }

  v::LibrarianDatabaseListModel& Model() { return main_->GetListComponent()->GetModel(); }
  juce::TableListBox& Table() { return main_->GetListComponent()->GetTable(); }
  Oskavel::RemoteSoundLibrary& Library() { return *Oskavel::OskavelClient::Instance()->sound_library(); }
  // Runs a command as its menu item would, the table holding the focus
  // (a closed box leaves it nowhere on a display without a window manager).
  // A change the instrument reports lets go of the selection until its rows
  // are found again (one round trip): the command is run once enabled.
  bool Invoke(juce::CommandID command) {
    Table().grabKeyboardFocus();
    gui::PumpUntil([&] {
      juce::ApplicationCommandInfo info(command);
      main_->getCommandInfo(command, info);
      return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    }, 10000);
    return static_cast<gui::HarnessApplication*>(app_)->Invoke(command);
  }

  int RowOfName(const std::string& name) {
    Settle();
    for (int i = 0; i < Model().getNumRows(); ++i) {
      if (Model().GetCellText(i, v::Columns::kName).toString().toStdString() == name) return i;
    }
    ADD_FAILURE() << "no row named " << name;
    return -1;
  }
  std::int64_t IdOfName(const std::string& name) {
    const int row = RowOfName(name);
    return row < 0 ? 0 : static_cast<juce::int64>(Model().GetCellText(row, v::Columns::kRowId));
  }
  void Select(const std::vector<std::string>& names) {
    std::vector<std::int64_t> wanted;
    Oskavel::SoundLibraryBase::RowIdSet ids;
    for (const auto& name : names) {
      wanted.push_back(IdOfName(name));
      ids.AddValue(wanted.back());
    }
    std::sort(wanted.begin(), wanted.end());
    // By id, all at once: news of a change may reach the view between two
    // clicks and place the rows selected before again. Asked again until the
    // browser has taken the selection in.
    const auto selected = [&] {
      std::vector<std::int64_t> now = Model().GetSelectedRowIds();
      std::sort(now.begin(), now.end());
      return now;
    };
    for (int attempt = 0; attempt < 50; ++attempt) {
      Model().SelectRowIds(ids);
      if (gui::PumpUntil([&] {
            const auto state = main_->TakeBrowserState();
            return selected() == wanted && state.num_selected == static_cast<std::int64_t>(wanted.size()) &&
                   !state.busy;
          }, 200)) {
        break;
      }
    }
    ASSERT_EQ(selected(), wanted);
  }

  // The next box the user sees, dismissed with its first button.
  Box NextBox(int timeout_ms = 15000) {
    juce::AlertWindow* alert = WaitForAlert(timeout_ms);
    if (alert == nullptr) return {"(no box)", ""};
    Box box{gui::AlertTitle(*alert), gui::AlertMessage(*alert)};
    EXPECT_TRUE(gui::ClickAlertButton(gui::AlertButtons(*alert).front()));
    return box;
  }
  // How often a box shows this text on its custom components: as a
  // button's own text, or as the label the box draws above a named one.
  static int TimesShown(juce::AlertWindow& alert, const juce::String& text) {
    int shown = 0;
    for (int i = 0; i < alert.getNumCustomComponents(); ++i) {
      juce::Component* component = alert.getCustomComponent(i);
      if (component->getName() == text) ++shown;
      auto* button = dynamic_cast<juce::Button*>(component);
      if (button != nullptr && button->getButtonText() == text) ++shown;
    }
    return shown;
  }
  // Answers the overwrite question on screen.
  Box Answer(const std::string& button, bool apply_to_all = false) {
    juce::AlertWindow* alert = WaitForAlert();
    if (alert == nullptr) return {"(no box)", ""};
    Box box{gui::AlertTitle(*alert), gui::AlertMessage(*alert)};
    EXPECT_EQ(gui::AlertButtons(*alert), (std::vector<std::string>{"Cancel", "Overwrite", "Make Unique"}));
    EXPECT_EQ(TimesShown(*alert, "Apply to All"), 1);
    auto* toggle = dynamic_cast<juce::ToggleButton*>(alert->findChildWithID(v::kApplyToAllId));
    EXPECT_NE(toggle, nullptr);
    if (toggle != nullptr) {
      EXPECT_FALSE(toggle->getToggleState());
      toggle->setToggleState(apply_to_all, juce::dontSendNotification);
    }
    EXPECT_TRUE(gui::ClickAlertButton(button));
    return box;
  }
  bool WaitIdle(int timeout_ms = 15000) {
    return gui::PumpUntil([&] { return !app_->State().busy && !app_->Presenter().IsRunning(); }, timeout_ms);
  }
  bool NoBox(int ms = 300) {
    gui::PumpFor(ms);
    return gui::FindAlertWindow() == nullptr;
  }

  std::size_t Calls(const std::string& method) {
    return instrument_->hooks().CallCount("SoundLibraryService", method);
  }
  std::int64_t TotalRows() {
    Oskavel::SoundLibraryBase::RowIdSet ids;
    std::vector<sdb::DataType> all;
    for (int t = 0; t <= 17; ++t) all.push_back(static_cast<sdb::DataType>(t));
    EXPECT_TRUE(Library().GetIdsMatchingDataTypes(all, &ids));
    return ids.Count();
  }
  pm::ObjectInfo InfoOf(std::int64_t row_id) {
    sdb::Record record;
    EXPECT_TRUE(Library().ReadRecordByRowId(row_id, &record));
    return record.info();
  }
  void Rename(std::int64_t row_id, const std::string& name) {
    pm::ObjectInfo info = InfoOf(row_id);
    info.set_name(name);
    std::int64_t updated = 0;
    ASSERT_TRUE(Library().UpdateObjectInfo(info, &updated));
  }
  // A copy of a factory row that may be changed and deleted, under a name
  // of the test's.
  std::int64_t Copy(const std::string& source, const std::string& name) {
    Oskavel::SoundLibraryBase::DuplicateOptions options;
    options.shouldClearWriteProtect = true;
    Oskavel::SoundLibraryBase::DuplicateResult result;
    EXPECT_TRUE(Library().DuplicateSounds({IdOfName(source)}, options, &result));
    if (result.resultIds.size() != 1) return 0;
    Rename(result.resultIds[0], name);
    return result.resultIds[0];
  }
  // A set list of the test's whose first slot names `first` and the others
  // the initial performance.
  std::int64_t MakeSetList(const std::string& name, std::int64_t first) {
    pm::SoundList list;
    const std::string init = InfoOf(IdOfName(" Init Performance")).uuid();
    for (int i = 0; i < 64; ++i) list.add_item()->set_uuid(i == 0 ? InfoOf(first).uuid() : init);
    pm::ObjectInfo info;
    info.set_name(name);
    std::string bytes;
    EXPECT_TRUE(Oskavel::WriteSingleItemToBuffer(&bytes, list, "SoundList", 0, &info));
    Oskavel::SoundLibraryBase::ImportResult result;
    EXPECT_TRUE(Library().ImportFromBuffer(bytes, {}, &result));
    return result.importedRecords.empty() ? 0 : result.importedRecords[0].rowId;
  }
  void ChangeNote(std::int64_t row_id, const std::string& note) {
    pm::ObjectInfo info = InfoOf(row_id);
    info.set_note(note);
    std::int64_t updated = 0;
    ASSERT_TRUE(Library().UpdateObjectInfo(info, &updated));
  }

  // A bundle of two copies, Alpha and Beta, after which Alpha is deleted
  // (new again to an import) and Beta's note changed (a question): the
  // bundle's path, Beta's row and the library's rows then.
  struct TwoInABundle {
    std::string path;
    std::int64_t beta = 0;
    std::int64_t rows = 0;
  };
  TwoInABundle AlphaGoneBetaChanged() {
    const std::int64_t alpha = Copy("Arctic Bloom", "Alpha");
    TwoInABundle two{folder_.File("two.vnbundle"), Copy("Brass Horizon", "Beta"), 0};
    WriteBundle(two.path, {alpha, two.beta});
    Oskavel::SoundLibraryBase::RowIdSet gone;
    gone.AddValue(alpha);
    EXPECT_TRUE(Library().DeleteSounds(gone));
    ChangeNote(two.beta, "changed");
    two.rows = TotalRows();
    return two;
  }

  // The instrument refuses a sound-library method from the call after
  // `after_calls` calls on, until the behaviours are cleared.
  void Refuse(const std::string& method, std::size_t after_calls = 0) {
    emulator::MethodBehaviour refused;
    refused.fail_code = 1;
    refused.after_calls = after_calls;
    instrument_->hooks().SetBehaviour("SoundLibraryService", method, refused);
  }

  // A file of one item: the record of `source` under a new UUID and name,
  // its metadata otherwise as exported (its write protection too).
  std::string FileOfNewIdentity(const std::string& source, const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(Library().ExportToBuffer(IdOfName(source), &bytes));
    Oskavel::CodedStreamInput header_input;
    pm::FileInfo header;
    if (!header_input.OpenBuffer(bytes) || !Oskavel::ReadFileHeader(&header, header_input) ||
        header.payload_info_size() == 0) {
      ADD_FAILURE() << "the export of " << source << " does not read";
      return {};
    }
    const pm::PayloadInfo kind = header.payload_info(0);
    Oskavel::CodedStreamInput input;
    std::string payload;
    pm::ObjectInfo info;
    EXPECT_TRUE(input.OpenBuffer(bytes) &&
                Oskavel::ReadSingleItemBytes(input, &payload, kind.type(), kind.version(), &info));
    info.set_name(name);
    Oskavel::UuidToBytes(Poco::UUIDGenerator::defaultGenerator().createRandom(), info.mutable_uuid());
    std::string item;
    EXPECT_TRUE(Oskavel::WriteSingleItemBytesToBuffer(&item, payload, kind.type(), kind.version(), &info));
    const std::string path = folder_.File(name + ".vnperf");
    v::ExportMessage failure;
    EXPECT_TRUE(v::WriteSingleItemExport(v::ExportEnvironment{}, item, path, &failure)) << failure.message;
    return path;
  }

  // A bundle of these rows written by export's own code.
  void WriteBundle(const std::string& path, const std::vector<std::int64_t>& ids) {
    v::ExportEnvironment environment;
    environment.library = Oskavel::OskavelClient::Instance()->sound_library();
    environment.info.creation_unix_time = 1;
    v::ExportMessage failure;
    ASSERT_GT(v::ExportItemsToFile(environment, ids, path, "Bundle", &failure), 0) << failure.message;
  }
  void Import(const std::vector<std::string>& paths) {
    chooser_.answer.clear();
    for (const auto& path : paths) chooser_.answer.add(juce::File(path));
    ASSERT_TRUE(Invoke(v::kImport));
  }

  emulator::Emulator* instrument_ = nullptr;
  Main* main_ = nullptr;
  FakeChooser chooser_;
  FakeSetListWindows set_lists_;
  TempFolder folder_;
};

TEST_F(FilesTest, ExportWritesAFilePerItemAndAsksBeforeAFileIsReplaced) {
  Select({"Brass Horizon", "Glass Organ", "Analog Bass"});
  chooser_.answer = {juce::File(folder_.Path())};
  ASSERT_TRUE(Invoke(v::kExport));
  Box box = NextBox();
  EXPECT_EQ(box.title, "Export Successful");
  EXPECT_EQ(box.message, "Exported 3 files in " + juce::File(folder_.Path()).getFullPathName().toStdString());
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(chooser_.requests.size(), 1u);
  EXPECT_EQ(chooser_.requests[0].title, "Choose folder for export...");
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"Analog Bass.vnprog", "Brass Horizon.vnperf",
                                                        "Glass Organ.vnperf"}));
  const std::string first = ReadWholeFile(folder_.File("Brass Horizon.vnperf"));
  std::string version, date, notes;
  EXPECT_TRUE(v::ReadLibrarianFileHeader(folder_.File("Brass Horizon.vnperf"), {"SingleItem"}, 1, &version, &date,
                                         &notes));
  EXPECT_EQ(version, "1.0.3");

  // Again: the first conflict asks; Make Unique with Apply to All answers the rest.
  ASSERT_TRUE(Invoke(v::kExport));
  box = Answer("Make Unique", true);
  EXPECT_EQ(box.title, "Export File");
  EXPECT_EQ(box.message, "File already exists with the same name 'Analog Bass.vnprog'");  // ascending row ids
  EXPECT_EQ(NextBox().message, "Exported 3 files in " + juce::File(folder_.Path()).getFullPathName().toStdString());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(folder_.Names().size(), 6u);
  EXPECT_TRUE(juce::File(folder_.File("Glass Organ_2.vnperf")).existsAsFile());

  // Cancel in the question ends the export: no summary, nothing written.
  ASSERT_TRUE(Invoke(v::kExport));
  Answer("Cancel", true);
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(NoBox());
  EXPECT_EQ(folder_.Names().size(), 6u);
  EXPECT_EQ(ReadWholeFile(folder_.File("Brass Horizon.vnperf")), first);

  // Cancelling the chooser: nothing asked of the instrument, not busy.
  chooser_.answer.clear();
  const std::size_t exports = Calls("ExportToBuffer");
  ASSERT_TRUE(Invoke(v::kExport));
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(NoBox());
  EXPECT_EQ(Calls("ExportToBuffer"), exports);
}

TEST_F(FilesTest, AnItemNeverOverwritesAFileWrittenEarlierInTheSameExport) {
  const std::int64_t brass = IdOfName("Brass Horizon");
  const std::int64_t glass = IdOfName("Glass Organ");
  Rename(brass, "Twin");
  Rename(glass, "Twin");
  Settle();
  // Both rows named Twin, by id: news of the renames may still reach the
  // view and place the selection again, so it is asked again until the
  // view shows the two.
  Oskavel::SoundLibraryBase::RowIdSet twins;
  twins.AddValue(brass);
  twins.AddValue(glass);
  for (int attempt = 0; attempt < 50; ++attempt) {
    Model().SelectRowIds(twins);
    if (gui::PumpUntil([&] {
          const std::vector<std::int64_t> ids = Model().GetSelectedRowIds();
          return Model().GetNumSelectedRows() == 2 && ids.size() == 2 &&
                 std::is_permutation(ids.begin(), ids.end(), std::vector<std::int64_t>{brass, glass}.begin());
        }, 200)) {
      break;
    }
  }
  ASSERT_EQ(Model().GetNumSelectedRows(), 2);
  chooser_.answer = {juce::File(folder_.Path())};
  ASSERT_TRUE(Invoke(v::kExport));
  EXPECT_EQ(NextBox().title, "Export Successful");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"Twin.vnperf", "Twin_2.vnperf"}));

  // Overwrite for all: the first replaces Twin.vnperf, the second never
  // replaces that one again; it gets a name of its own.
  ASSERT_TRUE(Invoke(v::kExport));
  EXPECT_EQ(Answer("Overwrite", true).message, "File already exists with the same name 'Twin.vnperf'");
  EXPECT_EQ(NextBox().message, "Exported 2 files in " + juce::File(folder_.Path()).getFullPathName().toStdString());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"Twin.vnperf", "Twin_2.vnperf", "Twin_3.vnperf"}));
  pm::ObjectInfo info;
  std::string type;
  ASSERT_TRUE(Oskavel::ReadObjectInfoOfBuffer(
      [&] {
        Oskavel::ContainerReader reader;
        std::string item;
        EXPECT_TRUE(reader.Open(folder_.File("Twin.vnperf"), {"SingleItem"}, 1, "vornalith"));
        EXPECT_TRUE(reader.ReadRecord(&item));
        return item;
      }(),
      &info, &type));
  EXPECT_EQ(type, "Performance");
}

TEST_F(FilesTest, ABundleHoldsTheSetListWithItsPerformancesAndAFailedWriteKeepsTheOldFile) {
  Select({"Factory Set List", "Brass Horizon"});
  const std::string path = folder_.File("mine.vnbundle");
  chooser_.answer = {juce::File(path)};
  ASSERT_TRUE(Invoke(v::kExportBundle));
  const Box box = NextBox();
  EXPECT_EQ(box.title, "Export Successful");
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(chooser_.requests.back().title, "Select File Name for Bundle");
  EXPECT_EQ(chooser_.requests.back().patterns, "*.vnbundle");
  EXPECT_TRUE(chooser_.requests.back().warn_about_overwriting);
  Oskavel::ContainerReader reader;
  ASSERT_TRUE(reader.Open(path, {"Bundle"}, 1, "vornalith"));
  const std::int64_t count = reader.ItemCount(1);
  EXPECT_EQ(box.message, "Exported " + std::to_string(count) + " items in " + path);
  std::vector<std::string> types;
  for (std::int64_t i = 0; i < count; ++i) {
    std::string item, type;
    pm::ObjectInfo info;
    ASSERT_TRUE(reader.ReadRecord(&item));
    ASSERT_TRUE(Oskavel::ReadObjectInfoOfBuffer(item, &info, &type));
    types.push_back(type);
  }
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.back(), "SoundList");
  EXPECT_TRUE(std::all_of(types.begin(), types.end() - 1, [](const std::string& t) { return t == "Performance"; }));

  // The disk fills up while the bundle is written again: the old one stays.
  const std::string before = ReadWholeFile(path);
  {
    FileSizeLimit full(before.size() / 2);
    ASSERT_TRUE(Invoke(v::kExportBundle));
    const Box failed = NextBox();
    EXPECT_EQ(failed.title, "Export Error");
    EXPECT_EQ(failed.message, "Failed to write bundle file at\n'" + path + "'");
    ASSERT_TRUE(WaitIdle());
  }
  EXPECT_TRUE(NoBox());  // no "Export Successful" after the failure
  EXPECT_TRUE(ReadWholeFile(path) == before);
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"mine.vnbundle"});
}

// What an item would do the import reads from the dry run's counts (and the
// items marked updated); an instrument that never sets `already_existed`,
// a flag no one gave a meaning, gets the same questions, summary and undo.
class ImportJudgementTest : public FilesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    if (!GetParam()) {
      emulator::MethodBehaviour unflagged;
      unflagged.edit.cleared_field = "imported_record.already_existed";
      instrument_->hooks().SetBehaviour("SoundLibraryService", "ImportFromBuffer", unflagged);
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Instruments, ImportJudgementTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithAlreadyExisted" : "WithoutAlreadyExisted";
                         });

TEST_P(ImportJudgementTest, ImportAsksForChangedItemsSumsUpAndUndoesAndRedoes) {
  const std::int64_t alpha = Copy("Arctic Bloom", "Alpha");
  const std::int64_t beta = Copy("Brass Horizon", "Beta");
  const std::int64_t gamma = Copy("Analog Bass", "Gamma");
  const std::string path = folder_.File("three.vnbundle");
  WriteBundle(path, {alpha, beta, gamma});
  const pm::ObjectInfo beta_in_file = InfoOf(beta);
  // Alpha goes (new again), Beta changes (a question), Gamma stays as it is
  // (no update required).
  Oskavel::SoundLibraryBase::RowIdSet gone;
  gone.AddValue(alpha);
  ASSERT_TRUE(Library().DeleteSounds(gone));
  ChangeNote(beta, "changed on the instrument");
  const std::int64_t rows = TotalRows();

  Import({path});
  ASSERT_EQ(chooser_.requests.back().title, "Select File(s) For Import");
  EXPECT_EQ(chooser_.requests.back().patterns,
            "*.vnperf;*.vnprog;*.vnscale;*.vnsetlist;*.vnwaveseq;*.vnmasterln;*.vntimingln;*.vnsampleln;"
            "*.vnpitchln;*.vngateln;*.vnshapeln;*.vnstepseqln;*.vnbundle;");
  const Box question = Answer("Overwrite");
  EXPECT_EQ(question.title, "Import File");
  EXPECT_EQ(question.message, "A different or changed item already exists in the database for 'Beta'");
  Box box = NextBox();
  EXPECT_EQ(box.title, "Import Successful");
  EXPECT_EQ(box.message, "Imported: Alpha\nUpdated: Beta\nNo update required: 'Gamma'\n");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(app_->undoManager.getUndoDescription(), "Import File");
  EXPECT_EQ(TotalRows(), rows + 1);
  EXPECT_EQ(InfoOf(beta).note(), beta_in_file.note());

  // Undo: Beta as it was before the import, Alpha gone again.
  ASSERT_TRUE(app_->undoManager.undo());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(NoBox());
  EXPECT_EQ(TotalRows(), rows);
  EXPECT_EQ(InfoOf(beta).note(), "changed on the instrument");

  // Redo imports again.
  ASSERT_TRUE(app_->undoManager.redo());
  EXPECT_EQ(NextBox().message, "Imported: Alpha\nUpdated: Beta\nNo update required: 'Gamma'\n");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(TotalRows(), rows + 1);
  EXPECT_EQ(InfoOf(beta).note(), beta_in_file.note());

  // The same file once more: nothing to do.
  Import({path});
  box = NextBox();
  EXPECT_EQ(box.title, "Import Unnecessary");
  EXPECT_EQ(box.message, "No changes required in this import");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(app_->undoManager.getUndoDescription(), "Import File");
}

TEST_F(FilesTest, MakeUniqueGivesNewIdentitiesAndTheSetListFollowsThem) {
  const std::int64_t delta = Copy("Brass Horizon", "Delta");
  const std::int64_t set_list = MakeSetList("My List", delta);
  ASSERT_NE(set_list, 0);
  const std::string path = folder_.File("list.vnbundle");
  WriteBundle(path, {set_list});
  // Its first performance changes on the instrument: a conflict.
  std::vector<Poco::UUID> slots;
  v::ExportMessage failure;
  ASSERT_TRUE(v::ReadSetListSlotUuids(Library(), set_list, &slots, &failure));
  const std::int64_t first = delta;
  const pm::ObjectInfo first_info = InfoOf(first);
  ChangeNote(first, "edited");
  const pm::ObjectInfo changed = InfoOf(first);
  std::int64_t updated = 0;
  const std::int64_t rows = TotalRows();

  // A second file asks again: "Apply to All" holds for one file only.
  const std::string single = folder_.File(first_info.name() + ".vnperf");
  ASSERT_TRUE(v::WriteSingleItemExport(v::ExportEnvironment{}, [&] {
    std::string bytes;
    EXPECT_TRUE(Library().ExportToBuffer(first, &bytes));
    // The version the file holds differs from the one on the instrument.
    pm::ObjectInfo info;
    std::string type;
    EXPECT_TRUE(Oskavel::ReadObjectInfoOfBuffer(bytes, &info, &type));
    return bytes;
  }(), single, &failure));
  pm::ObjectInfo edited_again = changed;
  edited_again.set_note("edited again");
  ASSERT_TRUE(Library().UpdateObjectInfo(edited_again, &updated));

  Import({path, single});
  const Box question = Answer("Make Unique", true);
  EXPECT_EQ(question.message,
            "A different or changed item already exists in the database for '" + first_info.name() + "'");
  EXPECT_EQ(Answer("Make Unique").title, "Import File");  // the second file asks again
  const Box box = NextBox();
  EXPECT_EQ(box.title, "Import Successful");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(app_->undoManager.getUndoDescription(), "Import Files");
  EXPECT_EQ(TotalRows(), rows + 2);  // two copies of the first performance

  // The set list on the instrument names the copy now, which took a new name.
  std::vector<Poco::UUID> now;
  ASSERT_TRUE(v::ReadSetListSlotUuids(Library(), set_list, &now, &failure));
  EXPECT_NE(now[0], slots[0]);
  EXPECT_TRUE(std::equal(now.begin() + 1, now.end(), slots.begin() + 1));
  sdb::Record copy;
  ASSERT_TRUE(Library().ReadRecordByUuid(now[0], &copy));
  EXPECT_EQ(copy.info().name(), first_info.name() + " 2");
  EXPECT_NE(box.message.find("Imported: " + first_info.name() + " 2"), std::string::npos) << box.message;
  Poco::UUID list_uuid;
  ASSERT_TRUE(Oskavel::UuidFromBytes(InfoOf(set_list).uuid(), &list_uuid));
  EXPECT_EQ(set_lists_.replaced, std::vector<Poco::UUID>{list_uuid});

  // Undo puts the set list back as it was and deletes the copies.
  set_lists_.replaced.clear();
  ASSERT_TRUE(app_->undoManager.undo());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(NoBox());
  EXPECT_EQ(TotalRows(), rows);
  ASSERT_TRUE(v::ReadSetListSlotUuids(Library(), set_list, &now, &failure));
  EXPECT_EQ(now, slots);
  EXPECT_EQ(set_lists_.replaced, std::vector<Poco::UUID>{list_uuid});
  EXPECT_TRUE(set_lists_.deleted.empty());

  // Redo makes new copies, and the set list names the new one.
  ASSERT_TRUE(app_->undoManager.redo());
  EXPECT_EQ(NextBox().title, "Import Successful");
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(v::ReadSetListSlotUuids(Library(), set_list, &now, &failure));
  std::int64_t named = 0;
  EXPECT_TRUE(Library().GetRowIdForUuid(now[0], &named)) << "the set list names a performance that is there";
  EXPECT_NE(now[0], slots[0]);
}

TEST_F(FilesTest, ANewSetListIsDeletedByUndoAndItsWindowTold) {
  const std::int64_t set_list = MakeSetList("Short Lived", IdOfName("Brass Horizon"));
  const std::string path = folder_.File("list.vnbundle");
  WriteBundle(path, {set_list});
  Poco::UUID list_uuid;
  ASSERT_TRUE(Oskavel::UuidFromBytes(InfoOf(set_list).uuid(), &list_uuid));
  Oskavel::SoundLibraryBase::RowIdSet gone;
  gone.AddValue(set_list);
  ASSERT_TRUE(Library().DeleteSounds(gone));
  const std::int64_t rows = TotalRows();
  Import({path});
  EXPECT_EQ(NextBox().message, "Imported: Short Lived\nNo update required: 'Brass Horizon', ' Init Performance'\n");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(TotalRows(), rows + 1);
  ASSERT_TRUE(app_->undoManager.undo());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(TotalRows(), rows);
  EXPECT_EQ(set_lists_.deleted, std::vector<Poco::UUID>{list_uuid});
}

TEST_F(FilesTest, ADamagedFileIsRefusedWithNothingChanged) {
  const std::string path = folder_.File("cut.vnbundle");
  const std::int64_t alpha = Copy("Arctic Bloom", "Alpha");
  WriteBundle(path, {alpha, IdOfName("Brass Horizon"), IdOfName("Analog Bass")});
  Oskavel::SoundLibraryBase::RowIdSet gone;
  gone.AddValue(alpha);
  ASSERT_TRUE(Library().DeleteSounds(gone));
  const std::string bytes = ReadWholeFile(path);
  ASSERT_TRUE(Oskavel::ReplaceFileWithBytes(path, bytes.substr(0, bytes.size() - 10), false));
  const std::string backup = folder_.File("a.vnbackup");
  ASSERT_TRUE(Oskavel::ReplaceFileWithBytes(backup, "Ulda", false));
  const std::int64_t rows = TotalRows();
  const std::size_t imports = Calls("ImportFromBuffer");

  for (const std::string& file : {path, backup}) {
    Import({file});
    const Box box = NextBox();
    EXPECT_EQ(box.title, "Import Error");
    EXPECT_EQ(box.message, "Unable to read file '" + juce::File(file).getFileName().toStdString() + "'");
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(NoBox());
  }
  // A good file after a bad one is not imported either.
  const std::string good = folder_.File("good.vnbundle");
  WriteBundle(good, {IdOfName("Glass Organ")});
  Import({path, good});
  EXPECT_EQ(NextBox().title, "Import Error");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Calls("ImportFromBuffer"), imports);
  EXPECT_EQ(TotalRows(), rows);
  EXPECT_FALSE(app_->undoManager.canUndo());
}

}  // namespace

namespace {

TEST_F(FilesTest, AnImportThatFailsPartWayTakesBackWhatItDid) {
  const auto [path, beta, rows] = AlphaGoneBetaChanged();

  // Alpha goes in the first call, Beta (a copy) in the second, which fails.
  Import({path});
  juce::AlertWindow* question = WaitForAlert();
  ASSERT_NE(question, nullptr);
  Refuse("ImportFromBuffer", 1);
  Answer("Make Unique");
  const Box box = NextBox();
  EXPECT_EQ(box.title, "Import Error");
  EXPECT_EQ(box.message, "Import failed");
  ASSERT_TRUE(WaitIdle());
  instrument_->hooks().ClearBehaviours();
  EXPECT_TRUE(NoBox());
  // Alpha was imported and taken out again; nothing is left to undo.
  EXPECT_EQ(TotalRows(), rows);
  EXPECT_FALSE(app_->undoManager.canUndo());
  EXPECT_EQ(InfoOf(beta).note(), "changed");
}

// Taking an import back can fail as well: the box says so, never nothing.
TEST_F(FilesTest, AnUndoTheInstrumentRefusesSaysSo) {
  const auto [path, beta, rows] = AlphaGoneBetaChanged();

  Import({path});
  Answer("Overwrite");
  EXPECT_EQ(NextBox().title, "Import Successful");
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(TotalRows(), rows + 1);

  // Beta goes back as it was; Alpha cannot be deleted.
  Refuse("DeleteSound");
  ASSERT_TRUE(app_->undoManager.undo());
  const Box box = NextBox();
  EXPECT_EQ(box.title, "Import Error");
  EXPECT_EQ(box.message, "Undo import failed");
  ASSERT_TRUE(WaitIdle());
  instrument_->hooks().ClearBehaviours();
  EXPECT_TRUE(NoBox());
  EXPECT_EQ(InfoOf(beta).note(), "changed");
  EXPECT_EQ(TotalRows(), rows + 1);

  // Alpha is still there: the step stays to undo, and the next Undo takes
  // back what is left.
  EXPECT_TRUE(app_->undoManager.canUndo());
  EXPECT_FALSE(app_->undoManager.canRedo());
  ASSERT_TRUE(app_->undoManager.undo());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(NoBox());
  EXPECT_EQ(TotalRows(), rows);
  EXPECT_EQ(InfoOf(beta).note(), "changed");
  // Redo then imports the whole file again.
  ASSERT_TRUE(app_->undoManager.redo());
  EXPECT_EQ(NextBox().message, "Imported: Alpha\nUpdated: Beta\n");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(TotalRows(), rows + 1);
  EXPECT_NE(InfoOf(beta).note(), "changed");
}

// Items the import made under write protection (new identities of a
// protected factory performance): undo lifts the protection the import
// brought and deletes them, and redo brings them back protected. A delete
// the instrument refuses leaves them as the import did, protected, with the
// step still to undo.
TEST_F(FilesTest, UndoTakesBackWriteProtectedItemsTheImportMade) {
  ASSERT_TRUE(InfoOf(IdOfName("Arctic Bloom")).write_protected());
  const std::vector<std::string> files = {FileOfNewIdentity("Arctic Bloom", "Two Aa"),
                                          FileOfNewIdentity("Arctic Bloom", "Two Bb")};
  const std::int64_t rows = TotalRows();
  auto both_protected = [&] {
    for (const char* name : {"Two Aa", "Two Bb"}) {
      const std::int64_t id = IdOfName(name);
      if (id == 0 || !InfoOf(id).write_protected()) return false;
    }
    return true;
  };
  const std::string summary = "Imported: Two Aa, Two Bb\n";

  Import(files);
  Box box = NextBox();
  EXPECT_EQ(box.title, "Import Successful");
  EXPECT_EQ(box.message, summary);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(app_->undoManager.getUndoDescription(), "Import Files");
  ASSERT_EQ(TotalRows(), rows + 2);
  EXPECT_TRUE(both_protected());

  ASSERT_TRUE(app_->undoManager.undo());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(NoBox());
  EXPECT_EQ(TotalRows(), rows);

  ASSERT_TRUE(app_->undoManager.redo());
  EXPECT_EQ(NextBox().message, summary);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(TotalRows(), rows + 2);
  EXPECT_TRUE(both_protected());

  Refuse("DeleteSound");
  ASSERT_TRUE(app_->undoManager.undo());
  box = NextBox();
  EXPECT_EQ(box.title, "Import Error");
  EXPECT_EQ(box.message, "Undo import failed");
  ASSERT_TRUE(WaitIdle());
  instrument_->hooks().ClearBehaviours();
  EXPECT_EQ(TotalRows(), rows + 2);
  EXPECT_TRUE(both_protected());
  EXPECT_EQ(app_->undoManager.getUndoDescription(), "Import Files");
  EXPECT_FALSE(app_->undoManager.canRedo());
  ASSERT_TRUE(app_->undoManager.undo());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(NoBox());
  EXPECT_EQ(TotalRows(), rows);
}

// Undo of an overwrite puts back what the perform replaced: a change made
// on the instrument after the dry run read the record (here while the next
// question waits) is not lost, nor one made before a redo.
TEST_F(FilesTest, UndoOfAnOverwritePutsBackWhatThePerformReplaced) {
  const std::int64_t beta = Copy("Brass Horizon", "Beta");
  const std::int64_t delta = Copy("Analog Bass", "Delta");
  const std::string path = folder_.File("two.vnbundle");
  WriteBundle(path, {beta, delta});
  const std::string in_file = InfoOf(beta).note();
  ChangeNote(beta, "changed");
  ChangeNote(delta, "changed");
  const std::string question = "A different or changed item already exists in the database for '";

  Import({path});
  EXPECT_EQ(Answer("Overwrite").message, question + "Beta'");
  juce::AlertWindow* next = WaitForAlert();
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(gui::AlertMessage(*next), question + "Delta'");
  ChangeNote(beta, "changed while asked");
  Answer("Overwrite");
  EXPECT_EQ(NextBox().message, "Updated: Beta, Delta\n");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(InfoOf(beta).note(), in_file);

  ASSERT_TRUE(app_->undoManager.undo());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(NoBox());
  EXPECT_EQ(InfoOf(beta).note(), "changed while asked");
  EXPECT_EQ(InfoOf(delta).note(), "changed");

  ChangeNote(beta, "changed before the redo");
  ASSERT_TRUE(app_->undoManager.redo());
  EXPECT_EQ(NextBox().title, "Import Successful");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(InfoOf(beta).note(), in_file);
  ASSERT_TRUE(app_->undoManager.undo());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(InfoOf(beta).note(), "changed before the redo");
  EXPECT_EQ(InfoOf(delta).note(), "changed");
}

// An import that fails part way and cannot take back what it did says both.
TEST_F(FilesTest, AnImportThatFailsAndCannotTakeBackWhatItDidSaysBoth) {
  const auto [path, beta, rows] = AlphaGoneBetaChanged();

  // Alpha goes in the first call, Beta (a copy) in the second, which fails;
  // Alpha cannot be deleted again.
  Import({path});
  ASSERT_NE(WaitForAlert(), nullptr);
  Refuse("ImportFromBuffer", 1);
  Refuse("DeleteSound");
  Answer("Make Unique");
  const Box box = NextBox();
  EXPECT_EQ(box.title, "Import Error");
  EXPECT_EQ(box.message, "Import failed\nThe items imported before the failure could not all be removed.");
  ASSERT_TRUE(WaitIdle());
  instrument_->hooks().ClearBehaviours();
  EXPECT_TRUE(NoBox());
  EXPECT_EQ(TotalRows(), rows + 1);
  EXPECT_EQ(InfoOf(beta).note(), "changed");
  // What is left of it is the step's to undo.
  EXPECT_EQ(app_->undoManager.getUndoDescription(), "Import File");
  ASSERT_TRUE(app_->undoManager.undo());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(NoBox());
  EXPECT_EQ(TotalRows(), rows);
  EXPECT_EQ(InfoOf(beta).note(), "changed");
}

TEST_F(FilesTest, AnOverwriteWhoseRecordCannotBeKeptEndsTheImport) {
  const auto [path, beta, rows] = AlphaGoneBetaChanged();
  const std::size_t imports = Calls("ImportFromBuffer");

  Import({path});
  ASSERT_NE(WaitForAlert(), nullptr);
  Refuse("ExportToBuffer");
  Answer("Overwrite");
  const Box box = NextBox();
  EXPECT_EQ(box.title, "Export Error");
  EXPECT_EQ(box.message, "Unable to export selected row");
  ASSERT_TRUE(WaitIdle());
  instrument_->hooks().ClearBehaviours();
  EXPECT_TRUE(NoBox());
  EXPECT_EQ(Calls("ImportFromBuffer"), imports + 1);  // the dry run only
  EXPECT_EQ(TotalRows(), rows);
  EXPECT_EQ(InfoOf(beta).note(), "changed");
  EXPECT_FALSE(app_->undoManager.canUndo());
}

TEST_F(FilesTest, EscapeInTheQuestionCancelsAndLeavesApplyToAllAsItWas) {
  bool answered = false;
  v::OverwriteChoice choice = v::OverwriteChoice::kOverwrite;
  bool apply = true;
  v::AskOverwrite("Title", "Message", true, [&](v::OverwriteChoice c, bool a) {
    answered = true;
    choice = c;
    apply = a;
  });
  juce::AlertWindow* alert = WaitForAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(gui::AlertTitle(*alert), "Title");
  auto* toggle = dynamic_cast<juce::ToggleButton*>(alert->findChildWithID(v::kApplyToAllId));
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->getButtonText(), "Apply to All");
  EXPECT_EQ(TimesShown(*alert, "Apply to All"), 1);  // no label above the toggle
  EXPECT_FALSE(toggle->getToggleState());
  EXPECT_GE(toggle->getWidth(), 24);
  toggle->setToggleState(false, juce::dontSendNotification);
  static_cast<juce::Component*>(alert)->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
  ASSERT_TRUE(gui::PumpUntil([&] { return answered; }));
  EXPECT_EQ(choice, v::OverwriteChoice::kCancel);
  EXPECT_TRUE(apply);  // untouched by Cancel

  answered = false;
  v::AskOverwrite("Title", "Message", false, [&](v::OverwriteChoice c, bool a) {
    answered = true;
    choice = c;
    apply = a;
  });
  Answer("Overwrite", true);
  ASSERT_TRUE(gui::PumpUntil([&] { return answered; }));
  EXPECT_EQ(choice, v::OverwriteChoice::kOverwrite);
  EXPECT_TRUE(apply);
}

}  // namespace

namespace {

TEST_F(FilesTest, AChooserStillOpenWhenTheProgramEndsGoesWithIt) {
  main_->SetFileChooser(v::NativeFileChooser());
  Select({"Brass Horizon"});
  ASSERT_TRUE(Invoke(v::kExport));
  gui::PumpFor(300);
  EXPECT_TRUE(app_->State().busy);  // the chooser is open
  Stop();
  EXPECT_EQ(app_, nullptr);
}

}  // namespace

namespace {

TEST_F(FilesTest, OpenSetListWindowsFollowTheImportAndItsUndo) {
  main_->SetSetListWindowUpdates(app_->GetLibrarian());
  v::SetListWindowManager* manager = app_->GetLibrarian()->GetSetListWindowManager();
  ASSERT_NE(manager, nullptr);
  const std::int64_t delta = Copy("Brass Horizon", "Delta");
  const std::int64_t list = MakeSetList("Live List", delta);
  ASSERT_NE(list, 0);
  const std::string path = folder_.File("live.vnbundle");
  WriteBundle(path, {list});
  Poco::UUID delta_uuid;
  ASSERT_TRUE(Oskavel::UuidFromBytes(InfoOf(delta).uuid(), &delta_uuid));

  // The set list changes on the instrument: slot A1 holds the initial
  // performance now.
  {
    pm::SoundList changed;
    pm::ObjectInfo info = InfoOf(list);
    const std::string init = InfoOf(IdOfName(" Init Performance")).uuid();
    for (int i = 0; i < 64; ++i) changed.add_item()->set_uuid(init);
    std::string bytes;
    ASSERT_TRUE(Oskavel::WriteSingleItemToBuffer(&bytes, changed, "SoundList", 0, &info));
    Oskavel::SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(Library().ImportFromBuffer(bytes, {}, &result));
  }
  v::LibrarianSetListWindow* window = manager->OpenWindow(list);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(gui::PumpUntil([&] { return window->GetComponent().IsLoaded(); }));
  const Poco::UUID before = window->GetComponent().GetSlots()[0].uuid;
  ASSERT_NE(before, delta_uuid);

  // Import overwrites it: the open window loads it again.
  Import({path});
  EXPECT_EQ(Answer("Overwrite").message,
            "A different or changed item already exists in the database for 'Live List'");
  EXPECT_EQ(NextBox().title, "Import Successful");
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(gui::PumpUntil([&] {
    v::LibrarianSetListWindow* open = manager->FindWindow(list);
    return open != nullptr && open->GetComponent().IsLoaded() && open->GetComponent().GetSlots()[0].uuid == delta_uuid;
  }));

  // Undo puts the old set list back, and the window follows again.
  ASSERT_TRUE(app_->undoManager.undo());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(gui::PumpUntil([&] {
    v::LibrarianSetListWindow* open = manager->FindWindow(list);
    return open != nullptr && open->GetComponent().IsLoaded() && open->GetComponent().GetSlots()[0].uuid == before;
  }));

  // A set list the import added: its window closes when the import is undone.
  const std::string other = folder_.File("other.vnbundle");
  const std::int64_t gone_list = MakeSetList("Gone Soon", delta);
  WriteBundle(other, {gone_list});
  Oskavel::SoundLibraryBase::RowIdSet gone;
  gone.AddValue(gone_list);
  ASSERT_TRUE(Library().DeleteSounds(gone));
  Import({other});
  EXPECT_EQ(NextBox().title, "Import Successful");
  ASSERT_TRUE(WaitIdle());
  Poco::UUID gone_uuid;
  ASSERT_TRUE(Oskavel::UuidFromBytes(InfoOf(IdOfName("Gone Soon")).uuid(), &gone_uuid));
  v::LibrarianSetListWindow* added = manager->OpenWindow(IdOfName("Gone Soon"));
  ASSERT_NE(added, nullptr);
  ASSERT_TRUE(gui::PumpUntil([&] { return added->GetComponent().IsLoaded(); }));
  ASSERT_NE(manager->FindWindowByUuid(gone_uuid), nullptr);
  ASSERT_TRUE(app_->undoManager.undo());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(gui::PumpUntil([&] { return manager->FindWindowByUuid(gone_uuid) == nullptr; }));
  EXPECT_NE(manager->FindWindow(list), nullptr);
}

}  // namespace

namespace {

TEST_F(FilesTest, AQuestionStillOpenWhenTheProgramEndsGoesWithIt) {
  Select({"Brass Horizon"});
  chooser_.answer = {juce::File(folder_.Path())};
  ASSERT_TRUE(Oskavel::ReplaceFileWithBytes(folder_.File("Brass Horizon.vnperf"), "mine", false));
  ASSERT_TRUE(Invoke(v::kExport));
  ASSERT_NE(WaitForAlert(), nullptr);
  Stop();
  EXPECT_EQ(ReadWholeFile(folder_.File("Brass Horizon.vnperf")), "mine");
}

TEST_F(FilesTest, AnImportQuestionStillOpenWhenTheProgramEndsGoesWithIt) {
  const std::int64_t beta = Copy("Brass Horizon", "Beta");
  const std::string path = folder_.File("beta.vnbundle");
  WriteBundle(path, {beta});
  ChangeNote(beta, "changed");
  Import({path});
  ASSERT_NE(WaitForAlert(), nullptr);
  Stop();
  EXPECT_EQ(app_, nullptr);
}

}  // namespace
