// Import of the browser: the chooser, the files' checks and dry run through
// the presenter (a question in the middle ends the worker's part; the
// answer starts the next), then the undoable import action.
#include "common/src/Preferences.h"
#include "librarian/AskOverwrite.h"
#include "librarian/ImportAction.h"
#include "librarian/ImportScan.h"
#include "librarian/LibrarianFileTypes.h"
#include "librarian/LibrarianMainComponent.h"
#include "librarian/LibrarianSession.h"

namespace Oskavel {
namespace Vornalith {

namespace {

// Decoded explicitly as UTF-8 and by length, so the text needs no terminator.
juce::String Utf8(const std::string& text) { return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())); }

}  // namespace

// Shared by the callbacks of one import: whichever is pending keeps the run alive, so the scan
// holds its place in the files across each question. The worker writes step, and the message
// thread reads it once the task has finished.
struct LibrarianMainComponent::ImportRun {
  std::unique_ptr<ImportScan> scan;
  ImportScan::Step step = ImportScan::Step::kDone;
  std::weak_ptr<RemoteSoundLibrary> library;  // the session's holds it
  std::shared_ptr<InstrumentPanel> panel;
  int num_files = 0;
};

void LibrarianMainComponent::DoImport() {
  if (sessions_.CurrentSession() == nullptr) return;
  // Set before the chooser opens; from here on, each way out that starts no further step has to
  // call EndBusy.
  context_.state.SetBusy(true);
  context_.commands.commandStatusChanged();
  FileChooserRequest request;
  request.mode = FileChooserRequest::Mode::kOpenFiles;
  request.title = "Select File(s) For Import";
  // For extensions a and b this gives "*.a;*.b;".
  for (const juce::String& extension : GetImportableExtensions()) request.patterns << "*." << extension << ";";
  const juce::String remembered = context_.settings().getValue(PreferenceKeys::kLastUsedImportFileName);
  request.initial = remembered.isNotEmpty() ? juce::File(remembered) : GetDefaultDocumentsFolder();
  // The chooser answers later, when this component may be gone; the pointer is null then and the
  // callback does nothing.
  const juce::Component::SafePointer<LibrarianMainComponent> self(this);
  file_chooser_(request, [self](juce::Array<juce::File> chosen) {
    if (self == nullptr) return;
    if (chosen.isEmpty()) {
      self->EndBusy();
      return;
    }
    // Of several files the first alone is remembered, and the next chooser starts from it.
    self->context_.settings().setValue(PreferenceKeys::kLastUsedImportFileName, chosen.getFirst().getFullPathName());
    self->ImportFiles(chosen);
  });
}

void LibrarianMainComponent::ImportFiles(const juce::Array<juce::File>& files) {
  LibrarianSession* session = sessions_.CurrentSession();
  // Asked again, since the session can end while the chooser is open.
  if (session == nullptr || files.isEmpty()) {
    EndBusy();
    return;
  }
  context_.state.SetBusy(true);
  auto run = std::make_shared<ImportRun>();
  std::vector<std::string> paths;
  for (const juce::File& file : files) paths.push_back(file.getFullPathName().toStdString());
  run->library = session->library();
  run->panel = session->panel();
  run->num_files = files.size();
  // The scan locks the library for the length of each Run only. If the library goes while a
  // question is open, the next Run returns kCancelled.
  run->scan = std::make_unique<ImportScan>(std::move(paths), session->library());
  ContinueImport(run);
}

// Runs the scan on from where it stopped: first at the first file, later with the answer
// ImportScanEnded has stored. Each call is one task of the presenter, ending at a question, a
// failure, a cancel or the end of the files.
void LibrarianMainComponent::ContinueImport(std::shared_ptr<ImportRun> run) {
  JobPresenter::Task task;
  task.name = run->num_files > 1 ? "Import Files" : "Import File";
  task.panel = run->panel;
  task.body = [run](JobContext& job) {
    run->step = run->scan->Run(job);
    // The task reports Ok whatever the scan found; the outcome travels in step, so ImportScanEnded
    // shows the failure box.
    return JobResult::Ok();
  };
  const juce::Component::SafePointer<LibrarianMainComponent> self(this);
  task.finished = [self, run](const JobResult&) {
    if (self != nullptr) self->ImportScanEnded(run);
  };
  context_.presenter.Run(std::move(task));
}

void LibrarianMainComponent::ImportScanEnded(std::shared_ptr<ImportRun> run) {
  const juce::Component::SafePointer<LibrarianMainComponent> self(this);
  LibrarianSession* session = sessions_.CurrentSession();
  switch (run->step) {
    case ImportScan::Step::kFailed:
      juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, run->scan->failure().title,
                                             run->scan->failure().message);
      EndBusy();
      return;
    case ImportScan::Step::kCancelled:
      EndBusy();
      return;
    case ImportScan::Step::kQuestion:
      context_.state.SetBusy(true);
      context_.commands.commandStatusChanged();
      AskOverwrite("Import File",
                   "A different or changed item already exists in the database for '" +
                       Utf8(run->scan->QuestionEntry().name) + "'",
                   run->scan->apply_to_all(), [self, run](OverwriteChoice choice, bool apply_to_all) {
                     if (self == nullptr) return;
                     // Leaving here changes nothing on the instrument, as the scan has sent dry
                     // runs only.
                     if (choice == OverwriteChoice::kCancel || self->sessions_.CurrentSession() == nullptr) {
                       self->EndBusy();
                       return;
                     }
                     // Has to come before the next Run, which applies the answer to the waiting
                     // entry and moves past it. Without it the scan would ask about the same entry
                     // again.
                     run->scan->Answer(choice, apply_to_all);
                     self->ContinueImport(run);
                   });
      return;
    case ImportScan::Step::kDone:
      break;
  }
  // New or differing items count as changes. Three items that are all there already give 0
  // imported and 0 updated, so the import ends with the box and no action is made. Without a
  // session it ends silently.
  if (!run->scan->changes() || session == nullptr) {
    if (session != nullptr) {
      juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Import Unnecessary",
                                             "No changes required in this import");
    }
    EndBusy();
    return;
  }
  const juce::String name = run->num_files > 1 ? "Import Files" : "Import File";
  // The action shares the scan's plan, so the marks set by the answers and the stored item bytes
  // reach it without a copy.
  auto action = std::make_shared<ImportAction>(
      name, UndoRedoThreadAction::Environment{context_.presenter, session->panel(), context_.undo}, run->library.lock(),
      run->scan->plan(),
      [self](const std::vector<Poco::UUID>& replaced, const std::vector<Poco::UUID>& deleted) {
        // The action can run again from the undo history long after this call, so the component
        // and its windows are checked each time.
        if (self == nullptr || self->set_list_windows_ == nullptr) return;
        if (!replaced.empty()) self->set_list_windows_->SetListsReplaced(replaced);
        if (!deleted.empty()) self->set_list_windows_->SetListsDeleted(deleted);
      });
  UndoRedoThreadAction::Perform(std::move(action));
}

}  // namespace Vornalith
}  // namespace Oskavel
