#pragma once
// The librarian program: its name, its main component, its menus and
// commands, the preferences dialog, the set-list windows and the file types.
#include <future>
#include <memory>

#include "common/src/ApplicationBase.h"
#include "platform/filetypes/FileTypeRegistration.h"

namespace Oskavel {
namespace Vornalith {

class LibrarianPreferencesComponent;
class SetListWindowManager;

class LibrarianApplication : public ApplicationBase {
 public:
  LibrarianApplication();
  ~LibrarianApplication() override;

  const juce::String getApplicationName() override { return "Vornalith Mirevant"; }
  void initialise(const juce::String& command_line) override;

  MainWindowComponentBase* CreateMainComponent() override;
  void CreateWindows() override;
  void DestroyWindows() override;
  void DeviceConnected() override;
  void DeviceDisconnected() override;
  juce::String GetMinimumDeviceVersion() const override { return "1.0.3"; }
  bool IsLibrarian() const override { return true; }
  juce::String GetHelpFileName() const override;
  juce::StringArray GetMenuBarNames() override;
  void GetMenu(juce::PopupMenu& menu, const juce::String& menu_name) override;
  void MenuItemSelected(int item_id) override;

  void getAllCommands(juce::Array<juce::CommandID>& commands) override;
  void getCommandInfo(juce::CommandID command_id, juce::ApplicationCommandInfo& result) override;
  bool perform(const juce::ApplicationCommandTarget::InvocationInfo& info) override;

  // Registers the librarian's file types for the current user, on a thread
  // of its own: the desktop's tools may take a moment.
  void RegisterFileAssociations();
  // Waits for the registration that start-up began and tells what it did.
  platform::FileTypeRegistrationResult WaitForFileAssociations();

  std::unique_ptr<SetListWindowManager> setListWindowManager;
  std::unique_ptr<LibrarianPreferencesComponent> preferencesComponent;

 private:
  void FillFileMenu(juce::PopupMenu& menu);
  void FillEditMenu(juce::PopupMenu& menu);
  void FillWindowMenu(juce::PopupMenu& menu);
  int CountSetListWindows() const;

  std::future<platform::FileTypeRegistrationResult> file_associations_;
};

}  // namespace Vornalith
}  // namespace Oskavel
