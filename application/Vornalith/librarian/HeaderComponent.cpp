#include "librarian/HeaderComponent.h"

#include "Oskavel/Client/OskavelClient.h"
#include "common/src/ApplicationBase.h"
#include "common/src/NamedResources.h"
#include "librarian/InspectorComponent.h"
#include "librarian/ListComponent.h"

namespace Oskavel {
namespace Vornalith {

namespace {

juce::Image NamedImage(const char* name) {
  int size = 0;
  const char* data = GetNamedResource(name, size);
  return data != nullptr ? juce::ImageCache::getFromMemory(data, size) : juce::Image();
}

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

LibrarianMainComponent::HeaderComponent::LabelPerformanceName::LabelPerformanceName()
    : juce::Label("Performance Name", juce::String()) {
  setColour(juce::Label::backgroundColourId, juce::Colour(0xff1c1c1c));
  setColour(juce::Label::outlineColourId, juce::Colour(0xff888888));
  setFont(juce::Font(21.0f));
}

LibrarianMainComponent::HeaderComponent::LabelPerformanceName::~LabelPerformanceName() {
  // Unregister first: a notification still being delivered on the client's
  // thread ends before the update it may trigger is cancelled.
  SetObject(nullptr);
  cancelPendingUpdate();
}

void LibrarianMainComponent::HeaderComponent::LabelPerformanceName::ReadText() {
  const ObjectRef object = GetObject();
  const std::string text = object ? object->GetValueText(true) : std::string();
  setText(juce::String::fromUTF8(text.c_str()), juce::dontSendNotification);
}

void LibrarianMainComponent::HeaderComponent::LabelPerformanceName::WatchCurrentPerformance() {
  OskavelClient* client = OskavelClient::Instance();
  SetObject(client != nullptr ? client->GetObjectByPath("|Current Performance|Select") : nullptr);
  ReadText();
  setVisible(true);
}

void LibrarianMainComponent::HeaderComponent::LabelPerformanceName::StopWatching() {
  SetObject(nullptr);
  setVisible(false);
}

void LibrarianMainComponent::HeaderComponent::LabelPerformanceName::ObjectValueChanged(Object*) {
  triggerAsyncUpdate();
}

void LibrarianMainComponent::HeaderComponent::LabelPerformanceName::handleAsyncUpdate() {
  if (GetObject()) ReadText();
}

// --- SearchComponent --------------------------------------------------------

LibrarianMainComponent::HeaderComponent::SearchComponent::SearchComponent(LibrarianMainComponent* owner)
    : owner_(owner) {
  editor_ = std::make_unique<juce::TextEditor>();
  addAndMakeVisible(*editor_);
  editor_->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
  editor_->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
  editor_->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
  editor_->addListener(this);
  clear_ = std::make_unique<juce::DrawableButton>("Clear", juce::DrawableButton::ImageFitted);
  magnifier_ = std::make_unique<juce::DrawableButton>("Magnifier", juce::DrawableButton::ImageFitted);
  addAndMakeVisible(*clear_);
  addAndMakeVisible(*magnifier_);
  clear_->addListener(this);
  clear_image_ = NamedDrawable("XButton_png");
  clear_pressed_image_ = NamedDrawable("XButton_png", juce::Colour(0x44000000));
  magnifier_image_ = NamedDrawable("SearchMagnifier_png");
  clear_->setImages(clear_image_.get(), clear_image_.get(), clear_pressed_image_.get());
  magnifier_->setImages(magnifier_image_.get());
}

LibrarianMainComponent::HeaderComponent::SearchComponent::~SearchComponent() {
  stopTimer();
  editor_->removeListener(this);
  clear_->removeListener(this);
}

void LibrarianMainComponent::HeaderComponent::SearchComponent::textEditorTextChanged(juce::TextEditor&) {
  startTimer(kSearchDelayMs);
}

void LibrarianMainComponent::HeaderComponent::SearchComponent::textEditorFocusLost(juce::TextEditor&) { repaint(); }

void LibrarianMainComponent::HeaderComponent::SearchComponent::ApplySearch() {
  if (owner_ != nullptr && owner_->GetListModel() != nullptr) owner_->GetListModel()->SetSearchText(editor_->getText());
}

void LibrarianMainComponent::HeaderComponent::SearchComponent::timerCallback() {
  ApplySearch();
  repaint();
  stopTimer();
}

void LibrarianMainComponent::HeaderComponent::SearchComponent::buttonClicked(juce::Button*) { ClearSearch(); }

void LibrarianMainComponent::HeaderComponent::SearchComponent::ClearSearch() {
  editor_->setText(juce::String(), false);
  ApplySearch();
  repaint();
  stopTimer();
}

void LibrarianMainComponent::HeaderComponent::SearchComponent::paint(juce::Graphics& g) {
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

void LibrarianMainComponent::HeaderComponent::SearchComponent::resized() {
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

LibrarianMainComponent::HeaderComponent::HeaderComponent(LibrarianMainComponent* owner) : owner_(owner) {
  setName("Header");
  label_ = std::make_unique<LabelPerformanceName>();
  addChildComponent(*label_);
  search_ = std::make_unique<SearchComponent>(owner);
  addChildComponent(*search_);
  logo_ = NamedImage("VornalithLogosmall_png");
  inspector_button_ = std::make_unique<juce::DrawableButton>("Inspector", juce::DrawableButton::ImageRaw);
  inspector_image_ = NamedDrawable("InspectorButton_png");
  inspector_button_->setImages(inspector_image_.get());
  addAndMakeVisible(*inspector_button_);
  inspector_button_->addListener(this);
  HideForDisconnect();
}

LibrarianMainComponent::HeaderComponent::~HeaderComponent() {
  inspector_button_->removeListener(this);
  inspector_button_.reset();
  inspector_image_.reset();
  search_.reset();
  label_.reset();
}

void LibrarianMainComponent::HeaderComponent::HideForDisconnect() {
  label_->StopWatching();
  search_->setVisible(false);
  inspector_button_->setVisible(false);
}

void LibrarianMainComponent::HeaderComponent::ShowForConnect() {
  label_->WatchCurrentPerformance();
  label_->setVisible(true);
  search_->setVisible(true);
  inspector_button_->setVisible(true);
}

void LibrarianMainComponent::HeaderComponent::paint(juce::Graphics& g) {
  if (logo_.isValid()) {
    g.drawImageWithin(logo_, 8, 8, 200, 48, juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop);
  }
}

void LibrarianMainComponent::HeaderComponent::resized() {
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

void LibrarianMainComponent::HeaderComponent::buttonClicked(juce::Button* button) {
  if (button != inspector_button_.get() || owner_ == nullptr || owner_->GetInspector() == nullptr) return;
  InspectorComponent* inspector = owner_->GetInspector();
  inspector->setVisible(!inspector->isVisible());
  if (ApplicationBase* app = ApplicationBase::GetInstance()) {
    if (juce::PropertySet* settings = app->applicationProperties.getUserSettings()) {
      settings->setValue("ShowInspector", inspector->isVisible() ? 1 : 0);
    }
  }
  owner_->resized();
}

// --- SelectButtonsComponent -------------------------------------------------

LibrarianMainComponent::SelectButtonsComponent::SelectButtonsComponent(LibrarianMainComponent* owner)
    : owner_(owner) {
  setName("SelectButtons");
  for (int i = 0; i < kNumFilterButtons; ++i) {
    auto button = std::make_unique<juce::TextButton>(FilterButtonLabel(i));
    button->setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    button->addListener(this);
    addAndMakeVisible(*button);
    buttons_.push_back(std::move(button));
  }
  buttons_.front()->setToggleState(true, juce::dontSendNotification);
}

LibrarianMainComponent::SelectButtonsComponent::~SelectButtonsComponent() {
  for (auto& button : buttons_) button->removeListener(this);
}

void LibrarianMainComponent::SelectButtonsComponent::buttonClicked(juce::Button* button) {
  int clicked = -1;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const bool is_clicked = buttons_[i].get() == button;
    buttons_[i]->setToggleState(is_clicked, juce::dontSendNotification);
    if (is_clicked) clicked = static_cast<int>(i);
  }
  if (clicked >= 0 && owner_ != nullptr) owner_->SetTypeFilterIndex(clicked);
}

void LibrarianMainComponent::SelectButtonsComponent::paint(juce::Graphics& g) {
  g.fillAll(juce::Colour(0xff242424));
  g.setColour(juce::Colour(0xff000000));
  g.drawLine(0.0f, static_cast<float>(getHeight() - 1), static_cast<float>(getWidth()),
             static_cast<float>(getHeight() - 1));
}

void LibrarianMainComponent::SelectButtonsComponent::resized() {
  const int w = juce::jmax(getWidth(), 0) / 7;
  const int h = getHeight() < 5 ? 0 : getHeight() - 4;
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setBounds(static_cast<int>(i) * w, 2, w, h);
}

}  // namespace Vornalith
}  // namespace Oskavel
