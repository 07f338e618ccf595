#pragma once
// The program's command numbers and the menu item numbers that are not
// commands.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskavel {
namespace Vornalith {

// The program's own commands, 1 to 21; 12 has no command. The framework's
// standard numbers (juce::StandardApplicationCommandIDs, 4097 to 4105) serve
// quit, delete, cut, copy, paste, select all, deselect all, undo and redo.
constexpr juce::CommandID kResetGlobalUtilitySettings = 1;
constexpr juce::CommandID kPreferences = 2;
constexpr juce::CommandID kOpenPdfManual = 3;
constexpr juce::CommandID kAbout = 4;
constexpr juce::CommandID kImport = 5;
constexpr juce::CommandID kExport = 6;
constexpr juce::CommandID kExportBundle = 7;
constexpr juce::CommandID kImportSetList = 8;
constexpr juce::CommandID kExportSetList = 9;
constexpr juce::CommandID kBackup = 10;
constexpr juce::CommandID kRestore = 11;
constexpr juce::CommandID kOpenSetListEditor = 13;
constexpr juce::CommandID kInsertBefore = 14;
constexpr juce::CommandID kCutAndShiftSlots = 15;
constexpr juce::CommandID kDuplicate = 16;
constexpr juce::CommandID kNewSetList = 17;
constexpr juce::CommandID kSelectOnSynth = 18;
constexpr juce::CommandID kMainWindow = 19;
constexpr juce::CommandID kCloseCurrentSetListWindow = 20;
constexpr juce::CommandID kCloseAllSetListWindows = 21;

// The framework's standard commands under the same kind of name.
constexpr juce::CommandID kQuit = juce::StandardApplicationCommandIDs::quit;
constexpr juce::CommandID kDelete = juce::StandardApplicationCommandIDs::del;
constexpr juce::CommandID kCut = juce::StandardApplicationCommandIDs::cut;
constexpr juce::CommandID kCopy = juce::StandardApplicationCommandIDs::copy;
constexpr juce::CommandID kPaste = juce::StandardApplicationCommandIDs::paste;
constexpr juce::CommandID kSelectAll = juce::StandardApplicationCommandIDs::selectAll;
constexpr juce::CommandID kDeselectAll = juce::StandardApplicationCommandIDs::deselectAll;
constexpr juce::CommandID kUndo = juce::StandardApplicationCommandIDs::undo;
constexpr juce::CommandID kRedo = juce::StandardApplicationCommandIDs::redo;

// Menu items that are not commands.
constexpr int kNoDevicesMenuItem = 299;
constexpr int kFirstDeviceMenuItem = 300;
constexpr int kLastDeviceMenuItem = 554;
constexpr int kFirstSetListWindowMenuItem = 1000;
constexpr int kLastSetListWindowMenuItem = 1099;

}  // namespace Vornalith
}  // namespace Oskavel
