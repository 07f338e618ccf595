/*
 * Repaints the program's showing windows, on request or after a menu closes.
 */
#include "common/src/WindowRepaint.h"

namespace Oskavel {
namespace Vornalith {

void RepaintShowingWindows() {
  juce::Desktop& desktop = juce::Desktop::getInstance();
  for (int i = 0; i < desktop.getNumComponents(); ++i) {
    if (juce::Component* window = desktop.getComponent(i); window != nullptr && window->isShowing()) window->repaint();
  }
}

void ShowMenuAndRepaintAfter(juce::PopupMenu& menu, const juce::PopupMenu::Options& options) {
  // The result is ignored because the repaint is needed even when the menu is dismissed without a
  // choice.
  menu.showMenuAsync(options, [](int) { RepaintShowingWindows(); });
}

}  // namespace Vornalith
}  // namespace Oskavel
