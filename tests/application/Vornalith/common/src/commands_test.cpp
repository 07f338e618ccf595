// Commands and menus of the running application, read through its menu bar
// model and command manager.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "../../gui_harness.h"
#include "common/src/CommandIds.h"
#include "common/src/MainWindow.h"
#include "librarian/SetListWindowManager.h"
#include "support/temp_folder.h"

namespace {

using gui::ApplicationTest;
using gui::Item;
using gui::MenuEntry;
using gui::Separator;
namespace ids = Oskavel::Vornalith;

// Whole menus are compared, so the order, the separators, the labels and the enabled flags all
// count. A new menu item has to be added here as well.
TEST_F(ApplicationTest, MenusBeforeAnyInstrumentIsConnected) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(app_->mainMenuModel->getMenuBarNames(), juce::StringArray({"File", "Edit", "Device", "Window", "Help"}));

  // The browser's commands are listed but idle; the number 12 leaves no trace.
  const std::vector<MenuEntry> file{Item(ids::kImport, "Import...", false),
                                    Item(ids::kExport, "Export...", false),
                                    Separator(),
                                    Item(ids::kExportBundle, "Export Bundle...", false),
                                    Separator(),
                                    Item(ids::kBackup, "Backup...", false),
                                    Item(ids::kRestore, "Restore...", false),
                                    Separator(),
                                    Item(ids::kResetGlobalUtilitySettings, "Reset Global Utility Settings...", false),
                                    Separator(),
                                    Item(ids::kQuit, "Quit", true)};
  EXPECT_EQ(gui::MenuOf("File"), file);

  // No set-list window has opened yet: no Cut, Copy, Paste, Insert Before or
  // Cut and Shift Slots.
  const std::vector<MenuEntry> edit{Item(ids::kUndo, "Undo", false),
                                    Item(ids::kRedo, "Redo", false),
                                    Separator(),
                                    Item(ids::kDelete, "Delete", false),
                                    Item(ids::kDuplicate, "Duplicate", false),
                                    Separator(),
                                    Item(ids::kSelectAll, "Select All", false),
                                    Item(ids::kDeselectAll, "Deselect All", false),
                                    Separator(),
                                    Item(ids::kNewSetList, "New Set List", false),
                                    Item(ids::kOpenSetListEditor, "Open Set List Editor", false),
                                    Item(ids::kSelectOnSynth, "Select On Synth", false),
                                    Separator(),
                                    Item(ids::kPreferences, "Preferences...", true)};
  EXPECT_EQ(gui::MenuOf("Edit"), edit);

  // With no device found the menu holds one placeholder instead of being empty. It has its own
  // number, apart from those of the real devices.
  EXPECT_EQ(gui::MenuOf("Device"), std::vector<MenuEntry>{Item(ids::kNoDevicesMenuItem, "No connected devices", true)});
  EXPECT_EQ(gui::MenuOf("Window"),
            (std::vector<MenuEntry>{Item(ids::kMainWindow, "Main Window", true), Separator(),
                                    Item(ids::kCloseAllSetListWindows, "Close All Set List Windows", false)}));
  EXPECT_EQ(gui::MenuOf("Help"), (std::vector<MenuEntry>{Item(ids::kAbout, "About Vornalith Mirevant", true),
                                                         Item(ids::kOpenPdfManual, "Open PDF Manual", true)}));
}

