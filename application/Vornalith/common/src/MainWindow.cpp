#include "common/src/MainWindow.h"

#include "common/src/Preferences.h"

namespace Oskavel {
namespace Vornalith {

bool RestoreWindowPlacement(juce::ResizableWindow& window, const juce::String& state) {
  // The framework's own reading of the text: an optional "fs", then x, y,
  // width and height, then what it adds after them.
  juce::StringArray tokens;
  tokens.addTokens(state, false);
  tokens.removeEmptyStrings();
  tokens.trim();
  const int first = tokens[0].startsWithIgnoreCase("fs") ? 1 : 0;
  const juce::Rectangle<int> screens = juce::Desktop::getInstance().getDisplays().getTotalBounds(true);
  if (tokens.size() >= first + 4 && !screens.isEmpty()) {
    const int width = juce::jlimit(0, screens.getWidth(), tokens[first + 2].getIntValue());
    const int height = juce::jlimit(0, screens.getHeight(), tokens[first + 3].getIntValue());
    // Within a window's size of the screens, so that no edge overflows; the
    // framework brings a window that is then still off every screen back.
    const int x = juce::jlimit(screens.getX() - width, screens.getRight(), tokens[first].getIntValue());
    const int y = juce::jlimit(screens.getY() - height, screens.getBottom(), tokens[first + 1].getIntValue());
    tokens.set(first, juce::String(x));
    tokens.set(first + 1, juce::String(y));
    tokens.set(first + 2, juce::String(width));
    tokens.set(first + 3, juce::String(height));
  }
  return window.restoreWindowStateFromString(tokens.joinIntoString(" "));
}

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
    if (state.isNotEmpty()) RestoreWindowPlacement(*this, state);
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
