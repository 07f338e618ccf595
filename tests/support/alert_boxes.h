#pragma once
// The framework's message boxes as a test finds, reads and answers them.
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/message_pump.h"

namespace testsupport {

// The topmost box with buttons on the desktop, or null.
inline juce::AlertWindow* FindAlertWindow() {
  juce::Desktop& desktop = juce::Desktop::getInstance();
  for (int i = desktop.getNumComponents(); --i >= 0;) {
    // The presenter's "Please wait..." window, shown once a run outlasts
    // its delay (any run on a busy machine), has no buttons: it is no box.
    auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i));
    if (alert != nullptr && alert->getNumButtons() > 0) return alert;
  }
  return nullptr;
}

inline std::string AlertTitle(juce::AlertWindow& alert) { return alert.getName().toStdString(); }

// The box keeps its message only in its accessible description: its title,
// ". ", then the message.
inline std::string AlertMessage(juce::AlertWindow& alert) {
  const juce::String description = alert.getDescription();
  const juce::String prefix = alert.getName() + ". ";
  return (description.startsWith(prefix) ? description.substring(prefix.length()) : description).toStdString();
}

inline std::vector<std::string> AlertButtons(juce::AlertWindow& alert) {
  std::vector<std::string> texts;
  for (juce::Component* child : alert.getChildren()) {
    if (auto* button = dynamic_cast<juce::TextButton*>(child)) texts.push_back(button->getButtonText().toStdString());
  }
  return texts;
}

// Clicks the button of the topmost box and waits until the box is gone.
inline bool ClickAlertButton(const std::string& text, int timeout_ms = 30000) {
  juce::AlertWindow* alert = FindAlertWindow();
  if (alert == nullptr) return false;
  juce::Component::SafePointer<juce::AlertWindow> watched(alert);
  for (juce::Component* child : alert->getChildren()) {
    auto* button = dynamic_cast<juce::TextButton*>(child);
    if (button != nullptr && button->getButtonText().toStdString() == text) {
      button->triggerClick();
      return PumpUntil([&watched] { return watched == nullptr; }, timeout_ms);
    }
  }
  return false;
}

}  // namespace testsupport
