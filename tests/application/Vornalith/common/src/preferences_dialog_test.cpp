// The preferences file of the running application and its dialog.
#include "../../gui_harness.h"
#include "common/src/CommandIds.h"
#include "common/src/LibrarianPreferencesComponent.h"
#include "common/src/Preferences.h"
#include "support/temp_folder.h"

namespace {

using gui::ApplicationTest;
namespace vn = Oskavel::Vornalith;

// This is a function rather than a constant because gui::HomeFolder() is filled in only when the
// global test environment is set up; a string built at static initialisation would lack the home
// part.
std::string PreferencesPath() {
  return gui::HomeFolder() + "/config/Ulda/Vornalith/Vornalith Mirevant.preferences";
}

// Drives the dialog as a user would: Open() invokes the menu command and waits for the window, the
// test edits the boxes, and Press() clicks a button and waits for the window to go.
class PreferencesDialogTest : public ApplicationTest {
 protected:
  // Usable only while an application runs. A restart replaces the application, so ask again after
  // it instead of keeping the reference.
  vn::LibrarianPreferencesComponent& Dialog() { return *app_->preferencesComponent; }

  // The wait's result is not checked here: after a timeout the second lookup gives null, so
  // callers assert on the returned pointer before using the dialog.
  juce::DialogWindow* Open() {
    EXPECT_TRUE(app_->Invoke(vn::kPreferences));
    gui::PumpUntil([] { return gui::FindDialogWindow("Preferences") != nullptr; });
    return gui::FindDialogWindow("Preferences");
  }

  // The window is looked up before the click, and the SafePointer turns null once it is deleted.
  // triggerClick() only posts the click, so without the pumping the test would go on with the
  // dialog still open.
  void Press(juce::Button& button) {
    juce::Component::SafePointer<juce::DialogWindow> window(Dialog().GetDialogWindow());
    button.triggerClick();
    EXPECT_TRUE(gui::PumpUntil([&window] { return window == nullptr; }));
  }
};

TEST_F(PreferencesDialogTest, OkStoresTheChosenTextsAsTextThatTheNextStartReads) {
  ASSERT_TRUE(Start());
  juce::DialogWindow* window = Open();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->getContentComponent(), &Dialog());
  EXPECT_EQ(Dialog().getWidth(), 400);
  EXPECT_EQ(Dialog().getHeight(), 185);
  EXPECT_TRUE(window->isCurrentlyModal());
  // Nothing is stored yet, so each box shows the first choice of its list.
  EXPECT_EQ(Dialog().performanceComboBox.getText(), vn::PerformanceSelectionChoices[0]);
  EXPECT_EQ(Dialog().setListComboBox.getText(), vn::SetListSelectionChoices[0]);

  // Item ids are one more than the index in the choices: id 3 is PerformanceSelectionChoices[2],
  // "Use menu to select on synth", and id 2 is SetListSelectionChoices[1].
  Dialog().performanceComboBox.setSelectedId(3);
  Dialog().setListComboBox.setSelectedId(2);
  Press(Dialog().okButton);
  // No predicate is asked for the menu-only choice; it shows as both performance predicates being
  // false.
  EXPECT_FALSE(vn::IsPerformanceDoubleClickSelect(*app_->applicationProperties.getUserSettings()));
  EXPECT_FALSE(vn::IsPerformanceSelectOnSelection(*app_->applicationProperties.getUserSettings()));
  EXPECT_TRUE(vn::IsSetListDoubleClickSelectAndOpen(*app_->applicationProperties.getUserSettings()));
  // The component stays with the application.
  EXPECT_NE(app_->preferencesComponent, nullptr);

  Stop();  // pending changes are saved when the application goes
  const std::string text = ReadWholeFile(PreferencesPath());
  // The file holds the wording of the choice, not its index. Rewording a choice therefore makes
  // files written earlier match none of the predicates.
  EXPECT_NE(text.find("<VALUE name=\"PerformanceSelection\" val=\"Use menu to select on synth\"/>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<VALUE name=\"SetListSelection\" val=\"Double-click in list selects on synth and opens "
                      "editor\"/>"),
            std::string::npos)
      << text;

  ASSERT_TRUE(Start());
  EXPECT_TRUE(vn::IsSetListDoubleClickSelectAndOpen(*app_->applicationProperties.getUserSettings()));
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(Dialog().performanceComboBox.getText(), "Use menu to select on synth");
}

