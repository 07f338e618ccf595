#pragma once
// The browser's commands as one table: texts, default keys, when each is
// enabled (from the browser's state, taken when the framework asks), what
// it runs, and where the File and Edit menus and the table's context menu
// show it. A command whose work the program does not have yet has no
// action: it is listed and never enabled.
#include <functional>

#include "common/src/CommandTable.h"
#include "librarian/BrowserLogic.h"

namespace Oskavel {
namespace Vornalith {

struct BrowserActions {
  std::function<void()> backup;
  std::function<void()> restore;
  std::function<void()> import;
  std::function<void()> export_files;
  std::function<void()> export_bundle;
  std::function<void()> duplicate;
  std::function<void()> new_set_list;
  std::function<void()> open_set_list_editor;
  std::function<void()> select_on_synth;
  std::function<void()> delete_entries;
  std::function<void()> select_all;
  std::function<void()> deselect_all;
};

// The twelve rows in the framework's order of the browser's commands. The
// state is read through the reference whenever a row is asked whether it
// is enabled.
CommandTable MakeBrowserCommandTable(const BrowserState& state, const BrowserActions& actions);

}  // namespace Vornalith
}  // namespace Oskavel
