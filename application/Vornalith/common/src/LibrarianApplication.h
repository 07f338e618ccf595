#pragma once
// The librarian program: its name, its menus and commands, the preferences
// dialog, and the file types. Its windows' content, the set-list windows and
// what happens to them on connection come from the librarian, which the
// program hands in as a factory of its LibrarianModule.
#include <future>
#include <memory>

#include "common/src/ApplicationBase.h"
#include "common/src/LibrarianModule.h"
#include "platform/filetypes/FileTypeRegistration.h"

namespace Oskavel {
namespace Vornalith {

class LibrarianPreferencesComponent;

class LibrarianApplication : public ApplicationBase {
 public:
  explicit LibrarianApplication(LibrarianModuleFactory module_factory);
  ~LibrarianApplication() override;

  const juce::String getApplicationName() override { return "Vornalith Mirevant"; }
  void initialise(const juce::String& command_line) override;

  MainWindowComponentBase* CreateMainComponent() override;
  void CreateWindows() override;
  void DestroyWindows() override;
  void CloseOtherWindows() override;
  void DeviceConnected() override;
  void DeviceDisconnected() override;
  juce::String GetMinimumDeviceVersion() const override;
  bool IsLibrarian() const override { return true; }
  juce::String GetHelpFileName() const override;
  juce::StringArray GetMenuBarNames() override;
  void GetMenu(juce::PopupMenu& menu, const juce::String& menu_name) override;
  void MenuItemSelected(int item_id) override;
  std::vector<const CommandTable*> MenuCommandTables() const override;
  bool IsRestoreRunning() const override;
  void StopWorkForQuit() override;
  bool IsWorkForQuitRunning() const override;

  void getAllCommands(juce::Array<juce::CommandID>& commands) override;

  // Registers the librarian's file types for the current user, on a thread
  // of its own: the desktop's tools may take a moment.
  void RegisterFileAssociations();
  // Waits for the registration that start-up began and tells what it did.
  platform::FileTypeRegistrationResult WaitForFileAssociations();

  // The librarian, between CreateWindows and DestroyWindows.
  LibrarianModule* GetModule() const { return module_.get(); }

  std::unique_ptr<LibrarianPreferencesComponent> preferencesComponent;

 private:
  void AddLibrarianCommands();
  void FillWindowMenu(juce::PopupMenu& menu);

  LibrarianModuleFactory module_factory_;
  std::unique_ptr<LibrarianModule> module_;
  std::future<platform::FileTypeRegistrationResult> file_associations_;
};

}  // namespace Vornalith
}  // namespace Oskavel
