/*
 * Describes where and how the preferences are stored and interprets the stored values. The
 * selection settings hold the text of a choice, which SettingIs compares with one entry of the
 * matching list; the public predicates only supply key, list and index. Folders come from the
 * platform layer, with a fallback for when it returns an empty path.
 */
#include "common/src/Preferences.h"

#include "platform/preferences/UserFolders.h"

namespace Oskavel {
namespace Vornalith {

// The order matters: entry 0 is the default and the predicates refer to entries 0 and 1 by index.
// Rewording an entry makes values already saved with the old text match nothing. The third entry
// has no predicate; it shows as both being false.
const juce::StringArray PerformanceSelectionChoices{"Double-click in list selects on synth",
                                                    "Select in list also selects on synth",
                                                    "Use menu to select on synth"};
const juce::StringArray SetListSelectionChoices{"Double-click in list opens editor",
                                                "Double-click in list selects on synth and opens editor",
                                                "Use menu to edit or select on synth"};

juce::PropertiesFile::Options PreferencesStorageOptions(const juce::String& application_name) {
  juce::PropertiesFile::Options options;
  options.applicationName = application_name;
  options.filenameSuffix = ".preferences";
  // The framework puts a relative folder name below the home folder; the
  // absolute folder keeps the file where the XDG rules want it.
  const std::string folder = platform::PreferencesFolder(kPreferencesFolderName);
  // An empty result falls back to the relative name, which the framework then places below the
  // home folder.
  options.folderName = folder.empty() ? juce::String(kPreferencesFolderName) : juce::String(folder);
  options.osxLibrarySubFolder = "Application Support";
  options.commonToAllUsers = false;
  options.ignoreCaseOfKeyNames = false;
  options.doNotSave = false;
  options.millisecondsBeforeSaving = 3000;
  options.storageFormat = juce::PropertiesFile::storeAsXML;
  options.processLock = nullptr;
  return options;
}

namespace {

bool SettingIs(const juce::PropertySet& settings, const char* key, const juce::StringArray& choices, int index) {
  // With the key missing, getValue yields choices[0], so index 0 is true and index 1 false. A
  // saved choices[2] makes both false.
  return settings.getValue(key, choices[0]) == choices[index];
}

}  // namespace

bool IsPerformanceDoubleClickSelect(const juce::PropertySet& settings) {
  return SettingIs(settings, PreferenceKeys::kPerformanceSelection, PerformanceSelectionChoices, 0);
}
bool IsPerformanceSelectOnSelection(const juce::PropertySet& settings) {
  return SettingIs(settings, PreferenceKeys::kPerformanceSelection, PerformanceSelectionChoices, 1);
}
bool IsSetListDoubleClickOpenEditor(const juce::PropertySet& settings) {
  return SettingIs(settings, PreferenceKeys::kSetListSelection, SetListSelectionChoices, 0);
}
bool IsSetListDoubleClickSelectAndOpen(const juce::PropertySet& settings) {
  return SettingIs(settings, PreferenceKeys::kSetListSelection, SetListSelectionChoices, 1);
}

bool IsDatabaseTooltipNotes(const juce::PropertySet& settings) {
  if (!settings.containsKey(PreferenceKeys::kDatabaseTooltipNotes)) return false;
  const juce::String text = settings.getValue(PreferenceKeys::kDatabaseTooltipNotes);
  // The leading decimal number, as C's atoi reads it: optional blanks and sign.
  return text.trimStart().getIntValue() != 0;
}

juce::File DocumentsFolder() {
  // The platform qualifier matters: unqualified, the name would find this function itself.
  const std::string folder = platform::DocumentsFolder();
  return folder.empty() ? juce::File::getSpecialLocation(juce::File::userDocumentsDirectory) : juce::File(folder);
}

}  // namespace Vornalith
}  // namespace Oskavel