TEST_F(ApplicationTest, DefaultKeysOfTheApplicationsCommands) {
  ASSERT_TRUE(Start());
  // Returns all the keys of a command, and the checks compare the whole list, so a second key
  // added to a command fails as well as a wrong one.
  const auto keys = [this](juce::CommandID id) {
    return app_->commandManager->getKeyMappings()->getKeyPressesAssignedToCommand(id);
  };
  // The command modifier is Ctrl on Linux and Windows and the Command key on a Mac.
  const auto command = juce::ModifierKeys::commandModifier;
  EXPECT_EQ(keys(ids::kQuit), juce::Array<juce::KeyPress>({juce::KeyPress('q', command, 0)}));
  EXPECT_EQ(keys(ids::kUndo), juce::Array<juce::KeyPress>({juce::KeyPress('z', command, 0)}));
  EXPECT_EQ(keys(ids::kRedo),
            juce::Array<juce::KeyPress>({juce::KeyPress('z', command | juce::ModifierKeys::shiftModifier, 0)}));
  EXPECT_EQ(keys(ids::kPreferences), juce::Array<juce::KeyPress>({juce::KeyPress(',', command, 0)}));
  // These commands have no key by default. The number is printed on failure because the loop
  // covers several.
  for (juce::CommandID id : {ids::kResetGlobalUtilitySettings, ids::kOpenPdfManual, ids::kAbout, ids::kMainWindow,
                             ids::kCloseAllSetListWindows}) {
    EXPECT_TRUE(keys(id).isEmpty()) << id;
  }
  // The key press reaches the command: Ctrl+Q quits.
  EXPECT_TRUE(app_->commandManager->getKeyMappings()->keyPressed(juce::KeyPress('q', command, 0), nullptr));
  // Quitting only asks the message loop to stop. The request is what can be checked here, as the
  // program object is still alive.
  EXPECT_TRUE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
}

// The Window menu's set-list windows are tested with real set-list windows
// against an emulator, in the set-list window tests.

TEST_F(ApplicationTest, DeviceMenuListsTheFoundInstrumentsAndPassesTheChoiceOn) {
  ASSERT_TRUE(Start());
  app_->devices = {{"Ulda vornalith A", "Uldavornalith-a.local."}, {"Ulda vornalith B", "studio.local."}};
  app_->StateModel().Update([&](Oskavel::Vornalith::ApplicationState& state) { state.host = "studio.local."; });
  app_->StateModel().Update([&](Oskavel::Vornalith::ApplicationState& state) { state.port = 50000; });
  app_->StateModel().Update([&](Oskavel::Vornalith::ApplicationState& state) { state.connected = true; });
  // Item numbers are 300 plus the position in the list. The second device's host matches the
  // connected host in the state, so it gets the tick and its host in brackets; the first shows its
  // name only.
  EXPECT_EQ(gui::MenuOf("Device"), (std::vector<MenuEntry>{Item(300, "Ulda vornalith A", true),
                                                           Item(301, "Ulda vornalith B (studio.local.)", true, true)}));

  // The second argument is the position of the menu in the bar: File is 0, Edit 1 and Device 2.
  app_->mainMenuModel->menuItemSelected(301, 2);  // the connected one: nothing
  app_->mainMenuModel->menuItemSelected(302, 2);  // past the list: nothing
  // One below the first device number. With two devices only 300 and 301 are valid, so 299 and 302
  // test both edges of the range.
  app_->mainMenuModel->menuItemSelected(299, 2);
  EXPECT_TRUE(app_->chosen.empty());
  app_->mainMenuModel->menuItemSelected(300, 2);
  ASSERT_EQ(app_->chosen.size(), 1u);
  // The choice hands on the whole list entry, so the host to connect to comes with the name that
  // the menu showed.
  EXPECT_EQ(app_->chosen[0].host_target, "Uldavornalith-a.local.");
  EXPECT_EQ(app_->chosen[0].service_name, "Ulda vornalith A");

  // While a switch is pending the menu is disabled and a choice does nothing.
  app_->StateModel().Update([&](Oskavel::Vornalith::ApplicationState& state) { state.reconnect_pending = true; });
  EXPECT_FALSE(gui::MenuOf("Device").front().enabled);
  app_->mainMenuModel->menuItemSelected(300, 2);
  // The count is still 1 from the earlier choice: the call was ignored even though 300 is a valid
  // number. The handler checks for itself and does not rely on the disabled menu.
  EXPECT_EQ(app_->chosen.size(), 1u);
}

TEST_F(ApplicationTest, QuitAndClosingTheMainWindowEndTheMessageLoop) {
  ASSERT_TRUE(Start());
  // The flag belongs to the process-wide message manager, so it is checked first; otherwise one
  // left set would make the last check pass for nothing.
  EXPECT_FALSE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
  app_->mainWindow->closeButtonPressed();
  EXPECT_TRUE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
}

