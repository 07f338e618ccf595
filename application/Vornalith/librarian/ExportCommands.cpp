// Export and Export Bundle of the browser. The message thread asks (the
// chooser, the overwrite question) and tells (the boxes); the exports and
// the writing run through the presenter on its worker. A question in the
// middle of a per-item export ends the worker's part; the answer starts the
// next part where the last one stopped.
#include <optional>
#include <set>

#include <Poco/File.h>

#include "Oskavel/Storage/SingleItem.h"
#include "common/src/Preferences.h"
#include "librarian/AskOverwrite.h"
#include "librarian/ExportItems.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "librarian/LibrarianMainComponent.h"
#include "librarian/LibrarianSession.h"

namespace Oskavel {
namespace Vornalith {

namespace {

juce::String Utf8(const std::string& text) { return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())); }

juce::File RememberedOrDocuments(juce::PropertySet& settings, const char* key) {
  const juce::String remembered = settings.getValue(key);
  return remembered.isNotEmpty() ? juce::File(remembered) : GetDefaultDocumentsFolder();
}

}  // namespace

// One export from the chooser to the last box. The worker's parts and the
// message thread take turns with it, never at once.
struct LibrarianMainComponent::ExportRun {
  bool bundle = false;
  std::string folder;  // per item
  std::string path;    // bundle
  LibrarianDatabaseListModel::Selection selection;
  // Locked only while the worker's part runs: a run kept by a question
  // still open when the program ends never keeps the library past its client.
  std::weak_ptr<RemoteSoundLibrary> weak_library;
  std::shared_ptr<RemoteSoundLibrary> library;
  Vornal8::VornalithClient* client = nullptr;
  std::shared_ptr<InstrumentPanel> panel;

  // The worker's progress through the rows.
  bool started = false;
  std::vector<std::int64_t> row_ids;
  std::size_t next = 0;
  ExportEnvironment environment;

  // The item waiting for the user's answer.
  bool asking = false;
  std::int64_t pending_row = 0;
  std::string pending_item;
  ExportName pending_name;
  std::string pending_target;
  std::optional<OverwriteChoice> answer;

  // "Apply to All" and the choice it holds for the rest of the run.
  bool apply_to_all = false;
  OverwriteChoice choice = OverwriteChoice::kCancel;

  std::set<std::string> written;  // targets written in this run
  int count = 0;
  bool ended_at_once = false;  // no summary
  std::vector<ExportMessage> messages;

  // Writes one item to its target as decided; false when the export ends
  // at once.
  bool Place(std::int64_t row_id, const std::string& item, const ExportName& name, std::string target,
             OverwriteChoice decided) {
    // A file written in this run is never overwritten by another item of it.
    if (decided == OverwriteChoice::kMakeUnique || written.count(target) != 0) {
      const std::optional<std::string> unique = MakeUniqueTarget(folder, name, written);
      if (!unique) {
        messages.push_back({"Export Error", "No unique file name is left for '" + Utf8(name.FileName()) + "'"});
        ended_at_once = true;
        return false;
      }
      target = *unique;
    }
    ExportMessage failure;
    if (name.extension == kSetListExtension) {
      if (ExportItemsToFile(environment, {row_id}, target, ContainerKinds::kSetList, &failure) == 0) {
        if (!failure.IsEmpty()) messages.push_back(failure);
        ended_at_once = true;
        return false;
      }
    } else if (!WriteSingleItemExport(environment, item, target, &failure)) {
      messages.push_back(failure);
      ended_at_once = true;
      return false;
    }
    written.insert(target);
    ++count;
    return true;
  }

