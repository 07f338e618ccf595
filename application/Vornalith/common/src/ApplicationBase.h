#pragma once
// The root of the desktop program: the framework services every window uses
// (commands, undo, preferences, tooltips, look and feel), the menus, the main
// window with its About box, and the connection state the user interface
// reads. Every part of the program reaches the running instance through
// ApplicationBase::GetInstance().
#include <memory>
#include <thread>

#include <juce_gui_basics/juce_gui_basics.h>

#include "common/src/NetworkDevice.h"
#include "platform/instance/SingleInstanceLock.h"

namespace Oskavel {
namespace Vornalith {

class AboutComponent;
class DeviceSettingsService;
class LibrarianLookAndFeel;
class MainWindow;
class MainWindowComponentBase;

// juce::JUCEApplication is also the application's command target.
class ApplicationBase : public juce::JUCEApplication, public juce::AsyncUpdater {
 public:
  // The menu bar of every window: forwards to the running application and
  // follows every change of the command manager.
  class MainMenuModel : public juce::MenuBarModel {
   public:
    explicit MainMenuModel(juce::ApplicationCommandManager& commands);
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int index, const juce::String& menu_name) override;
    void menuItemSelected(int item_id, int index) override;
  };

  ApplicationBase();
  ~ApplicationBase() override;

  // The running application, or null when none runs.
  static ApplicationBase* GetInstance();

  // Framework operations.
  const juce::String getApplicationVersion() override { return "1.0.1"; }
  bool moreThanOneInstanceAllowed() override { return false; }
  // Ends a second start of the program for the same user at once (the
  // framework then shuts it down); otherwise runs initialise.
  bool initialiseApp() override;
  void initialise(const juce::String& command_line) override;
  void shutdown() override;
  // The command line of a second start is not used.
  void anotherInstanceStarted(const juce::String&) override {}

  // The program's own operations.
  virtual MainWindowComponentBase* CreateMainComponent() = 0;
  virtual void CreateWindows();
  virtual void DestroyWindows();
  virtual void DeviceConnected();
  virtual void DeviceDisconnected();
  virtual juce::String GetExpectedProductCode() const { return "q47200"; }
  virtual juce::String GetMinimumDeviceVersion() const { return {}; }
  virtual bool IsLibrarian() const { return false; }
  virtual juce::String GetHelpFileName() const { return {}; }
  virtual juce::StringArray GetMenuBarNames() = 0;
  virtual void GetMenu(juce::PopupMenu& menu, const juce::String& menu_name);
  virtual void MenuItemSelected(int item_id);

  // Command target.
  juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
  void getAllCommands(juce::Array<juce::CommandID>& commands) override;
  void getCommandInfo(juce::CommandID command_id, juce::ApplicationCommandInfo& result) override;
  bool perform(const juce::ApplicationCommandTarget::InvocationInfo& info) override;

  void handleAsyncUpdate() override {}

  // A long operation runs (SetBusy) or has ended (ClearBusy); the menus and
  // key presses follow at once.
  void SetBusy();
  void ClearBusy();

  // The instruments of discovery's last hand-over; empty until discovery
  // hands one over.
  virtual const NetworkDevices& GetDevices() const;

  // The main window's content, or null outside CreateWindows .. DestroyWindows.
  MainWindowComponentBase* GetMainComponent() const;

  // The folder of the running program; the help file is found from it.
  static juce::File GetExecutableFolder();

  // Members, in the order they are made; destroyed in the reverse order.
  std::unique_ptr<LibrarianLookAndFeel> lookAndFeel;
  std::unique_ptr<MainWindow> mainWindow;
  std::unique_ptr<AboutComponent> aboutComponent;
  std::unique_ptr<MainMenuModel> mainMenuModel;
  juce::UndoManager undoManager;
  juce::String connectedHost;
  juce::String connectedDeviceName;
  juce::String pendingHost;
  juce::String pendingDeviceName;
  bool isConnected = false;
  bool isReconnectPending = false;
  bool isBusy = false;
  juce::TooltipWindow tooltipWindow{nullptr, 700};
  juce::ApplicationProperties applicationProperties;
  std::unique_ptr<juce::ApplicationCommandManager> commandManager;

 protected:
  // Command 1: asks for confirmation; on OK resets the instrument's global
  // settings on a worker thread while the application is busy, and tells the
  // user when a part of it failed.
  void ResetGlobalUtilitySettings();
  // Command 3: opens the manual beside the program, or says it is missing.
  void OpenPdfManual();

  // Where discovery and the product client join the application. Discovery
  // starts browsing in step 2 of initialise and stops first at shutdown; the
  // client is made in step 4 and disconnected in step 6 of shutdown, after
  // which the shutdown-time singletons and the protocol runtime go (step 7).
  virtual void StartDiscovery() {}
  virtual void StopDiscovery() {}
  virtual void CreateClient() {}
  virtual void DisconnectClient() {}
  virtual void DeleteShutdownSingletons() {}
  // A device of the Device menu was chosen: not the connected one, and
  // neither busy nor switching. Connecting to it, or switching to it while
  // connected, belongs to the connection logic.
  virtual void DeviceChosen(const NetworkDevice& device) {}
  // The connected instrument's settings, or null while there is none.
  virtual DeviceSettingsService* GetDeviceSettingsService() { return nullptr; }

 private:
  void StartGlobalSettingsReset();
  void GlobalSettingsResetFinished(const juce::StringArray& failures);
  void JoinResetWorker();

  platform::SingleInstanceLock instanceLock_;
  std::thread resetWorker_;

  JUCE_DECLARE_WEAK_REFERENCEABLE(ApplicationBase)
};

}  // namespace Vornalith
}  // namespace Oskavel
