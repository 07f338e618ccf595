// The librarian finding, checking and connecting to instruments: emulators
// on loopback announced through the static DNS-SD source, the real
// application object under Xvfb, state read through the overlay, the menus
// and the emulators' request logs.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>

#include "../../gui_harness.h"
#include "API/Message/ObjectMessages.pb.h"
#include "Oskavel/Client/OskavelClient.h"
#include "ProductMessages.pb.h"
#include "common/src/CommandIds.h"

namespace {

namespace ids = Oskavel::Vornalith;
using gui::Item;
using gui::RequestNames;
using gui::LiveApplicationTest;
using gui::MenuEntry;
using gui::Separator;

bool Enabled(const std::vector<MenuEntry>& menu, int id) {
  for (const MenuEntry& entry : menu) {
    if (entry.id == id) return entry.enabled;
  }
  ADD_FAILURE() << "no item " << id;
  return false;
}

// The requests that connecting makes, in the order the emulator received
// them, each with what decides it.
std::vector<std::string> ConnectRequests(emulator::Emulator& emulator) {
  std::vector<std::string> seen;
  for (const emulator::LoggedRequest& request : emulator.hooks().Requests()) {
    const std::string name = request.service + "." + request.method;
    if (name == "ObjectService.GetDigest") {
      UldaProtocolMessage::GetDigestRequest digest;
      digest.ParseFromString(request.request);
      if (digest.object_path().path() == "|") seen.push_back(name + " |");
    } else if (name == "ProductService.PreventActivity") {
      UldaProtocolMessage::Vornal8::PreventActivityRequest prevent;
      prevent.ParseFromString(request.request);
      seen.push_back(name + (prevent.prevent() ? " true" : " false"));
    } else if (name == "ClientService.IdentifyServer" || name == "ClientService.Add" ||
               name == "ClientService.SetDateTime" || name == "ClientService.Remove") {
      seen.push_back(name);
    }
  }
  return seen;
}

std::size_t Count(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

TEST_F(LiveApplicationTest, NoInstrumentShowsWaitingForDevice) {
  ASSERT_TRUE(Start());
  gui::PumpFor(300);
  EXPECT_FALSE(app_->State().connected);
  EXPECT_TRUE(Overlay().isVisible());
  EXPECT_EQ(StatusText(), "Waiting for device...");
  EXPECT_FALSE(Overlay().messageLabel.isVisible());
  EXPECT_EQ(gui::MenuOf("Device"),
            std::vector<MenuEntry>{Item(ids::kNoDevicesMenuItem, "No connected devices", true)});
  EXPECT_EQ(gui::FindAlertWindow(), nullptr);
}

TEST_F(LiveApplicationTest, ALoneInstrumentIsConnectedCheckedAndToldTheTimeAndTheMenusFollow) {
  emulator::Emulator& instrument = AddEmulator("Ulda vornalith A");
  ASSERT_TRUE(Start());

  // Before the first hand-over: nothing to act on.
  EXPECT_FALSE(Enabled(gui::MenuOf("File"), ids::kResetGlobalUtilitySettings));
  EXPECT_EQ(gui::MenuOf("Edit").front(), Item(ids::kUndo, "Undo", false));
  EXPECT_EQ(gui::MenuOf("Device"),
            std::vector<MenuEntry>{Item(ids::kNoDevicesMenuItem, "No connected devices", true)});

  ASSERT_TRUE(WaitConnectedTo("Ulda vornalith A"));
  EXPECT_EQ(app_->State().host, "127.0.0.1");
  EXPECT_EQ(app_->State().port, instrument.rpc_port());
  EXPECT_FALSE(app_->State().busy);
  EXPECT_FALSE(Overlay().isVisible());
  EXPECT_EQ(gui::FindAlertWindow(), nullptr);

  // Identified, registered under the program's name, checked, then told the
  // time and that nothing needs preventing.
  EXPECT_EQ(ConnectRequests(instrument),
            (std::vector<std::string>{"ClientService.IdentifyServer", "ClientService.Add", "ObjectService.GetDigest |",
                                      "ClientService.SetDateTime", "ProductService.PreventActivity false"}));
  const auto clients = instrument.session().clients();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients.begin()->second, "Vornalith Mirevant");
  const auto dates = instrument.session().date_times();
  ASSERT_EQ(dates.size(), 1u);
  const juce::Time now = juce::Time::getCurrentTime();
  EXPECT_EQ(dates[0].year(), now.getYear());
  EXPECT_FALSE(instrument.session().activity_prevented());
  // The session keeps the application's deadlines.
  EXPECT_EQ(Oskavel::OskavelClient::Instance()->short_deadline(), 1000);
  EXPECT_EQ(Oskavel::OskavelClient::Instance()->long_deadline(), 4000u);

  // Connected: the instrument's commands come alive, the device is ticked.
  EXPECT_TRUE(Enabled(gui::MenuOf("File"), ids::kResetGlobalUtilitySettings));
  EXPECT_EQ(gui::MenuOf("Edit").front(), Item(ids::kUndo, "Undo", false));  // nothing to undo yet
  EXPECT_EQ(gui::MenuOf("Device"),
            std::vector<MenuEntry>{Item(ids::kFirstDeviceMenuItem, "Ulda vornalith A (127.0.0.1)", true, true)});
  // Choosing the connected device does nothing.
  app_->mainMenuModel->menuItemSelected(ids::kFirstDeviceMenuItem, 2);
  gui::PumpFor(100);
  EXPECT_TRUE(app_->State().connected);
  EXPECT_EQ(Count(RequestNames(instrument), "ClientService.Add"), 1u);

  // Closing the program tells the instrument that the client leaves.
  Stop();
  EXPECT_EQ(ConnectRequests(instrument).back(), "ClientService.Remove");
  EXPECT_TRUE(instrument.session().clients().empty());
}

TEST_F(LiveApplicationTest, TwoInstrumentsWaitForTheUsersChoiceAndWithdrawingOneConnectsTheOther) {
  emulator::Emulator& a = AddEmulator("Ulda vornalith A");
  emulator::Emulator& b = AddEmulator("Ulda vornalith B");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(gui::PumpUntil([&] { return app_->GetDevices().size() == 2; }));
  gui::PumpFor(300);
  EXPECT_FALSE(app_->State().connected);
  EXPECT_EQ(StatusText(), "Please select a device");
  EXPECT_TRUE(Overlay().messageLabel.isVisible());
  EXPECT_EQ(Overlay().messageLabel.getText(), "Multiple devices detected. Please select one from the Devices menu.");
  EXPECT_EQ(gui::MenuOf("Device"),
            (std::vector<MenuEntry>{Item(ids::kFirstDeviceMenuItem, "Ulda vornalith A (127.0.0.1)", true),
                                    Item(ids::kFirstDeviceMenuItem + 1, "Ulda vornalith B (127.0.0.1)", true)}));
  EXPECT_TRUE(RequestNames(a).empty());
  EXPECT_TRUE(RequestNames(b).empty());

  ASSERT_TRUE(platform::WithdrawStaticService("Ulda vornalith A"));
  ASSERT_TRUE(WaitConnectedTo("Ulda vornalith B"));
  EXPECT_EQ(app_->State().port, b.rpc_port());
  EXPECT_EQ(b.session().clients().size(), 1u);
  EXPECT_TRUE(RequestNames(a).empty());
  EXPECT_EQ(gui::MenuOf("Device"),
            std::vector<MenuEntry>{Item(ids::kFirstDeviceMenuItem, "Ulda vornalith B (127.0.0.1)", true, true)});
}

TEST_F(LiveApplicationTest, SwitchingDevicesClosesTheSessionConnectsTheOtherAndClearsTheUndoHistory) {
  emulator::Emulator& a = AddEmulator("Ulda vornalith A");
  emulator::Emulator& b = AddEmulator("Ulda vornalith B");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(gui::PumpUntil([&] { return app_->GetDevices().size() == 2; }));
  app_->mainMenuModel->menuItemSelected(DeviceMenuItem("Ulda vornalith A"), 2);
  ASSERT_TRUE(WaitConnectedTo("Ulda vornalith A"));
  EXPECT_FALSE(Overlay().isVisible());

  struct Step : juce::UndoableAction {
    bool perform() override { return true; }
    bool undo() override { return true; }
  };
  app_->undoManager.beginNewTransaction("Rename");
  app_->undoManager.perform(new Step());
  app_->commandManager->commandStatusChanged();
  EXPECT_EQ(gui::MenuOf("Edit").front(), Item(ids::kUndo, "Undo Rename", true));

  app_->mainMenuModel->menuItemSelected(DeviceMenuItem("Ulda vornalith B"), 2);
  // Until the new connection is made the Device menu takes no other choice.
  EXPECT_TRUE(app_->State().busy);
  EXPECT_TRUE(app_->State().reconnect_pending);
  for (const MenuEntry& entry : gui::MenuOf("Device")) EXPECT_FALSE(entry.enabled) << entry;
  EXPECT_FALSE(app_->undoManager.canUndo());

  ASSERT_TRUE(WaitConnectedTo("Ulda vornalith B"));
  EXPECT_FALSE(app_->State().busy);
  EXPECT_FALSE(app_->State().reconnect_pending);
  EXPECT_FALSE(app_->undoManager.canUndo());
  EXPECT_EQ(gui::MenuOf("Edit").front(), Item(ids::kUndo, "Undo", false));
  EXPECT_EQ(app_->State().port, b.rpc_port());
  EXPECT_TRUE(a.session().clients().empty());  // the old session told the instrument it left
  EXPECT_EQ(ConnectRequests(a).back(), "ClientService.Remove");
  EXPECT_EQ(b.session().clients().size(), 1u);
  EXPECT_FALSE(Overlay().isVisible());
  EXPECT_EQ(gui::MenuOf("Device"),
            (std::vector<MenuEntry>{Item(ids::kFirstDeviceMenuItem, "Ulda vornalith A (127.0.0.1)", true),
                                    Item(ids::kFirstDeviceMenuItem + 1, "Ulda vornalith B (127.0.0.1)", true, true)}));
}

// Each case is connected from the Device menu once the last one has ended.
TEST_F(LiveApplicationTest, InstrumentsThatFailTheChecksAreRefusedWithTheirBoxAndLeftAtOnce) {
  emulator::Emulator& instrument = AddEmulator("Ulda vornalith A");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitConnectedTo("Ulda vornalith A"));
  const emulator::Identity standard = instrument.session().identity();