  // The worker's part of a per-item export: from the answered item, if
  // any, through the rows until a question or the end.
  void WalkRows(JobContext& job) {
    environment.job = &job;
    if (!started) {
      started = true;
      SoundLibraryBase::RowIdSet ids;
      const bool resolved = selection.Resolve(&ids);
      // The view goes here, on the worker: a run kept by a question that is
      // still open when the program ends holds nothing of the session.
      selection = LibrarianDatabaseListModel::Selection();
      if (!resolved) {
        messages.push_back({"Export Error", "Unable to export selected row"});
        return;
      }
      ids.ForEachRange([this](std::int64_t begin, std::int64_t end) {
        for (std::int64_t id = begin; id < end; ++id) row_ids.push_back(id);
      });
      environment.info.product_version = client != nullptr ? ReadProductVersion(*client) : std::nullopt;
      environment.info.creation_unix_time = UnixTimeNow();
    }
    if (answer) {
      const OverwriteChoice decided = *answer;
      answer.reset();
      std::string item = std::move(pending_item);
      if (!Place(pending_row, item, pending_name, pending_target, decided)) return;
    }
    while (next < row_ids.size()) {
      if (job.IsCancelled()) return;
      const std::int64_t row_id = row_ids[next++];
      job.SetProgress(static_cast<double>(next) / static_cast<double>(row_ids.size()));
      try {
        std::string item;
        if (!library->ExportToBuffer(row_id, &item)) {
          messages.push_back({"Export Error", "Unable to export selected row"});
          return;
        }
        UldaProtocolMessage::ObjectInfo info;
        std::string type_name;
        if (!ReadObjectInfoOfBuffer(item, &info, &type_name)) {
          messages.push_back({"Export Error", "Unrecognized file"});
          return;
        }
        try {
          Poco::File(folder).createDirectories();
        } catch (...) {
          // Told when the file cannot be created.
        }
        const ExportName name = ExportNameOfItem(type_name, info);
        Poco::Path path(folder);
        path.makeDirectory();
        path.setFileName(name.FileName());
        const std::string target = path.toString();
        OverwriteChoice decided = OverwriteChoice::kOverwrite;  // nothing there: written as it is
        if (written.count(target) == 0 && Poco::File(target).exists()) {
          if (!apply_to_all) {
            asking = true;
            pending_row = row_id;
            pending_item = std::move(item);
            pending_name = name;
            pending_target = target;
            return;
          }
          decided = choice;
        }
        if (!Place(row_id, item, name, target, decided)) return;
      } catch (...) {
        // The row is dropped; the walk goes on.
      }
    }
  }
};

void LibrarianMainComponent::DoExport() {
  LibrarianSession* session = sessions_.CurrentSession();
  if (session == nullptr || list_ == nullptr) return;
  context_.state.SetBusy(true);
  context_.commands.commandStatusChanged();
  auto run = std::make_shared<ExportRun>();
  run->selection = list_->GetModel().GetSelection();
  FileChooserRequest request;
  request.mode = FileChooserRequest::Mode::kChooseFolder;
  request.title = "Choose folder for export...";
  request.patterns = "*";
  const juce::String remembered = context_.settings().getValue(PreferenceKeys::kLastUsedExportFolder);
  request.initial = remembered.isNotEmpty() ? juce::File(remembered) : GetDefaultDocumentsFolder();
  const juce::Component::SafePointer<LibrarianMainComponent> self(this);
  file_chooser_(request, [self, run](juce::Array<juce::File> chosen) {
    if (self == nullptr) return;
    LibrarianSession* current = self->sessions_.CurrentSession();
    if (chosen.isEmpty() || current == nullptr) {
      self->EndBusy();
      return;
    }
    const juce::File folder = chosen.getFirst();
    self->context_.settings().setValue(PreferenceKeys::kLastUsedExportFolder, folder.getFullPathName());
    run->folder = folder.getFullPathName().toStdString();
    run->weak_library = current->library();
    run->client = &current->client();
    run->panel = current->panel();
    Vornal8::VornalithClient* client = run->client;
    run->environment.connected = [client] { return client->IsConnected(); };
    self->ContinueExport(run);
  });
}

