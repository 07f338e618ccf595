#include "common/src/ApplicationBase.h"

#include <cstdio>

#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>

#include "Oskavel/Client/OskavelClient.h"
#include "Oskavel/Thread/DeletedAtShutdown.h"
#include "Vornal8/MainLib/VornalithClient.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "common/src/AboutComponent.h"
#include "common/src/ClientDeviceSettings.h"
#include "common/src/CommandIds.h"
#include "common/src/DeviceSettingsService.h"
#include "common/src/DeviceVersion.h"
#include "common/src/LibrarianLookAndFeel.h"
#include "common/src/WindowRepaint.h"
#include "common/src/MainWindow.h"
#include "common/src/MainWindowComponentBase.h"
#include "common/src/MenuLayout.h"
#include "common/src/Preferences.h"
#include "common/src/QuitSignals.h"
#include "common/src/UndoHistory.h"
#include "platform/shell/ProcessLauncher.h"

namespace Oskavel {
namespace Vornalith {
namespace {

constexpr const char* kResetTitle = "Reset Global Utility Settings";
// What a connection attempt ends with besides the failure codes.
constexpr int kConnectSucceeded = -1;
// Shutdown waits this long at most for work that still talks to the
// instrument (each request has its own deadline).
constexpr int kShutdownWaitMs = 10000;
// How often shutdown ends the requests still waiting meanwhile.
constexpr int kShutdownAbortPeriodMs = 20;
// How often a quit that waits for work looks again.
constexpr int kQuitPollMs = 20;
// A disconnect waits for the "Instrument" queue in slices of this.
constexpr int kDisconnectWaitSliceMs = 100;

// Runs a function on each tick of the message thread's timer.
class CallbackTimer : public juce::Timer {
 public:
  explicit CallbackTimer(std::function<void()> tick) : tick_(std::move(tick)) {}
  void timerCallback() override { tick_(); }

