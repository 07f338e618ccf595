#pragma once
// The question asked when a file to be written, or an item to be imported,
// is there already: Cancel, Overwrite or Make Unique, with "Apply to All"
// for the rest of the run. Like every box it is asynchronous: the answer
// comes to a callback on the message thread.
#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskavel {
namespace Vornalith {

enum class OverwriteChoice { kCancel = 0, kOverwrite = 1, kMakeUnique = 2 };

// The toggle's component id, for whoever looks for it in the box.
inline constexpr const char* kApplyToAllId = "Apply to All";

// Shows the box (question icon, the title and message, the "Apply to All"
// toggle unticked, then "Cancel" (also Escape), "Overwrite", "Make Unique")
// and returns at once. `answered` hears the choice and the apply-to-all
// flag: on Cancel, or when the box is closed otherwise, the flag as it was
// given; on the others, the toggle's state.
void AskOverwrite(const juce::String& title, const juce::String& message, bool apply_to_all,
                  std::function<void(OverwriteChoice choice, bool apply_to_all)> answered);

}  // namespace Vornalith
}  // namespace Oskavel
