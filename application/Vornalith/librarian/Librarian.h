#pragma once
// The librarian as the application shell sees it: the browser as the main
// window's content, the set-list windows, the session of the connected
// instrument (made when it is connected and checked, deleted when it goes)
// and the librarian's commands and file types.
#include <memory>

#include "common/src/LibrarianModule.h"
#include "librarian/LibrarianMainComponent.h"
#include "librarian/LibrarianSession.h"
#include "librarian/SetListWindowManager.h"

namespace Oskavel {
namespace Vornalith {

class Librarian : public LibrarianModule, public SessionProvider, public SetListWindowUpdates {
 public:
  explicit Librarian(ApplicationContext& context);
  ~Librarian() override;

  MainWindowComponentBase* CreateMainComponent() override;
  void CreateWindows() override;
  void DestroyWindows() override;
  void DeviceConnected() override;
  void DeviceDisconnected(juce::UndoManager& undo_history) override;
  std::vector<const CommandTable*> MenuCommandTables() const override;
  juce::StringArray GetWindowNames() const override;
  void BringWindowToFront(int index) override;
  void CloseAllWindows() override;
  juce::StringArray GetFileExtensions() const override;
  bool IsRestoreRunning() const override;
  void StopWorkForQuit() override;
  bool IsWorkForQuitRunning() const override;

  LibrarianSession* CurrentSession() const override { return session_.get(); }

  // SetListWindowUpdates: an import's effects on the open set-list windows.
  void SetListsReplaced(const std::vector<Poco::UUID>& set_lists) override;
  void SetListsDeleted(const std::vector<Poco::UUID>& set_lists) override;

  // The browser, while the main window exists (it owns it).
  LibrarianMainComponent* GetMainComponent() const { return main_.getComponent(); }
  SetListWindowManager* GetSetListWindowManager() const override { return set_lists_.get(); }

 private:
  ApplicationContext& context_;
  juce::Component::SafePointer<LibrarianMainComponent> main_;
  // The set-list editor's rows of the Edit menu.
  const CommandTable set_list_menu_rows_;
  std::unique_ptr<SetListWindowManager> set_lists_;
  std::unique_ptr<LibrarianSession> session_;
};

// The factory the program hands the application shell.
std::unique_ptr<LibrarianModule> CreateLibrarian(ApplicationContext& context);

}  // namespace Vornalith
}  // namespace Oskavel
