/*
 * Runs the GUI tests of a process on one private X display and home folder, with discovery
 * answered from a list the tests fill. A test invokes a command or changes a window, PumpUntil()
 * runs the message loop until a condition holds or time runs out, and lookups such as
 * FindDialogWindow() and MenuOf() read the outcome. Live tests also start emulated instruments,
 * list them for discovery and read from their request logs what the application sent. The fake
 * device settings can hold a caller back until Release(), which lets a test look at the state in
 * between.
 */
#include "gui_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include "API/Message/ObjectMessages.pb.h"
#include "Oskavel/Client/OskavelClient.h"
#include "Oskavel/Thread/DeletedAtShutdown.h"
#include "common/src/ApplicationBase.h"
#include "platform/dnssd/DnsSd.h"
#include "platform/dnssd/StaticDnsSd.h"
#include "support/private_display.h"

namespace gui {
namespace {

// One Xvfb server and one private home for the whole test process.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      display_ = std::make_unique<testsupport::PrivateDisplay>();
    } catch (const std::exception& e) {
      // A fatal failure in a global set-up keeps GoogleTest from running the tests, so a missing
      // display is reported once with its reason. FAIL() also returns, leaving the home folder
      // empty.
      FAIL() << e.what();
    }
    home_ = display_->home().string();
    // Discovery finds what a test lists in the static source, nothing else.
    platform::SetStaticServices({});
    platform::SetDnsSd(&platform::StaticDnsSd());
  }

  void TearDown() override {
    // What every application of the process shared goes last.
    Oskavel::DeletedAtShutdown::DeleteAll();
    // Comes after the shared objects are deleted, so their destructors still find the X server
    // running.
    display_.reset();
  }

  static std::string home_;

 private:
  std::unique_ptr<testsupport::PrivateDisplay> display_;
};

std::string Environment::home_;
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

// Empty until the environment's SetUp() has run, so it must not be read during static
// initialisation.
const std::string& HomeFolder() { return Environment::home_; }

// False at once without a client or when its checkpoint fails. The checkpoint and the pumping each
// get the full timeout, so 5000 can mean up to about ten seconds. The timeout must not be
// negative: the cast would turn -1 into 4294967295.
bool SettleSelection(Oskavel::Vornalith::LibrarianDatabaseListModel& model, int timeout_ms) {
  Oskavel::OskavelClient* client = Oskavel::OskavelClient::Instance();
  if (client == nullptr || !client->Checkpoint(static_cast<std::uint32_t>(timeout_ms))) return false;
  return PumpUntil([&] { return !model.GetView().NewsPending() && model.SelectionSettled(); }, timeout_ms);
}

// Paths are turned into object ids first, because the logged requests carry ids. Requests for
// objects not in names are left out, and the rest keep the log's order: an object named "Volume"
// set to 64 gives "Volume 64".
std::vector<std::string> ValuesSent(emulator::Emulator& instrument, const std::map<std::string, std::string>& names) {
  const auto& tree = instrument.instrument().tree();
  std::map<std::uint64_t, std::string> names_by_id;
  for (const auto& [path, name] : names) names_by_id[static_cast<std::uint64_t>(tree.FindByPath(path))] = name;
  std::vector<std::string> sent;
  for (const auto& logged : instrument.hooks().Requests("ObjectService", "SetValue")) {
    UldaProtocolMessage::SetValueRequest request;
    if (!request.ParseFromString(logged.request)) {
      // ADD_FAILURE() marks the test failed but goes on, which FAIL() could not do in a function
      // that returns a value.
      ADD_FAILURE() << "a SetValue request the instrument could not read";
      continue;
    }
    const auto named = names_by_id.find(static_cast<std::uint64_t>(request.object_path().id()));
    if (named == names_by_id.end()) continue;
    const UldaProtocolMessage::Value& value = request.value();
    // Both integer kinds are shown as plain decimals, so a test need not know which one was sent.
    // Other kinds fall back to protobuf's debug text, which includes the field name.
    const std::string shown = value.value_type_case() == UldaProtocolMessage::Value::kInt64Value
                                  ? std::to_string(value.int_64_value())
                                  : value.value_type_case() == UldaProtocolMessage::Value::kIntValue
                                        ? std::to_string(value.int_value())
                                        : value.ShortDebugString();
    sent.push_back(named->second + " " + shown);
  }
  return sent;
}

void PaintWindows() {
  juce::Desktop& desktop = juce::Desktop::getInstance();
  for (int i = 0; i < desktop.getNumComponents(); ++i) {
    juce::Component* window = desktop.getComponent(i);
    if (window == nullptr || !window->isShowing() || window->getLocalBounds().isEmpty()) continue;
    // The image is thrown away; making it runs the paint code of the window and its children now.
    // The peer then carries out repaints that were already waiting.
    window->createComponentSnapshot(window->getLocalBounds());
    if (juce::ComponentPeer* peer = window->getPeer()) peer->performAnyPendingRepaintsNow();
  }
}