  const std::string kUpdate = "Please update the vornalith to 1.0.3 or newer before connecting.";
  const std::string kCommunicate = "Unable to communicate with device";
  const struct {
    const char* firmware;
    const char* product_code;
    bool root_hidden;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"1.0.3", "q47200", false, nullptr},         {"1.0.10", "q47200", false, nullptr},
      {"1.1.0", "q47200", false, nullptr},         {"2.0.0", "q47200", false, nullptr},
      {"1.0.2", "q47200", false, kUpdate.c_str()}, {"0.9.9", "q47200", false, kUpdate.c_str()},
      {"1.0", "q47200", false, kUpdate.c_str()},   {"1.0.3.1", "q47200", false, kUpdate.c_str()},
      {"", "q47200", false, kUpdate.c_str()},      {"1.0.3", "Q47200", false, kCommunicate.c_str()},
      {"1.0.3", "", false, kCommunicate.c_str()},  {"1.0.3", "q47200", true, kCommunicate.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("firmware \"") + c.firmware + "\", product code \"" + c.product_code + "\"" +
                 (c.root_hidden ? ", no root object" : ""));
    if (app_->State().connected) {
      Oskavel::OskavelClient::Instance()->Disconnect();
      ASSERT_TRUE(WaitDisconnected());
    }
    EXPECT_TRUE(Overlay().isVisible());
    emulator::Identity identity = standard;
    identity.firmware_version = c.firmware;
    identity.product_code = c.product_code;
    instrument.session().set_identity(identity);
    instrument.SetRootObjectHidden(c.root_hidden);
    instrument.hooks().ClearLog();

