/*
 * Looks up, describes and performs commands by searching the rows in order, and builds menus from
 * those same rows. The two menu builders only gather ids with their places. AddPlaced then sorts
 * them, leaves out commands the manager does not know and sets the separators.
 */
#include "common/src/CommandTable.h"

#include <algorithm>
#include <set>

#include "common/src/MenuLayout.h"

namespace Oskavel {
namespace Vornalith {

namespace {

struct Placed {
  int order;
  juce::CommandID id;
};

void AddPlaced(juce::PopupMenu& menu, juce::ApplicationCommandManager& commands, std::vector<Placed> items) {
  // Stable, so rows with equal order keep the order in which the tables gave them.
  std::stable_sort(items.begin(), items.end(), [](const Placed& a, const Placed& b) { return a.order < b.order; });
  int section = -1;
  for (const Placed& item : items) {
    if (commands.getCommandForID(item.id) == nullptr) continue;
    // Orders 100, 110 and 200 give sections 1, 1 and 2, so one separator comes before the third
    // item. An unknown command is skipped before this, so it never causes a separator.
    if (section >= 0 && item.order / 100 != section) AddSeparatorAfterItem(menu);
    section = item.order / 100;
    menu.addCommandItem(&commands, item.id);
  }
}

}  // namespace

const CommandRow* CommandTable::Find(juce::CommandID id) const {
  for (const CommandRow& row : rows_) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

void CommandTable::GetAllCommands(juce::Array<juce::CommandID>& commands) const {
  for (const CommandRow& row : rows_) commands.add(row.id);
}

bool CommandTable::GetCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) const {
  const CommandRow* row = Find(id);
  if (row == nullptr) return false;
  info.setInfo(row->current_name ? row->current_name() : row->name, row->description, row->category, 0);
  for (const juce::KeyPress& key : row->keys) info.addDefaultKeypress(key.getKeyCode(), key.getModifiers());
  info.setActive(!row->enabled || row->enabled());
  return true;
}

bool CommandTable::Perform(juce::CommandID id) const {
  const CommandRow* row = Find(id);
  if (row == nullptr) return false;
  // A row without a function still counts as handled; false means only that the id is not here.
  if (row->perform) row->perform();
  return true;
}

void FillMenuFromTables(juce::PopupMenu& menu, juce::ApplicationCommandManager& commands, const juce::String& name,
                        const std::vector<const CommandTable*>& tables) {
  std::vector<Placed> items;
  std::set<juce::CommandID> seen;
  for (const CommandTable* table : tables) {
    if (table == nullptr) continue;
    for (const CommandRow& row : table->rows()) {
      // The id is recorded last: a row for another menu, or one not listed now, does not use it
      // up, and a later row with the same id can still appear.
      if (row.menu != name || (row.listed && !row.listed()) || !seen.insert(row.id).second) continue;
      items.push_back({row.menu_order, row.id});
    }
  }
  AddPlaced(menu, commands, std::move(items));
}

void FillContextMenu(juce::PopupMenu& menu, juce::ApplicationCommandManager& commands, const CommandTable& table) {
  std::vector<Placed> items;
  for (const CommandRow& row : table.rows()) {
    if (row.context_order > 0) items.push_back({row.context_order, row.id});
  }
  AddPlaced(menu, commands, std::move(items));
}

}  // namespace Vornalith
}  // namespace Oskavel
