#include "common/src/LibrarianApplication.h"

#include "common/src/CommandIds.h"
#include "common/src/LibrarianPreferencesComponent.h"
#include "common/src/MainWindow.h"
#include "common/src/MainWindowComponentBase.h"
#include "common/src/MenuLayout.h"
#include "common/src/NamedResources.h"
#include "librarian/LibrarianFileTypes.h"
#include "librarian/LibrarianMainComponent.h"
#include "librarian/SetListWindowManager.h"

namespace Oskavel {
namespace Vornalith {

LibrarianApplication::LibrarianApplication() = default;

LibrarianApplication::~LibrarianApplication() {
  if (file_associations_.valid()) file_associations_.wait();
  preferencesComponent.reset();
  setListWindowManager.reset();
}

void LibrarianApplication::initialise(const juce::String& command_line) {
  ApplicationBase::initialise(command_line);
  RegisterFileAssociations();
}

MainWindowComponentBase* LibrarianApplication::CreateMainComponent() { return new LibrarianMainComponent(); }

void LibrarianApplication::CreateWindows() {
  ApplicationBase::CreateWindows();
  preferencesComponent = std::make_unique<LibrarianPreferencesComponent>();
  setListWindowManager = std::make_unique<SetListWindowManager>();
}

void LibrarianApplication::DestroyWindows() {
  ApplicationBase::DestroyWindows();
  delete preferencesComponent.release();
  delete setListWindowManager.release();
}

void LibrarianApplication::DeviceConnected() {
  ApplicationBase::DeviceConnected();
  if (setListWindowManager != nullptr) setListWindowManager->ClientConnected();
}

void LibrarianApplication::DeviceDisconnected() {
  ApplicationBase::DeviceDisconnected();
  if (setListWindowManager != nullptr) setListWindowManager->ClientDisconnected();
  // The windows are gone: "Close All Set List Windows" follows.
  if (commandManager != nullptr) commandManager->commandStatusChanged();
}

juce::String LibrarianApplication::GetHelpFileName() const {
  return juce::String("Documentation") + juce::File::getSeparatorString() + "Vornalith_Mirevant.pdf";
}

juce::StringArray LibrarianApplication::GetMenuBarNames() { return {"File", "Edit", "Device", "Window", "Help"}; }

void LibrarianApplication::GetMenu(juce::PopupMenu& menu, const juce::String& menu_name) {
  if (menu_name == "File") {
    FillFileMenu(menu);
  } else if (menu_name == "Edit") {
    FillEditMenu(menu);
  } else if (menu_name == "Window") {
    FillWindowMenu(menu);
  } else {
    ApplicationBase::GetMenu(menu, menu_name);
  }
}

void LibrarianApplication::FillFileMenu(juce::PopupMenu& menu) {
  if (commandManager != nullptr) AddMenuItems(menu, *commandManager, FileMenuTable());
}

void LibrarianApplication::FillEditMenu(juce::PopupMenu& menu) {
  if (commandManager != nullptr) AddMenuItems(menu, *commandManager, EditMenuTable());
}

void LibrarianApplication::FillWindowMenu(juce::PopupMenu& menu) {
  if (commandManager == nullptr) return;
  AddMenuItems(menu, *commandManager, {kMainWindow, kMenuSeparator});
  if (setListWindowManager != nullptr) {
    const int count = juce::jmin(setListWindowManager->windows.size(),
                                 kLastSetListWindowMenuItem - kFirstSetListWindowMenuItem + 1);
    for (int k = 0; k < count; ++k) {
      menu.addItem(kFirstSetListWindowMenuItem + k, setListWindowManager->windows[k]->getName(), true, false);
    }
  }
  AddMenuItems(menu, *commandManager, {kMenuSeparator, kCloseAllSetListWindows, kCloseCurrentSetListWindow});
}

void LibrarianApplication::MenuItemSelected(int item_id) {
  if (item_id >= kFirstSetListWindowMenuItem && item_id <= kLastSetListWindowMenuItem) {
    const int k = item_id - kFirstSetListWindowMenuItem;
    if (setListWindowManager != nullptr && k < setListWindowManager->windows.size()) {
      setListWindowManager->windows[k]->toFront(true);
    }
    return;
  }
  ApplicationBase::MenuItemSelected(item_id);
}

int LibrarianApplication::CountSetListWindows() const {
  return setListWindowManager == nullptr ? 0 : setListWindowManager->windows.size();
}

void LibrarianApplication::getAllCommands(juce::Array<juce::CommandID>& commands) {
  for (const juce::CommandID id : {kQuit, kOpenPdfManual, kAbout, kPreferences, kMainWindow,
                     kCloseAllSetListWindows, kUndo,
                     kRedo, kResetGlobalUtilitySettings})
    commands.add(id);
}

void LibrarianApplication::getCommandInfo(juce::CommandID command_id, juce::ApplicationCommandInfo& result) {
  switch (command_id) {
    case kPreferences:
      result.setInfo("Preferences...", "Edit application preferences", "General", 0);
      result.addDefaultKeypress(',', juce::ModifierKeys::commandModifier);
      result.setActive(!isBusy);
      break;
    case kMainWindow:
      result.setInfo("Main Window", "Shows the Librarian's main window", "Windows", 0);
      result.setActive(!isBusy);
      break;
    case kCloseAllSetListWindows:
      result.setInfo("Close All Set List Windows", "Closes all open Set List windows", "Windows", 0);
      result.setActive(CountSetListWindows() > 0 && !isBusy);
      break;
    default:
      ApplicationBase::getCommandInfo(command_id, result);
  }
}

bool LibrarianApplication::perform(const juce::ApplicationCommandTarget::InvocationInfo& info) {
  switch (info.commandID) {
    case kPreferences:
      if (preferencesComponent != nullptr) preferencesComponent->Show();
      return true;
    case kMainWindow:
      if (mainWindow != nullptr) mainWindow->toFront(true);
      return true;
    case kCloseAllSetListWindows:
      if (setListWindowManager != nullptr) setListWindowManager->windows.clear();
      if (commandManager != nullptr) commandManager->commandStatusChanged();
      return true;
    default:
      return ApplicationBase::perform(info);
  }
}

void LibrarianApplication::RegisterFileAssociations() {
  platform::FileTypeRegistration registration;
  registration.type_id = "vornalithfile";
  registration.type_name = "vornalith Librarian File";
  for (const juce::String& extension : GetAllLibrarianExtensions()) {
    registration.extensions.push_back(extension.toStdString());
  }
  registration.desktop_id = "vornalith-mirevant";
  registration.application_name = getApplicationName().toStdString();
  registration.executable =
      juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
  int size = 0;
  if (const char* icon = GetNamedResource("VornalithLibrarianIcon_png", size)) {
    registration.icon_png.assign(icon, static_cast<size_t>(size));
  }
  if (file_associations_.valid()) file_associations_.wait();
  file_associations_ =
      std::async(std::launch::async, [registration] { return platform::RegisterFileTypes(registration); });
}

platform::FileTypeRegistrationResult LibrarianApplication::WaitForFileAssociations() {
  if (!file_associations_.valid()) return {};
  return file_associations_.get();
}

}  // namespace Vornalith
}  // namespace Oskavel
