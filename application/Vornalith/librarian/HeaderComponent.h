#pragma once
// The strip along the top of the browser (logo, the name of the performance
// selected on the instrument, the search field, the inspector button) and
// the row of type-filter buttons under it. Each part tells its listener
// what the user did; none reaches another component.
//
// Threads: the message thread; the performance name is read on the
// session's read queue and shown here.
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskavel {
namespace Vornalith {

class LibrarianSession;

class LabelPerformanceName : public juce::Label {
 public:
  LabelPerformanceName();
  ~LabelPerformanceName() override;
  // Follows the value of "|Current Performance|Select" of the session's
  // instrument and shows its text.
  void WatchCurrentPerformance(LibrarianSession& session);
  void StopWatching();

 private:
  LibrarianSession* session_ = nullptr;
};

class SearchComponent : public juce::Component,
                        public juce::TextEditor::Listener,
                        public juce::Button::Listener,
                        public juce::Timer {
 public:
  static constexpr int kSearchDelayMs = 200;

  class Listener {
   public:
    virtual ~Listener() = default;
    // The search text to apply (200 ms after the last key, or at once).
    virtual void SearchTextApplied(const juce::String& text) = 0;
  };

  explicit SearchComponent(Listener& listener);
  ~SearchComponent() override;

  void textEditorTextChanged(juce::TextEditor&) override;
  void textEditorFocusLost(juce::TextEditor&) override;
  void textEditorReturnKeyPressed(juce::TextEditor&) override {}
  void textEditorEscapeKeyPressed(juce::TextEditor&) override {}
  void timerCallback() override;
  void buttonClicked(juce::Button*) override;
  // Empties the field and applies the empty search at once.
  void ClearSearch();
  void paint(juce::Graphics& g) override;
  void resized() override;

  juce::TextEditor& GetEditor() { return *editor_; }
  juce::Button& GetClearButton() { return *clear_; }

 private:
  void ApplySearch();

  Listener& listener_;
  std::unique_ptr<juce::TextEditor> editor_;
  std::unique_ptr<juce::DrawableButton> clear_;
  std::unique_ptr<juce::DrawableButton> magnifier_;
  std::unique_ptr<juce::Drawable> clear_image_;
  std::unique_ptr<juce::Drawable> clear_pressed_image_;
  std::unique_ptr<juce::Drawable> magnifier_image_;
};

class HeaderComponent : public juce::Component, public juce::Button::Listener {
 public:
  class Listener : public SearchComponent::Listener {
   public:
    // The inspector button was clicked.
    virtual void InspectorButtonClicked() = 0;
  };

  explicit HeaderComponent(Listener& listener);
  ~HeaderComponent() override;

  void HideForDisconnect();
  void ShowForConnect(LibrarianSession& session);
  void paint(juce::Graphics& g) override;
  void resized() override;
  void buttonClicked(juce::Button* button) override;

  LabelPerformanceName& GetLabel() { return *label_; }
  SearchComponent& GetSearch() { return *search_; }
  juce::DrawableButton& GetInspectorButton() { return *inspector_button_; }

 private:
  Listener& listener_;
  std::unique_ptr<LabelPerformanceName> label_;
  std::unique_ptr<SearchComponent> search_;
  std::unique_ptr<juce::DrawableButton> inspector_button_;
  std::unique_ptr<juce::Drawable> inspector_image_;
  juce::Image logo_;
};

class SelectButtonsComponent : public juce::Component, public juce::Button::Listener {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // The filter button at that index was clicked.
    virtual void TypeFilterChosen(int index) = 0;
  };

  explicit SelectButtonsComponent(Listener& listener);
  ~SelectButtonsComponent() override;

  void buttonClicked(juce::Button* button) override;
  void paint(juce::Graphics& g) override;
  void resized() override;

  juce::TextButton& GetButton(int index) { return *buttons_[static_cast<std::size_t>(index)]; }
  int GetNumButtons() const { return static_cast<int>(buttons_.size()); }

 private:
  Listener& listener_;
  std::vector<std::unique_ptr<juce::TextButton>> buttons_;
};

}  // namespace Vornalith
}  // namespace Oskavel
