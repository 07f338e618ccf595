// Backup... and Restore... of the browser: the chooser of the backup file
// on the message thread, then the backup and restore panel in the
// browser's place. The panel runs the work; when it closes, the browser is
// built again as after a connection.
#include "common/src/Preferences.h"
#include "librarian/ExportItems.h"
#include "librarian/LibrarianFileTypes.h"
#include "librarian/LibrarianMainComponent.h"
#include "librarian/LibrarianSession.h"
#include "librarian/SetListWindowManager.h"

namespace Oskavel {
namespace Vornalith {

namespace {

// The chooser starts at the file last given to ShowBackupRestorePanel, whether that was for a
// backup or a restore, as both modes store their path under the same key. With nothing stored it
// starts in the default documents folder.
FileChooserRequest BackupFileRequest(juce::PropertySet& settings, FileChooserRequest::Mode mode,
                                     const juce::String& title) {
  FileChooserRequest request;
  request.mode = mode;
  request.title = title;
  request.patterns = juce::String("*.") + kBackupExtension;
  const juce::String remembered = settings.getValue(PreferenceKeys::kLastUsedBackupFile);
  request.initial = remembered.isNotEmpty() ? juce::File(remembered) : GetDefaultDocumentsFolder();
  request.warn_about_overwriting = mode == FileChooserRequest::Mode::kSaveFile;
  return request;
}

}  // namespace

void LibrarianMainComponent::ChooseBackupFile() {
  // Tested before SetBusy, so leaving here has no busy state to undo.
  if (sessions_.CurrentSession() == nullptr) return;
  // Busy while the chooser is open: nothing else starts meanwhile.
  context_.state.SetBusy(true);
  context_.commands.commandStatusChanged();
  // The chooser answers later, when this component may already be deleted. The SafePointer then
  // reads as null and the answer is dropped.
  const juce::Component::SafePointer<LibrarianMainComponent> self(this);
  file_chooser_(BackupFileRequest(context_.settings(), FileChooserRequest::Mode::kSaveFile,
                                  "Select File Name for Backup"),
                [self](juce::Array<juce::File> chosen) {
                  if (self == nullptr) return;
                  // A canceled chooser answers with an empty list, and the session can end while
                  // the chooser is open. Both ways out have to call EndBusy, or the program would
                  // stay busy with no panel to close.
                  if (chosen.isEmpty() || self->sessions_.CurrentSession() == nullptr) {
                    self->EndBusy();
                    return;
                  }
                  juce::File file = chosen.getFirst();
                  // The choosers here add no extension: a backup always has its own.
                  if (!file.hasFileExtension(kBackupExtension)) {
                    // The extension is appended, not swapped: a file named "Sounds.v2" keeps that
                    // whole name and gets the backup extension after it.
                    file = juce::File(file.getFullPathName() + "." + kBackupExtension);
                  }
                  self->ShowBackupRestorePanel(LibrarianBackupRestoreComponent::kBackupMode, file);
                });
}

// Follows the steps of ChooseBackupFile, but the file has to exist already, so it is checked
// instead of being given an extension.
void LibrarianMainComponent::ChooseRestoreFile() {
  if (sessions_.CurrentSession() == nullptr) return;
  context_.state.SetBusy(true);
  context_.commands.commandStatusChanged();
  const juce::Component::SafePointer<LibrarianMainComponent> self(this);
  file_chooser_(BackupFileRequest(context_.settings(), FileChooserRequest::Mode::kOpenFile, "Select File To Restore"),
                [self](juce::Array<juce::File> chosen) {
                  if (self == nullptr) return;
                  if (chosen.isEmpty() || self->sessions_.CurrentSession() == nullptr) {
                    self->EndBusy();
                    return;
                  }
                  const juce::File file = chosen.getFirst();
                  // An unusable choice is turned down here, before its path is remembered and
                  // while the browser is still in place.
                  if (file.getFullPathName().isEmpty() || file.isDirectory() || !file.existsAsFile()) {
                    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Restore Error",
                                                           "Unable to read file");
                    self->EndBusy();
                    return;
                  }
                  self->ShowBackupRestorePanel(LibrarianBackupRestoreComponent::kRestoreMode, file);
                });
}

// Reached from both choosers and from RestoreItemAgain. A negative only_item just shows the panel;
// 0 or more also starts the restore of that one item.
void LibrarianMainComponent::ShowBackupRestorePanel(int mode, const juce::File& file, int only_item) {
  // Stored before Prepare, so a file that turns out not to be ready is still where the next
  // chooser starts.
  context_.settings().setValue(PreferenceKeys::kLastUsedBackupFile, file.getFullPathName());
  // The browser stays while a restore's file is read (the program is busy
  // meanwhile) and makes room once the panel is ready.
  const juce::Component::SafePointer<LibrarianMainComponent> self(this);
  backup_restore_->Prepare(mode, file.getFullPathName(), [self, only_item](bool ready) {
    if (self == nullptr) return;
    // Done for both outcomes, since the way back from a panel that is not ready builds the browser
    // anew as well.
    self->DeleteBrowserChildren();
    if (!ready) {
      // As the panel's Cancel: the browser comes back, the program is not busy.
      self->backup_restore_->CloseBackupRestorePanel();
      return;
    }
    self->backup_restore_->setVisible(true);
    self->backup_restore_->toFront(false);
    // Making a child visible does not lay out its parent, so the panel gets its bounds through
    // this call.
    self->resized();
    // Item 0 is a real item (kBackupPerformances), so the test has to include it.
    if (only_item >= 0) self->backup_restore_->StartRestoreOfItem(only_item);
  });
}

void LibrarianMainComponent::ShowRestoreCut(const juce::String& title, const juce::String& message,
                                            const std::string& path, int item) {
  // For item 0 the button reads "Restore Performances Again".
  const juce::String again = juce::String("Restore ") + BackupItemName(item) + " Again";
  const auto options = juce::MessageBoxOptions()
                           .withIconType(juce::MessageBoxIconType::WarningIcon)
                           .withTitle(title)
                           .withMessage(message)
                           .withButton(again)
                           .withButton("OK");
  const juce::Component::SafePointer<LibrarianMainComponent> self(this);
  // The path arrives as UTF-8 bytes. Building the juce::String from the plain char pointer would
  // not keep names beyond ASCII.
  const juce::File file(juce::String::fromUTF8(path.data(), static_cast<int>(path.size())));
  juce::AlertWindow::showAsync(options, [self, file, item](int result) {
    // Result 1 is the first button, the one that restores again; "OK" gives 0. The box can stay
    // open longer than this component lives, hence the test of self.
    if (result == 1 && self != nullptr) self->RestoreItemAgain(file, item);
  });
}

// The box that leads here may be answered long after the restore stopped, so the session, the work
// in progress and the file are all checked afresh.
void LibrarianMainComponent::RestoreItemAgain(const juce::File& file, int item) {
  const juce::String name = BackupItemName(item);
  if (sessions_.CurrentSession() == nullptr) {
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Restore Error",
                                           "Connect to the device to restore " + name + " again from '" +
                                               file.getFileName() + "'.");
    return;
  }
  // The panel of the run that stopped may still show its outcome; any
  // other work in progress comes first.
  const bool panel_done = backup_restore_->IsOpen() && !backup_restore_->IsOperationRunning() &&
                          backup_restore_->GetCurrentState() != LibrarianBackupRestoreComponent::State::kIdle;
  // Busy alone does not refuse. A panel that shows kFailed with nothing running makes panel_done
  // true and may be used again at once. A panel still at kIdle, or one with an operation running,
  // counts as work in progress.
  if (context_.state.Get().busy && !panel_done) {
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Restore Error",
                                           "Wait for the work in progress to end, then restore " + name +
                                               " again from '" + file.getFileName() + "'.");
    return;
  }
  if (!file.existsAsFile()) {
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Restore Error",
                                           "Unable to read file");
    return;
  }
  ShowBackupRestorePanel(LibrarianBackupRestoreComponent::kRestoreMode, file, item);
}

