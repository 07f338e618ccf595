// The menu models without an application: command items after a table,
// separators, device items and the connection overlay's texts.
#include <gtest/gtest.h>

#include "common/src/CommandIds.h"
#include "common/src/MainWindowComponentBase.h"
#include "common/src/MenuLayout.h"

namespace {

using namespace Oskavel::Vornalith;
using Oskavel::NetworkDevice;
using Oskavel::NetworkDevices;

// A command target that registers a chosen set of commands, some disabled.
class Commands : public juce::ApplicationCommandTarget {
 public:
  Commands(std::vector<juce::CommandID> ids, std::vector<juce::CommandID> disabled)
      : ids_(std::move(ids)), disabled_(std::move(disabled)) {}
  // Ends the chain of targets here: a command this object does not know is looked for nowhere
  // else.
  juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
  void getAllCommands(juce::Array<juce::CommandID>& commands) override {
    for (juce::CommandID id : ids_) commands.add(id);
  }
  void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override {
    info.setInfo("Command " + juce::String(id), {}, "Test", 0);
    // Has to follow setInfo, which overwrites the flags; the disabled mark would be lost if it
    // were set first.
    info.setActive(std::find(disabled_.begin(), disabled_.end(), id) == disabled_.end());
  }
  bool perform(const InvocationInfo&) override { return true; }

 private:
  std::vector<juce::CommandID> ids_, disabled_;
};

// The menu as text: ids, "-" for a separator, "!" before a disabled item.
std::string Layout(const juce::PopupMenu& menu) {
  std::string text;
  // The iterator is made without the recursive option, so the items of a submenu would not show up
  // in the text.
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
    const auto& item = it.getItem();
    if (!text.empty()) text += " ";
    // The "!" belongs to the number alone, never to a separator: a disabled item 5 gives "!5", an
    // enabled one "5".
    text += item.isSeparator ? "-" : (item.isEnabled ? "" : "!") + std::to_string(item.itemID);
  }
  return text;
}

class MenuLayoutTest : public ::testing::Test {
 protected:
  std::string Fill(std::vector<juce::CommandID> registered, const std::vector<juce::CommandID>& table,
                   std::vector<juce::CommandID> disabled = {}) {
    // Declared before the manager, which keeps a pointer to it, and so destroyed after it.
    Commands target(std::move(registered), std::move(disabled));
    juce::ApplicationCommandManager manager;
    manager.registerAllCommandsForTarget(&target);
    // Makes the manager ask this target for a command's current state without any focused
    // component. Without a target to be found, the items would come out disabled.
    manager.setFirstCommandTarget(&target);
    juce::PopupMenu menu;
    AddMenuItems(menu, manager, table);
    return Layout(menu);
  }
  juce::ScopedJuceInitialiser_GUI juce_;
};

