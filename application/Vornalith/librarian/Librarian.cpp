/*
 * Ties the librarian's parts to the life of the application shell and of the connection.
 * DeviceConnected makes the session before it tells the browser and the set-list windows, and
 * DeviceDisconnected tells them before it deletes the session, so that CurrentSession() is there
 * for both while they start and stop. The browser and the window manager may each be absent, so
 * the methods test them before use.
 */
#include "librarian/Librarian.h"

#include "Oskavel/Client/OskavelClient.h"
#include "Vornal8/MainLib/VornalithClient.h"
#include "common/src/UndoHistory.h"
#include "librarian/LibrarianFileTypes.h"
#include "librarian/SetListComponent.h"

namespace Oskavel {
namespace Vornalith {

Librarian::Librarian(ApplicationContext& context) : context_(context), set_list_menu_rows_(MakeSetListMenuRows()) {}

// Left alone, the members would go in reverse order of declaration, the session first. The resets
// turn this round, so that the set-list windows are gone before the session they can reach through
// this object.
Librarian::~Librarian() {
  set_lists_.reset();
  session_.reset();
}

// The caller gets the component to own; main_ only watches it and turns null when it is deleted.
MainWindowComponentBase* Librarian::CreateMainComponent() {
  auto* main = new LibrarianMainComponent(context_, *this);
  main->SetSetListWindowUpdates(this);
  main_ = main;
  return main;
}

void Librarian::CreateWindows() { set_lists_ = std::make_unique<SetListWindowManager>(context_, *this); }

void Librarian::DestroyWindows() {
  set_lists_.reset();
  session_.reset();
}

void Librarian::DeviceConnected() {
  // The process-wide client is the one edge where the librarian meets it:
  // everything below gets the session.
  auto* client = dynamic_cast<Vornal8::VornalithClient*>(OskavelClient::Instance());
  // With no client, or one of another type, no session is made and neither the browser nor the
  // windows hear of a connection.
  if (client == nullptr) return;
  session_ = std::make_unique<LibrarianSession>(context_, *client);
  if (LibrarianMainComponent* main = GetMainComponent()) main->DeviceConnected();
  if (set_lists_ != nullptr) set_lists_->ClientConnected();
}

void Librarian::DeviceDisconnected(juce::UndoManager& undo_history) {
  if (LibrarianMainComponent* main = GetMainComponent()) main->DeviceDisconnected();
  // Nothing done on one connection can be undone on the next.
  ForgetUndoHistory(undo_history);
  if (set_lists_ != nullptr) set_lists_->ClientDisconnected();
  session_.reset();
}

// The pointers lead into the browser and this object, so the list must not be kept beyond either.
std::vector<const CommandTable*> Librarian::MenuCommandTables() const {
  std::vector<const CommandTable*> tables;
  if (LibrarianMainComponent* main = GetMainComponent()) tables.push_back(&main->GetCommandTable());
  tables.push_back(&set_list_menu_rows_);
  return tables;
}

juce::StringArray Librarian::GetWindowNames() const {
  juce::StringArray names;
  if (set_lists_ != nullptr) {
    for (LibrarianSetListWindow* window : set_lists_->GetWindows()) names.add(window->getName());
  }
  return names;
}

// The index is a place in the list of GetWindowNames. Windows may have closed since that list was
// made, so an index out of range is ignored.
void Librarian::BringWindowToFront(int index) {
  if (set_lists_ == nullptr) return;
  const std::vector<LibrarianSetListWindow*> windows = set_lists_->GetWindows();
  if (index >= 0 && index < static_cast<int>(windows.size())) windows[static_cast<std::size_t>(index)]->toFront(true);
}

bool Librarian::IsRestoreRunning() const {
  LibrarianMainComponent* main = GetMainComponent();
  return main != nullptr && main->GetBackupRestorePanel().IsRestoreRunning();
}

// This only asks the run to stop; IsWorkForQuitRunning tells when it has ended.
void Librarian::StopWorkForQuit() {
  if (LibrarianMainComponent* main = GetMainComponent()) main->GetBackupRestorePanel().StopRunForQuit();
}

bool Librarian::IsWorkForQuitRunning() const {
  LibrarianMainComponent* main = GetMainComponent();
  return main != nullptr && main->GetBackupRestorePanel().IsOperationRunning();
}

void Librarian::CloseAllWindows() {
  if (set_lists_ != nullptr) set_lists_->CloseAllWindows();
}

// An import's set lists: a replaced one's window loads it again, a deleted
// one's window closes.
void Librarian::SetListsReplaced(const std::vector<Poco::UUID>& set_lists) {
  if (set_lists_ == nullptr) return;
  for (const Poco::UUID& uuid : set_lists) set_lists_->RequestReloadWindowOfUuid(uuid);
}

void Librarian::SetListsDeleted(const std::vector<Poco::UUID>& set_lists) {
  if (set_lists_ == nullptr) return;
  for (const Poco::UUID& uuid : set_lists) set_lists_->RequestCloseWindowOfUuid(uuid);
}

juce::StringArray Librarian::GetFileExtensions() const { return GetAllLibrarianExtensions(); }

std::unique_ptr<LibrarianModule> CreateLibrarian(ApplicationContext& context) {
  return std::make_unique<Librarian>(context);
}

}  // namespace Vornalith
}  // namespace Oskavel
