#pragma once
// The program's main window: the menu bar, the librarian as its content, its
// placement kept in the preferences; closing it quits the program.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskavel {
namespace Vornalith {

// Restores a placement stored by getWindowStateAsString, its size first cut to
// what all screens together show and its corner kept near them: a stored
// size far past the screens (an edited or foreign preferences file) would
// otherwise be taken as it is and the window could not be painted. False
// when the text holds no placement.
bool RestoreWindowPlacement(juce::ResizableWindow& window, const juce::String& state);

class MainWindow : public juce::DocumentWindow {
 public:
  // Shows the window at once. Its placement comes from the "MainWindow"
  // preference when there is one, else it is centred at the content's size.
  // `settings` (may be null) keep the placement; `keys` (may be null) take
  // the window's key presses to the commands.
  MainWindow(const juce::String& name, juce::Component* content, juce::MenuBarModel* menu_model,
             juce::PropertiesFile* settings, juce::KeyListener* keys);
  // Stores the placement under "MainWindow".
  ~MainWindow() override;

  void closeButtonPressed() override;

 private:
  juce::PropertiesFile* const settings_;
};

}  // namespace Vornalith
}  // namespace Oskavel
