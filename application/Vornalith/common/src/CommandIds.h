#pragma once
// The program's command numbers and the menu item numbers that are not
// commands.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskavel {
namespace Vornalith {

// The program's own commands, 1 to 21; 12 has no command. The framework's
// standard numbers (juce::StandardApplicationCommandIDs, 4097 to 4105) serve
// quit, delete, cut, copy, paste, select all, deselect all, undo and redo.
enum CommandId : juce::CommandID {
  kResetGlobalUtilitySettings = 1,
  kPreferences = 2,
  kOpenPdfManual = 3,
  kAbout = 4,
  kImport = 5,
  kExport = 6,
  kExportBundle = 7,
  kImportSetList = 8,
  kExportSetList = 9,
  kBackup = 10,
  kRestore = 11,
  kOpenSetListEditor = 13,
  kInsertBefore = 14,
  kCutAndShiftSlots = 15,
  kDuplicate = 16,
  kNewSetList = 17,
  kSelectOnSynth = 18,
  kMainWindow = 19,
  kCloseCurrentSetListWindow = 20,
  kCloseAllSetListWindows = 21,
};

// Menu items that are not commands.
constexpr int kNoDevicesMenuItem = 299;
constexpr int kFirstDeviceMenuItem = 300;
constexpr int kLastDeviceMenuItem = 554;
constexpr int kFirstSetListWindowMenuItem = 1000;
constexpr int kLastSetListWindowMenuItem = 1099;

}  // namespace Vornalith
}  // namespace Oskavel