// Ids that are not registered are skipped, and a separator counts only if an item was added since
// the last one. With 1 and 3 registered, the table 1, sep, 2, sep, 3 gives 1 and a separator,
// drops 2 and the second separator, then adds 3: "1 - 3".
TEST_F(MenuLayoutTest, SeparatorsOnlyFollowAnItem) {
  const juce::CommandID sep = kMenuSeparator;
  const struct {
    std::vector<juce::CommandID> registered, table;
    std::string expected;
  } cases[] = {
      {{1, 2, 3}, {1, sep, 2, sep, 3}, "1 - 2 - 3"},
      {{2, 3}, {1, sep, 2, sep, 3}, "2 - 3"},        // nothing before: no separator
      {{1, 3}, {1, sep, 2, sep, 3}, "1 - 3"},        // never two in a row
      {{1}, {1, sep, 2, sep}, "1 -"},                // one may end the table
      {{}, {sep, 1, sep}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Fill(c.registered, c.table), c.expected);
}

TEST_F(MenuLayoutTest, TheFileAndEditTablesWithEverythingRegistered) {
  std::vector<juce::CommandID> all;
  // More commands are registered than either menu shows, such as 3 and 4, so the result proves
  // that the table decides what appears and in what order. The second loop relies on the ids from
  // kQuit to kRedo being consecutive.
  for (juce::CommandID id = 1; id <= 21; ++id) all.push_back(id);
  for (juce::CommandID id = kQuit; id <= kRedo; ++id) all.push_back(id);
  // Only kImport is disabled, and it is the "!5" at the front: a disabled command keeps its place
  // instead of being left out.
  EXPECT_EQ(Fill(all, FileMenuTable(), {kImport}), "!5 6 - 7 - 10 11 - 1 - 4097");
  EXPECT_EQ(Fill(all, EditMenuTable()),
            "4104 4105 - 4098 4099 15 4100 4101 14 16 - 4102 4103 - 17 13 18 - 2");
}

TEST(DeviceMenu, ItemsNamesAndTicks) {
  juce::ScopedJuceInitialiser_GUI juce;
  const NetworkDevices devices{{"Ulda vornalith One", "Uldavornalith-1.local."},
                               {"Ulda vornalith Two", "studio.local."},
                               {"Ulda vornalith Three", "uldavornalith-3.local."},
                               // Another instrument on the same host is told apart by its port.
                               {"Ulda vornalith Four", "studio.local.", 50010}};
  juce::PopupMenu menu;
  // Host and port must both match for a tick. Two and Four share the host studio.local., but Four
  // has port 50010 and stays unticked. Two names no port, so its tick rests on the default port of
  // NetworkDevice.
  FillDeviceMenu(menu, devices, "studio.local.", 50000, true);
  std::vector<std::tuple<int, std::string, bool, bool>> items;
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
    const auto& item = it.getItem();
    items.emplace_back(item.itemID, item.text.toStdString(), item.isEnabled, item.isTicked);
  }
  // Ids count up from 300 in list order. The host is added in brackets unless it begins with
  // "Uldavornalith", so One shows its name alone while Three, with a small u, shows its host as
  // well.
  EXPECT_EQ(items, (std::vector<std::tuple<int, std::string, bool, bool>>{
                       {300, "Ulda vornalith One", true, false},
                       {301, "Ulda vornalith Two (studio.local.)", true, true},
                       // The prefix is compared with its letter case.
                       {302, "Ulda vornalith Three (uldavornalith-3.local.)", true, false},
                       {303, "Ulda vornalith Four (studio.local.)", true, false}}));

  juce::PopupMenu none;
  FillDeviceMenu(none, {}, "", 0, false);
  juce::PopupMenu::MenuItemIterator it(none);
  // getItem may be read only after next has returned true, so an empty menu has to stop the test
  // here.
  ASSERT_TRUE(it.next());
  EXPECT_EQ(it.getItem().itemID, kNoDevicesMenuItem);
  EXPECT_EQ(it.getItem().text, "No connected devices");
  EXPECT_FALSE(it.getItem().isEnabled);
  EXPECT_FALSE(it.next());

  // Nothing connected: an empty host target is not "the connected one".
  juce::PopupMenu blank;
  // The device's host and the host asked for are both empty here, so a plain comparison of the two
  // texts would match and tick the item.
  FillDeviceMenu(blank, {{"Ulda vornalith X", ""}}, "", 0, true);
  juce::PopupMenu::MenuItemIterator blank_it(blank);
  ASSERT_TRUE(blank_it.next());
  EXPECT_FALSE(blank_it.getItem().isTicked);
}

TEST(DeviceMenu, ItemIdsStayInTheirRange) {
  juce::ScopedJuceInitialiser_GUI juce;
  NetworkDevices many(400, NetworkDevice{"Ulda vornalith", "Uldavornalith.local."});
  juce::PopupMenu menu;
  FillDeviceMenu(menu, many, "", 0, true);
  // Both ends of the id range are usable, hence the + 1. Of the 400 devices, those beyond the
  // range get no item, so no id runs into those of other menu entries.
  EXPECT_EQ(menu.getNumItems(), kLastDeviceMenuItem - kFirstDeviceMenuItem + 1);
}

TEST(ConnectionOverlay, TextsInOrderOfPrecedence) {
  // Each row sets conditions that compete. Being connected wins over three devices and a reboot,
  // several devices win over a reboot, and a reboot changes the text only when a single device is
  // left. Only the case of several devices has a message.
  const struct {
    bool connected;
    size_t devices;
    bool rebooting;
    std::string status, message;
  } cases[] = {
      {true, 3, true, "Waiting for device...", ""},
      {false, 2, true, "Please select a device", "Multiple devices detected. Please select one from the Devices menu."},
      {false, 1, true, "Waiting for reboot...", ""},
      {false, 1, false, "Waiting for device...", ""},
      {false, 0, false, "Waiting for device...", ""},
  };
  for (const auto& c : cases) {
    const ConnectionStatusTexts texts = ChooseConnectionStatus(c.connected, c.devices, c.rebooting);
    EXPECT_EQ(texts.status.toStdString(), c.status);
    EXPECT_EQ(texts.message.toStdString(), c.message);
  }
}

}  // namespace
