// The application object as the framework runs it: start-up, the windows it
// makes, one copy per user, the file types, the busy flag, shutdown.
#include <Poco/File.h>

#include "../../gui_harness.h"
#include "common/src/AboutComponent.h"
#include "common/src/CommandIds.h"
#include "common/src/LibrarianLookAndFeel.h"
#include "common/src/LibrarianPreferencesComponent.h"
#include "common/src/MainWindow.h"
#include "librarian/LibrarianMainComponent.h"
#include "librarian/SetListWindowManager.h"
#include "platform/instance/SingleInstanceLock.h"
#include "support/temp_folder.h"

namespace {

using gui::ApplicationTest;
using Oskavel::Vornalith::LibrarianLookAndFeel;
using Oskavel::Vornalith::LibrarianMainComponent;

// Checks the state right after start-up, with no device found and nothing clicked. Several
// pointers are checked fatally because the lines after them read through them.
TEST_F(ApplicationTest, StartUpShowsTheMainWindowWaitingForADevice) {
  ASSERT_TRUE(Start());
  ASSERT_NE(app_->mainWindow, nullptr);
  EXPECT_TRUE(app_->mainWindow->isOnDesktop());
  EXPECT_EQ(app_->mainWindow->getName(), "Vornalith Mirevant");
  auto* content = dynamic_cast<LibrarianMainComponent*>(app_->mainWindow->getContentComponent());
  ASSERT_NE(content, nullptr);
  // The browser's 800 x 600 grows to the window's lower limit of 630 with the menu bar.
  EXPECT_EQ(content->getWidth(), 800);
  // The content gets what the menu bar leaves of the 630, so it is taller than the browser's own
  // 600 as long as the bar is lower than 30.
  EXPECT_EQ(content->getHeight(), 630 - app_->mainWindow->getMenuBarComponent()->getHeight());

  auto& overlay = *content->connectionComponent;
  EXPECT_TRUE(overlay.isVisible());
  EXPECT_EQ(overlay.getName(), "Connection");
  EXPECT_EQ(overlay.statusLabel.getText(), "Waiting for device...");
  EXPECT_FALSE(overlay.messageLabel.isVisible());

  // The hidden parts exist from the start; the look and feel is everyone's.
  ASSERT_NE(app_->aboutComponent, nullptr);
  // The component is built but not on screen; it is shown only on demand.
  EXPECT_FALSE(app_->aboutComponent->isShowing());
  ASSERT_NE(app_->preferencesComponent, nullptr);
  ASSERT_NE(app_->GetLibrarian()->GetSetListWindowManager(), nullptr);
  // The default look and feel is one setting for the whole process, so start-up has to install it
  // and shutdown has to take it out again.
  EXPECT_NE(dynamic_cast<LibrarianLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

  EXPECT_EQ(app_->getApplicationName(), "Vornalith Mirevant");
  EXPECT_EQ(app_->getApplicationVersion(), "1.0.1");
  EXPECT_FALSE(app_->moreThanOneInstanceAllowed());
  EXPECT_EQ(app_->GetExpectedProductCode(), "q47200");
  EXPECT_EQ(app_->GetMinimumDeviceVersion(), "1.0.3");
  EXPECT_TRUE(app_->IsLibrarian());
}

TEST_F(ApplicationTest, ShutdownTakesTheWindowsAndTheLookAndFeelDown) {
  ASSERT_TRUE(Start());
  // A SafePointer turns null when its component is deleted. It shows that the window is really
  // gone, which a cleared mainWindow alone would not prove.
  juce::Component::SafePointer<juce::Component> window(app_->mainWindow.get());
  app_->shutdown();
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(app_->mainWindow, nullptr);
  EXPECT_EQ(app_->aboutComponent, nullptr);
  EXPECT_EQ(app_->preferencesComponent, nullptr);
  EXPECT_EQ(app_->GetLibrarian(), nullptr);
  EXPECT_EQ(app_->mainMenuModel, nullptr);
  EXPECT_EQ(app_->commandManager, nullptr);
  // The default must no longer be the librarian's object once shutdown is over, or later drawing
  // could reach a look and feel that has been deleted.
  EXPECT_EQ(dynamic_cast<LibrarianLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
  // This test has called shutdown() itself, so it also deletes the object and clears the pointer;
  // the fixture is left with nothing that dangles.
  delete app_;
  app_ = nullptr;
}

TEST_F(ApplicationTest, ASecondStartForTheSameUserEndsAtOnce) {
  // Another copy of the program holds the user's lock.
  platform::SingleInstanceLock running;
  // The lock is taken under the program's name and folder. Both have to match what the application
  // asks for, or the two would not meet.
  ASSERT_TRUE(running.Acquire("Vornalith Mirevant", "Ulda/Vornalith"));
  ASSERT_TRUE(running.IsHeld());
  EXPECT_FALSE(Start());
  // The refusal comes before any window is made: nothing is left on the desktop.
  EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 0);

  // With the lock free the same start succeeds, which shows that the lock alone caused the
  // refusal.
  running.Release();
  ASSERT_TRUE(Start());
  EXPECT_NE(app_->mainWindow, nullptr);
}

TEST_F(ApplicationTest, RegistersTheLibrarianFileTypesForTheUser) {
  ASSERT_TRUE(Start());
  // The files may be read only after this wait. The package, the desktop entry and the icon each
  // report their own success, so a failure names its part.
  const platform::FileTypeRegistrationResult result = app_->WaitForFileAssociations();
  EXPECT_TRUE(result.mime_package_written);
  EXPECT_TRUE(result.desktop_entry_written);
  EXPECT_TRUE(result.icon_written);

  const std::string data = gui::HomeFolder() + "/data";
  const std::string package = ReadWholeFile(data + "/mime/packages/vornalithfile.xml");
  EXPECT_NE(package.find("<mime-type type=\"application/x-vornalithfile\">"), std::string::npos);
  EXPECT_NE(package.find("<comment>vornalith Librarian File</comment>"), std::string::npos);
  for (const char* extension : {"vnperf", "vnprog", "vnscale", "vnsetlist", "vnwaveseq", "vnmasterln", "vntimingln",
                                "vnsampleln", "vnpitchln", "vngateln", "vnshapeln", "vnstepseqln", "vnbundle",
                                "vnbackup"}) {
    // Each type needs its own pattern, such as "*.vnperf". The extension is added to the failure
    // text because the loop would otherwise not say which one is missing.
    EXPECT_NE(package.find(std::string("<glob pattern=\"*.") + extension + "\"/>"), std::string::npos) << extension;
  }
  const std::string entry = ReadWholeFile(data + "/applications/vornalith-mirevant.desktop");
  const std::string executable =
      juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
  // The quotes keep a program path with spaces together as one word. The line end in the searched
  // text shows that nothing follows the path.
  EXPECT_NE(entry.find("Exec=\"" + executable + "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Name=Vornalith Mirevant\n"), std::string::npos);

  // Every start writes them again, whatever they hold now.
  Poco::File(data + "/mime/packages/vornalithfile.xml").remove();
  // The package file was deleted while the program ran, so the text read after the second start
  // can only have been written by that start. It must equal the first text exactly.
  Stop();
  ASSERT_TRUE(Start());
  EXPECT_TRUE(app_->WaitForFileAssociations().mime_package_written);
  EXPECT_EQ(ReadWholeFile(data + "/mime/packages/vornalithfile.xml"), package);
}

TEST_F(ApplicationTest, BusyDisablesWhatChangesTheInstrumentAndTheMenusFollowAtOnce) {
  ASSERT_TRUE(Start());
  // The list is filled by hand: without a device the menu has only its placeholder, and the
  // lookups of the first device item below would fail.
  app_->devices = {{"Ulda vornalith A", "Uldavornalith-a.local."}};
  const auto enabled = [](const std::vector<gui::MenuEntry>& menu, int id) {
    for (const gui::MenuEntry& entry : menu) {
      if (entry.id == id) return entry.enabled;
    }
    // A missing item counts as a failure of its own. Returning false alone would let the checks
    // for a disabled item pass on a menu that lacks it.
    ADD_FAILURE() << "no item " << id;
    return false;
  };
  EXPECT_TRUE(enabled(gui::MenuOf("Edit"), Oskavel::Vornalith::kPreferences));
  EXPECT_TRUE(enabled(gui::MenuOf("Window"), Oskavel::Vornalith::kMainWindow));
  EXPECT_TRUE(enabled(gui::MenuOf("Device"), Oskavel::Vornalith::kFirstDeviceMenuItem));

  // The menus are read straight after this call, with no message pumping in between, so SetBusy
  // itself has to bring the command states up to date.
  app_->SetBusy();
  EXPECT_TRUE(app_->State().busy);
  EXPECT_FALSE(enabled(gui::MenuOf("Edit"), Oskavel::Vornalith::kPreferences));
  EXPECT_FALSE(enabled(gui::MenuOf("Window"), Oskavel::Vornalith::kMainWindow));
  EXPECT_FALSE(enabled(gui::MenuOf("Device"), Oskavel::Vornalith::kFirstDeviceMenuItem));
  // Key presses follow the same state: a disabled command does not run.
  EXPECT_FALSE(app_->Invoke(Oskavel::Vornalith::kPreferences));
  EXPECT_EQ(gui::FindDialogWindow("Preferences"), nullptr);

  app_->ClearBusy();
  EXPECT_FALSE(app_->State().busy);
  EXPECT_TRUE(enabled(gui::MenuOf("Edit"), Oskavel::Vornalith::kPreferences));
  EXPECT_TRUE(enabled(gui::MenuOf("Device"), Oskavel::Vornalith::kFirstDeviceMenuItem));
}

TEST_F(ApplicationTest, DisconnectingClearsTheUndoHistory) {
  ASSERT_TRUE(Start());
  // An action that changes nothing is enough here. Both methods return true because the undo
  // manager drops an action whose perform() fails.
  struct Step : juce::UndoableAction {
    bool perform() override { return true; }
    bool undo() override { return true; }
  };
  app_->StateModel().Update([&](Oskavel::Vornalith::ApplicationState& state) { state.connected = true; });
  app_->undoManager.beginNewTransaction("Rename");
  // The undo manager takes ownership of the action and deletes it when the history is cleared.
  app_->undoManager.perform(new Step());
  // The undo manager was used directly, without a command, so the command manager has to be told
  // before the menu can show the new name.
  app_->commandManager->commandStatusChanged();
  EXPECT_EQ(gui::MenuOf("Edit").front(), gui::Item(juce::StandardApplicationCommandIDs::undo, "Undo Rename", true));

  // The state is changed first and the notice follows, so whatever the handler reads already says
  // that no instrument is connected.
  app_->StateModel().Update([&](Oskavel::Vornalith::ApplicationState& state) { state.connected = false; });
  app_->DeviceDisconnected();
  EXPECT_FALSE(app_->undoManager.canUndo());
  // The name goes with the transaction: "Undo Rename" falls back to a plain, disabled "Undo".
  EXPECT_EQ(gui::MenuOf("Edit").front(), gui::Item(juce::StandardApplicationCommandIDs::undo, "Undo", false));
}

TEST_F(ApplicationTest, ConnectedHidesTheOverlayAndDisconnectedBringsItBack) {
  ASSERT_TRUE(Start());
  auto* content = dynamic_cast<LibrarianMainComponent*>(app_->mainWindow->getContentComponent());
  ASSERT_NE(content, nullptr);
  // Setting the flag and announcing the connection are separate steps. The flag comes first, as
  // the overlay has to match the state at the time of the notice.
  app_->StateModel().Update([&](Oskavel::Vornalith::ApplicationState& state) { state.connected = true; });
  app_->DeviceConnected();
  EXPECT_FALSE(content->connectionComponent->isVisible());
  app_->StateModel().Update([&](Oskavel::Vornalith::ApplicationState& state) { state.connected = false; });
  app_->DeviceDisconnected();
  EXPECT_TRUE(content->connectionComponent->isVisible());
  EXPECT_EQ(content->connectionComponent->statusLabel.getText(), "Waiting for device...");

  // Two instruments and none connected: the user must choose.
  app_->devices = {{"Ulda vornalith A", "Uldavornalith-a.local."}, {"Ulda vornalith B", "studio.local."}};
  // Filling the device list by hand notifies nobody, so the overlay has to be asked to look at it
  // again.
  content->UpdateConnectionStatus();
  EXPECT_EQ(content->connectionComponent->statusLabel.getText(), "Please select a device");
  EXPECT_EQ(content->connectionComponent->messageLabel.getText(),
            "Multiple devices detected. Please select one from the Devices menu.");
  EXPECT_TRUE(content->connectionComponent->messageLabel.isVisible());

  // The overlay covers the content below the header; its texts sit below
  // the top 40 %.
  auto& overlay = *content->connectionComponent;
  EXPECT_EQ(overlay.getBounds(), content->getLocalBounds().withTrimmedTop(LibrarianMainComponent::kHeaderHeight));
  // 40 % of 101 is 40.4, cut to 40. The status row takes 40 to 70 and the message row 70 to 100,
  // which leaves one pixel at the bottom.
  overlay.setSize(500, 101);
  EXPECT_EQ(overlay.statusLabel.getBounds(), juce::Rectangle<int>(0, 40, 500, 30));
  EXPECT_EQ(overlay.messageLabel.getBounds(), juce::Rectangle<int>(0, 70, 500, 30));
  // 40 % of 60 is 24, so the status row ends at 54 and the message row gets only the 6 pixels
  // left. It shrinks rather than reaching past the overlay.
  overlay.setSize(500, 60);  // too low for both rows
  EXPECT_EQ(overlay.statusLabel.getBounds(), juce::Rectangle<int>(0, 24, 500, 30));
  EXPECT_EQ(overlay.messageLabel.getBounds(), juce::Rectangle<int>(0, 54, 500, 6));
  EXPECT_FLOAT_EQ(overlay.statusLabel.getFont().getHeight(), 32.0f);
}

}  // namespace
