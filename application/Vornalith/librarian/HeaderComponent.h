#pragma once
// The strip along the top of the browser (logo, the name of the performance
// selected on the instrument, the search field, the inspector button) and
// the row of type-filter buttons under it.
//
// Threads: the message thread, except that the name label is told of value
// changes on the client's "Client" thread; it only triggers its update then.
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "librarian/ClientObjectListener.h"
#include "librarian/LibrarianMainComponent.h"

namespace Oskavel {
namespace Vornalith {

class LibrarianMainComponent::HeaderComponent : public juce::Component, public juce::Button::Listener {
 public:
  class LabelPerformanceName : public juce::Label, public ClientObjectListener, public juce::AsyncUpdater {
   public:
    LabelPerformanceName();
    ~LabelPerformanceName() override;
    // Watches "|Current Performance|Select" and shows its value's text.
    void WatchCurrentPerformance();
    void StopWatching();
    void ObjectValueChanged(Object* object) override;
    void handleAsyncUpdate() override;

   private:
    void ReadText();
  };

  class SearchComponent : public juce::Component,
                          public juce::TextEditor::Listener,
                          public juce::Button::Listener,
                          public juce::Timer {
   public:
    static constexpr int kSearchDelayMs = 200;

    explicit SearchComponent(LibrarianMainComponent* owner);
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

    LibrarianMainComponent* owner_;
    std::unique_ptr<juce::TextEditor> editor_;
    std::unique_ptr<juce::DrawableButton> clear_;
    std::unique_ptr<juce::DrawableButton> magnifier_;
    std::unique_ptr<juce::Drawable> clear_image_;
    std::unique_ptr<juce::Drawable> clear_pressed_image_;
    std::unique_ptr<juce::Drawable> magnifier_image_;
  };

  explicit HeaderComponent(LibrarianMainComponent* owner);
  ~HeaderComponent() override;

  void HideForDisconnect();
  void ShowForConnect();
  void paint(juce::Graphics& g) override;
  void resized() override;
  void buttonClicked(juce::Button* button) override;

  LabelPerformanceName& GetLabel() { return *label_; }
  SearchComponent& GetSearch() { return *search_; }
  juce::DrawableButton& GetInspectorButton() { return *inspector_button_; }

 private:
  LibrarianMainComponent* owner_;
  std::unique_ptr<LabelPerformanceName> label_;
  std::unique_ptr<SearchComponent> search_;
  std::unique_ptr<juce::DrawableButton> inspector_button_;
  std::unique_ptr<juce::Drawable> inspector_image_;
  juce::Image logo_;
};

class LibrarianMainComponent::SelectButtonsComponent : public juce::Component, public juce::Button::Listener {
 public:
  explicit SelectButtonsComponent(LibrarianMainComponent* owner);
  ~SelectButtonsComponent() override;

  void buttonClicked(juce::Button* button) override;
  void paint(juce::Graphics& g) override;
  void resized() override;

  juce::TextButton& GetButton(int index) { return *buttons_[static_cast<std::size_t>(index)]; }
  int GetNumButtons() const { return static_cast<int>(buttons_.size()); }

 private:
  LibrarianMainComponent* owner_;
  std::vector<std::unique_ptr<juce::TextButton>> buttons_;
};

}  // namespace Vornalith
}  // namespace Oskavel
