#include "common/src/FixedDialog.h"

#include "common/src/ApplicationConstants.h"

namespace Oskavel {
namespace Vornalith {

juce::DialogWindow* LaunchFixedDialog(juce::Component& content, const juce::String& title, int width, int height) {
  content.setSize(width, height);
  juce::DialogWindow::LaunchOptions options;
  options.dialogTitle = title;
  options.dialogBackgroundColour = BackgroundColour;
  options.content.setNonOwned(&content);
  options.escapeKeyTriggersCloseButton = true;
  options.useNativeTitleBar = true;
  options.resizable = false;
  options.useBottomRightCornerResizer = false;
  options.componentToCentreAround = nullptr;
  juce::DialogWindow* window = options.launchAsync();
  // Some window systems report the frame late and the dialog gives its content
  // the difference: the content keeps its size and the dialog stays centred.
  if (window != nullptr) {
    window->setContentComponentSize(width, height);
    window->centreWithSize(window->getWidth(), window->getHeight());
  }
  return window;
}

}  // namespace Vornalith
}  // namespace Oskavel