    app_->mainMenuModel->menuItemSelected(ids::kFirstDeviceMenuItem, 2);
    // The attempt runs off the message thread; it ends connected or refused.
    ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().connecting; }));
    if (c.refusal == nullptr) {
      EXPECT_TRUE(app_->State().connected);
      EXPECT_FALSE(Overlay().isVisible());
      EXPECT_EQ(ConnectRequests(instrument).back(), "ProductService.PreventActivity false");
      continue;
    }
    EXPECT_FALSE(app_->State().connected);
    juce::AlertWindow* alert = WaitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(gui::AlertTitle(*alert), "Communication Error");
    EXPECT_EQ(gui::AlertMessage(*alert), c.refusal);
    EXPECT_EQ(gui::AlertButtons(*alert), std::vector<std::string>{"Ok"});
    // The session is closed while the box is still on screen.
    ASSERT_TRUE(WaitDisconnected());
    EXPECT_NE(gui::FindAlertWindow(), nullptr);
    EXPECT_TRUE(instrument.session().clients().empty());
    const std::vector<std::string> requests = ConnectRequests(instrument);
    EXPECT_EQ(requests.back(), "ClientService.Remove");
    EXPECT_EQ(Count(requests, "ClientService.SetDateTime"), 0u);
    EXPECT_TRUE(Overlay().isVisible());
    EXPECT_TRUE(app_->State().host.isEmpty());
    EXPECT_FALSE(Enabled(gui::MenuOf("File"), ids::kResetGlobalUtilitySettings));
    ASSERT_TRUE(gui::ClickAlertButton("Ok"));
  }
}