// Starts the application with a fake in place of the instrument's settings and marks it as
// connected, so that the reset command can run. The fake records the calls and can hold them back
// or make them fail.
class ResetTest : public ApplicationTest {
 protected:
  void SetUp() override {
    // The base class has to prepare the application before Start() can be called.
    ApplicationTest::SetUp();
    ASSERT_TRUE(Start());
    app_->settings = &settings_;
    app_->StateModel().Update([&](Oskavel::Vornalith::ApplicationState& state) { state.connected = true; });
    // The settings and the state were put in by hand, so the commands are refreshed before a test
    // invokes one.
    app_->commandManager->commandStatusChanged();
  }

  // Runs command 1 and answers its question.
  void ResetAnswering(const std::string& button) {
    ASSERT_TRUE(app_->Invoke(ids::kResetGlobalUtilitySettings));
    // Invoke returns before the question is on screen, so messages are pumped until the box
    // exists. Only then may the pointer be dereferenced below.
    ASSERT_TRUE(gui::PumpUntil([] { return gui::FindAlertWindow() != nullptr; }));
    juce::AlertWindow& question = *gui::FindAlertWindow();
    EXPECT_EQ(gui::AlertTitle(question), "Reset Global Utility Settings");
    EXPECT_EQ(gui::AlertMessage(question),
              "This will reset all the global vornalith settings (listed under Utility) to factory defaults. "
              "Continue?");
    EXPECT_EQ(gui::AlertButtons(question), (std::vector<std::string>{"OK", "Cancel"}));
    ASSERT_TRUE(gui::ClickAlertButton(button));
  }

  gui::FakeDeviceSettings settings_;
};

TEST_F(ResetTest, CancelSendsNothing) {
  ResetAnswering("Cancel");
  // Proving that nothing happens needs some time to pass: a request sent late would show up in
  // this pause.
  gui::PumpFor(50);
  EXPECT_TRUE(settings_.Calls().empty());
  EXPECT_FALSE(app_->State().busy);
}

TEST_F(ResetTest, OkResetsBothObjectsThenStoresWhileBusyAndOffTheMessageThread) {
  // The calls are held before the answer is given. Otherwise the work could be over, and the busy
  // flag cleared, before the checks below read it.
  settings_.HoldCalls();
  ResetAnswering("OK");
  // The message thread is free while the instrument works; the program is busy.
  EXPECT_TRUE(app_->State().busy);
  // If the held calls ran on the message thread, this pump could not come back. That it does, with
  // the program still busy, shows that the work is elsewhere.
  gui::PumpFor(20);
  EXPECT_TRUE(app_->State().busy);
  const std::vector<gui::MenuEntry> file = gui::MenuOf("File");
  // The File menu ends with the reset item, a separator and Quit, so the reset item is third from
  // the end: index 8 of 11.
  EXPECT_FALSE(file[file.size() - 3].enabled);  // Reset Global Utility Settings...
  settings_.Release();
  ASSERT_TRUE(gui::PumpUntil([this] { return !app_->State().busy; }));
  // The order matters: both recalls have to come before the write, or the instrument would store
  // the values from before the reset.
  EXPECT_EQ(settings_.Calls(), (std::vector<std::string>{"recall |System Preferences", "recall |vornalith",
                                                          "write global settings"}));
  gui::PumpFor(50);
  // Success is silent; only a failed step brings up a second box.
  EXPECT_EQ(gui::FindAlertWindow(), nullptr);
}

TEST_F(ResetTest, AFailedStepIsReportedAndTheRestStillRuns) {
  // The second recall and the write both fail, so one failure comes in the middle of the sequence
  // and one at its end.
  settings_.failing_path = "|vornalith";
  settings_.write_fails = true;
  ResetAnswering("OK");
  ASSERT_TRUE(gui::PumpUntil([] { return gui::FindAlertWindow() != nullptr; }));
  // The busy flag is already clear while the report is open, so the program is usable before the
  // user confirms it.
  EXPECT_FALSE(app_->State().busy);
  // All three calls were made: the failed recall did not keep the write from being tried.
  EXPECT_EQ(settings_.Calls().size(), 3u);
  juce::AlertWindow& box = *gui::FindAlertWindow();
  EXPECT_EQ(gui::AlertTitle(box), "Reset Global Utility Settings");
  // The text is a heading followed by one line for each failed step. The first recall worked, so
  // '|System Preferences' is not mentioned.
  EXPECT_EQ(gui::AlertMessage(box),
            "The global settings could not all be reset to factory defaults.\n"
            "The defaults of '|vornalith' could not be recalled.\n"
            "The device could not store its global settings.");
  EXPECT_EQ(gui::AlertButtons(box), std::vector<std::string>{"OK"});
}

