#pragma once
// A thin progress bar: a value from 0 to 1, painted as a green bar on a
// near-black ground. The value may be set from any thread; the bar is
// repainted on the message thread.
#include <atomic>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskavel {
namespace Vornalith {

class ProgressBarComponent : public juce::Component, public juce::AsyncUpdater {
 public:
  static constexpr juce::uint32 kBackgroundColour = 0xff111111;
  static constexpr juce::uint32 kBarColour = 0xff01cc70;

  ProgressBarComponent() = default;
  ~ProgressBarComponent() override;

  double GetValue() const { return value_.load(); }
  // Any thread. Stores the value (clipped to 0..1) and asks for a repaint
  // when it differs from the one shown; true when it did.
  bool SetValue(double value);

  void paint(juce::Graphics& g) override;
  void handleAsyncUpdate() override { repaint(); }

  // The bar's rectangle for a size and value, as painted.
  static juce::Rectangle<int> BarBounds(int width, int height, double value);

 private:
  std::atomic<double> value_{0.0};
};

}  // namespace Vornalith
}  // namespace Oskavel