// A refusal is handled after the code that posted it has returned; by then
// another instrument may be connected. What the refusal and the end of the
// refused session say must not touch the new session.
TEST_F(LiveApplicationTest, WhatARefusedSessionLeavesBehindDoesNotTouchTheNextOne) {
  emulator::Emulator& old_firmware = AddEmulator("Ulda vornalith A");
  emulator::Emulator& good = AddEmulator("Ulda vornalith B");
  emulator::Identity identity = old_firmware.session().identity();
  identity.firmware_version = "1.0.2";
  old_firmware.session().set_identity(identity);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(gui::PumpUntil([&] { return app_->GetDevices().size() == 2; }));

  ASSERT_TRUE(app_->ConnectToDevice("127.0.0.1", "Ulda vornalith A", old_firmware.rpc_port()));
  // One attempt at a time.
  EXPECT_FALSE(app_->ConnectToDevice("127.0.0.1", "Ulda vornalith B", good.rpc_port()));
  // The attempt has ended; its refusal is still to be handled when the other
  // instrument is asked for.
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().connecting; }));
  EXPECT_TRUE(app_->ConnectToDevice("127.0.0.1", "Ulda vornalith B", good.rpc_port()));
  ASSERT_TRUE(WaitConnectedTo("Ulda vornalith B"));
  juce::AlertWindow* alert = WaitForAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(gui::AlertMessage(*alert), "Please update the vornalith to 1.0.3 or newer before connecting.");
  gui::PumpFor(300);
  EXPECT_TRUE(app_->State().connected);
  EXPECT_EQ(app_->State().device_name, "Ulda vornalith B");
  EXPECT_TRUE(Oskavel::OskavelClient::Instance()->IsConnected());
  EXPECT_FALSE(Overlay().isVisible());
  EXPECT_EQ(good.session().clients().size(), 1u);
  EXPECT_TRUE(old_firmware.session().clients().empty());
  ASSERT_TRUE(gui::ClickAlertButton("Ok"));

  // The new session's own end is still heard.
  Oskavel::OskavelClient::Instance()->Disconnect();
  ASSERT_TRUE(WaitDisconnected());
  EXPECT_TRUE(Overlay().isVisible());
}

