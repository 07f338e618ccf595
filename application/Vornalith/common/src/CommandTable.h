#pragma once
// The commands of one command target as a table: one row per command with
// everything about it (id, texts, default keys, when it is enabled, what it
// does, where the menus and the context menu show it). The target answers
// the framework from its table, and the menus are built from the tables of
// all targets, so a new command is one row and the function it runs.
#include <functional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskavel {
namespace Vornalith {

struct CommandRow {
  juce::CommandID id = 0;
  juce::String name;
  juce::String description;
  juce::String category;
  std::vector<juce::KeyPress> keys;
  // When the command is enabled; always when empty.
  std::function<bool()> enabled;
  std::function<void()> perform;
  // The menu of the menu bar that lists it ("File", "Edit", ...; none when
  // empty) and its place there: items are ordered by it, and a new hundred
  // begins a new section (a separator).
  juce::String menu;
  int menu_order = 0;
  // Its place in the target's context menu, likewise; 0: not there.
  int context_order = 0;
  // A name that changes ("Undo Delete Item"); `name` when empty.
  std::function<juce::String()> current_name;
  // Whether the menus list it at all; always when empty.
  std::function<bool()> listed;
};

class CommandTable {
 public:
  CommandTable() = default;
  explicit CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {}

  void Add(CommandRow row) { rows_.push_back(std::move(row)); }
  const std::vector<CommandRow>& rows() const { return rows_; }
  const CommandRow* Find(juce::CommandID id) const;

  // The framework's three questions, answered from the rows. GetCommandInfo
  // leaves the info alone and answers false for an id not in the table.
  void GetAllCommands(juce::Array<juce::CommandID>& commands) const;
  bool GetCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) const;
  bool Perform(juce::CommandID id) const;

 private:
  std::vector<CommandRow> rows_;
};

// The items of one menu of the menu bar from the tables, in their order,
// with a separator between sections. A command the manager does not know
// (its target is not registered) gives no item; an id listed by several
// tables gives one item.
void FillMenuFromTables(juce::PopupMenu& menu, juce::ApplicationCommandManager& commands, const juce::String& name,
                        const std::vector<const CommandTable*>& tables);
// The context menu of one table.
void FillContextMenu(juce::PopupMenu& menu, juce::ApplicationCommandManager& commands, const CommandTable& table);

}  // namespace Vornalith
}  // namespace Oskavel
