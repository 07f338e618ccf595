/*
 * Lets the user pick two options in a dialog and keeps them in the settings as text. Show loads
 * the stored texts into the combo boxes and launches the dialog; Ok writes the current texts back,
 * and both buttons then end the modal state. The dialog refers to this component without owning
 * it, so one instance can be shown again and again, and its destructor has to deal with a dialog
 * that is still open.
 */
#include "common/src/LibrarianPreferencesComponent.h"

#include "common/src/ApplicationConstants.h"
#include "common/src/FixedDialog.h"
#include "common/src/Preferences.h"

namespace Oskavel {
namespace Vornalith {

LibrarianPreferencesComponent::LibrarianPreferencesComponent(juce::ApplicationProperties& properties)
    : properties_(properties) {
  for (juce::Component* child : std::initializer_list<juce::Component*>{
           &performanceLabel, &performanceComboBox, &setListLabel, &setListComboBox, &okButton, &cancelButton}) {
    addAndMakeVisible(child);
  }
  okButton.addListener(this);
  cancelButton.addListener(this);
  // Item ids start at 1 because a combo box reserves 0 for no selection.
  performanceComboBox.addItemList(PerformanceSelectionChoices, 1);
  setListComboBox.addItemList(SetListSelectionChoices, 1);
  LoadFromSettings();
}

LibrarianPreferencesComponent::~LibrarianPreferencesComponent() {
  // The safe pointer turns null when the window is deleted elsewhere, so a dialog that is already
  // gone is not deleted twice.
  if (juce::DialogWindow* window = dialogWindow.getComponent()) {
    // The dialog does not own this component: take it out before it goes.
    window->setContentNonOwned(nullptr, false);
    delete window;
  }
}

void LibrarianPreferencesComponent::LoadFromSettings() {
  juce::PropertySet* settings = properties_.getUserSettings();
  const auto text = [settings](const char* key, const juce::StringArray& choices) {
    // The first choice is the default, both for a key not stored yet and when there are no
    // settings at all.
    return settings != nullptr ? settings->getValue(key, choices[0]) : choices[0];
  };
  // A text that equals an item selects that item; another stored text is shown as it stands, with
  // no item selected.
  performanceComboBox.setText(text(PreferenceKeys::kPerformanceSelection, PerformanceSelectionChoices),
                              juce::dontSendNotification);
  setListComboBox.setText(text(PreferenceKeys::kSetListSelection, SetListSelectionChoices),
                          juce::dontSendNotification);
}

void LibrarianPreferencesComponent::Show() {
  if (juce::DialogWindow* open = dialogWindow.getComponent()) {
    open->toFront(true);
    return;
  }
  // Choices abandoned at Cancel must not come back: show what is stored.
  LoadFromSettings();
  dialogWindow = LaunchFixedDialog(*this, "Preferences", 400, 185);
}

void LibrarianPreferencesComponent::buttonClicked(juce::Button* button) {
  if (button == &okButton) {
    // Without settings the choices are dropped, but the dialog still closes below.
    if (juce::PropertiesFile* settings = properties_.getUserSettings()) {
      settings->setValue(PreferenceKeys::kPerformanceSelection, performanceComboBox.getText());
      settings->setValue(PreferenceKeys::kSetListSelection, setListComboBox.getText());
    }
  }
  if (button == &okButton || button == &cancelButton) {
    if (juce::DialogWindow* window = dialogWindow.getComponent()) window->exitModalState(0);
  }
}

void LibrarianPreferencesComponent::resized() {
  const int w = getWidth();
  const int h = getHeight();
  // The working area: 12 off the sides, 20 off the top and bottom.
  juce::Rectangle<int> area(12, 20, juce::jmax(0, w - 24), juce::jmax(0, h - 40));
  // Each call cuts a strip off the top of what is left, and the strip shrinks to nothing when the
  // space runs out. At a height of 185 the last combo box ends at 122, above the buttons at 145.
  const auto row = [&area](int height) { return area.removeFromTop(juce::jmin(height, area.getHeight())); };
  performanceLabel.setBounds(row(22));
  row(3);
  performanceComboBox.setBounds(row(22).withTrimmedLeft(10).withTrimmedRight(10));
  row(8);
  setListLabel.setBounds(row(22));
  row(3);
  setListComboBox.setBounds(row(22).withTrimmedLeft(10).withTrimmedRight(10));
  // Half the working width, counted without the left margin of 12; the uneven offsets make up for
  // that. At a width of 400 it is 188: Ok spans 126 to 196 and Cancel 204 to 274, centred together
  // on 200.
  const int centre = (w - 24) / 2;
  okButton.setBounds(centre - 62, h - 40, 70, 20);
  cancelButton.setBounds(centre + 16, h - 40, 70, 20);
}

}  // namespace Vornalith
}  // namespace Oskavel
