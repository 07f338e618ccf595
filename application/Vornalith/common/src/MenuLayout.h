#pragma once
// Filling the menus: command items after the menu tables, devices and windows.
// Free of the application object, so that the menu models can be checked
// without one.
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "common/src/NetworkDevice.h"

namespace Oskavel {
namespace Vornalith {

// A dash in a menu table: a separator.
constexpr juce::CommandID kMenuSeparator = 0;

// Adds the command items of the table in order. A command that no target has
// registered with the manager gives no item; a separator is added only after
// an item that is not a separator (so never first and never twice in a row).
void AddMenuItems(juce::PopupMenu& menu, juce::ApplicationCommandManager& commands,
                  const std::vector<juce::CommandID>& table);

// A separator unless the menu is empty or already ends in one.
void AddSeparatorAfterItem(juce::PopupMenu& menu);

// The menu tables.
const std::vector<juce::CommandID>& FileMenuTable();
const std::vector<juce::CommandID>& EditMenuTable();

// The Device menu: with no devices one item "No connected devices"; else one
// item per device, its service name followed by " (" + host target + ")"
// unless the host target starts with "Uldavornalith", ticked when its host
// target and port are the connected host's. Every item is enabled as given.
void FillDeviceMenu(juce::PopupMenu& menu, const NetworkDevices& devices, const juce::String& connected_host,
                    int connected_port, bool enabled);

// The text of one device item.
juce::String DeviceMenuText(const NetworkDevice& device);

}  // namespace Vornalith
}  // namespace Oskavel