TEST_F(LiveApplicationTest, AnInstrumentOfAnotherApiIsRefusedWithTheConnectionErrorBox) {
  emulator::EmulatorOptions options = testsupport::TestEmulatorOptions();
  options.identity.api_version = 2;
  emulator::Emulator& instrument = AddEmulator("Ulda vornalith A", options);
  ASSERT_TRUE(Start());
  juce::AlertWindow* alert = WaitForAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(gui::AlertTitle(*alert), "Connection Error");
  EXPECT_EQ(gui::AlertMessage(*alert), "Unable to connect to the device");
  EXPECT_EQ(gui::AlertButtons(*alert), std::vector<std::string>{"Ok"});
  EXPECT_FALSE(app_->State().connected);
  EXPECT_TRUE(Overlay().isVisible());
  // Refused for its API: one attempt (another would find the same), and
  // the instrument never had a client added.
  const std::vector<std::string> requests = RequestNames(instrument);
  EXPECT_EQ(Count(requests, "ClientService.IdentifyServer"), 1u);
  EXPECT_EQ(Count(requests, "ClientService.Add"), 0u);
  EXPECT_TRUE(instrument.session().clients().empty());
}

TEST_F(LiveApplicationTest, AnInstrumentThatNeverAnswersIdentificationIsGivenUpAfterFiveAttempts) {
  emulator::Emulator& instrument = AddEmulator("Ulda vornalith A");
  emulator::MethodBehaviour silent;
  silent.silent = true;
  instrument.hooks().SetBehaviour("ClientService", "IdentifyServer", silent);
  ASSERT_TRUE(Start());
  // The watch times the attempts, not the start-up (the window, its fonts):
  // it starts once the window is painted, before any message has run (the
  // attempt starts from one), and ends with the attempts, before the box.
  gui::PaintWindows();
  auto watch = std::make_unique<gui::MessageThreadWatch>();
  const bool ended = gui::PumpUntil([&] {
    return Count(RequestNames(instrument), "ClientService.IdentifyServer") >= 5 && !app_->State().connecting;
  }, 30000);
  const double longest = watch->LongestWaitMs();
  watch.reset();
  std::printf("longest wait of the message thread during the attempts: %.1f ms\n", longest);
  ASSERT_TRUE(ended);
  // The attempts ran off the message thread: the window answered all along
  // (five attempts of a second each used to hold it for five; one of them
  // holds it for a second).
  EXPECT_LT(longest, 1000.0);
  juce::AlertWindow* alert = WaitForAlert(20000);
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(gui::AlertTitle(*alert), "Connection Error");
  EXPECT_EQ(gui::AlertMessage(*alert), "Unable to connect to the device");
  EXPECT_FALSE(app_->State().connected);
  EXPECT_EQ(StatusText(), "Waiting for device...");
  EXPECT_EQ(Count(RequestNames(instrument), "ClientService.IdentifyServer"), 5u);
  EXPECT_TRUE(instrument.session().clients().empty());
  // A failed automatic attempt is not repeated until discovery reports a change.
  ASSERT_TRUE(gui::ClickAlertButton("Ok"));
  gui::PumpFor(300);
  EXPECT_EQ(Count(RequestNames(instrument), "ClientService.IdentifyServer"), 5u);
}

