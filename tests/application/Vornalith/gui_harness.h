#pragma once
// Running the real application object in a test: a private Xvfb display and
// a private home (config, data and runtime folders) for the whole test
// process, a message pump that waits on conditions, and helpers that find
// windows, alert boxes and menu items.
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "common/src/DeviceSettingsService.h"
#include "common/src/LibrarianApplication.h"
#include "common/src/MainWindowComponentBase.h"
#include "common/src/NetworkDevice.h"
#include "librarian/Librarian.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "emulator/Emulator/Emulator.h"
#include "platform/dnssd/StaticDnsSd.h"
#include "support/alert_boxes.h"
#include "support/emulator_fixture.h"
#include "support/message_pump.h"
#include "support/message_thread_watch.h"

namespace gui {

// The folder that holds HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// XDG_RUNTIME_DIR of this test process.
const std::string& HomeFolder();

// Dispatches messages until the condition holds or the time is up; true when
// it holds. Never sleeps longer than a millisecond at a time.
using testsupport::PumpUntil;
// Dispatches messages for the given time.
using testsupport::PumpFor;

using MessageThreadWatch = testsupport::MessageThreadWatch;
// Paints every window on screen now, on this (the message) thread: fonts
// and glyphs are loaded before a watch starts, so the watch times what comes
// after the start-up, not the start-up itself.
void PaintWindows();

// Waits until the browser's selection is the one meant: what the instrument
// published before now (the change a sort made among it) has been told to
// the browser, and the lookups that place its selection again are answered.
// An instrument's change lets go of the selection for one round trip.
bool SettleSelection(Oskavel::Vornalith::LibrarianDatabaseListModel& model, int timeout_ms = 30000);

// The values the instrument was sent for the objects at the given paths, in
// the order sent, each as the name given its path and the value ("slot -1").
std::vector<std::string> ValuesSent(emulator::Emulator& instrument, const std::map<std::string, std::string>& names);

// The alert box on screen (one with buttons, not the wait window), or null.
using testsupport::FindAlertWindow;
// The alert's title and message.
using testsupport::AlertTitle;
using testsupport::AlertMessage;
// The texts of the alert's buttons, in order.
using testsupport::AlertButtons;
// Clicks the alert's button with that text and waits until the alert is gone.
using testsupport::ClickAlertButton;

// A dialog window on screen with that title, or null.
juce::DialogWindow* FindDialogWindow(const juce::String& title);

// A small window of the test's own in the screen's corner that counts its
// paints: whether the program asked the windows to paint again.
class PaintCountingWindow : public juce::Component {
 public:
  PaintCountingWindow();
  ~PaintCountingWindow() override;
  void paint(juce::Graphics& g) override;
  // Waits until it was painted once, then counts from 0 again.
  bool WaitFirstPaintAndReset();
  int paints() const { return paints_; }

 private:
  int paints_ = 0;
};

// One item of a menu as a person sees it.
struct MenuEntry {
  int id = 0;  // 0 for a separator
  std::string text;
  bool enabled = false;
  bool ticked = false;
  std::string key;  // the default key press, as the menu shows it
  bool operator==(const MenuEntry& other) const {
    return id == other.id && text == other.text && enabled == other.enabled && ticked == other.ticked;
  }
};
std::ostream& operator<<(std::ostream& out, const MenuEntry& entry);
MenuEntry Separator();
MenuEntry Item(int id, const std::string& text, bool enabled, bool ticked = false);

// The entries of a menu, command items resolved through the command manager.
std::vector<MenuEntry> Entries(const juce::PopupMenu& menu);
// The menu of that name from the running application's menu bar model.
std::vector<MenuEntry> MenuOf(const juce::String& name);

// The instrument's settings as the test wants them answered; it records the
// calls and can hold them until released.
class FakeDeviceSettings : public Oskavel::Vornalith::DeviceSettingsService {
 public:
  bool RecallDefaultSettings(const juce::String& object_path) override;
  bool WriteGlobalSettings() override;

  // Calls wait until Release() when this is set before they arrive.
  void HoldCalls() { held_ = true; }
  void Release();
  std::vector<std::string> Calls();

  std::string failing_path;  // this path's recall fails
  bool write_fails = false;

