#pragma once
// The root of the desktop program: the framework services every window uses
// (commands, undo, preferences, tooltips, look and feel), discovery of the
// instruments on the network, the menus, the main window with its About box,
// and the connection to one instrument with the state the user interface
// reads.
//
// The message thread never waits for an instrument: connecting, its checks
// and closing a session run on the "Connect" job queue, and their outcome
// comes back as an InternalMessage; work on the connected instrument runs
// through the presenter on the "Instrument" job queue. The client tells of
// a session's end on whichever thread ends it; that too only posts an
// InternalMessage, handled here later.
#include <cstdint>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Oskavel/Client/Client.h"
#include "common/src/ApplicationContext.h"
#include "common/src/ApplicationState.h"
#include "common/src/CommandTable.h"
#include "common/src/JobPresenter.h"
#include "common/src/JobQueue.h"
#include "common/src/NetworkDevice.h"
#include "common/src/NetworkDiscovery.h"
#include "platform/instance/SingleInstanceLock.h"

namespace Oskavel {
namespace Vornal8 {
class VornalithClient;
}
namespace Vornalith {

class AboutComponent;
class DeviceSettingsService;
class LibrarianLookAndFeel;
class MainWindow;
class MainWindowComponentBase;
class QuitSignals;

// juce::JUCEApplication is also the application's command target.
class ApplicationBase : public juce::JUCEApplication,
                        public NetworkDiscovery::Delegate,
                        public Client::ConnectionListener,
                        public juce::MessageListener,
                        public ApplicationStateModel::Listener,
                        public ConnectionStatusSource {
 public:
  // What the application posts to itself about the connection.
  enum ApplicationInternalMessageCode {
    ConnectionLost = 0,   // the session is ending (the client's Disconnecting)
    SessionClosed = 1,    // the session has ended (the client's Disconnected)
    ConnectFailed = 2,    // the instrument could not be reached or was refused
    NoRootObject = 3,     // the instrument has no root object
    WrongProduct = 4,     // the instrument is not this product
    FirmwareTooOld = 5,   // the instrument's firmware is older than the minimum
  };

  class InternalMessage : public juce::Message {
   public:
    explicit InternalMessage(int message_code) : code(message_code) {}
    const int code;
  };

  // Fixed values of connecting.
  static constexpr int kConnectAttempts = 5;
  static constexpr int kShortDeadlineMs = 1000;
  static constexpr std::uint32_t kLongDeadlineMs = 4000;

  // The menu bar of every window: forwards to the running application and
  // follows every change of the command manager.
  class MainMenuModel : public juce::MenuBarModel {
   public:
    MainMenuModel(ApplicationBase& application, juce::ApplicationCommandManager& commands);
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int index, const juce::String& menu_name) override;
    void menuItemSelected(int item_id, int index) override;
    // A menu closed: the windows are painted again where it lay.
    void menuBarActivated(bool is_active) override;

   private:
    ApplicationBase& application_;
  };

  ApplicationBase();
  ~ApplicationBase() override;

  // The running application, or null when none runs; for the program's
  // edges only (the windows and components are given what they need).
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
  // Quit (the command, closing the main window): while a restore runs the
  // user is asked first ("Restore in Progress"); otherwise, and after
  // "Quit After This Item", the work in progress is let reach a safe point
  // (a backup its next chunk, a restore the end of its item, the set-list
  // windows' due writes and the "Instrument" queue's jobs sent, the queue
  // waited for kQuitWaitMs at most) and then the program quits. The
  // message thread never waits meanwhile.
  void systemRequestedQuit() override;
  // The same without a question (SIGINT, SIGTERM: nobody may be there to
  // answer): a restore ends after the item in progress.
  void QuitAtSafePoint();
  // Whether the program waits for work to reach a safe point to quit.
  bool IsQuitting() const { return quit_timer_ != nullptr; }
  static constexpr int kQuitWaitMs = 30000;