TEST_F(ResetTest, AnInstrumentLostWhileTheQuestionIsOpenGetsNoRequests) {
  ASSERT_TRUE(app_->Invoke(ids::kResetGlobalUtilitySettings));
  ASSERT_TRUE(gui::PumpUntil([] { return gui::FindAlertWindow() != nullptr; }));
  // The command was allowed when it was invoked, and the connection goes only now. The answer
  // therefore has to check the state again before it sends anything.
  app_->StateModel().Update([&](Oskavel::Vornalith::ApplicationState& state) { state.connected = false; });
  ASSERT_TRUE(gui::ClickAlertButton("OK"));
  gui::PumpFor(50);
  EXPECT_TRUE(settings_.Calls().empty());
  // Giving up must not leave the flag set, or the commands it disables would stay disabled.
  EXPECT_FALSE(app_->State().busy);
}

TEST_F(ApplicationTest, AMissingManualIsReported) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(app_->Invoke(ids::kOpenPdfManual));
  ASSERT_TRUE(gui::PumpUntil([] { return gui::FindAlertWindow() != nullptr; }));
  juce::AlertWindow& box = *gui::FindAlertWindow();
  // The manual is looked for beside the executable and not in the working directory, so the
  // expected path is built from the program's own location.
  const std::string path = (juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory()
                                .getFullPathName() +
                            "/Documentation/Vornalith_Mirevant.pdf")
                               .toStdString();
  EXPECT_EQ(gui::AlertTitle(box), "Warning");
  EXPECT_EQ(gui::AlertMessage(box), "Missing help file:\n'" + path + "'");
  EXPECT_EQ(gui::AlertButtons(box), std::vector<std::string>{"OK"});
}

// The file name holds a space, a semicolon, a command substitution and backquotes. If a shell read
// it, the name would be split and parts of it run; passed directly, it arrives as it is.
TEST_F(ApplicationTest, TheManualGoesToTheOpenerAsOneArgumentNoShellReads) {
  TempFolder folder;
  // A manual whose name a shell would split and run.
  const std::string manual = folder.File("my manual; $(touch pwned) `id`.pdf");
  { std::ofstream(manual) << "%PDF-1.4\n"; }
  // An opener of our own first in PATH records its arguments.
  const std::string record = folder.File("arguments");
  const std::string opener = folder.File("xdg-open");
  {
    // The stream has to be closed before the script is started, as Linux refuses to execute a file
    // that is still open for writing. The block around it ends its life in time.
    std::ofstream script(opener);
    // The script writes the number of arguments and then each argument on its own line. It writes
    // to a second name and renames it, so the waiting test never sees a half-written record.
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record << ".tmp' && mv '" << record << ".tmp' '"
           << record << "'\n";
  }
  ::chmod(opener.c_str(), 0755);
  // The folder comes first so that this opener is found before an installed one. The rest of PATH
  // stays, as the script itself needs mv.
  const std::string path = folder.Path() + ":" + std::getenv("PATH");
  ::setenv("PATH", path.c_str(), 1);

  ASSERT_TRUE(Start());
  app_->help_file_name = manual;
  ASSERT_TRUE(app_->Invoke(ids::kOpenPdfManual));
  // The opener runs as a process of its own, so the test polls until the record has some text.
  ASSERT_TRUE(gui::PumpUntil([&] { return !ReadWholeFile(record).empty(); }));
  // The leading 1 is the argument count: the name arrived whole, with its spaces and signs
  // untouched.
  EXPECT_EQ(ReadWholeFile(record), "1\n" + manual + "\n");
  EXPECT_FALSE(juce::File(folder.File("pwned")).exists());
  EXPECT_EQ(gui::FindAlertWindow(), nullptr);
}

}  // namespace