TEST_F(LiveApplicationTest, AnInstrumentThatGoesSilentBringsWaitingForDeviceBack) {
  emulator::EmulatorOptions options = testsupport::TestEmulatorOptions();
  options.ping_interval_ms = 50;
  emulator::Emulator& instrument = AddEmulator("Ulda vornalith A", options);
  ASSERT_TRUE(Start());
  Oskavel::Client::EventLoopTiming timing;
  timing.poll_period_ms = 200;
  timing.silent_polls_to_close = 3;
  Oskavel::OskavelClient::Instance()->set_event_loop_timing(timing);
  ASSERT_TRUE(WaitConnectedTo("Ulda vornalith A"));
  app_->undoManager.beginNewTransaction("Rename");
  struct Step : juce::UndoableAction {
    bool perform() override { return true; }
    bool undo() override { return true; }
  };
  app_->undoManager.perform(new Step());

  instrument.SetPinging(false);
  ASSERT_TRUE(WaitDisconnected());
  EXPECT_TRUE(Overlay().isVisible());
  EXPECT_EQ(StatusText(), "Waiting for device...");
  EXPECT_FALSE(app_->undoManager.canUndo());
  EXPECT_TRUE(app_->State().host.isEmpty());
  EXPECT_EQ(app_->State().device_name, "Ulda vornalith A");  // kept for the backup panel
  EXPECT_FALSE(Enabled(gui::MenuOf("File"), ids::kResetGlobalUtilitySettings));
  // A session the instrument ended shows no box.
  gui::PumpFor(100);
  EXPECT_EQ(gui::FindAlertWindow(), nullptr);
}

// Reset against the instrument itself: both global objects recall their
// factory defaults, in order, and the instrument is asked to store them.
TEST_F(LiveApplicationTest, ResetRecallsTheInstrumentsGlobalDefaultsAndStoresThem) {
  emulator::Emulator& instrument = AddEmulator("Ulda vornalith A");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitConnectedTo("Ulda vornalith A"));
  const std::string tune = "|System Preferences|Audio|Master Tune";
  const std::string power_off = "|vornalith|Auto Power Off";
  emulator::Value changed_tune;
  changed_tune.set_float_value(442.0f);
  emulator::Value changed_power_off;
  changed_power_off.set_int_value(60);
  ASSERT_EQ(instrument.SetValueOnPanel(tune, changed_tune), UldaProtocolMessage::RESULT_OK);
  ASSERT_EQ(instrument.SetValueOnPanel(power_off, changed_power_off), UldaProtocolMessage::RESULT_OK);
  instrument.hooks().ClearLog();

  ASSERT_TRUE(app_->Invoke(ids::kResetGlobalUtilitySettings));
  ASSERT_NE(WaitForAlert(), nullptr);
  ASSERT_TRUE(gui::ClickAlertButton("OK"));
  ASSERT_TRUE(gui::PumpUntil([this] { return !app_->State().busy; }));
  gui::PumpFor(100);
  EXPECT_EQ(gui::FindAlertWindow(), nullptr);  // nothing failed

  emulator::ObjectTree& tree = instrument.instrument().tree();
  const std::optional<emulator::Value> tune_now = tree.GetValue(tree.FindByPath(tune));
  ASSERT_TRUE(tune_now.has_value());
  EXPECT_EQ(tune_now->float_value(), 440.0f);
  const std::optional<emulator::Value> power_off_now = tree.GetValue(tree.FindByPath(power_off));
  ASSERT_TRUE(power_off_now.has_value());
  EXPECT_EQ(power_off_now->int_value(), 0);

  std::vector<std::string> steps;
  for (const emulator::LoggedRequest& request : instrument.hooks().Requests()) {
    if (request.method == "RecallDefaultSettings") {
      UldaProtocolMessage::RecallDefaultSettingsRequest recall;
      ASSERT_TRUE(recall.ParseFromString(request.request));
      const emulator::ObjectId id = recall.object_path().id();
      steps.push_back(std::string("recall ") + (id == tree.FindByPath("|System Preferences") ? "|System Preferences"
                                                : id == tree.FindByPath("|vornalith")        ? "|vornalith"
                                                                                              : "another object"));
      EXPECT_FALSE(recall.should_be_undoable());
    } else if (request.method == "WriteGlobalSettings") {
      steps.push_back("write global settings");
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"recall |System Preferences", "recall |vornalith",
                                             "write global settings"}));
}

