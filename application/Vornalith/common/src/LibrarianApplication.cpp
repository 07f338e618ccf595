/*
 * Ties the librarian's commands, menus and preferences window to a module made by a factory, and
 * registers the program's file type in the background. The module exists only between
 * CreateWindows and DestroyWindows, so calls to it test for null first. The Window menu is put
 * together by hand because it lists the module's open windows. Their item ids are offsets into a
 * fixed range, which MenuItemSelected turns back into a window index.
 */
#include "common/src/LibrarianApplication.h"

#include "Vornal8/MainLib/VornalithProduct.h"
#include "common/src/CommandIds.h"
#include "common/src/LibrarianPreferencesComponent.h"
#include "common/src/MainWindow.h"
#include "common/src/MainWindowComponentBase.h"
#include "common/src/MenuLayout.h"
#include "common/src/NamedResources.h"
#include "common/src/UndoHistory.h"

namespace Oskavel {
namespace Vornalith {

// Only stores the factory. The commands added here read the module, windows and manager when they
// run, so none of these need exist yet.
LibrarianApplication::LibrarianApplication(LibrarianModuleFactory module_factory)
    : module_factory_(std::move(module_factory)) {
  AddLibrarianCommands();
}

LibrarianApplication::~LibrarianApplication() {
  if (file_associations_.valid()) file_associations_.wait();
  preferencesComponent.reset();
  module_.reset();
}

void LibrarianApplication::initialise(const juce::String& command_line) {
  ApplicationBase::initialise(command_line);
  // Comes after the base's start because the extensions are taken from the module; with no module
  // by then, the registration carries no extensions.
  RegisterFileAssociations();
}

juce::String LibrarianApplication::GetMinimumDeviceVersion() const { return Vornal8::kMinimumFirmwareVersion; }

MainWindowComponentBase* LibrarianApplication::CreateMainComponent() {
  return module_ != nullptr ? module_->CreateMainComponent() : nullptr;
}

void LibrarianApplication::CreateWindows() {
  // Made before the base creates its windows, since CreateMainComponent gives null without a
  // module.
  if (module_factory_) module_ = module_factory_(Context());
  ApplicationBase::CreateWindows();
  preferencesComponent = std::make_unique<LibrarianPreferencesComponent>(applicationProperties);
  if (module_ != nullptr) module_->CreateWindows();
}

void LibrarianApplication::DestroyWindows() {
  ApplicationBase::DestroyWindows();
  // The pointer is already null while the component is being destroyed, so the Preferences command
  // finds nothing to show from then on.
  delete preferencesComponent.release();
  if (module_ != nullptr) module_->DestroyWindows();
  // The module goes last, after its own windows, and later calls see null and do nothing.
  module_.reset();
}

void LibrarianApplication::CloseOtherWindows() {
  if (module_ != nullptr) module_->CloseAllWindows();
}

bool LibrarianApplication::IsRestoreRunning() const { return module_ != nullptr && module_->IsRestoreRunning(); }

void LibrarianApplication::StopWorkForQuit() {
  if (module_ != nullptr) module_->StopWorkForQuit();
  // The set-list windows close and queue their due writes.
  ApplicationBase::StopWorkForQuit();
}

bool LibrarianApplication::IsWorkForQuitRunning() const {
  return module_ != nullptr && module_->IsWorkForQuitRunning();
}

void LibrarianApplication::DeviceConnected() {
  if (module_ != nullptr) module_->DeviceConnected();
}

void LibrarianApplication::DeviceDisconnected() {
  if (module_ != nullptr) {
    // The module is handed the undo manager along with the news; without a module the history is
    // dropped directly.
    module_->DeviceDisconnected(undoManager);
  } else {
    ForgetUndoHistory(undoManager);
  }
  // The windows are gone: "Close All Set List Windows" follows.
  if (commandManager != nullptr) commandManager->commandStatusChanged();
}

juce::String LibrarianApplication::GetHelpFileName() const {
  return juce::String("Documentation") + juce::File::getSeparatorString() + "Vornalith_Mirevant.pdf";
}

juce::StringArray LibrarianApplication::GetMenuBarNames() { return {"File", "Edit", "Device", "Window", "Help"}; }

std::vector<const CommandTable*> LibrarianApplication::MenuCommandTables() const {
  std::vector<const CommandTable*> tables = ApplicationBase::MenuCommandTables();
  if (module_ != nullptr) {
    // The module's tables follow the base's, so when FillMenuFromTables meets an id in both, the
    // earlier row is the one it keeps.
    for (const CommandTable* table : module_->MenuCommandTables()) tables.push_back(table);
  }
  return tables;
}

void LibrarianApplication::GetMenu(juce::PopupMenu& menu, const juce::String& menu_name) {
  if (menu_name == "Window") {
    FillWindowMenu(menu);
  } else {
    ApplicationBase::GetMenu(menu, menu_name);
  }
}

void LibrarianApplication::FillWindowMenu(juce::PopupMenu& menu) {
  if (commandManager == nullptr) return;
  AddMenuItems(menu, *commandManager, {kMainWindow, kMenuSeparator});
  if (module_ != nullptr) {
    const juce::StringArray names = module_->GetWindowNames();
    // The range includes both ends, hence the + 1. Names beyond it get no item, which keeps the
    // ids clear of others.
    const int count = juce::jmin(names.size(), kLastSetListWindowMenuItem - kFirstSetListWindowMenuItem + 1);
    // These are plain items, not commands, enabled and unticked; choosing one arrives in
    // MenuItemSelected.
    for (int k = 0; k < count; ++k) menu.addItem(kFirstSetListWindowMenuItem + k, names[k], true, false);
  }
  AddMenuItems(menu, *commandManager, {kMenuSeparator, kCloseAllSetListWindows, kCloseCurrentSetListWindow});
}

void LibrarianApplication::MenuItemSelected(int item_id) {
  // Undoes the numbering of FillWindowMenu: kFirstSetListWindowMenuItem + 2 means index 2, the
  // third name. Ids in this range never reach the base, even without a module.
  if (item_id >= kFirstSetListWindowMenuItem && item_id <= kLastSetListWindowMenuItem) {
    if (module_ != nullptr) module_->BringWindowToFront(item_id - kFirstSetListWindowMenuItem);
    return;
  }
  ApplicationBase::MenuItemSelected(item_id);
}

void LibrarianApplication::AddLibrarianCommands() {
  CommandTable& table = Commands();
  // Evaluated each time a command's info is requested, so a change of the busy flag shows only
  // once the commands are queried again.
  auto not_busy = [this] { return !State().busy; };
  // Place 500 puts it in section 5 of the Edit menu (500 / 100), set off by a separator from items
  // of lower sections.
  table.Add({kPreferences, "Preferences...", "Edit application preferences", "General",
             {juce::KeyPress(',', juce::ModifierKeys::commandModifier, 0)}, not_busy,
             [this] {
               if (preferencesComponent != nullptr) preferencesComponent->Show();
             },
             "Edit", 500});
  // This row and the next name no menu, so FillMenuFromTables passes over them; FillWindowMenu
  // places both itself.
  table.Add({kMainWindow, "Main Window", "Shows the Librarian's main window", "Windows", {}, not_busy, [this] {
               if (mainWindow != nullptr) mainWindow->toFront(true);
             }});
  table.Add({kCloseAllSetListWindows, "Close All Set List Windows", "Closes all open Set List windows", "Windows",
             {},
             [this, not_busy] { return not_busy() && module_ != nullptr && !module_->GetWindowNames().isEmpty(); },
             [this] {
               if (module_ != nullptr) module_->CloseAllWindows();
               // With the windows closed the command's own condition may have changed, so the
               // manager is told to ask again.
               if (commandManager != nullptr) commandManager->commandStatusChanged();
             }});
}

void LibrarianApplication::getAllCommands(juce::Array<juce::CommandID>& commands) {
  // This list is kept apart from the table: a row added in AddLibrarianCommands is not reported
  // here until its id is added too.
  for (const juce::CommandID id : {kQuit, kOpenPdfManual, kAbout, kPreferences, kMainWindow, kCloseAllSetListWindows,
                                   kUndo, kRedo, kResetGlobalUtilitySettings}) {
    commands.add(id);
  }
}

// Gathers everything on the calling thread, then leaves the registration itself to another thread
// so that startup does not wait for it.
void LibrarianApplication::RegisterFileAssociations() {
  platform::FileTypeRegistration registration;
  registration.type_id = "vornalithfile";
  registration.type_name = "vornalith Librarian File";
  if (module_ != nullptr) {
    for (const juce::String& extension : module_->GetFileExtensions()) {
      registration.extensions.push_back(extension.toStdString());
    }
  }
  registration.desktop_id = "vornalith-mirevant";
  registration.application_name = getApplicationName().toStdString();
  registration.executable =
      juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
  int size = 0;
  // Without the icon resource the registration goes ahead with no icon data. The size is passed
  // along because PNG data contains zero bytes.
  if (const char* icon = GetNamedResource("VornalithLibrarianIcon_png", size)) {
    registration.icon_png.assign(icon, static_cast<size_t>(size));
  }
  // An earlier registration must end first, so two never run at once; its result is dropped.
  if (file_associations_.valid()) file_associations_.wait();
  // The task works on its own copy of the data and touches no member of the application.
  file_associations_ =
      std::async(std::launch::async, [registration] { return platform::RegisterFileTypes(registration); });
}

platform::FileTypeRegistrationResult LibrarianApplication::WaitForFileAssociations() {
  if (!file_associations_.valid()) return {};
  // Taking the result empties the future, so a second call returns a default result at once.
  return file_associations_.get();
}

}  // namespace Vornalith
}  // namespace Oskavel
