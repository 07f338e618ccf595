#pragma once
// The librarian's fixed-size dialogs (About, Preferences): not resizable,
// native title bar, Escape closes, shown without a modal loop.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskavel {
namespace Vornalith {

// Shows `content` (not owned) at width x height in a new dialog titled
// `title`, centred; the dialog, or null when none could be made.
juce::DialogWindow* LaunchFixedDialog(juce::Component& content, const juce::String& title, int width, int height);

}  // namespace Vornalith
}  // namespace Oskavel
