#pragma once
// The About box: the product's logo, a copyright line and the version.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskavel {
namespace Vornalith {

class AboutComponent : public juce::Component {
 public:
  AboutComponent();
  ~AboutComponent() override;

  // Shows the box (asynchronously, modal to the program's windows), 600 x 400,
  // titled "About " + the application's name. While it is open a second call
  // brings it to the front.
  void Show();

  void paint(juce::Graphics& g) override;
  void resized() override;

  juce::DialogWindow* GetDialogWindow() const { return dialogWindow.getComponent(); }

  // Where the logo is drawn: 390 x 94, centred.
  juce::Rectangle<int> LogoBounds() const;

  juce::Image logo;
  juce::Label copyrightLabel{"Copyright", "Copyright (c) Ulda. All rights reserved."};
  juce::Label versionLabel{"Version"};

 private:
  juce::Component::SafePointer<juce::DialogWindow> dialogWindow;
};

}  // namespace Vornalith
}  // namespace Oskavel
