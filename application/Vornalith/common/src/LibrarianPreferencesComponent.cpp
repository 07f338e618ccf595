#include "common/src/LibrarianPreferencesComponent.h"

#include "common/src/ApplicationBase.h"
#include "common/src/ApplicationConstants.h"
#include "common/src/FixedDialog.h"
#include "common/src/Preferences.h"

namespace Oskavel {
namespace Vornalith {

LibrarianPreferencesComponent::LibrarianPreferencesComponent() {
  for (juce::Component* child :
       std::initializer_list<juce::Component*>{&performance_label, &performance_combo_box, &set_list_label,
                                               &set_list_combo_box, &ok_button, &cancel_button}) {
    addAndMakeVisible(child);
  }
  ok_button.addListener(this);
  cancel_button.addListener(this);
  performance_combo_box.addItemList(PerformanceSelectionChoices, 1);
  set_list_combo_box.addItemList(SetListSelectionChoices, 1);
  LoadFromSettings();
}

LibrarianPreferencesComponent::~LibrarianPreferencesComponent() {
  if (juce::DialogWindow* window = dialog_window_.getComponent()) {
    // The dialog does not own this component: take it out before it goes.
    window->setContentNonOwned(nullptr, false);
    delete window;
  }
}

void LibrarianPreferencesComponent::LoadFromSettings() {
  juce::PropertySet* settings = nullptr;
  if (ApplicationBase* app = ApplicationBase::GetInstance()) settings = app->application_properties.getUserSettings();
  const auto text = [settings](const char* key, const juce::StringArray& choices) {
    return settings != nullptr ? settings->getValue(key, choices[0]) : choices[0];
  };
  performance_combo_box.setText(text(PreferenceKeys::kPerformanceSelection, PerformanceSelectionChoices),
                              juce::dontSendNotification);
  set_list_combo_box.setText(text(PreferenceKeys::kSetListSelection, SetListSelectionChoices),
                          juce::dontSendNotification);
}

void LibrarianPreferencesComponent::Show() {
  if (juce::DialogWindow* open = dialog_window_.getComponent()) {
    open->toFront(true);
    return;
  }
  // Choices abandoned at Cancel must not come back: show what is stored.
  LoadFromSettings();
  dialog_window_ = LaunchFixedDialog(*this, "Preferences", 400, 185);
}

void LibrarianPreferencesComponent::buttonClicked(juce::Button* button) {
  if (button == &ok_button) {
    if (ApplicationBase* app = ApplicationBase::GetInstance()) {
      if (juce::PropertiesFile* settings = app->application_properties.getUserSettings()) {
        settings->setValue(PreferenceKeys::kPerformanceSelection, performance_combo_box.getText());
        settings->setValue(PreferenceKeys::kSetListSelection, set_list_combo_box.getText());
      }
    }
  }
  if (button == &ok_button || button == &cancel_button) {
    if (juce::DialogWindow* window = dialog_window_.getComponent()) window->exitModalState(0);
  }
}

void LibrarianPreferencesComponent::resized() {
  const int w = getWidth();
  const int h = getHeight();
  // The working area: 12 off the sides, 20 off the top and bottom.
  juce::Rectangle<int> area(12, 20, juce::jmax(0, w - 24), juce::jmax(0, h - 40));
  const auto row = [&area](int height) { return area.removeFromTop(juce::jmin(height, area.getHeight())); };
  performance_label.setBounds(row(22));
  row(3);
  performance_combo_box.setBounds(row(22).withTrimmedLeft(10).withTrimmedRight(10));
  row(8);
  set_list_label.setBounds(row(22));
  row(3);
  set_list_combo_box.setBounds(row(22).withTrimmedLeft(10).withTrimmedRight(10));
  const int centre = (w - 24) / 2;
  ok_button.setBounds(centre - 62, h - 40, 70, 20);
  cancel_button.setBounds(centre + 16, h - 40, 70, 20);
}

}  // namespace Vornalith
}  // namespace Oskavel