 private:
  void WaitWhileHeld();
  std::mutex mutex_;
  std::condition_variable released_;
  std::atomic<bool> held_{false};
  std::vector<std::string> calls_;
};

// The librarian as a test process runs it several times over. Its shutdown
// deletes the client it made, but leaves the other process-wide singletons
// (the DNS-SD thread, the messaging context) and the protocol runtime to the
// end of the process: those go once per process, and the next application
// of the same test needs them again.
class HarnessApplication : public Oskavel::Vornalith::LibrarianApplication {
 public:
  HarnessApplication();
  using Oskavel::Vornalith::LibrarianApplication::perform;
  // The librarian the application made, while its windows exist.
  Oskavel::Vornalith::Librarian* GetLibrarian() const;
  // Runs a command as a menu or a key press would.
  bool Invoke(juce::CommandID command);

 protected:
  void DeleteShutdownSingletons() override;
  void ShutdownProtocolRuntime() override {}
};

// The librarian with everything real: discovery through the DNS-SD seam
// (the static source in tests), the product client, the connection logic.
class LiveApplication : public HarnessApplication {
 public:
  using HarnessApplication::DeviceChosen;
};

// The librarian with what discovery and the client would give it set by the
// test.
class TestApplication : public HarnessApplication {
 public:
  const Oskavel::NetworkDevices& GetDevices() const override { return devices; }
  Oskavel::Vornalith::DeviceSettingsService* GetDeviceSettingsService() override { return settings; }
  void DeviceChosen(const Oskavel::NetworkDevice& device) override { chosen.push_back(device); }
  juce::String GetHelpFileName() const override {
    return help_file_name.isEmpty() ? LibrarianApplication::GetHelpFileName() : help_file_name;
  }

  Oskavel::NetworkDevices devices;
  Oskavel::Vornalith::DeviceSettingsService* settings = nullptr;
  std::vector<Oskavel::NetworkDevice> chosen;
  juce::String help_file_name;
};

// A test with the framework running and one application started (Start) and
// shut down as the framework would (Stop, also at the end of the test).
template <typename Application>
class ApplicationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    juce::JUCEApplicationBase::createInstance = [] { return static_cast<juce::JUCEApplicationBase*>(new Application()); };
  }
  void TearDown() override { Stop(); }

  // Creates and initialises an application; false when it refused to start.
  bool Start() {
    app_ = new Application();
    if (app_->initialiseApp()) return true;
    Stop();
    return false;
  }
  // Shuts the application down and deletes it, as the framework's entry does.
  void Stop() {
    if (app_ == nullptr) return;
    app_->shutdown();
    delete app_;
    app_ = nullptr;
  }

  juce::ScopedJuceInitialiser_GUI juce_;
  Application* app_ = nullptr;
};

using ApplicationTest = ApplicationFixture<TestApplication>;

// The requests an emulator received, "Service.Method", in order.
std::vector<std::string> RequestNames(emulator::Emulator& emulator);

// The librarian against emulators on loopback, which the static DNS-SD
// source announces under the names the test gives them.
class LiveApplicationTest : public ApplicationFixture<LiveApplication> {
 protected:
  void TearDown() override;

  // An emulator on free loopback ports that logs its requests, listed in the
  // static source from now on (an application started later finds it).
  emulator::Emulator& AddEmulator(const std::string& name,
                                  emulator::EmulatorOptions options = testsupport::TestEmulatorOptions());
  // The same emulator listed once more under another name, as an instrument
  // announced on two interfaces is.
  void ListAgain(const emulator::Emulator& emulator, const std::string& name);
  // An emulator on free loopback ports that logs its requests, not listed
  // (something in front of it is, under its own port).
  emulator::Emulator& AddUnlistedEmulator(emulator::EmulatorOptions options = testsupport::TestEmulatorOptions());
  // Lists a loopback port under that name in the static source.
  void List(const std::string& name, int port);

  // The main window's overlay.
  Oskavel::Vornalith::MainWindowComponentBase::ConnectionComponent& Overlay();
  std::string StatusText();
  // Waits until the application is connected to the named device.
  bool WaitConnectedTo(const std::string& device_name, int timeout_ms = 10000);
  // Waits until the application has no connection left.
  bool WaitDisconnected(int timeout_ms = 10000);
  // Waits until an alert box is on screen.
  juce::AlertWindow* WaitForAlert(int timeout_ms = 15000);
  // The menu item of the Device menu with that device name, or 0.
  static int DeviceMenuItem(const std::string& device_name);

  std::vector<std::unique_ptr<emulator::Emulator>> emulators_;
  std::vector<platform::StaticService> services_;
};

}  // namespace gui