  // The program's own operations.
  virtual MainWindowComponentBase* CreateMainComponent() = 0;
  virtual void CreateWindows();
  virtual void DestroyWindows();
  // Closes the windows besides the main window (at shutdown, while the
  // commands and the menu bar still exist).
  virtual void CloseOtherWindows() {}
  virtual void DeviceConnected();
  virtual void DeviceDisconnected();
  virtual juce::String GetExpectedProductCode() const;
  virtual juce::String GetMinimumDeviceVersion() const { return {}; }
  virtual bool IsLibrarian() const { return false; }
  virtual juce::String GetHelpFileName() const { return {}; }
  virtual juce::StringArray GetMenuBarNames() = 0;
  virtual void GetMenu(juce::PopupMenu& menu, const juce::String& menu_name);
  virtual void MenuItemSelected(int item_id);
  // The command tables whose rows the menus of the menu bar list.
  virtual std::vector<const CommandTable*> MenuCommandTables() const;

  // Command target: answered from the application's command table.
  juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
  void getAllCommands(juce::Array<juce::CommandID>& commands) override;
  void getCommandInfo(juce::CommandID command_id, juce::ApplicationCommandInfo& result) override;
  bool perform(const juce::ApplicationCommandTarget::InvocationInfo& info) override;

  // A long operation runs (SetBusy) or has ended (ClearBusy); the menus and
  // key presses follow at once.
  void SetBusy();
  void ClearBusy();

  // The application's state, and the model that tells of its changes.
  const ApplicationState& State() const { return state_.Get(); }
  ApplicationStateModel& StateModel() { return state_; }
  // What the windows and components are lent; valid from initialise to
  // shutdown.
  ApplicationContext& Context() { return *context_; }
  JobPresenter& Presenter() { return *presenter_; }

  // The instruments of discovery's last hand-over; empty until discovery
  // hands one over.
  virtual const NetworkDevices& GetDevices() const;

  // Starts connecting to the instrument at host:port: the attempts and the
  // checks run on the "Connect" queue; the windows hear of the instrument
  // when it passed them, and a failure comes back as its message. False
  // when an attempt runs already. An instrument announces port
  // NetworkDevice::kDefaultPort; discovery gives the port each one announced.
  bool ConnectToDevice(const juce::String& host, const juce::String& device_name,
                       int port = NetworkDevice::kDefaultPort);
  // The connection is gone: the windows go back to waiting.
  void HandleConnectionLost();
  // Closes the current session and connects to the other instrument once it
  // has closed; busy meanwhile.
  void SwitchToDevice(const juce::String& host, const juce::String& device_name,
                      int port = NetworkDevice::kDefaultPort);

  // Discovery's hand-over: connects by itself to a lone instrument, or after
  // a restore to the one it was connected to; updates the overlay and menus.
  void DevicesChanged(const NetworkDevices& devices, int num_unresolved) override;

  // The client's connection listener: nothing, post ConnectionLost, post
  // SessionClosed.
  void Connected(Client* client) override {}
  void Disconnecting(Client* client) override;
  void Disconnected(Client* client) override;

  // The internal messages, on the message thread.
  void handleMessage(const juce::Message& message) override;

  // Every change of the state refreshes the command states.
  void ApplicationStateChanged(const ApplicationState& state) override;

  // ConnectionStatusSource.
  bool IsDeviceConnected() const override { return State().connected; }
  std::size_t NumDevicesFound() const override { return GetDevices().size(); }

  // The main window's content, or null outside CreateWindows .. DestroyWindows.
  MainWindowComponentBase* GetMainComponent() const;

  // The folder of the running program; the help file is found from it.
  static juce::File GetExecutableFolder();

  // Members, in the order they are made; destroyed in the reverse order.
  std::unique_ptr<LibrarianLookAndFeel> lookAndFeel;
  std::unique_ptr<MainWindow> mainWindow;
  std::unique_ptr<AboutComponent> aboutComponent;
  std::unique_ptr<MainMenuModel> mainMenuModel;
  std::unique_ptr<NetworkDiscovery> networkDiscovery;
  juce::UndoManager undoManager;
  juce::TooltipWindow tooltipWindow{nullptr, 700};
  juce::ApplicationProperties applicationProperties;
  std::unique_ptr<juce::ApplicationCommandManager> commandManager;

