#pragma once
// The main window's content: the browser of the instrument's sound
// database. It always owns the header; while an instrument is connected
// also the type-filter buttons, the sound table with its model and the
// inspector, built by DeviceConnected and deleted by DeviceDisconnected.
// It is the command target of the browser's commands, answered from its
// command table, and the listener of its children: they tell it what the
// user did, it tells the others. It also owns the backup and restore
// panel, shown in the browser's place while a backup or restore is
// prepared, runs or shows its outcome.
//
// Everything here runs on the message thread. Work that waits for the
// instrument runs through the session (its read queue, the presenter).
#include <memory>

#include "common/src/ApplicationContext.h"
#include "common/src/CommandTable.h"
#include "common/src/MainWindowComponentBase.h"
#include "librarian/BrowserLogic.h"
#include "librarian/EditActions.h"
#include "librarian/HeaderComponent.h"
#include "librarian/EntryMetadataComponent.h"
#include "librarian/LibrarianBackupRestoreComponent.h"
#include "librarian/LibrarianFileChooser.h"
#include "librarian/ListComponent.h"
#include "librarian/SetListWindowUpdates.h"

namespace Oskavel {
namespace Vornalith {

class LibrarianDatabaseListModel;
class LibrarianSession;
class SetListWindowManager;

// Where the browser finds the session of the connected instrument.
class SessionProvider {
 public:
  virtual ~SessionProvider() = default;
  // The session while an instrument is connected, else null.
  virtual LibrarianSession* CurrentSession() const = 0;
  // The set-list windows, while the application's windows exist.
  virtual SetListWindowManager* GetSetListWindowManager() const { return nullptr; }
};

class LibrarianMainComponent : public MainWindowComponentBase,
                               public juce::ApplicationCommandTarget,
                               public juce::AsyncUpdater,
                               public HeaderComponent::Listener,
                               public SelectButtonsComponent::Listener,
                               public ListComponent::Listener,
                               public InspectorComponent::Listener,
                               public LibrarianBackupRestoreComponent::Listener {
 public:
  // The children under the names the browser gives them.
  using HeaderComponent = Vornalith::HeaderComponent;
  using SelectButtonsComponent = Vornalith::SelectButtonsComponent;
  using ListComponent = Vornalith::ListComponent;
  using InspectorComponent = Vornalith::InspectorComponent;

  static constexpr int kHeaderHeight = 66;
  static constexpr int kSelectButtonsHeight = 40;

  LibrarianMainComponent(ApplicationContext& context, SessionProvider& sessions);
  ~LibrarianMainComponent() override;

  void resized() override;
  void childBoundsChanged(juce::Component* child) override;

  void DeviceConnected() override;
  void DeviceDisconnected() override;
  bool IsWaitingForReboot() const override { return false; }

  juce::ApplicationCommandTarget* getNextCommandTarget() override;
  void getAllCommands(juce::Array<juce::CommandID>& commands) override;
  void getCommandInfo(juce::CommandID command_id, juce::ApplicationCommandInfo& result) override;
  bool perform(const juce::ApplicationCommandTarget::InvocationInfo& info) override;
  const CommandTable& GetCommandTable() const { return commands_; }

  // What handleAsyncUpdate does after it hid the backup and restore panel.
  enum PendingState { kPendingNothing = -1, kPendingConnected = 0, kPendingDisconnected = 1 };
  void handleAsyncUpdate() override;

  // Applies the filter of button i, clears the search and selects the first row.
  void SetTypeFilterIndex(int index);
  // Deletes the connected children (the header keeps only its logo).
  void DeleteBrowserChildren();

  // The edits of the instrument's database, each an undoable action run on
  // the presenter's worker: what the selection names is found there.
  void DoDelete();
  void DoDuplicate();
  void DoNewSetList();

  // The selection commands.
  void SelectOnSynth();
  // Opens (or brings to the front) the window of every selected set list.
  void OpenSetListEditor();
  void SelectAll();
  void DeselectAll();

  // Export and import (ExportCommands.cpp, ImportCommands.cpp). Each
  // returns at once; choosers, questions and boxes answer later.
  void DoExport();
  void DoExportBundle();
  void DoImport();
  void ImportFiles(const juce::Array<juce::File>& files);
  // Backup and restore (BackupRestoreCommands.cpp): the chooser of the
  // backup file, then the panel in the browser's place.
  void ChooseBackupFile();
  void ChooseRestoreFile();
  // The restore of one item (a BackupItemType) of the backup file alone,
  // from the Restore ... Again of a restore that stopped inside it.
  void RestoreItemAgain(const juce::File& file, int item);
  // The file choosers' seam; the native chooser by default.
  void SetFileChooser(FileChooserFunction chooser) { file_chooser_ = std::move(chooser); }
  // Who hears that an import replaced or deleted set lists; may be null.
  void SetSetListWindowUpdates(SetListWindowUpdates* updates) { set_list_windows_ = updates; }

  HeaderComponent* GetHeader() const { return header_.get(); }
  SelectButtonsComponent* GetSelectButtons() const { return select_buttons_.get(); }
  ListComponent* GetListComponent() const { return list_.get(); }
  InspectorComponent* GetInspector() const { return inspector_.get(); }
  LibrarianBackupRestoreComponent& GetBackupRestorePanel() const { return *backup_restore_; }
  // The list's model, or null while disconnected.
  LibrarianDatabaseListModel* GetListModel() const;
  // What the commands are decided on, taken now.
  BrowserState TakeBrowserState() const;

 private:
  // HeaderComponent::Listener (with the search field's).
  void SearchTextApplied(const juce::String& text) override;
  void InspectorButtonClicked() override;
  // SelectButtonsComponent::Listener.
  void TypeFilterChosen(int index) override;
  // ListComponent::Listener.
  void ListSelectionChanged() override;
  void ListSelectionRestored() override;
  void ListSetListOpenRequested(std::int64_t row_id) override;
  // InspectorComponent::Listener.
  void InspectorReturnPressed() override;
  void InspectorWroteRows(const SoundDatabaseViewBase::RowIdSet& row_ids) override;
  // LibrarianBackupRestoreComponent::Listener.
  void BackupRestorePanelClosed() override;
  BackupRestoreServices BackupRestoreServicesForRun() override;
  void RestoreStarting() override;
  void ReadInstrumentVersion(std::function<void(std::optional<std::string>)> done) override;
  void ShowRestoreCut(const juce::String& title, const juce::String& message, const std::string& path,
                      int item) override;
  // Replaces the browser by the panel, readied for the file (for a restore,
  // once the file's header has been read off the message thread); with an
  // item, the restore of that item alone starts once it is ready.
  void ShowBackupRestorePanel(int mode, const juce::File& file, int only_item = -1);

  struct ExportRun;
  struct ImportRun;
  void ContinueExport(std::shared_ptr<ExportRun> run);
  void ExportEnded(std::shared_ptr<ExportRun> run);
  void ContinueImport(std::shared_ptr<ImportRun> run);
  void ImportScanEnded(std::shared_ptr<ImportRun> run);
  // Busy off and the command states refreshed: a command that ends
  // without an action that owns the flag.
  void EndBusy();
  // The wait cursor over the browser while a command that shows it runs
  // (counted: two such runs end one after the other).
  void ShowWaitCursor(bool show);

  // Where an edit of the database runs and reports to.
  UndoRedoThreadAction::Environment EditEnvironment(LibrarianSession& session) const;
  DatabaseEditAction::Services EditServices(LibrarianSession& session) const;

  ApplicationContext& context_;
  SessionProvider& sessions_;
  juce::KeyListener* key_listener_ = nullptr;  // the command manager's key mappings
  FileChooserFunction file_chooser_ = NativeFileChooser();
  SetListWindowUpdates* set_list_windows_ = nullptr;
  BrowserState state_;
  CommandTable commands_;
  std::unique_ptr<HeaderComponent> header_;
  std::unique_ptr<SelectButtonsComponent> select_buttons_;
  std::unique_ptr<ListComponent> list_;
  std::unique_ptr<InspectorComponent> inspector_;
  std::unique_ptr<LibrarianBackupRestoreComponent> backup_restore_;
  int pending_state_ = kPendingNothing;
  int wait_cursor_runs_ = 0;
};

}  // namespace Vornalith
}  // namespace Oskavel
