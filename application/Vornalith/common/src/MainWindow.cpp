#include "common/src/MainWindow.h"

#include "common/src/ApplicationBase.h"
#include "common/src/Preferences.h"

namespace Oskavel {
namespace Vornalith {
namespace {

juce::PropertiesFile* UserSettings() {
  ApplicationBase* app = ApplicationBase::GetInstance();
  return app == nullptr ? nullptr : app->applicationProperties.getUserSettings();
}

}  // namespace

MainWindow::MainWindow(const juce::String& name, juce::Component* content, juce::MenuBarModel* menu_model)
    : juce::DocumentWindow(name,
                           juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(
                               juce::ResizableWindow::backgroundColourId),
                           juce::DocumentWindow::allButtons, true) {
  setUsingNativeTitleBar(true);
  setMenuBar(menu_model);
  setContentOwned(content, true);
  setResizable(true, true);
  centreWithSize(getWidth(), getHeight());
  if (juce::PropertiesFile* settings = UserSettings()) {
    const juce::String state = settings->getValue(PreferenceKeys::kMainWindow);
    if (state.isNotEmpty()) restoreWindowStateFromString(state);
  }
  // Key presses reach the commands through the window.
  if (ApplicationBase* app = ApplicationBase::GetInstance()) {
    if (app->commandManager != nullptr) addKeyListener(app->commandManager->getKeyMappings());
  }
  setVisible(true);
  setResizeLimits(700, 630, 32000, 32000);
}

MainWindow::~MainWindow() {
  if (juce::PropertiesFile* settings = UserSettings()) {
    settings->setValue(PreferenceKeys::kMainWindow, getWindowStateAsString());
  }
  setMenuBar(nullptr);
}

void MainWindow::closeButtonPressed() {
  if (juce::JUCEApplicationBase* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
}

}  // namespace Vornalith
}  // namespace Oskavel