PaintCountingWindow::PaintCountingWindow() {
  // An opaque component promises to cover its whole area, which paint() keeps by filling it.
  setOpaque(true);
  // In the screen's corner, away from the program's windows and menus.
  const juce::Rectangle<int> screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
  setBounds(screen.getRight() - 120, screen.getBottom() - 80, 120, 80);
  addToDesktop(juce::ComponentPeer::windowIsTemporary);
  setVisible(true);
}

PaintCountingWindow::~PaintCountingWindow() { removeFromDesktop(); }

void PaintCountingWindow::paint(juce::Graphics& g) {
  ++paints_;
  g.fillAll(juce::Colours::black);
}

// Makes a later non-zero count mean a new paint: it waits for the first one, lets queued messages
// run, then sets the count to zero.
bool PaintCountingWindow::WaitFirstPaintAndReset() {
  if (!PumpUntil([&] { return paints_ > 0; }, 30000)) return false;
  // Messages posted before now (a second paint among them) are handled first.
  auto handled = std::make_shared<bool>(false);
  // The flag is shared with the callback because the callback may still run after a timeout has
  // ended this function.
  juce::MessageManager::callAsync([handled] { *handled = true; });
  if (!PumpUntil([handled] { return *handled; }, 30000)) return false;
  paints_ = 0;
  return true;
}

// Looks only at top-level windows and wants the exact title. The window is not owned by the caller
// and may be deleted when it closes, so hold it in a SafePointer across pumping.
juce::DialogWindow* FindDialogWindow(const juce::String& title) {
  juce::Desktop& desktop = juce::Desktop::getInstance();
  for (int i = 0; i < desktop.getNumComponents(); ++i) {
    auto* dialog = dynamic_cast<juce::DialogWindow*>(desktop.getComponent(i));
    if (dialog != nullptr && dialog->getName() == title) return dialog;
  }
  return nullptr;
}

// Only the id decides what counts as a separator. Other entries print like 5 "Save" disabled [ctrl
// + S], with the parts that do not apply left out.
std::ostream& operator<<(std::ostream& out, const MenuEntry& entry) {
  if (entry.id == 0) return out << "---";
  return out << entry.id << " \"" << entry.text << "\"" << (entry.enabled ? "" : " disabled")
             << (entry.ticked ? " ticked" : "") << (entry.key.empty() ? "" : " [" + entry.key + "]");
}

MenuEntry Separator() { return {}; }

MenuEntry Item(int id, const std::string& text, bool enabled, bool ticked) {
  MenuEntry entry;
  entry.id = id;
  entry.text = text;
  entry.enabled = enabled;
  entry.ticked = ticked;
  return entry;
}

std::vector<MenuEntry> Entries(const juce::PopupMenu& menu) {
  std::vector<MenuEntry> entries;
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
    const juce::PopupMenu::Item& item = it.getItem();
    if (item.isSeparator) {
      entries.push_back(Separator());
      continue;
    }
    MenuEntry entry = Item(item.itemID, item.text.toStdString(), item.isEnabled, item.isTicked);
    // Only items added through a command manager have key presses to look up; others keep an empty
    // key.
    if (item.commandManager != nullptr) {
      for (const juce::KeyPress& key : item.commandManager->getKeyMappings()->getKeyPressesAssignedToCommand(item.itemID)) {
        // A command can have several key presses; the first one stands for it.
        entry.key = key.getTextDescriptionWithIcons().toStdString();
        break;
      }
    }
    entries.push_back(entry);
  }
  return entries;
}

// Empty without an application or menu model. For a name that is not in the bar, indexOf() gives
// -1, which is passed on to the model together with the name.
std::vector<MenuEntry> MenuOf(const juce::String& name) {
  auto* app = Oskavel::Vornalith::ApplicationBase::GetInstance();
  if (app == nullptr || app->mainMenuModel == nullptr) return {};
  const juce::StringArray names = app->mainMenuModel->getMenuBarNames();
  return Entries(app->mainMenuModel->getMenuForIndex(names.indexOf(name), name));
}

bool FakeDeviceSettings::RecallDefaultSettings(const juce::String& object_path) {
  // Must come before the lock: WaitWhileHeld() takes the same mutex, which is not recursive, so
  // the other order would deadlock. A held call is also not in Calls() until it is released.
  WaitWhileHeld();
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("recall " + object_path.toStdString());
  return object_path.toStdString() != failing_path;
}

bool FakeDeviceSettings::WriteGlobalSettings() {
  WaitWhileHeld();
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("write global settings");
  return !write_fails;
}

void FakeDeviceSettings::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Changed under the mutex, so a caller about to wait cannot miss the notification.
  held_ = false;
  released_.notify_all();
}