 protected:
  // Command 1: asks for confirmation; on OK resets the instrument's global
  // settings through the presenter (busy meanwhile), and tells the user
  // when a part of it failed.
  void ResetGlobalUtilitySettings();
  // Command 3: opens the manual beside the program, or says it is missing.
  void OpenPdfManual();
  // The application's command table; a subclass adds its rows.
  CommandTable& Commands() { return command_table_; }

  // Where discovery and the product client join the application. Discovery
  // starts browsing in step 2 of initialise and stops first at shutdown; the
  // client is made in step 4 and disconnected in step 6 of shutdown, after
  // which the shutdown-time singletons (step 7) and the protocol runtime
  // (step 8) go.
  virtual void StartDiscovery();
  virtual void StopDiscovery();
  virtual void CreateClient();
  virtual void DisconnectClient();
  virtual void DeleteShutdownSingletons();
  virtual void ShutdownProtocolRuntime();
  // A device of the Device menu was chosen: not the connected one, and
  // neither busy nor switching. Switches to it while connected, else
  // connects to it.
  virtual void DeviceChosen(const NetworkDevice& device);
  // The connected instrument's settings, or null while there is none.
  virtual DeviceSettingsService* GetDeviceSettingsService();
  // The product client, or null.
  Vornal8::VornalithClient* ProductClient() const;
  // What quitting asks of the program's own long work: whether a restore
  // runs (it is never cut between an item's delete and its import unless
  // the user says so), to stop it all where it may (the set-list windows
  // close and queue their due writes), and whether any of it still runs.
  virtual bool IsRestoreRunning() const { return false; }
  virtual void StopWorkForQuit() { CloseOtherWindows(); }
  virtual bool IsWorkForQuitRunning() const { return false; }

 private:
  void AddApplicationCommands();
  void StartGlobalSettingsReset();
  // What the attempt on the "Connect" queue found, on the message thread.
  void ConnectAttemptEnded(const juce::String& host, const juce::String& device_name, int port, int outcome);
  // Closes the session on the "Connect" queue: telling the instrument may wait.
  void DisconnectLater();
  // Asks what a quit during a restore is to do.
  void AskBeforeQuittingRestore();
  // Polls until the work stopped for quitting has ended (the "Instrument"
  // queue waited for within kQuitWaitMs), then ends the message loop.
  void QuitWhenWorkEnded();
  // Posts an InternalMessage with the code to this application.
  void PostInternalMessage(ApplicationInternalMessageCode code);
  // A failure of connecting, in a box that does not wait.
  static void ShowConnectionFailure(const juce::String& title, const juce::String& text);

  platform::SingleInstanceLock instance_lock_;
  ApplicationStateModel state_;
  CommandTable command_table_;
  std::unique_ptr<DeviceSettingsService> device_settings_;
  // The reaper outlives the queues that hand it their threads.
  std::unique_ptr<JobQueue> reaper_;
  std::unique_ptr<JobQueue> connect_queue_;
  std::unique_ptr<JobQueue> instrument_queue_;
  std::unique_ptr<JobPresenter> presenter_;
  std::unique_ptr<ApplicationContext> context_;
  // A switch of devices keeps the program busy until its attempt ends.
  bool clear_busy_after_connect_ = false;
  // While quitting waits for work to end; the time the wait began.
  std::unique_ptr<juce::Timer> quit_timer_;
  juce::uint32 quit_wait_started_ = 0;
  bool quit_question_open_ = false;
  std::unique_ptr<QuitSignals> quit_signals_;

  JUCE_DECLARE_WEAK_REFERENCEABLE(ApplicationBase)
};

}  // namespace Vornalith
}  // namespace Oskavel
