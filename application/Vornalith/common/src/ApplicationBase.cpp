#include "common/src/ApplicationBase.h"

#include "common/src/AboutComponent.h"
#include "common/src/CommandIds.h"
#include "common/src/DeviceSettingsService.h"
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

ApplicationBase::ApplicationBase() = default;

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
      !instanceLock_.Acquire(getApplicationName().toStdString(), kPreferencesFolderName)) {
    return false;
  }
  initialise(getCommandLineParameters());
  return !juce::MessageManager::getInstance()->hasStopMessageBeenSent();
}

void ApplicationBase::initialise(const juce::String&) {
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
  // 6.-7. The session ends, then the client and the other singletons go.
  DisconnectClient();
  DeleteShutdownSingletons();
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
  return none;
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
    FillDeviceMenu(menu, GetDevices(), connectedHost, !isBusy && !isReconnectPending);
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
  if (device.host_target == connectedHost || isBusy || isReconnectPending) return;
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
  resetWorker_ = std::thread([self, service] {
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
  if (resetWorker_.joinable()) resetWorker_.join();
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