// The change back is left to the message loop, so the call that closes the panel has returned
// before handleAsyncUpdate hides it and builds the browser. Several requests before that update
// become one, and the last pending_state_ counts.
void LibrarianMainComponent::BackupRestorePanelClosed() {
  pending_state_ = kPendingConnected;
  triggerAsyncUpdate();
}

void LibrarianMainComponent::handleAsyncUpdate() {
  backup_restore_->setVisible(false);
  // Taken and cleared before acting on it, so a state set during DeviceConnected or
  // DeviceDisconnected stays for the next update.
  const int pending = pending_state_;
  pending_state_ = kPendingNothing;
  // The browser is built again only while there is an instrument to show.
  if (pending == kPendingConnected && sessions_.CurrentSession() != nullptr) {
    DeviceConnected();
  } else if (pending == kPendingConnected || pending == kPendingDisconnected) {
    // Also the way for kPendingConnected when the session ended while the panel was open.
    DeviceDisconnected();
  }
}

BackupRestoreServices LibrarianMainComponent::BackupRestoreServicesForRun() {
  BackupRestoreServices services;
  LibrarianSession* session = sessions_.CurrentSession();
  // The empty services carry a null client and no library. A backup started with them ends through
  // Fail instead of touching an instrument.
  if (session == nullptr) return services;
  // Held weakly in the services: a run has to lock it, and finds null when the library has gone.
  services.library = session->library();
  services.client = &session->client();
  services.panel = session->panel();
  return services;
}

void LibrarianMainComponent::RestoreStarting() {
  // The windows know their set lists by row id, which the restore changes.
  if (SetListWindowManager* windows = sessions_.GetSetListWindowManager()) windows->CloseAllWindows();
}

// Without a session, done is called with nullopt before this method returns. Otherwise it is
// called later, from the function the read job hands back, so a caller has to cope with both.
void LibrarianMainComponent::ReadInstrumentVersion(std::function<void(std::optional<std::string>)> done) {
  LibrarianSession* session = sessions_.CurrentSession();
  if (session == nullptr) {
    done(std::nullopt);
    return;
  }
  // The job captures the client and not the session, because the client is process-wide and the
  // session may end first.
  Client* client = &session->client();
  session->Read("Instrument version", [client, done](JobContext&) -> std::function<void()> {
    const std::optional<std::string> version = ReadProductVersion(*client);
    return [done, version] { done(version); };
  });
}

}  // namespace Vornalith
}  // namespace Oskavel
