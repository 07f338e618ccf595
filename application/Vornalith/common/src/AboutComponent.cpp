#include "common/src/AboutComponent.h"

#include "common/src/ApplicationConstants.h"
#include "common/src/FixedDialog.h"
#include "common/src/NamedResources.h"

namespace Oskavel {
namespace Vornalith {

AboutComponent::AboutComponent() {
  int size = 0;
  if (const char* data = GetNamedResource("VornalithLogomedium_png", size)) {
    logo = juce::ImageCache::getFromMemory(data, size);
  }
  copyright_label.setJustificationType(juce::Justification::centredLeft);
  addAndMakeVisible(copyright_label);
  juce::String version;
  if (juce::JUCEApplicationBase* app = juce::JUCEApplicationBase::getInstance()) {
    version = app->getApplicationName() + " Version: " + app->getApplicationVersion();
  }
  version_label.setText(version, juce::dontSendNotification);
  version_label.setJustificationType(juce::Justification::centredRight);
  addAndMakeVisible(version_label);
}

AboutComponent::~AboutComponent() {
  if (juce::DialogWindow* window = dialog_window_.getComponent()) {
    window->setContentNonOwned(nullptr, false);
    delete window;
  }
}

void AboutComponent::Show() {
  if (juce::DialogWindow* open = dialog_window_.getComponent()) {
    open->toFront(true);
    return;
  }
  juce::String name;
  if (juce::JUCEApplicationBase* app = juce::JUCEApplicationBase::getInstance()) name = app->getApplicationName();
  dialog_window_ = LaunchFixedDialog(*this, "About " + name, 600, 400);
}

juce::Rectangle<int> AboutComponent::LogoBounds() const {
  return {(getWidth() - 390) / 2, (getHeight() - 94) / 2, 390, 94};
}

void AboutComponent::paint(juce::Graphics& g) {
  const float w = static_cast<float>(getWidth());
  const float h = static_cast<float>(getHeight());
  g.setGradientFill(juce::ColourGradient(juce::Colour(0xff4c4c4c), 0.0f, 0.0f, juce::Colour(0xff1f1f1f), w, h, false));
  g.fillAll();
  if (logo.isValid()) {
    g.drawImageWithin(logo, LogoBounds().getX(), LogoBounds().getY(), 390, 94,
                      juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop);
  }
}

void AboutComponent::resized() {
  juce::Rectangle<int> inner = getLocalBounds().reduced(10);
  inner.setSize(juce::jmax(0, inner.getWidth()), juce::jmax(0, inner.getHeight()));
  juce::Rectangle<int> bottom = inner.removeFromBottom(juce::jmin(20, inner.getHeight()));
  copyright_label.setBounds(bottom.removeFromLeft(bottom.getWidth() / 2));
  version_label.setBounds(bottom);
}

}  // namespace Vornalith
}  // namespace Oskavel
