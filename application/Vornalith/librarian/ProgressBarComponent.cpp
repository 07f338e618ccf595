/*
 * Stores a clipped value from whichever thread calls and turns it into a rectangle when the
 * message thread paints.
 */
#include "librarian/ProgressBarComponent.h"

namespace Oskavel {
namespace Vornalith {

ProgressBarComponent::~ProgressBarComponent() { cancelPendingUpdate(); }

bool ProgressBarComponent::SetValue(double value) {
  value = juce::jlimit(0.0, 1.0, value);
  // Stores and compares in one atomic step; an unchanged value asks for no repaint.
  if (value_.exchange(value) == value) return false;
  triggerAsyncUpdate();
  return true;
}

juce::Rectangle<int> ProgressBarComponent::BarBounds(int width, int height, double value) {
  // Two pixels stay free on each side: width 104 at 0.5 gives a bar 50 wide.
  const int inner = juce::jmax(width - 4, 0);
  const int bar = juce::jmin(inner, static_cast<int>(inner * value));
  return {2, 2, bar, juce::jmax(height - 4, 0)};
}

void ProgressBarComponent::paint(juce::Graphics& g) {
  g.fillAll(juce::Colour(kBackgroundColour));
  g.setColour(juce::Colour(kBarColour));
  g.fillRect(BarBounds(getWidth(), getHeight(), GetValue()));
}

}  // namespace Vornalith
}  // namespace Oskavel