 private:
  std::function<void()> tick_;
};

// The protocol runtime writes what it finds wrong with a message it parses
// (a string that is not UTF-8, a frame cut short) to the standard error
// stream. What the instrument sends is checked where it is used; its faults
// are no reason to write anything. Only a fatal error, which ends the
// process, is still told.
void QuietProtocolLog(google::protobuf::LogLevel level, const char* filename, int line, const std::string& message) {
  if (level < google::protobuf::LOGLEVEL_FATAL) return;
  std::fprintf(stderr, "[libprotobuf FATAL %s:%d] %s\n", filename, line, message.c_str());
}

bool IsRefusal(Client::ConnectResult identified) {
  return identified == Client::kApiMismatch || identified == Client::kProductMismatch;
}

// The attempts and checks of one connection, on the "Connect" queue: the
// outcome is kConnectSucceeded or the failure's message code.
int ConnectAndCheck(Vornal8::VornalithClient& client, Client::ConnectionListener* listener,
                    const std::string& application_name, const std::string& host, int port,
                    const std::string& expected_product_code, const std::string& minimum_version,
                    const JobContext& context) {
  Client::ConnectResult result = Client::kNotConnected;
  for (int attempt = 0; attempt < ApplicationBase::kConnectAttempts && result == Client::kNotConnected; ++attempt) {
    if (context.IsCancelled()) return ApplicationBase::ConnectFailed;
    result = client.Connect(application_name, host, port, std::string());
    // An instrument of another API is refused as such: another attempt
    // would find the same.
    if (result != Client::kConnected && IsRefusal(client.last_identify_result())) break;
  }
  if (result != Client::kConnected) return ApplicationBase::ConnectFailed;
  client.AddConnectionListener(listener);

  // What the instrument says of itself decides nothing but these checks. A
  // refused session is closed here, before anything else can be connected:
  // its box then tells of a session already closed.
  int refusal = kConnectSucceeded;
  if (client.product_name_code() != expected_product_code) {
    refusal = ApplicationBase::WrongProduct;
  } else if (!minimum_version.empty() && !IsDeviceVersionAtLeast(client.product_version(), minimum_version)) {
    refusal = ApplicationBase::FirmwareTooOld;
  } else if (client.GetObjectByPath(Vornal8::kRootPath) == nullptr) {
    refusal = ApplicationBase::NoRootObject;
  }
  if (refusal != kConnectSucceeded) {
    client.Disconnect();
    return refusal;
  }
  client.SetDateTime();
  client.PreventActivity(false);
  return kConnectSucceeded;
}

}  // namespace

ApplicationBase::MainMenuModel::MainMenuModel(ApplicationBase& application, juce::ApplicationCommandManager& commands)
    : application_(application) {
  setApplicationCommandManagerToWatch(&commands);
}

juce::StringArray ApplicationBase::MainMenuModel::getMenuBarNames() { return application_.GetMenuBarNames(); }

juce::PopupMenu ApplicationBase::MainMenuModel::getMenuForIndex(int, const juce::String& menu_name) {
  juce::PopupMenu menu;
  application_.GetMenu(menu, menu_name);
  return menu;
}

void ApplicationBase::MainMenuModel::menuItemSelected(int item_id, int) { application_.MenuItemSelected(item_id); }

void ApplicationBase::MainMenuModel::menuBarActivated(bool is_active) {
  // Told once the menu's window is gone (the menu bar hears of its end by a
  // posted message, after the framework deleted it).
  if (!is_active) RepaintShowingWindows();
}

ApplicationBase::ApplicationBase() {
  google::protobuf::SetLogHandler(&QuietProtocolLog);
  GOOGLE_PROTOBUF_VERIFY_VERSION;
  state_.AddListener(this);
  AddApplicationCommands();
}

ApplicationBase::~ApplicationBase() {
  state_.RemoveListener(this);
  // What shutdown has not deleted yet goes in the order of the members'
  // declaration reversed; the settings are saved when the properties go.
}

ApplicationBase* ApplicationBase::GetInstance() {
  return dynamic_cast<ApplicationBase*>(juce::JUCEApplicationBase::getInstance());
}

juce::String ApplicationBase::GetExpectedProductCode() const { return Vornal8::kProductCode; }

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
  reaper_ = std::make_unique<JobQueue>("Reaper");
  connect_queue_ = std::make_unique<JobQueue>("Connect", reaper_.get());
  instrument_queue_ = std::make_unique<JobQueue>("Instrument", reaper_.get());
  presenter_ = std::make_unique<JobPresenter>(state_, *instrument_queue_);
  // 1. Commands with their default key presses.
  commandManager = std::make_unique<juce::ApplicationCommandManager>();
  commandManager->registerAllCommandsForTarget(this);
  commandManager->getKeyMappings()->resetToDefaultMappings();
  // 2. Discovery.
  StartDiscovery();
  // 3. The menu bar.
  mainMenuModel = std::make_unique<MainMenuModel>(*this, *commandManager);
  // 4. The product client.
  CreateClient();
  // 5. The look and feel of every window.
  lookAndFeel = std::make_unique<LibrarianLookAndFeel>();
  juce::Desktop::getInstance().setDefaultLookAndFeel(lookAndFeel.get());
  lookAndFeel->PreloadGlyphs();
  // 6. The preferences, opened at once.
  applicationProperties.setStorageParameters(PreferencesStorageOptions(getApplicationName()));
  applicationProperties.getUserSettings();
  context_ = std::unique_ptr<ApplicationContext>(new ApplicationContext{
      *commandManager, undoManager, applicationProperties, *lookAndFeel, state_, *presenter_, *reaper_, *this, *this});
  context_->menu_bar = mainMenuModel.get();
  // 7. The windows.
  CreateWindows();
  // Termination signals quit as the command does, at a safe point.
  juce::WeakReference<ApplicationBase> self(this);
  quit_signals_ = std::make_unique<QuitSignals>([self] {
    if (self != nullptr) self->QuitAtSafePoint();
  });
}

void ApplicationBase::systemRequestedQuit() {
  if (IsQuitting() || quit_question_open_) return;
  if (IsRestoreRunning()) {
    AskBeforeQuittingRestore();
    return;
  }
  QuitAtSafePoint();
}

void ApplicationBase::AskBeforeQuittingRestore() {
  quit_question_open_ = true;
  const auto options =
      juce::MessageBoxOptions()
          .withIconType(juce::MessageBoxIconType::WarningIcon)
          .withTitle("Restore in Progress")
          .withMessage("The item being restored was deleted from the device and is being restored from the backup "
                       "file. Quitting now leaves only part of it on the device.")
          .withButton("Quit After This Item")
          .withButton("Quit Now")
          .withButton("Don't Quit");
  juce::WeakReference<ApplicationBase> self(this);
  juce::AlertWindow::showAsync(options, [self](int result) {
    if (self == nullptr) return;
    self->quit_question_open_ = false;
    if (result == 1) {
      self->QuitAtSafePoint();
    } else if (result == 2) {
      // Said in so many words: the restore is cut where it stands.
      quit();
    }
  });
}

void ApplicationBase::QuitAtSafePoint() {
  if (IsQuitting()) return;
  // Nothing new starts meanwhile.
  SetBusy();
  StopWorkForQuit();
  quit_wait_started_ = juce::Time::getMillisecondCounter();
  quit_timer_ = std::make_unique<CallbackTimer>([this] { QuitWhenWorkEnded(); });
  quit_timer_->startTimer(kQuitPollMs);
  QuitWhenWorkEnded();
}

void ApplicationBase::QuitWhenWorkEnded() {
  if (quit_timer_ == nullptr) return;
  // A backup or restore ends by itself at its safe point (its requests have
  // deadlines); the queue's jobs are waited for within the bound.
  if (IsWorkForQuitRunning()) return;
  const bool idle = instrument_queue_ == nullptr || instrument_queue_->IsIdle();
  const juce::uint32 waited = juce::Time::getMillisecondCounter() - quit_wait_started_;
  if (!idle && waited < static_cast<juce::uint32>(kQuitWaitMs)) return;
  if (!idle) {
    std::fprintf(stderr, "%s: work for the instrument did not end within %d s of Quit; it is cancelled.\n",
                 getApplicationName().toRawUTF8(), kQuitWaitMs / 1000);
  }
  quit_timer_->stopTimer();
  quit();
}

void ApplicationBase::shutdown() {
  quit_signals_.reset();
  if (quit_timer_ != nullptr) quit_timer_->stopTimer();
  // 1. Browsing stops.
  StopDiscovery();
  // 2. The menu bar model; the windows that show it let it go first, or the
  //    menu bar would unregister from a deleted model when its window closes.
  //    The other windows show it and use the commands: they close here.
  CloseOtherWindows();
  if (context_ != nullptr) context_->menu_bar = nullptr;
  if (mainWindow != nullptr) mainWindow->setMenuBar(nullptr);
  mainMenuModel.reset();
  // 3. The windows, before the command manager: their components registered
  //    commands and key mappings with it and let go of them when they go.
  DestroyWindows();
  // The history's actions hold the session's services, which must go
  // before the client does.
  ForgetUndoHistory(undoManager);
  // 4.
  commandManager.reset();
  // 5. The look and feel object itself lives as long as the application.
  juce::Desktop::getInstance().setDefaultLookAndFeel(nullptr);
  // Work that still talks to the instrument is told to end; its threads
  // end before the client goes.
  if (presenter_ != nullptr) presenter_->CancelRunning();
  if (connect_queue_ != nullptr) connect_queue_->CancelAll();
  context_.reset();
  presenter_.reset();
  instrument_queue_.reset();
  connect_queue_.reset();
  // 6. The session ends, the instrument told (a connection attempt still
  //    waiting for the instrument ends first: it holds the session).
  if (OskavelClient* client = OskavelClient::Instance()) client->AbortPendingRequests();
  DisconnectClient();
  // Whatever still waits for the instrument's answer ends now: the program
  // ends within a second whatever the instrument does. The jobs were told
  // to stop; a request one of them still makes is ended too.
  if (reaper_ != nullptr) {
    OskavelClient* client = OskavelClient::Instance();
    const juce::uint32 start = juce::Time::getMillisecondCounter();
    do {
      if (client != nullptr) client->AbortPendingRequests();
    } while (!reaper_->WaitIdle(kShutdownAbortPeriodMs) &&
             juce::Time::getMillisecondCounter() - start < static_cast<juce::uint32>(kShutdownWaitMs));
  }
  // 7. The client, the DNS-SD thread and the other singletons.
  DeleteShutdownSingletons();
  // 8.
  ShutdownProtocolRuntime();
  reaper_.reset();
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

Vornal8::VornalithClient* ApplicationBase::ProductClient() const {
  return dynamic_cast<Vornal8::VornalithClient*>(OskavelClient::Instance());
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
  if (State().connecting) return false;
  Vornal8::VornalithClient* client = ProductClient();
  if (client == nullptr || connect_queue_ == nullptr) {
    PostInternalMessage(ConnectFailed);
    return false;
  }
  // For the whole session, also for every later request without a deadline of its own.
  client->set_short_deadline(kShortDeadlineMs);
  client->set_long_deadline(kLongDeadlineMs);
  state_.Update([](ApplicationState& state) { state.connecting = true; });
  const std::string application_name = getApplicationName().toStdString();
  const std::string expected = GetExpectedProductCode().toStdString();
  const std::string minimum = GetMinimumDeviceVersion().toStdString();
  const juce::WeakReference<ApplicationBase> self(this);
  Client::ConnectionListener* listener = this;
  connect_queue_->Submit("connect", [=](JobContext& context) {
    const int outcome = ConnectAndCheck(*client, listener, application_name, host.toStdString(), port, expected,
                                        minimum, context);
    juce::MessageManager::callAsync([self, host, device_name, port, outcome] {
      if (ApplicationBase* app = self.get()) app->ConnectAttemptEnded(host, device_name, port, outcome);
    });
  });
  return true;
}

void ApplicationBase::ConnectAttemptEnded(const juce::String& host, const juce::String& device_name, int port,
                                          int outcome) {
  state_.Update([](ApplicationState& state) { state.connecting = false; });
  if (clear_busy_after_connect_) {
    clear_busy_after_connect_ = false;
    ClearBusy();
  }
  Vornal8::VornalithClient* client = ProductClient();
  if (outcome != kConnectSucceeded) {
    PostInternalMessage(static_cast<ApplicationInternalMessageCode>(outcome));
    return;
  }
  // The session may have ended while the outcome was on its way; its end
  // is then on its way too.
  if (client == nullptr || !client->IsConnected()) return;
  state_.Update([&](ApplicationState& state) {
    state.connected = true;
    state.host = host;
    state.port = port;
    state.device_name = device_name;
  });
  DeviceConnected();
}

void ApplicationBase::DisconnectLater() {
  Vornal8::VornalithClient* client = ProductClient();
  if (client == nullptr || connect_queue_ == nullptr) return;
  // The closed windows' due writes and the other queued edits reach the
  // instrument before the session closes, within the bound.
  std::function<bool(int)> instrument_idle = instrument_queue_ != nullptr ? instrument_queue_->IdleWaiter() : nullptr;
  connect_queue_->Submit("disconnect", [client, instrument_idle](JobContext& context) {
    bool idle = instrument_idle == nullptr;
    // In slices, so that shutdown's cancel ends the wait.
    for (int waited = 0; !idle && waited < kQuitWaitMs && !context.IsCancelled(); waited += kDisconnectWaitSliceMs) {
      idle = instrument_idle(kDisconnectWaitSliceMs);
    }
    if (!idle && !context.IsCancelled()) {
      std::fprintf(stderr, "Work for the instrument did not end within %d s; the session closes without it.\n",
                   kQuitWaitMs / 1000);
    }
    client->Disconnect();
  });
}

void ApplicationBase::HandleConnectionLost() {
  // While the instrument restarts after a restore, the host is kept: it is
  // connected again as soon as it is announced again.
  MainWindowComponentBase* content = GetMainComponent();
  const bool keep_host = content != nullptr && content->IsWaitingForReboot();
  state_.Update([keep_host](ApplicationState& state) {
    state.connected = false;
    if (!keep_host) {
      state.host.clear();
      state.port = 0;
    }
  });
  DeviceDisconnected();
}

void ApplicationBase::SwitchToDevice(const juce::String& host, const juce::String& device_name, int port) {
  SetBusy();
  DeviceDisconnected();
  state_.Update([&](ApplicationState& state) {
    state.reconnect_pending = true;
    state.pending_host = host;
    state.pending_device_name = device_name;
    state.pending_port = port;
  });
  // Posts ConnectionLost and SessionClosed; the latter connects to the
  // pending device.
  DisconnectLater();
}

void ApplicationBase::DeviceChosen(const NetworkDevice& device) {
  if (State().connected) {
    SwitchToDevice(device.host_target, device.service_name, device.port);
  } else {
    ConnectToDevice(device.host_target, device.service_name, device.port);
  }
}

void ApplicationBase::DevicesChanged(const NetworkDevices& devices, int num_unresolved) {
  MainWindowComponentBase* content = GetMainComponent();
  const bool waiting_for_reboot = content != nullptr && content->IsWaitingForReboot();
  const ApplicationState& state = State();
  // A switch under way connects by itself when the old session has closed.
  if (!state.connected && !state.connecting && !state.reconnect_pending &&
      (waiting_for_reboot || devices.size() == 1) && num_unresolved == 0) {
    // One attempt: after a restore the instrument may be announced once per
    // interface, and the first that answers is the one; a failed attempt
    // is tried again at the next hand-over.
    for (const NetworkDevice& device : devices) {
      if (waiting_for_reboot && !device.IsAt(state.host, state.port)) continue;
      // Whatever kept the program busy (a restore waiting for the
      // instrument) ends with the attempt.
      if (ConnectToDevice(device.host_target, device.service_name, device.port)) clear_busy_after_connect_ = true;
      break;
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
  const bool newer_session = State().connected && client != nullptr && client->IsConnected();
  switch (internal->code) {
    case ConnectionLost:
      if (!newer_session) HandleConnectionLost();
      break;
    case SessionClosed:
      if (State().reconnect_pending) {
        const ApplicationState pending = State();
        state_.Update([](ApplicationState& state) { state.reconnect_pending = false; });
        // The switch stays busy until its attempt has ended.
        clear_busy_after_connect_ = true;
        if (!ConnectToDevice(pending.pending_host, pending.pending_device_name, pending.pending_port)) {
          clear_busy_after_connect_ = false;
          ClearBusy();
        }
      }
      break;
    case ConnectFailed:
      ShowConnectionFailure("Connection Error", "Unable to connect to the device");
      if (!newer_session) HandleConnectionLost();
      break;
    // The attempt closed the refused session before it reported.
    case NoRootObject:
    case WrongProduct:
      ShowConnectionFailure("Communication Error", "Unable to communicate with device");
      break;
    case FirmwareTooOld:
      ShowConnectionFailure("Communication Error", "Please update the vornalith to 1.0.3 or newer before connecting.");
      break;
    default:
      break;
  }
}

void ApplicationBase::ApplicationStateChanged(const ApplicationState&) {
  if (commandManager != nullptr) commandManager->commandStatusChanged();
}

void ApplicationBase::CreateWindows() {
  MainWindowComponentBase* content = CreateMainComponent();
  mainWindow = std::make_unique<MainWindow>(getApplicationName(), content, mainMenuModel.get(),
                                            applicationProperties.getUserSettings(),
                                            commandManager != nullptr ? commandManager->getKeyMappings() : nullptr);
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
  ForgetUndoHistory(undoManager);
  if (commandManager != nullptr) commandManager->commandStatusChanged();
}

const NetworkDevices& ApplicationBase::GetDevices() const {
  static const NetworkDevices none;
  return networkDiscovery != nullptr ? networkDiscovery->devices : none;
}

void ApplicationBase::SetBusy() { state_.SetBusy(true); }

void ApplicationBase::ClearBusy() { state_.SetBusy(false); }

juce::File ApplicationBase::GetExecutableFolder() {
  return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
}

std::vector<const CommandTable*> ApplicationBase::MenuCommandTables() const { return {&command_table_}; }

void ApplicationBase::GetMenu(juce::PopupMenu& menu, const juce::String& menu_name) {
  const ApplicationState& state = State();
  if (menu_name == "Device") {
    FillDeviceMenu(menu, GetDevices(), state.host, state.port,
                   !state.busy && !state.reconnect_pending && !state.connecting);
  } else if (commandManager != nullptr) {
    FillMenuFromTables(menu, *commandManager, menu_name, MenuCommandTables());
  }
}

void ApplicationBase::MenuItemSelected(int item_id) {
  if (item_id < kFirstDeviceMenuItem || item_id > kLastDeviceMenuItem) return;
  const size_t index = static_cast<size_t>(item_id - kFirstDeviceMenuItem);
  const NetworkDevices& devices = GetDevices();
  if (index >= devices.size()) return;
  const NetworkDevice device = devices[index];
  const ApplicationState& state = State();
  if (device.IsAt(state.host, state.port) || state.busy || state.reconnect_pending || state.connecting) return;
  DeviceChosen(device);
}

void ApplicationBase::AddApplicationCommands() {
  using juce::KeyPress;
  using juce::ModifierKeys;
  CommandTable& table = command_table_;
  auto available = [this] { return State().connected && !State().busy; };
  table.Add({kQuit, "Quit", "Quits the application", "Application",
             {KeyPress('q', ModifierKeys::commandModifier, 0)}, nullptr, [this] { systemRequestedQuit(); }, "File",
             500});
  table.Add({kOpenPdfManual, "Open PDF Manual", "Shows the application documentation", "General", {}, nullptr,
             [this] { OpenPdfManual(); }, "Help", 110, 0, nullptr, [this] { return GetHelpFileName().isNotEmpty(); }});
  table.Add({kAbout, "About", "Shows information about this application", "General", {}, nullptr,
             [this] {
               if (aboutComponent != nullptr) aboutComponent->Show();
             },
             "Help", 100, 0, [this] { return "About " + getApplicationName(); }});
  table.Add({kResetGlobalUtilitySettings, "Reset Global Utility Settings...",
             "Resets all global Utility settings to defaults", "General", {}, available,
             [this] { ResetGlobalUtilitySettings(); }, "File", 400});
  table.Add({kUndo, "Undo", "Undo the last operation", "Editing",
             {KeyPress('z', ModifierKeys::commandModifier, 0)},
             [this, available] { return available() && undoManager.canUndo(); },
             [this] {
               undoManager.undo();
               if (commandManager != nullptr) commandManager->commandStatusChanged();
             },
             "Edit", 100, 0,
             [this] {
               const juce::String description = undoManager.getUndoDescription();
               return description.isEmpty() ? juce::String("Undo") : "Undo " + description;
             }});
  table.Add({kRedo, "Redo", "Redo the last operation", "Editing",
             {KeyPress('z', ModifierKeys::commandModifier | ModifierKeys::shiftModifier, 0)},
             [this, available] { return available() && undoManager.canRedo(); },
             [this] {
               undoManager.redo();
               if (commandManager != nullptr) commandManager->commandStatusChanged();
             },
             "Edit", 110, 0,
             [this] {
               const juce::String description = undoManager.getRedoDescription();
               return description.isEmpty() ? juce::String("Redo") : "Redo " + description;
             }});
}

void ApplicationBase::getAllCommands(juce::Array<juce::CommandID>& commands) {
  // The shell of any program: quitting, the manual, the About box. A
  // program that edits an instrument lists the rest of the table.
  for (const juce::CommandID id : {kQuit, kOpenPdfManual, kAbout}) commands.add(id);
}

void ApplicationBase::getCommandInfo(juce::CommandID command_id, juce::ApplicationCommandInfo& result) {
  command_table_.GetCommandInfo(command_id, result);
}

bool ApplicationBase::perform(const juce::ApplicationCommandTarget::InvocationInfo& info) {
  return command_table_.Perform(info.commandID);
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
  if (!State().connected || State().busy || presenter_ == nullptr) return;
  DeviceSettingsService* service = GetDeviceSettingsService();
  JobPresenter::Task task;
  task.name = kResetTitle;
  task.body = [service](JobContext&) {
    juce::StringArray failures;
    if (service == nullptr) {
      failures.add("The device is not connected.");
    } else {
      for (const char* path : {Vornal8::kSystemPreferencesPath, Vornal8::kProductObjectPath}) {
        if (!service->RecallDefaultSettings(path)) {
          failures.add("The defaults of '" + juce::String(path) + "' could not be recalled.");
        }
      }
      if (!service->WriteGlobalSettings()) failures.add("The device could not store its global settings.");
    }
    if (failures.isEmpty()) return JobResult::Ok();
    return JobResult::Failed(kResetTitle, "The global settings could not all be reset to factory defaults.\n" +
                                              failures.joinIntoString("\n"));
  };
  presenter_->Run(std::move(task));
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