TEST_F(PreferencesDialogTest, CancelKeepsTheStoredChoicesAndTheNextShowReadsThemAgain) {
  ASSERT_TRUE(Start());
  ASSERT_NE(Open(), nullptr);
  Dialog().performanceComboBox.setSelectedId(2);
  Press(Dialog().cancelButton);
  juce::PropertiesFile& settings = *app_->applicationProperties.getUserSettings();
  // The predicate below is also true for a stored first choice, so only the key's absence proves
  // that Cancel wrote nothing.
  EXPECT_FALSE(settings.containsKey(vn::PreferenceKeys::kPerformanceSelection));
  EXPECT_TRUE(vn::IsPerformanceDoubleClickSelect(*app_->applicationProperties.getUserSettings()));

  // Reopened, the dialog shows what is stored, not what was abandoned; Ok
  // then stores nothing new.
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(Dialog().performanceComboBox.getText(), vn::PerformanceSelectionChoices[0]);
  Press(Dialog().okButton);
  // getValue() gives an empty string for a missing key, so this also shows that Ok writes the
  // displayed default out, where Cancel left the key absent.
  EXPECT_EQ(settings.getValue(vn::PreferenceKeys::kPerformanceSelection), vn::PerformanceSelectionChoices[0]);
}

TEST_F(PreferencesDialogTest, AStoredTextThatIsNoChoiceIsShownAndKept) {
  ASSERT_TRUE(Start());
  juce::PropertiesFile& settings = *app_->applicationProperties.getUserSettings();
  // Set before the dialog opens, because the boxes take their texts from the settings when it is
  // shown.
  settings.setValue(vn::PreferenceKeys::kPerformanceSelection, "Something else");
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(Dialog().performanceComboBox.getText(), "Something else");
  Press(Dialog().okButton);
  EXPECT_EQ(settings.getValue(vn::PreferenceKeys::kPerformanceSelection), "Something else");
  // An unknown text acts like the menu-only choice. Only a missing key falls back to double-click.
  EXPECT_FALSE(vn::IsPerformanceDoubleClickSelect(*app_->applicationProperties.getUserSettings()));
  EXPECT_FALSE(vn::IsPerformanceSelectOnSelection(*app_->applicationProperties.getUserSettings()));
}

TEST_F(PreferencesDialogTest, Layout) {
  ASSERT_TRUE(Start());
  ASSERT_NE(Open(), nullptr);
  vn::LibrarianPreferencesComponent& dialog = Dialog();
  // The numbers follow from the 400 x 185 content: labels keep 12 at both sides (12 + 376 + 12),
  // boxes 22 (22 + 356 + 22), and the second pair sits 55 below the first. The buttons, 70 wide
  // with a gap of 8, are centred: 126 + 70 + 8 + 70 + 126 = 400.
  EXPECT_EQ(dialog.performanceLabel.getBounds(), juce::Rectangle<int>(12, 20, 376, 22));
  EXPECT_EQ(dialog.performanceComboBox.getBounds(), juce::Rectangle<int>(22, 45, 356, 22));
  EXPECT_EQ(dialog.setListLabel.getBounds(), juce::Rectangle<int>(12, 75, 376, 22));
  EXPECT_EQ(dialog.setListComboBox.getBounds(), juce::Rectangle<int>(22, 100, 356, 22));
  EXPECT_EQ(dialog.okButton.getBounds(), juce::Rectangle<int>(126, 145, 70, 20));
  EXPECT_EQ(dialog.cancelButton.getBounds(), juce::Rectangle<int>(204, 145, 70, 20));
  EXPECT_EQ(dialog.performanceLabel.getText(), "Performance Selection");
  EXPECT_EQ(dialog.setListLabel.getText(), "Set List Selection");
}

TEST_F(ApplicationTest, PreferencesFileIsNamedAfterTheApplicationInTheConfigFolder) {
  ASSERT_TRUE(Start());
  juce::PropertiesFile& settings = *app_->applicationProperties.getUserSettings();
  EXPECT_EQ(settings.getFile().getFullPathName().toStdString(), PreferencesPath());
  settings.setValue(vn::PreferenceKeys::kShowInspector, 1);
  settings.setValue(vn::PreferenceKeys::kInspectorWidth, 240);
  // Writes at once instead of after the saving delay, so the file can be read while the
  // application is still running.
  ASSERT_TRUE(settings.saveIfNeeded());
  const std::string text = ReadWholeFile(PreferencesPath());
  EXPECT_NE(text.find("<VALUE name=\"ShowInspector\" val=\"1\"/>"), std::string::npos) << text;
  EXPECT_NE(text.find("<VALUE name=\"InspectorWidth\" val=\"240\"/>"), std::string::npos) << text;
}

}  // namespace