// The main window's content of a librarian waiting for its instrument to
// restart after a restore.
class RebootingContent : public Oskavel::Vornalith::MainWindowComponentBase {
 public:
  RebootingContent() { setSize(800, 600); }
  void resized() override { connectionComponent->setBounds(getLocalBounds()); }
  bool IsWaitingForReboot() const override { return waiting; }
  bool waiting = false;
};

class RebootingApplication : public gui::LiveApplication {
 public:
  Oskavel::Vornalith::MainWindowComponentBase* CreateMainComponent() override { return new RebootingContent(); }
};

class RestoreTest : public gui::ApplicationFixture<RebootingApplication> {
 protected:
  void TearDown() override {
    Stop();
    emulators_.clear();
    platform::SetStaticServices({});
  }
  RebootingContent& Content() { return *dynamic_cast<RebootingContent*>(app_->GetMainComponent()); }

  std::vector<std::unique_ptr<emulator::Emulator>> emulators_;
};

TEST_F(RestoreTest, AfterARestoreTheSameInstrumentIsConnectedOnceWhateverElseIsAnnounced) {
  emulator::EmulatorOptions options = testsupport::TestEmulatorOptions();
  options.ping_interval_ms = 50;
  emulators_.push_back(std::make_unique<emulator::Emulator>(options));
  emulators_.push_back(std::make_unique<emulator::Emulator>(testsupport::TestEmulatorOptions()));
  emulator::Emulator& restored = *emulators_[0];
  emulator::Emulator& other = *emulators_[1];
  restored.Start();
  other.Start();
  const auto port = [](emulator::Emulator& e) { return static_cast<std::uint16_t>(e.rpc_port()); };
  // The restored instrument is announced twice (two interfaces), beside another one.
  platform::SetStaticServices({{"Ulda vornalith A", "127.0.0.1", port(restored)},
                               {"Ulda vornalith A (wired)", "127.0.0.1", port(restored)},
                               {"Ulda vornalith B", "127.0.0.1", port(other)}});
  ASSERT_TRUE(Start());
  Oskavel::Client::EventLoopTiming timing;
  timing.poll_period_ms = 200;
  Oskavel::OskavelClient::Instance()->set_event_loop_timing(timing);
  ASSERT_TRUE(gui::PumpUntil([&] { return app_->GetDevices().size() == 3; }));
  app_->mainMenuModel->menuItemSelected(ids::kFirstDeviceMenuItem, 2);
  ASSERT_TRUE(gui::PumpUntil([&] { return app_->State().connected; }));
  EXPECT_EQ(app_->State().device_name, "Ulda vornalith A");

  // A restore runs and the instrument restarts: the session ends, the host is kept.
  Content().waiting = true;
  app_->SetBusy();
  restored.SetPinging(false);
  ASSERT_TRUE(gui::PumpUntil([&] { return !app_->State().connected; }));
  EXPECT_EQ(app_->State().host, "127.0.0.1");
  restored.SetPinging(true);
  gui::PumpFor(200);
  EXPECT_FALSE(app_->State().connected);  // nothing was announced anew yet

  // The instrument is announced again (another one went away meanwhile).
  restored.hooks().ClearLog();
  ASSERT_TRUE(platform::WithdrawStaticService("Ulda vornalith B"));
  ASSERT_TRUE(gui::PumpUntil([&] { return app_->State().connected; }));
  gui::PumpFor(300);
  EXPECT_EQ(app_->State().device_name, "Ulda vornalith A");
  // One connection, not one per announcement: the first that answered is kept.
  EXPECT_EQ(Count(RequestNames(restored), "ClientService.Add"), 1u);
  EXPECT_EQ(Count(RequestNames(restored), "ClientService.Remove"), 0u);
  EXPECT_TRUE(RequestNames(other).empty());
  // Busy is cleared, and the menus know it.
  EXPECT_FALSE(app_->State().busy);
  EXPECT_TRUE(Enabled(gui::MenuOf("Edit"), ids::kPreferences));
}

}  // namespace
