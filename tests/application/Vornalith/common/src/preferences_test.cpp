// The preferences' predicates and storage options, without an application.
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/src/Preferences.h"

namespace {

using namespace Oskavel::Vornalith;

// Each row gives a stored text and the answers of both predicates. A missing key counts as the
// first choice, while a text that differs only in case or by a trailing space matches nothing.
TEST(PreferencePredicates, ReadTheStoredTextExactly) {
  const struct {
    const char* stored;  // null: missing
    // At most one of the two is true; both false means selecting happens through the menu only.
    bool double_click, select_on_selection;
  } performance[] = {
      {nullptr, true, false},
      {"Double-click in list selects on synth", true, false},
      {"Select in list also selects on synth", false, true},
      {"Use menu to select on synth", false, false},
      {"select in list also selects on synth", false, false},
      {"Select in list also selects on synth ", false, false},
      {"1", false, false},
  };
  // Each case gets its own PropertySet, so no key is carried over, and a null row leaves the key
  // out altogether.
  for (const auto& c : performance) {
    juce::PropertySet settings;
    if (c.stored != nullptr) settings.setValue(PreferenceKeys::kPerformanceSelection, c.stored);
    EXPECT_EQ(IsPerformanceDoubleClickSelect(settings), c.double_click) << (c.stored ? c.stored : "missing");
    EXPECT_EQ(IsPerformanceSelectOnSelection(settings), c.select_on_selection) << (c.stored ? c.stored : "missing");
  }

  const struct {
    const char* stored;
    bool open_editor, select_and_open;
  } set_list[] = {
      {nullptr, true, false},
      {"Double-click in list opens editor", true, false},
      {"Double-click in list selects on synth and opens editor", false, true},
      {"Use menu to edit or select on synth", false, false},
      {"", false, false},
  };
  for (const auto& c : set_list) {
    juce::PropertySet settings;
    if (c.stored != nullptr) settings.setValue(PreferenceKeys::kSetListSelection, c.stored);
    EXPECT_EQ(IsSetListDoubleClickOpenEditor(settings), c.open_editor) << (c.stored ? c.stored : "missing");
    EXPECT_EQ(IsSetListDoubleClickSelectAndOpen(settings), c.select_and_open) << (c.stored ? c.stored : "missing");
  }
}

// The expected answers are those of reading a leading integer and comparing it with zero: "12
// notes" reads as 12 and " 3" as 3, both on, and -1 is on as well, while "true" and "yes" have no
// digits, read as 0 and are off.
TEST(PreferencePredicates, TooltipNotesNeedALeadingNonZeroNumber) {
  const struct {
    const char* stored;
    bool on;
  } cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"true", false}, {"12 notes", true},
               {" 3", true},     {"-1", true}, {"", false}, {"yes", false}};
  for (const auto& c : cases) {
    juce::PropertySet settings;
    if (c.stored != nullptr) settings.setValue(PreferenceKeys::kDatabaseTooltipNotes, c.stored);
    EXPECT_EQ(IsDatabaseTooltipNotes(settings), c.on) << (c.stored ? c.stored : "missing");
  }
}

// The order matters as much as the wording: the dialog's item ids count along these lists, and the
// first entry of each is what a missing key stands for.
TEST(PreferenceChoices, TextsInOrder) {
  EXPECT_EQ(PerformanceSelectionChoices,
            juce::StringArray({"Double-click in list selects on synth", "Select in list also selects on synth",
                               "Use menu to select on synth"}));
  EXPECT_EQ(SetListSelectionChoices,
            juce::StringArray({"Double-click in list opens editor",
                               "Double-click in list selects on synth and opens editor",
                               "Use menu to edit or select on synth"}));
}

TEST(PreferenceStorage, FileNamedAfterTheApplicationUnderTheConfigFolder) {
  ::setenv("XDG_CONFIG_HOME", "/tmp/config home", 1);
  // The config folder has to be in the environment before the options are asked for. The space in
  // it checks that the path is taken whole.
  const juce::PropertiesFile::Options options = PreferencesStorageOptions("Vornalith Mirevant");
  EXPECT_EQ(options.getDefaultFile().getFullPathName(),
            "/tmp/config home/Ulda/Vornalith/Vornalith Mirevant.preferences");
  // A change reaches the file three seconds after the last one, so a test that reads the file must
  // save explicitly or end the application first.
  EXPECT_EQ(options.millisecondsBeforeSaving, 3000);
  EXPECT_EQ(options.storageFormat, juce::PropertiesFile::storeAsXML);
  // Keys that differ only in case are separate settings.
  EXPECT_FALSE(options.ignoreCaseOfKeyNames);
  EXPECT_FALSE(options.commonToAllUsers);
  EXPECT_FALSE(options.doNotSave);
  EXPECT_EQ(options.processLock, nullptr);
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
