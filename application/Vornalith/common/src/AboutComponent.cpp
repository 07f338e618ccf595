/*
 * Draws the About box and keeps at most one window open for it, tracked by a SafePointer that
 * turns null when the window is deleted. The component is the window's content but not its
 * property, so the destructor has to separate the two. Painting takes the logo's place from
 * LogoBounds, while the labels are placed in resized.
 */
#include "common/src/AboutComponent.h"

#include "common/src/ApplicationConstants.h"
#include "common/src/FixedDialog.h"
#include "common/src/NamedResources.h"

namespace Oskavel {
namespace Vornalith {

AboutComponent::AboutComponent() {
  int size = 0;
  // Without the resource the logo stays an invalid image, which paint skips.
  if (const char* data = GetNamedResource("VornalithLogomedium_png", size)) {
    logo = juce::ImageCache::getFromMemory(data, size);
  }
  copyrightLabel.setJustificationType(juce::Justification::centredLeft);
  addAndMakeVisible(copyrightLabel);
  juce::String version;
  if (juce::JUCEApplicationBase* app = juce::JUCEApplicationBase::getInstance()) {
    version = app->getApplicationName() + " Version: " + app->getApplicationVersion();
  }
  versionLabel.setText(version, juce::dontSendNotification);
  versionLabel.setJustificationType(juce::Justification::centredRight);
  addAndMakeVisible(versionLabel);
}

AboutComponent::~AboutComponent() {
  if (juce::DialogWindow* window = dialogWindow.getComponent()) {
    // The content is let go first, so that the window's deletion does not reach into a component
    // already being destroyed.
    window->setContentNonOwned(nullptr, false);
    delete window;
  }
}

void AboutComponent::Show() {
  if (juce::DialogWindow* open = dialogWindow.getComponent()) {
    open->toFront(true);
    return;
  }
  juce::String name;
  if (juce::JUCEApplicationBase* app = juce::JUCEApplicationBase::getInstance()) name = app->getApplicationName();
  dialogWindow = LaunchFixedDialog(*this, "About " + name, 600, 400);
}

juce::Rectangle<int> AboutComponent::LogoBounds() const {
  // At 600 x 400 the logo starts at (105, 153). In a component smaller than the logo the origin
  // turns negative and both sides are cut alike.
  return {(getWidth() - 390) / 2, (getHeight() - 94) / 2, 390, 94};
}

void AboutComponent::paint(juce::Graphics& g) {
  const float w = static_cast<float>(getWidth());
  const float h = static_cast<float>(getHeight());
  g.setGradientFill(juce::ColourGradient(juce::Colour(0xff4c4c4c), 0.0f, 0.0f, juce::Colour(0xff1f1f1f), w, h, false));
  g.fillAll();
  if (logo.isValid()) {
    // The image is scaled to fit with its proportions kept; any space left over falls to the right
    // or below.
    g.drawImageWithin(logo, LogoBounds().getX(), LogoBounds().getY(), 390, 94,
                      juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop);
  }
}

void AboutComponent::resized() {
  juce::Rectangle<int> inner = getLocalBounds().reduced(10);
  inner.setSize(juce::jmax(0, inner.getWidth()), juce::jmax(0, inner.getHeight()));
  // At 600 x 400 the inner area is 580 x 380, and this strip its lowest 20 pixels, from y = 370.
  juce::Rectangle<int> bottom = inner.removeFromBottom(juce::jmin(20, inner.getHeight()));
  // Taking the left half shrinks the strip itself, so the version label gets the remainder,
  // including the odd pixel of an uneven width.
  copyrightLabel.setBounds(bottom.removeFromLeft(bottom.getWidth() / 2));
  versionLabel.setBounds(bottom);
}

}  // namespace Vornalith
}  // namespace Oskavel
