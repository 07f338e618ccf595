#include "common/src/MainWindow.h"

#include "common/src/Preferences.h"

namespace Oskavel {
namespace Vornalith {

MainWindow::MainWindow(const juce::String& name, juce::Component* content, juce::MenuBarModel* menu_model,
                       juce::PropertiesFile* settings, juce::KeyListener* keys)
    : juce::DocumentWindow(name,
                           juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(
                               juce::ResizableWindow::backgroundColourId),
                           juce::DocumentWindow::allButtons, true),
      settings_(settings) {
  setUsingNativeTitleBar(true);
  setMenuBar(menu_model);
  setContentOwned(content, true);
  setResizable(true, true);
  centreWithSize(getWidth(), getHeight());
  if (settings_ != nullptr) {
    const juce::String state = settings_->getValue(PreferenceKeys::kMainWindow);
    if (state.isNotEmpty()) restoreWindowStateFromString(state);
  }
  // Key presses reach the commands through the window.
  if (keys != nullptr) addKeyListener(keys);
  setVisible(true);
  setResizeLimits(700, 630, 32000, 32000);
}

MainWindow::~MainWindow() {
  if (settings_ != nullptr) settings_->setValue(PreferenceKeys::kMainWindow, getWindowStateAsString());
  setMenuBar(nullptr);
}

void MainWindow::closeButtonPressed() {
  if (juce::JUCEApplicationBase* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
}

}  // namespace Vornalith
}  // namespace Oskavel
