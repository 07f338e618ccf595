/*
 * Builds the table that ties each browser command to its texts, default keys, action and enabling
 * rule. One helper wraps each rule, so a command is enabled only when it has an action, the
 * browser is connected and not busy, and the row's own condition on the selection or filter holds.
 * The rules run when asked, against the live BrowserState, while the check for an action is made
 * once as the table is built.
 */
#include "librarian/BrowserCommands.h"

#include "common/src/CommandIds.h"

namespace Oskavel {
namespace Vornalith {

// The state must outlive the table and its copies, since their rules keep pointing at it. An
// action assigned in the caller's BrowserActions after this call does not enable its row.
CommandTable MakeBrowserCommandTable(const BrowserState& state, const BrowserActions& actions) {
  using juce::KeyPress;
  using juce::ModifierKeys;
  // The lambdas copy this pointer, not the state: a copied state would freeze every rule at its
  // values from build time.
  const BrowserState* s = &state;
  // Enabled when the browser can act at all (connected, not busy), the
  // program has the command's work, and the condition holds.
  auto when = [s](const std::function<void()>& action, std::function<bool(const BrowserState&)> condition) {
    // Only whether the action exists is kept, so the rule holds no copy of the action itself.
    const bool built = static_cast<bool>(action);
    return [s, built, condition] { return built && s->connected && !s->busy && condition(*s); };
  };
  // Sets no condition of its own; the command still needs its action, a connection and a browser
  // that is not busy.
  auto always = [](const BrowserState&) { return true; };
  auto one_or_more = [](const BrowserState& b) { return b.num_selected >= 1; };

  CommandTable table;
  table.Add({kBackup, "Backup...", "Backup the system", "General", {}, when(actions.backup, always), actions.backup,
             "File", 300});
  table.Add({kRestore, "Restore...", "Restore from a saved backup", "General", {}, when(actions.restore, always),
             actions.restore, "File", 310});
  table.Add({kImport, "Import...", "Import object into database", "General",
             {KeyPress('i', ModifierKeys::commandModifier, 0)}, when(actions.import, always), actions.import, "File",
             100});
  table.Add({kExport, "Export...", "Export selected objects", "General",
             {KeyPress('i', ModifierKeys::commandModifier | ModifierKeys::shiftModifier, 0)},
             when(actions.export_files, one_or_more), actions.export_files, "File", 110, 100});
  // A bundle needs two entries or more; with one selected, only the plain export is enabled.
  table.Add({kExportBundle, "Export Bundle...", "Export selected objects in a single bundle file", "General", {},
             when(actions.export_bundle, [](const BrowserState& b) { return b.num_selected >= 2; }),
             actions.export_bundle, "File", 200, 110});
  table.Add({kDuplicate, "Duplicate", "Duplicate selected items", "Editing", {}, when(actions.duplicate, one_or_more),
             actions.duplicate, "Edit", 260, 210});
  // Independent of the selection: it works with nothing selected, but not while the type filter
  // leaves set lists out.
  table.Add({kNewSetList, "New Set List", "Create a new empty set list", "Editing", {},
             when(actions.new_set_list,
                  [](const BrowserState& b) { return b.has_list && b.filter_includes_set_lists; }),
             actions.new_set_list, "Edit", 400, 300});
  // One to seven set lists: an eighth disables the command, and so does one selected row of
  // another type. The lower bound rules out an empty selection, whatever all_set_lists says then.
  table.Add({kOpenSetListEditor, "Open Set List Editor", "Open set list edit window for selected set list", "Editing",
             {},
             when(actions.open_set_list_editor,
                  [](const BrowserState& b) { return b.num_selected >= 1 && b.num_selected <= 7 && b.all_set_lists; }),
             actions.open_set_list_editor, "Edit", 410, 310});
  // The flag speaks only of the first selected row, so the count must be exactly 1 for it to cover
  // the selection.
  table.Add({kSelectOnSynth, "Select On Synth", "Select performance on synth", "General", {},
             when(actions.select_on_synth,
                  [](const BrowserState& b) { return b.num_selected == 1 && b.first_is_performance_or_set_list; }),
             actions.select_on_synth, "Edit", 420, 320});
  // A single write-protected entry in the selection disables deletion of all of it.
  table.Add({kDelete, "Delete", "Delete selected objects", "Editing", {},
             when(actions.delete_entries,
                  [](const BrowserState& b) { return b.num_selected >= 1 && !b.any_write_protected; }),
             actions.delete_entries, "Edit", 200, 200});
  table.Add({kSelectAll, "Select All", "Select all objects", "Editing",
             {KeyPress('a', ModifierKeys::commandModifier, 0)}, when(actions.select_all, always), actions.select_all,
             "Edit", 300});
  table.Add({kDeselectAll, "Deselect All", "Clears selection", "Editing", {}, when(actions.deselect_all, one_or_more),
             actions.deselect_all, "Edit", 310});
  return table;
}

}  // namespace Vornalith
}  // namespace Oskavel
