#include "common/src/ApplicationBase.h"

#include <cstdio>

#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>

#include "Oskavel/Client/OskavelClient.h"
#include "Oskavel/Thread/DeletedAtShutdown.h"
#include "Vornal8/MainLib/VornalithClient.h"
#include "common/src/AboutComponent.h"
#include "common/src/ClientDeviceSettings.h"
#include "common/src/CommandIds.h"
#include "common/src/DeviceSettingsService.h"
#include "common/src/DeviceVersion.h"
#include "common/src/LibrarianLookAndFeel.h"
#include "common/src/MainWindow.h"
#include "common/src/MainWindowComponentBase.h"
#include "common/src/MenuLayout.h"
#include "common/src/Preferences.h"
#include "platform/shell/ProcessLauncher.h"

namespace Oskavel {
namespace Vornalith {
namespace {

constexpr const char* kResetTitle = "Reset Global Utility Settings";

// The protocol runtime writes what it finds wrong with a message it parses
// (a string that is not UTF-8, a frame cut short) to the standard error
// stream. What the instrument sends is checked where it is used; its faults
// are no reason to write anything. Only a fatal error, which ends the
// process, is still told.
void QuietProtocolLog(google::protobuf::LogLevel level, const char* filename, int line, const std::string& message) {
  if (level < google::protobuf::LOGLEVEL_FATAL) return;
  std::fprintf(stderr, "[libprotobuf FATAL %s:%d] %s\n", filename, line, message.c_str());
}

}  // namespace

ApplicationBase::MainMenuModel::MainMenuModel(juce::ApplicationCommandManager& commands) {
  setApplicationCommandManagerToWatch(&commands);
}

juce::StringArray ApplicationBase::MainMenuModel::getMenuBarNames() {
  ApplicationBase* app = ApplicationBase::GetInstance();
  return app == nullptr ? juce::StringArray() : app->GetMenuBarNames();
}

juce::PopupMenu ApplicationBase::MainMenuModel::getMenuForIndex(int, const juce::String& menu_name) {
  juce::PopupMenu menu;
  if (ApplicationBase* app = ApplicationBase::GetInstance()) app->GetMenu(menu, menu_name);
  return menu;
}

void ApplicationBase::MainMenuModel::menuItemSelected(int item_id, int) {
  if (ApplicationBase* app = ApplicationBase::GetInstance()) app->MenuItemSelected(item_id);
}

ApplicationBase::ApplicationBase() {
  google::protobuf::SetLogHandler(&QuietProtocolLog);
  GOOGLE_PROTOBUF_VERIFY_VERSION;
}

ApplicationBase::~ApplicationBase() {
  JoinResetWorker();
  // What shutdown has not deleted yet goes in the order of the members'
  // declaration reversed; the settings are saved when the properties go.
}

ApplicationBase* ApplicationBase::GetInstance() {
  return dynamic_cast<ApplicationBase*>(juce::JUCEApplicationBase::getInstance());
}

bool ApplicationBase::initialiseApp() {
  // One copy per user. The framework's own single-instance lock is one file
  // per machine in /var/tmp, which a second user of the machine can never
  // take, so the framework's start-up is not used: it would also take that lock.
  if (!moreThanOneInstanceAllowed() &&
      !instance_lock_.Acquire(getApplicationName().toStdString(), kPreferencesFolderName)) {
    return false;
  }
  initialise(getCommandLineParameters());
  return !juce::MessageManager::getInstance()->hasStopMessageBeenSent();
}

void ApplicationBase::initialise(const juce::String&) {
  // The client posts to this listener from its own thread; the weak
  // reference each message carries is first made here, on the message thread.
  { const juce::WeakReference<juce::MessageListener> made(this); }
  // 1. Commands with their default key presses.
  commandManager = std::make_unique<juce::ApplicationCommandManager>();
  commandManager->registerAllCommandsForTarget(this);
  commandManager->getKeyMappings()->resetToDefaultMappings();
  // 2. Discovery.
  StartDiscovery();
  // 3. The menu bar.
  mainMenuModel = std::make_unique<MainMenuModel>(*commandManager);
  // 4. The product client.
  CreateClient();
  // 5. The look and feel of every window.
  lookAndFeel = std::make_unique<LibrarianLookAndFeel>();
  juce::Desktop::getInstance().setDefaultLookAndFeel(lookAndFeel.get());
  // 6. The preferences, opened at once.
  applicationProperties.setStorageParameters(PreferencesStorageOptions(getApplicationName()));
  applicationProperties.getUserSettings();
  // 7. The windows.
  CreateWindows();
  // 8.
  triggerAsyncUpdate();
}

void ApplicationBase::shutdown() {
  JoinResetWorker();
  // 1. Browsing stops.
  StopDiscovery();
  // 2. The menu bar model; the windows that show it let it go first, or the
  //    menu bar would unregister from a deleted model when its window closes.
  if (mainWindow != nullptr) mainWindow->setMenuBar(nullptr);
  mainMenuModel.reset();
  // 3.
  commandManager.reset();
  // 4.
  DestroyWindows();
  // 5. The look and feel object itself lives as long as the application.
  juce::Desktop::getInstance().setDefaultLookAndFeel(nullptr);
  // 6. The session ends, the instrument told.
  DisconnectClient();
  // 7. The client, the DNS-SD thread and the other singletons.
  DeleteShutdownSingletons();
  // 8.
  ShutdownProtocolRuntime();
}

void ApplicationBase::StartDiscovery() {
  networkDiscovery = std::make_unique<NetworkDiscovery>();
  networkDiscovery->delegate = this;
}

void ApplicationBase::StopDiscovery() { networkDiscovery.reset(); }

void ApplicationBase::CreateClient() {
  // It becomes the process-wide client and is deleted at shutdown with the
  // other singletons; the application keeps no pointer of its own.
  new Vornal8::VornalithClient();
}

void ApplicationBase::DisconnectClient() {
  if (OskavelClient* client = OskavelClient::Instance()) {
    client->RemoveConnectionListener(this);
    client->Disconnect();
  }
}

void ApplicationBase::DeleteShutdownSingletons() { DeletedAtShutdown::DeleteAll(); }

void ApplicationBase::ShutdownProtocolRuntime() { google::protobuf::ShutdownProtobufLibrary(); }

DeviceSettingsService* ApplicationBase::GetDeviceSettingsService() {
  if (OskavelClient::Instance() == nullptr) return nullptr;
  if (device_settings_ == nullptr) device_settings_ = std::make_unique<ClientDeviceSettings>();
  return device_settings_.get();
}

void ApplicationBase::PostInternalMessage(ApplicationInternalMessageCode code) {
  postMessage(new InternalMessage(code));
}

void ApplicationBase::ShowConnectionFailure(const juce::String& title, const juce::String& text) {
  juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, text, "Ok");
}

bool ApplicationBase::ConnectToDevice(const juce::String& host, const juce::String& device_name, int port) {
  OskavelClient* client = OskavelClient::Instance();
  if (client == nullptr) {
    PostInternalMessage(ConnectFailed);
    return false;
  }
  // For the whole session, also for every later request without a deadline of its own.
  client->set_short_deadline(kShortDeadlineMs);
  client->set_long_deadline(kLongDeadlineMs);
  // The client refuses another API as it fails to reach an instrument: both
  // are tried again, back to back.
  Client::ConnectResult result = Client::kNotConnected;
  for (int attempt = 0; attempt < kConnectAttempts && result == Client::kNotConnected; ++attempt) {
    result = client->Connect(getApplicationName().toStdString(), host.toStdString(), port, std::string());
  }
  if (result != Client::kConnected) {
    PostInternalMessage(ConnectFailed);
    return false;
  }
  client->AddConnectionListener(this);

  // What the instrument says of itself decides nothing but these checks.
  if (client->product_name_code() != GetExpectedProductCode().toStdString()) {
    PostInternalMessage(WrongProduct);
    return false;
  }
  const juce::String minimum = GetMinimumDeviceVersion();
  if (minimum.isNotEmpty() && !IsDeviceVersionAtLeast(client->product_version(), minimum.toStdString())) {
    PostInternalMessage(FirmwareTooOld);
    return false;
  }
  ObjectRef root = client->GetObjectByPath(kRootObjectPath);
  if (root == nullptr) {
    PostInternalMessage(NoRootObject);
    return false;
  }

  client->SetDateTime();
  if (auto* product = dynamic_cast<Vornal8::VornalithClient*>(client)) product->PreventActivity(false);
  isConnected = true;
  connectedHost = host;
  connected_port = port;
  connectedDeviceName = device_name;
  if (commandManager != nullptr) commandManager->commandStatusChanged();
  DeviceConnected();
  return true;
}

void ApplicationBase::HandleConnectionLost() {
  isConnected = false;
  // While the instrument restarts after a restore, the host is kept: it is
  // connected again as soon as it is announced again.
  MainWindowComponentBase* content = GetMainComponent();
  if (content == nullptr || !content->IsWaitingForReboot()) {
    connectedHost.clear();
    connected_port = 0;
  }
  DeviceDisconnected();
}

void ApplicationBase::SwitchToDevice(const juce::String& host, const juce::String& device_name, int port) {
  SetBusy();
  DeviceDisconnected();
  // Posts ConnectionLost and SessionClosed; the latter connects to the
  // pending device.
  if (OskavelClient* client = OskavelClient::Instance()) client->Disconnect();
  isReconnectPending = true;
  pendingHost = host;
  pendingDeviceName = device_name;
  pending_port = port;
}

void ApplicationBase::DeviceChosen(const NetworkDevice& device) {
  if (isConnected) {
    SwitchToDevice(device.host_target, device.service_name, device.port);
  } else {
    ConnectToDevice(device.host_target, device.service_name, device.port);
  }
}

void ApplicationBase::DevicesChanged(const NetworkDevices& devices, int num_unresolved) {
  MainWindowComponentBase* content = GetMainComponent();
  const bool waiting_for_reboot = content != nullptr && content->IsWaitingForReboot();
  // A switch under way connects by itself when the old session has closed.
  if (!isConnected && !isReconnectPending && (waiting_for_reboot || devices.size() == 1) && num_unresolved == 0) {
    for (const NetworkDevice& device : devices) {
      if (waiting_for_reboot && !device.IsAt(connectedHost, connected_port)) continue;
      const bool connected = ConnectToDevice(device.host_target, device.service_name, device.port);
      ClearBusy();
      // One connection: after a restore the instrument may be announced
      // once per interface, and the first that answers is the one.
      if (connected) break;
    }
  }
  if (content != nullptr) content->UpdateConnectionStatus();
  if (commandManager != nullptr) commandManager->commandStatusChanged();
}

void ApplicationBase::Disconnecting(Client*) { PostInternalMessage(ConnectionLost); }

void ApplicationBase::Disconnected(Client*) { PostInternalMessage(SessionClosed); }

void ApplicationBase::handleMessage(const juce::Message& message) {
  const auto* internal = dynamic_cast<const InternalMessage*>(&message);
  if (internal == nullptr) return;
  OskavelClient* client = OskavelClient::Instance();
  // A session checked and announced since the message was posted is
  // another one: what the message says of an earlier session (refused, or
  // closed when the new one replaced it) does not touch it.
  const bool newer_session = isConnected && client != nullptr && client->IsConnected();
  switch (internal->code) {
    case ConnectionLost:
      if (!newer_session) HandleConnectionLost();
      break;
    case SessionClosed:
      if (isReconnectPending) {
        isReconnectPending = false;
        ConnectToDevice(pendingHost, pendingDeviceName, pending_port);
        ClearBusy();
      }
      break;
    case ConnectFailed:
      ShowConnectionFailure("Connection Error", "Unable to connect to the device");
      if (!newer_session) HandleConnectionLost();
      break;
    case NoRootObject:
    case WrongProduct:
      // The box does not wait: the session is closed while it is on screen.
      ShowConnectionFailure("Communication Error", "Unable to communicate with device");
      if (client != nullptr && !newer_session) client->Disconnect();
      break;
    case FirmwareTooOld:
      ShowConnectionFailure("Communication Error", "Please update the vornalith to 1.0.3 or newer before connecting.");
      if (client != nullptr && !newer_session) client->Disconnect();
      break;
    default:
      break;
  }
}

void ApplicationBase::CreateWindows() {
  MainWindowComponentBase* content = CreateMainComponent();
  mainWindow = std::make_unique<MainWindow>(getApplicationName(), content, mainMenuModel.get());
  aboutComponent = std::make_unique<AboutComponent>();
}

void ApplicationBase::DestroyWindows() {
  // Each pointer is null before its object goes.
  delete mainWindow.release();
  delete aboutComponent.release();
}

MainWindowComponentBase* ApplicationBase::GetMainComponent() const {
  if (mainWindow == nullptr) return nullptr;
  return dynamic_cast<MainWindowComponentBase*>(mainWindow->getContentComponent());
}

void ApplicationBase::DeviceConnected() {
  if (MainWindowComponentBase* content = GetMainComponent()) content->DeviceConnected();
}

void ApplicationBase::DeviceDisconnected() {
  if (MainWindowComponentBase* content = GetMainComponent()) content->DeviceDisconnected();
  // Nothing done on one connection can be undone on the next.
  undoManager.clearUndoHistory();
  if (commandManager != nullptr) commandManager->commandStatusChanged();
}

const NetworkDevices& ApplicationBase::GetDevices() const {
  static const NetworkDevices none;
  return networkDiscovery != nullptr ? networkDiscovery->devices : none;
}

void ApplicationBase::SetBusy() {
  isBusy = true;
  if (commandManager != nullptr) commandManager->commandStatusChanged();
}

void ApplicationBase::ClearBusy() {
  isBusy = false;
  if (commandManager != nullptr) commandManager->commandStatusChanged();
}

juce::File ApplicationBase::GetExecutableFolder() {
  return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
}

void ApplicationBase::GetMenu(juce::PopupMenu& menu, const juce::String& menu_name) {
  if (menu_name == "Device") {
    FillDeviceMenu(menu, GetDevices(), connectedHost, connected_port, !isBusy && !isReconnectPending);
  } else if (menu_name == "Help" && commandManager != nullptr) {
    AddMenuItems(menu, *commandManager, {kAbout});
    if (GetHelpFileName().isNotEmpty()) AddMenuItems(menu, *commandManager, {kOpenPdfManual});
  }
}

void ApplicationBase::MenuItemSelected(int item_id) {
  if (item_id < kFirstDeviceMenuItem || item_id > kLastDeviceMenuItem) return;
  const size_t index = static_cast<size_t>(item_id - kFirstDeviceMenuItem);
  const NetworkDevices& devices = GetDevices();
  if (index >= devices.size()) return;
  const NetworkDevice device = devices[index];
  if (device.IsAt(connectedHost, connected_port) || isBusy || isReconnectPending) return;
  DeviceChosen(device);
}

void ApplicationBase::getAllCommands(juce::Array<juce::CommandID>& commands) {
  for (const juce::CommandID id : {kQuit, kOpenPdfManual, kAbout})
    commands.add(id);
}

void ApplicationBase::getCommandInfo(juce::CommandID command_id, juce::ApplicationCommandInfo& result) {
  using juce::ModifierKeys;
  switch (command_id) {
    case kResetGlobalUtilitySettings:
      result.setInfo("Reset Global Utility Settings...", "Resets all global Utility settings to defaults", "General",
                     0);
      result.setActive(isConnected && !isBusy);
      break;
    case kOpenPdfManual:
      result.setInfo("Open PDF Manual", "Shows the application documentation", "General", 0);
      break;
    case kAbout:
      result.setInfo("About " + getApplicationName(), "Shows information about this application", "General", 0);
      break;
    case kQuit:
      result.setInfo("Quit", "Quits the application", "Application", 0);
      result.addDefaultKeypress('q', ModifierKeys::commandModifier);
      break;
    case kUndo: {
      const juce::String description = undoManager.getUndoDescription();
      result.setInfo(description.isEmpty() ? juce::String("Undo") : "Undo " + description, "Undo the last operation",
                     "Editing", 0);
      result.addDefaultKeypress('z', ModifierKeys::commandModifier);
      result.setActive(isConnected && !isBusy && undoManager.canUndo());
      break;
    }
    case kRedo: {
      const juce::String description = undoManager.getRedoDescription();
      result.setInfo(description.isEmpty() ? juce::String("Redo") : "Redo " + description, "Redo the last operation",
                     "Editing", 0);
      result.addDefaultKeypress('z', ModifierKeys::commandModifier | ModifierKeys::shiftModifier);
      result.setActive(isConnected && !isBusy && undoManager.canRedo());
      break;
    }
    default:
      break;
  }
}

bool ApplicationBase::perform(const juce::ApplicationCommandTarget::InvocationInfo& info) {
  switch (info.commandID) {
    case kResetGlobalUtilitySettings:
      ResetGlobalUtilitySettings();
      return true;
    case kOpenPdfManual:
      OpenPdfManual();
      return true;
    case kAbout:
      if (aboutComponent != nullptr) aboutComponent->Show();
      return true;
    case kQuit:
      systemRequestedQuit();
      return true;
    case kUndo:
      undoManager.undo();
      if (commandManager != nullptr) commandManager->commandStatusChanged();
      return true;
    case kRedo:
      undoManager.redo();
      if (commandManager != nullptr) commandManager->commandStatusChanged();
      return true;
    default:
      return false;
  }
}

void ApplicationBase::ResetGlobalUtilitySettings() {
  const auto options = juce::MessageBoxOptions()
                           .withIconType(juce::MessageBoxIconType::QuestionIcon)
                           .withTitle(kResetTitle)
                           .withMessage("This will reset all the global vornalith settings (listed under Utility) "
                                        "to factory defaults. Continue?")
                           .withButton("OK")
                           .withButton("Cancel");
  juce::WeakReference<ApplicationBase> self(this);
  juce::AlertWindow::showAsync(options, [self](int result) {
    if (result == 1 && self != nullptr) self->StartGlobalSettingsReset();
  });
}

void ApplicationBase::StartGlobalSettingsReset() {
  // The state may have changed while the question was on screen.
  if (!isConnected || isBusy) return;
  DeviceSettingsService* service = GetDeviceSettingsService();
  if (service == nullptr) {
    GlobalSettingsResetFinished({"The device is not connected."});
    return;
  }
  SetBusy();
  JoinResetWorker();
  juce::WeakReference<ApplicationBase> self(this);
  reset_worker_ = std::thread([self, service] {
    juce::StringArray failures;
    for (const char* path : {"|System Preferences", "|vornalith"}) {
      if (!service->RecallDefaultSettings(path)) {
        failures.add("The defaults of '" + juce::String(path) + "' could not be recalled.");
      }
    }
    if (!service->WriteGlobalSettings()) failures.add("The device could not store its global settings.");
    juce::MessageManager::callAsync([self, failures] {
      if (ApplicationBase* app = self.get()) {
        app->ClearBusy();
        app->GlobalSettingsResetFinished(failures);
      }
    });
  });
}

void ApplicationBase::GlobalSettingsResetFinished(const juce::StringArray& failures) {
  if (failures.isEmpty()) return;
  juce::AlertWindow::showMessageBoxAsync(
      juce::MessageBoxIconType::WarningIcon, kResetTitle,
      "The global settings could not all be reset to factory defaults.\n" + failures.joinIntoString("\n"), "OK");
}

void ApplicationBase::JoinResetWorker() {
  if (reset_worker_.joinable()) reset_worker_.join();
}

void ApplicationBase::OpenPdfManual() {
  const juce::String name = GetHelpFileName();
  const juce::File file = name.isEmpty() ? juce::File() : GetExecutableFolder().getChildFile(name);
  const juce::String path = file.getFullPathName();
  if (name.isNotEmpty() && file.existsAsFile()) {
    // The path is one argument of the opener: no shell reads it.
    if (platform::OpenDocument(path.toStdString())) return;
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Warning",
                                           "Unable to open the help file:\n'" + path + "'", "OK");
    return;
  }
  juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Warning",
                                         "Missing help file:\n'" + path + "'", "OK");
}

}  // namespace Vornalith
}  // namespace Oskavel
