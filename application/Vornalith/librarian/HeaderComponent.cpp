/*
 * Shows the strip along the top of the browser and the row of filter buttons, and turns clicks and
 * typing into listener calls. HeaderComponent owns the performance label, the search field and the
 * inspector button, and shows or hides them together as a session connects or goes. The label
 * holds a plain pointer to the session it watches, so watching must stop before that session is
 * destroyed. Typing restarts a timer that applies the search once the keys have rested, while
 * clearing the field applies it at once.
 */
#include "librarian/HeaderComponent.h"

#include "Vornal8/MainLib/VornalithProduct.h"
#include "common/src/NamedResources.h"
#include "librarian/BrowserLogic.h"
#include "librarian/LibrarianSession.h"

namespace Oskavel {
namespace Vornalith {

namespace {

// A name without a resource gives an invalid image, which callers test with isValid. ImageCache
// knows a picture by the address of its data, so it can reuse one already decoded.
juce::Image NamedImage(const char* name) {
  int size = 0;
  const char* data = GetNamedResource(name, size);
  return data != nullptr ? juce::ImageCache::getFromMemory(data, size) : juce::Image();
}

// Gives nullptr when the image is missing, and resized() allows for that. The default overlay is
// fully transparent and is not applied; 0x44000000 lays black of about 27% (68 / 255) over the
// picture.
std::unique_ptr<juce::Drawable> NamedDrawable(const char* name, juce::Colour overlay = juce::Colours::transparentBlack) {
  const juce::Image image = NamedImage(name);
  if (!image.isValid()) return nullptr;
  auto drawable = std::make_unique<juce::DrawableImage>();
  drawable->setImage(image);
  if (!overlay.isTransparent()) drawable->setOverlayColour(overlay);
  return drawable;
}

}  // namespace

// --- LabelPerformanceName ---------------------------------------------------

LabelPerformanceName::LabelPerformanceName() : juce::Label("Performance Name", juce::String()) {
  setColour(juce::Label::backgroundColourId, juce::Colour(0xff1c1c1c));
  setColour(juce::Label::outlineColourId, juce::Colour(0xff888888));
  setFont(juce::Font(21.0f));
}

// Ends the session's watch while the label is still whole.
LabelPerformanceName::~LabelPerformanceName() { StopWatching(); }

void LabelPerformanceName::WatchCurrentPerformance(LibrarianSession& session) {
  // The label follows one session at a time, so an earlier watch ends first. This also hides the
  // label, which is why it is made visible again below.
  StopWatching();
  session_ = &session;
  // The SafePointer turns null when the label is deleted, so a text that arrives later is dropped.
  const juce::Component::SafePointer<LabelPerformanceName> self(this);
  session.WatchObjectText(Vornal8::kCurrentPerformanceSelectPath, [self](const juce::String& text) {
    if (self != nullptr) self->setText(text, juce::dontSendNotification);
  });
  setVisible(true);
}

// Can be called repeatedly: without a session it just hides the label.
void LabelPerformanceName::StopWatching() {
  if (session_ != nullptr) session_->StopWatchingObjectText();
  session_ = nullptr;
  setVisible(false);
}

// --- SearchComponent --------------------------------------------------------

SearchComponent::SearchComponent(Listener& listener) : listener_(listener) {
  editor_ = std::make_unique<juce::TextEditor>();
  addAndMakeVisible(*editor_);
  // The editor draws no background or outline of its own, so the rounded field and the "Search"
  // hint from paint() show through.
  editor_->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
  editor_->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
  editor_->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
  editor_->addListener(this);
  clear_ = std::make_unique<juce::DrawableButton>("Clear", juce::DrawableButton::ImageFitted);
  magnifier_ = std::make_unique<juce::DrawableButton>("Magnifier", juce::DrawableButton::ImageFitted);
  addAndMakeVisible(*clear_);
  addAndMakeVisible(*magnifier_);
  // Only the clear button is listened to, which is why buttonClicked need not ask which button it
  // was.
  clear_->addListener(this);
  clear_image_ = NamedDrawable("XButton_png");
  clear_pressed_image_ = NamedDrawable("XButton_png", juce::Colour(0x44000000));
  magnifier_image_ = NamedDrawable("SearchMagnifier_png");
  // The button works with copies of the drawables; the members are kept because resized() takes
  // the picture sizes from them.
  clear_->setImages(clear_image_.get(), clear_image_.get(), clear_pressed_image_.get());
  magnifier_->setImages(magnifier_image_.get());
}

SearchComponent::~SearchComponent() {
  stopTimer();
  editor_->removeListener(this);
  clear_->removeListener(this);
}

void SearchComponent::textEditorTextChanged(juce::TextEditor&) {
  // Starting a running timer begins its wait again: keys at 0, 150 and 300 ms lead to one search,
  // at 500 ms.
  startTimer(kSearchDelayMs);
}

void SearchComponent::textEditorFocusLost(juce::TextEditor&) { repaint(); }

void SearchComponent::ApplySearch() {
  listener_.SearchTextApplied(editor_->getText());
}

void SearchComponent::timerCallback() {
  ApplySearch();
  repaint();
  // A juce::Timer repeats until stopped; without this the same search would be applied every 200
  // ms.
  stopTimer();
}

void SearchComponent::buttonClicked(juce::Button*) { ClearSearch(); }

void SearchComponent::ClearSearch() {
  // The false keeps the editor from reporting a change, so no delayed search starts. The stopTimer
  // below drops one still waiting from earlier keys.
  editor_->setText(juce::String(), false);
  ApplySearch();
  repaint();
  stopTimer();
}

void SearchComponent::paint(juce::Graphics& g) {
  const juce::Rectangle<float> bounds = getLocalBounds().toFloat();
  g.setColour(juce::Colour(0xff1c1c1c));
  g.fillRoundedRectangle(bounds, 4.0f);
  g.setColour(juce::Colour(0xff888888));
  g.drawRoundedRectangle(bounds, 4.0f, 1.0f);
  if (editor_->getText().isEmpty()) {
    g.setColour(juce::Colour(0xff555555));
    g.setFont(editor_->getFont());
    juce::Rectangle<int> area = editor_->getBounds();
    area.removeFromLeft(5);
    area.removeFromTop(1);
    g.drawText("Search", area, juce::Justification::centredLeft, true);
  }
}

// Puts the magnifier at the left, the clear button at the right and the editor between. With 200
// by 22 pixels and pictures of 20 by 20, the buttons are 14 by 14 at x 3 and x 183, and the editor
// runs from 20 to 180. A missing picture counts as size 0 and leaves its room to the editor.
void SearchComponent::resized() {
  const int w = getWidth();
  const int h = getHeight();
  const juce::Rectangle<int> m =
      magnifier_image_ != nullptr ? magnifier_image_->getBounds() : juce::Rectangle<int>();
  const juce::Rectangle<int> x = clear_image_ != nullptr ? clear_image_->getBounds() : juce::Rectangle<int>();
  const int left = juce::jmin(w, m.getWidth());
  magnifier_->setBounds((left - m.getWidth() + 6) / 2, (h - m.getHeight() + 6) / 2, m.getWidth() - 6,
                        m.getHeight() - 6);
  const int right = juce::jmin(w - left, x.getWidth());
  clear_->setBounds((w - right) + (right - x.getWidth() + 6) / 2, (h - x.getHeight() + 6) / 2, x.getWidth() - 6,
                    x.getHeight() - 6);
  editor_->setBounds(left, 0, w - left - right, h);
}

// --- HeaderComponent --------------------------------------------------------

HeaderComponent::HeaderComponent(Listener& listener) : listener_(listener) {
  setName("Header");
  label_ = std::make_unique<LabelPerformanceName>();
  // addChildComponent leaves the label hidden until a session is there.
  addChildComponent(*label_);
  search_ = std::make_unique<SearchComponent>(listener);
  addChildComponent(*search_);
  logo_ = NamedImage("VornalithLogosmall_png");
  // The image is drawn scaled into the button, on its background: at its
  // own size only a corner of it would fit.
  inspector_button_ = std::make_unique<juce::DrawableButton>("Inspector", juce::DrawableButton::ImageOnButtonBackground);
  inspector_image_ = NamedDrawable("InspectorButton_png");
  inspector_button_->setImages(inspector_image_.get());
  addAndMakeVisible(*inspector_button_);
  inspector_button_->addListener(this);
  // Begins in the disconnected state, which also hides the inspector button just made visible.
  HideForDisconnect();
}

HeaderComponent::~HeaderComponent() {
  inspector_button_->removeListener(this);
  inspector_button_.reset();
  inspector_image_.reset();
  search_.reset();
  label_.reset();
}

// Call this before the session goes away, as it also ends the label's watch on it.
void HeaderComponent::HideForDisconnect() {
  label_->StopWatching();
  search_->setVisible(false);
  inspector_button_->setVisible(false);
}

void HeaderComponent::ShowForConnect(LibrarianSession& session) {
  label_->WatchCurrentPerformance(session);
  label_->setVisible(true);
  search_->setVisible(true);
  inspector_button_->setVisible(true);
}

void HeaderComponent::paint(juce::Graphics& g) {
  if (logo_.isValid()) {
    g.drawImageWithin(logo_, 8, 8, 200, 48, juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop);
  }
}

// Shares out the width from left to right, with r as what remains; the jmin calls keep r from
// falling below 0. At 1000 by 60 the label takes 230 to 615, the inspector button 977 to 992 and
// the search field 659 to 953.
void HeaderComponent::resized() {
  const int w = getWidth();
  const int h = getHeight();
  const int x0 = juce::jmin(w, 230);
  int r = w - x0;
  const int name_w = juce::jmin(r, static_cast<int>(r * 0.5));
  label_->setBounds(x0, (h - 30) / 2, name_w, 30);
  r -= name_w;
  r -= juce::jmin(8, r);
  const int b = juce::jmin(15, r);
  inspector_button_->setBounds(x0 + name_w + r - b + (b - 15) / 2, (h - 12) / 2, 15, 12);
  r -= b;
  r -= juce::jmin(20, r);
  const int o = juce::jmin(40, r);
  r -= o;
  search_->setBounds(x0 + name_w + o + 4, (h - 22) / 2, r - 8, 22);
}

void HeaderComponent::buttonClicked(juce::Button* button) {
  if (button == inspector_button_.get()) listener_.InspectorButtonClicked();
}

// --- SelectButtonsComponent -------------------------------------------------

SelectButtonsComponent::SelectButtonsComponent(Listener& listener) : listener_(listener) {
  setName("SelectButtons");
  for (int i = 0; i < kNumFilterButtons; ++i) {
    auto button = std::make_unique<juce::TextButton>(FilterButtonLabel(i));
    button->setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    button->addListener(this);
    addAndMakeVisible(*button);
    buttons_.push_back(std::move(button));
  }
  // Lit without telling the listener, whose own filter must therefore start at index 0.
  buttons_.front()->setToggleState(true, juce::dontSendNotification);
}

SelectButtonsComponent::~SelectButtonsComponent() {
  for (auto& button : buttons_) button->removeListener(this);
}

// Lights the clicked button and puts out the others, so a second click on the same button keeps it
// lit and is reported again. The listener is called after the loop and finds all the buttons
// already updated.
void SelectButtonsComponent::buttonClicked(juce::Button* button) {
  int clicked = -1;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const bool is_clicked = buttons_[i].get() == button;
    buttons_[i]->setToggleState(is_clicked, juce::dontSendNotification);
    if (is_clicked) clicked = static_cast<int>(i);
  }
  if (clicked >= 0) listener_.TypeFilterChosen(clicked);
}

void SelectButtonsComponent::paint(juce::Graphics& g) {
  g.fillAll(juce::Colour(0xff242424));
  g.setColour(juce::Colour(0xff000000));
  g.drawLine(0.0f, static_cast<float>(getHeight() - 1), static_cast<float>(getWidth()),
             static_cast<float>(getHeight() - 1));
}

void SelectButtonsComponent::resized() {
  // The division rounds down: 720 pixels give buttons of 102, and the remainder stays empty at the
  // right.
  const int w = juce::jmax(getWidth(), 0) / 7;
  // Leaves 2 pixels above and below, which keeps the buttons off the line paint() draws along the
  // bottom.
  const int h = getHeight() < 5 ? 0 : getHeight() - 4;
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setBounds(static_cast<int>(i) * w, 2, w, h);
}

}  // namespace Vornalith
}  // namespace Oskavel
