#pragma once
// The preferences dialog: how performances and set lists react to clicks.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskavel {
namespace Vornalith {

class LibrarianPreferencesComponent : public juce::Component, public juce::Button::Listener {
 public:
  // The choices are read from and written to the user's settings.
  explicit LibrarianPreferencesComponent(juce::ApplicationProperties& properties);
  ~LibrarianPreferencesComponent() override;

  // Shows the dialog (asynchronously, modal to the program's windows), its
  // two choices read again from the stored settings. While it is open a
  // second call brings it to the front.
  void Show();

  void resized() override;
  void buttonClicked(juce::Button* button) override;

  // The dialog window it is shown in, while it is open.
  juce::DialogWindow* GetDialogWindow() const { return dialogWindow.getComponent(); }

  juce::Label performanceLabel{"Performance Selection On Synth", "Performance Selection"};
  juce::ComboBox performanceComboBox{"Performance Selection On Synth"};
  juce::Label setListLabel{"Set List Options", "Set List Selection"};
  juce::ComboBox setListComboBox{"Set List Selection"};
  juce::TextButton okButton{"Ok"};
  juce::TextButton cancelButton{"Cancel"};

 private:
  // Sets both combo boxes, without notification, from the stored settings.
  void LoadFromSettings();

  juce::Component::SafePointer<juce::DialogWindow> dialogWindow;
  juce::ApplicationProperties& properties_;
};

}  // namespace Vornalith
}  // namespace Oskavel
