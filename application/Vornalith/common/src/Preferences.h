#pragma once
// The preferences file: its storage options, its keys, the two choice lists
// of the preferences dialog and the predicates through which the browser and
// the set-list windows read those choices.
#include <juce_data_structures/juce_data_structures.h>

namespace Oskavel {
namespace Vornalith {

namespace PreferenceKeys {
constexpr const char* kMainWindow = "MainWindow";
constexpr const char* kPerformanceSelection = "PerformanceSelection";
constexpr const char* kSetListSelection = "SetListSelection";
constexpr const char* kShowInspector = "ShowInspector";
constexpr const char* kInspectorWidth = "InspectorWidth";
constexpr const char* kTableLayout = "TableLayout";
constexpr const char* kDatabaseTooltipNotes = "DatabaseTooltipNotes";
constexpr const char* kLastUsedBackupFile = "LastUsedBackupFile";
constexpr const char* kLastUsedExportFolder = "LastUsedExportFolder";
constexpr const char* kLastUsedBundleFileName = "LastUsedBundleFileName";
constexpr const char* kLastUsedImportFileName = "LastUsedImportFileName";
// Followed by a number: one key per set-list window.
constexpr const char* kSetListWindowPrefix = "SetListWindow";
}  // namespace PreferenceKeys

// The choices store their text, not their index.
extern const juce::StringArray PerformanceSelectionChoices;
extern const juce::StringArray SetListSelectionChoices;

// The folder of the preferences below the user's config folder.
constexpr const char* kPreferencesFolderName = "Ulda/Vornalith";

// The options of the user's preferences file: named after the application
// with ".preferences", in <config home>/Ulda/Vornalith, XML, saved 3000 ms
// after a change, key names case-sensitive, no inter-process lock.
juce::PropertiesFile::Options PreferencesStorageOptions(const juce::String& application_name);

// Each predicate reads its setting (choice 0 when missing) and compares the
// whole text exactly; a text that is none of the choices makes every
// predicate of its setting false.
bool IsPerformanceDoubleClickSelect(const juce::PropertySet& settings);
bool IsPerformanceSelectOnSelection(const juce::PropertySet& settings);
bool IsSetListDoubleClickOpenEditor(const juce::PropertySet& settings);
bool IsSetListDoubleClickSelectAndOpen(const juce::PropertySet& settings);

// "DatabaseTooltipNotes" read as a boolean: missing is false; a value counts
// as true only when its text starts with a non-zero decimal number.
bool IsDatabaseTooltipNotes(const juce::PropertySet& settings);

// The user's documents folder, the default of the "LastUsed..." keys.
juce::File DocumentsFolder();

}  // namespace Vornalith
}  // namespace Oskavel