void LibrarianMainComponent::DoExportBundle() {
  LibrarianSession* session = sessions_.CurrentSession();
  if (session == nullptr || list_ == nullptr) return;
  context_.state.SetBusy(true);
  context_.commands.commandStatusChanged();
  auto run = std::make_shared<ExportRun>();
  run->bundle = true;
  run->selection = list_->GetModel().GetSelection();
  FileChooserRequest request;
  request.mode = FileChooserRequest::Mode::kSaveFile;
  request.title = "Select File Name for Bundle";
  request.patterns = juce::String("*.") + kBundleExtension;
  request.initial = RememberedOrDocuments(context_.settings(), PreferenceKeys::kLastUsedBundleFileName);
  request.warn_about_overwriting = true;
  const juce::Component::SafePointer<LibrarianMainComponent> self(this);
  file_chooser_(request, [self, run](juce::Array<juce::File> chosen) {
    if (self == nullptr) return;
    LibrarianSession* current = self->sessions_.CurrentSession();
    if (chosen.isEmpty() || current == nullptr) {
      self->EndBusy();
      return;
    }
    const juce::File file = chosen.getFirst();
    self->context_.settings().setValue(PreferenceKeys::kLastUsedBundleFileName, file.getFullPathName());
    run->path = file.getFullPathName().toStdString();
    run->weak_library = current->library();
    run->client = &current->client();
    run->panel = current->panel();
    Vornal8::VornalithClient* client = run->client;
    run->environment.connected = [client] { return client->IsConnected(); };
    self->ContinueExport(run);
  });
}

void LibrarianMainComponent::ContinueExport(std::shared_ptr<ExportRun> run) {
  JobPresenter::Task task;
  task.name = run->bundle ? "Export Bundle" : "Export";
  task.panel = run->panel;
  task.body = [run](JobContext& job) {
    run->asking = false;
    run->library = run->weak_library.lock();
    run->environment.library = run->library;
    // Let go when the part ends, whichever way.
    struct Release {
      ExportRun& run;
      ~Release() {
        run.environment.library.reset();
        run.library.reset();
      }
    } release{*run};
    if (run->library == nullptr) return JobResult::Quiet();
    if (!run->bundle) {
      run->WalkRows(job);
      return JobResult::Ok();
    }
    run->environment.job = &job;
    std::vector<std::int64_t> ids;
    const bool resolved = run->selection.ResolveVector(&ids);
    run->selection = LibrarianDatabaseListModel::Selection();
    if (!resolved) {
      run->messages.push_back({"Export Error", "Error retrieving items"});
      return JobResult::Ok();
    }
    run->environment.info.product_version = run->client != nullptr ? ReadProductVersion(*run->client) : std::nullopt;
    run->environment.info.creation_unix_time = UnixTimeNow();
    ExportMessage failure;
    run->count = ExportItemsToFile(run->environment, ids, run->path, ContainerKinds::kBundle, &failure);
    if (!failure.IsEmpty()) run->messages.push_back(failure);
    return JobResult::Ok();
  };
  const juce::Component::SafePointer<LibrarianMainComponent> self(this);
  task.finished = [self, run](const JobResult&) {
    if (self != nullptr) self->ExportEnded(run);
  };
  context_.presenter.Run(std::move(task));
}

void LibrarianMainComponent::ExportEnded(std::shared_ptr<ExportRun> run) {
  for (const ExportMessage& message : run->messages) {
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, message.title, message.message);
  }
  run->messages.clear();
  if (run->asking) {
    // The question keeps the program busy; the answer goes on with the run.
    context_.state.SetBusy(true);
    context_.commands.commandStatusChanged();
    const juce::Component::SafePointer<LibrarianMainComponent> self(this);
    AskOverwrite("Export File",
                 "File already exists with the same name '" + Utf8(run->pending_name.FileName()) + "'",
                 run->apply_to_all, [self, run](OverwriteChoice choice, bool apply_to_all) {
                   if (self == nullptr) return;
                   if (choice == OverwriteChoice::kCancel || self->sessions_.CurrentSession() == nullptr) {
                     self->EndBusy();
                     return;
                   }
                   run->apply_to_all = apply_to_all;
                   if (apply_to_all) run->choice = choice;
                   run->answer = choice;
                   self->ContinueExport(run);
                 });
    return;
  }
  if (run->count > 0 && !run->ended_at_once) {
    const juce::String what = run->bundle ? " item" : " file";
    const juce::String where = Utf8(run->bundle ? run->path : run->folder);
    juce::AlertWindow::showMessageBoxAsync(
        juce::MessageBoxIconType::InfoIcon, "Export Successful",
        "Exported " + juce::String(run->count) + what + (run->count > 1 ? "s" : "") + " in " + where);
  }
  context_.commands.commandStatusChanged();
}

}  // namespace Vornalith
}  // namespace Oskavel
