/*
 * Builds the menus from ordered id tables and from the discovered instruments. AddMenuItems walks
 * a table and asks the command manager about each id, leaving AddSeparatorAfterItem to judge each
 * dash by what the menu holds at that moment. FillDeviceMenu numbers its items by position in the
 * device list, so an item's id leads back to a device only through that same list.
 */
#include "common/src/MenuLayout.h"

#include "common/src/CommandIds.h"

namespace Oskavel {
namespace Vornalith {

void AddSeparatorAfterItem(juce::PopupMenu& menu) {
  const juce::PopupMenu::Item* last = nullptr;
  // The iterator stays out of submenus by default, so this ends on the menu's own last item.
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) last = &it.getItem();
  if (last != nullptr && !last->isSeparator) menu.addSeparator();
}

void AddMenuItems(juce::PopupMenu& menu, juce::ApplicationCommandManager& commands,
                  const std::vector<juce::CommandID>& table) {
  for (const juce::CommandID id : table) {
    if (id == kMenuSeparator) {
      // With kExportBundle unregistered, the dashes on both sides of it meet and the second is
      // dropped.
      AddSeparatorAfterItem(menu);
    } else if (commands.getCommandForID(id) != nullptr) {
      menu.addCommandItem(&commands, id);
    }
  }
}

const std::vector<juce::CommandID>& FileMenuTable() {
  static const std::vector<juce::CommandID> table{
      kImport, kExport, kMenuSeparator, kExportBundle, kMenuSeparator, kBackup, kRestore, kMenuSeparator,
      kResetGlobalUtilitySettings, kMenuSeparator, kQuit};
  return table;
}

const std::vector<juce::CommandID>& EditMenuTable() {
  static const std::vector<juce::CommandID> table{
      kUndo, kRedo, kMenuSeparator, kDelete, kCut, kCutAndShiftSlots, kCopy, kPaste,
      kInsertBefore, kDuplicate, kMenuSeparator, kSelectAll, kDeselectAll, kMenuSeparator, kNewSetList,
      kOpenSetListEditor, kSelectOnSynth, kMenuSeparator, kPreferences};
  return table;
}

juce::String DeviceMenuText(const NetworkDevice& device) {
  if (device.host_target.startsWith("Uldavornalith")) return device.service_name;
  return device.service_name + " (" + device.host_target + ")";
}

void FillDeviceMenu(juce::PopupMenu& menu, const NetworkDevices& devices, const juce::String& connected_host,
                    int connected_port, bool enabled) {
  if (devices.empty()) {
    menu.addItem(kNoDevicesMenuItem, "No connected devices", enabled, false);
    return;
  }
  // Both end ids are usable, hence the + 1; devices beyond the reserved range get no item.
  const size_t count = std::min<size_t>(devices.size(), kLastDeviceMenuItem - kFirstDeviceMenuItem + 1);
  for (size_t i = 0; i < count; ++i) {
    const NetworkDevice& device = devices[i];
    // Without the isNotEmpty test, a device with an empty host target could be ticked while
    // nothing is connected.
    menu.addItem(kFirstDeviceMenuItem + static_cast<int>(i), DeviceMenuText(device), enabled,
                 connected_host.isNotEmpty() && device.IsAt(connected_host, connected_port));
  }
}

}  // namespace Vornalith
}  // namespace Oskavel
