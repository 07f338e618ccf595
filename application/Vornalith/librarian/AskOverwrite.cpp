#include "librarian/AskOverwrite.h"

#include <memory>

namespace Oskavel {
namespace Vornalith {

void AskOverwrite(const juce::String& title, const juce::String& message, bool apply_to_all,
                  std::function<void(OverwriteChoice choice, bool apply_to_all)> answered) {
  auto* window = new juce::AlertWindow(title, message, juce::MessageBoxIconType::QuestionIcon);
  // The toggle lives as long as the box: the box does not own its custom
  // components, so the callback, which runs before the box goes, holds it.
  // Unnamed: the box draws a custom component's name above it, and the
  // toggle's own text says it already.
  auto toggle = std::make_shared<juce::ToggleButton>();
  toggle->setButtonText("Apply to All");
  toggle->setComponentID(kApplyToAllId);
  toggle->setSize(120, 24);
  toggle->changeWidthToFitText();
  window->addCustomComponent(toggle.get());
  window->addButton("Cancel", static_cast<int>(OverwriteChoice::kCancel), juce::KeyPress(juce::KeyPress::escapeKey));
  window->addButton("Overwrite", static_cast<int>(OverwriteChoice::kOverwrite));
  window->addButton("Make Unique", static_cast<int>(OverwriteChoice::kMakeUnique));
  window->enterModalState(true, juce::ModalCallbackFunction::create([toggle, apply_to_all, answered](int result) {
                            const bool ticked = toggle->getToggleState();
                            if (result == static_cast<int>(OverwriteChoice::kOverwrite)) {
                              answered(OverwriteChoice::kOverwrite, ticked);
                            } else if (result == static_cast<int>(OverwriteChoice::kMakeUnique)) {
                              answered(OverwriteChoice::kMakeUnique, ticked);
                            } else {
                              answered(OverwriteChoice::kCancel, apply_to_all);
                            }
                          }),
                          true);
}

}  // namespace Vornalith
}  // namespace Oskavel
