#pragma once
// What the application shell knows of the librarian: the content of the
// main window, the librarian's own windows, what happens to both when an
// instrument connects and disconnects, the librarian's commands for the
// menus, and its file types. The program hands the shell a factory of it;
// the shell includes nothing else of the librarian.
#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "common/src/ApplicationContext.h"
#include "common/src/CommandTable.h"

namespace Oskavel {
namespace Vornalith {

class MainWindowComponentBase;

class LibrarianModule {
 public:
  virtual ~LibrarianModule() = default;

  // The main window's content; the main window owns it.
  virtual MainWindowComponentBase* CreateMainComponent() = 0;
  // The librarian's other windows come and go with the main window.
  virtual void CreateWindows() {}
  virtual void DestroyWindows() {}

  // An instrument was connected and checked: the browser, then the other
  // windows, follow it.
  virtual void DeviceConnected() = 0;
  // The instrument went: the browser first, then the undo history is
  // cleared (nothing of one connection can be undone on the next), then the
  // other windows.
  virtual void DeviceDisconnected(juce::UndoManager& undo_history) = 0;

  // The librarian's command tables, for the menus of the menu bar.
  virtual std::vector<const CommandTable*> MenuCommandTables() const = 0;

  // The librarian's other windows, for the Window menu.
  virtual juce::StringArray GetWindowNames() const { return {}; }
  virtual void BringWindowToFront(int index) {}
  virtual void CloseAllWindows() {}

  // Quitting: whether a restore runs; stop the long work where it may stop
  // (a backup at its next chunk, a restore once its item is whole); whether
  // any of it still runs.
  virtual bool IsRestoreRunning() const { return false; }
  virtual void StopWorkForQuit() {}
  virtual bool IsWorkForQuitRunning() const { return false; }

  // The extensions of the librarian's files, without a dot.
  virtual juce::StringArray GetFileExtensions() const = 0;
};

using LibrarianModuleFactory = std::function<std::unique_ptr<LibrarianModule>(ApplicationContext& context)>;

}  // namespace Vornalith
}  // namespace Oskavel
