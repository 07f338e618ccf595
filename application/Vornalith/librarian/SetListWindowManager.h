#pragma once
// The set-list windows, one per open set list. Until the set-list editor
// exists this holds only what the shell uses: the list of open windows, and
// closing them all when the instrument goes.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskavel {
namespace Vornalith {

class SetListWindowManager {
 public:
  SetListWindowManager() = default;
  ~SetListWindowManager() = default;

  // Starts following the instrument's active set list.
  void ClientConnected() {}
  // Stops following and closes every set-list window.
  void ClientDisconnected() { windows.clear(); }

  // The open set-list windows, in opening order; each window's name is its title.
  juce::OwnedArray<juce::DocumentWindow> windows;
};

}  // namespace Vornalith
}  // namespace Oskavel