std::vector<std::string> FakeDeviceSettings::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returned as a copy made under the lock, so the test can read it while other threads add calls.
  return calls_;
}

void FakeDeviceSettings::WaitWhileHeld() {
  std::unique_lock<std::mutex> lock(mutex_);
  released_.wait(lock, [this] { return !held_; });
}

HarnessApplication::HarnessApplication() : LibrarianApplication(&Oskavel::Vornalith::CreateLibrarian) {}

Oskavel::Vornalith::Librarian* HarnessApplication::GetLibrarian() const {
  return dynamic_cast<Oskavel::Vornalith::Librarian*>(GetModule());
}

bool HarnessApplication::Invoke(juce::CommandID command) {
  if (commandManager == nullptr) return false;
  // The false asks for a synchronous call: the command has run when this returns, though windows
  // it opens may still need pumping.
  return commandManager->invokeDirectly(command, false);
}

// Deleting null does nothing, so this also works when no client exists.
void HarnessApplication::DeleteShutdownSingletons() { delete Oskavel::OskavelClient::Instance(); }

}  // namespace gui

namespace gui {

void LiveApplicationTest::TearDown() {
  // The application stops before the emulators it may be connected to are destroyed. The service
  // list is shared by the process, so it is emptied for the next test.
  Stop();
  emulators_.clear();
  platform::SetStaticServices({});
}

emulator::Emulator& LiveApplicationTest::AddEmulator(const std::string& name, emulator::EmulatorOptions options) {
  options.name = name;
  emulator::Emulator& added = AddUnlistedEmulator(std::move(options));
  ListAgain(added, name);
  return added;
}

emulator::Emulator& LiveApplicationTest::AddUnlistedEmulator(emulator::EmulatorOptions options) {
  // Discovery goes through the static list, so the emulator does not announce itself. Logging is
  // forced on because RequestNames() and ValuesSent() read the log. Both override what the caller
  // passed.
  options.announce = false;
  options.log_requests = true;
  // Held by pointer, so references handed out earlier stay valid when the vector grows.
  emulators_.push_back(std::make_unique<emulator::Emulator>(std::move(options)));
  emulators_.back()->Start();
  return *emulators_.back();
}

void LiveApplicationTest::ListAgain(const emulator::Emulator& emulator, const std::string& name) {
  List(name, emulator.rpc_port());
}

// Adds an entry and never replaces one: listing a name twice leaves both entries. The whole list
// is handed over each time.
void LiveApplicationTest::List(const std::string& name, int port) {
  platform::StaticService service;
  service.name = name;
  service.host = "127.0.0.1";
  service.port = static_cast<std::uint16_t>(port);
  services_.push_back(service);
  platform::SetStaticServices(services_);
}

Oskavel::Vornalith::MainWindowComponentBase::ConnectionComponent& LiveApplicationTest::Overlay() {
  return *app_->GetMainComponent()->connectionComponent;
}

std::string LiveApplicationTest::StatusText() { return Overlay().statusLabel.getText().toStdString(); }

bool LiveApplicationTest::WaitConnectedTo(const std::string& device_name, int timeout_ms) {
  // The name is checked too, so a connection still open to another device does not pass.
  return PumpUntil([&] { return app_->State().connected && app_->State().device_name.toStdString() == device_name; },
                   timeout_ms);
}

bool LiveApplicationTest::WaitDisconnected(int timeout_ms) {
  return PumpUntil(
      [&] {
        // Fetched again in each pass because the client may be deleted while waiting. Both the
        // application's state and the client must report the disconnection, and no client counts
        // as disconnected.
        Oskavel::OskavelClient* client = Oskavel::OskavelClient::Instance();
        return !app_->State().connected && (client == nullptr || !client->IsConnected());
      },
      timeout_ms);
}

// Null after a timeout, so callers check the result.
juce::AlertWindow* LiveApplicationTest::WaitForAlert(int timeout_ms) {
  PumpUntil([] { return FindAlertWindow() != nullptr; }, timeout_ms);
  return FindAlertWindow();
}

std::vector<std::string> RequestNames(emulator::Emulator& emulator) {
  std::vector<std::string> names;
  for (const emulator::LoggedRequest& request : emulator.hooks().Requests()) {
    names.push_back(request.service + "." + request.method);
  }
  return names;
}

int LiveApplicationTest::DeviceMenuItem(const std::string& device_name) {
  for (const MenuEntry& entry : MenuOf("Device")) {
    // Accepts the bare name or the name followed by " (": "Synth" finds "Synth (2)" but not "Synth
    // 2". The first match wins, and 0 means there is none.
    if (entry.text == device_name || entry.text.rfind(device_name + " (", 0) == 0) return entry.id;
  }
  return 0;
}

}  // namespace gui
