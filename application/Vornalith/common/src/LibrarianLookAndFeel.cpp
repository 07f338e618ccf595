/*
 * Draws the program's widgets in one dark palette. The constructor puts the palette into the
 * look's colour table; combo boxes and text editors look their colours up through the component,
 * while menus, the menu bar and resizer bars use fixed ones. Typeface requests pass through a
 * cache behind a mutex, which PreloadGlyphs fills by the same route that later painting takes.
 * Small static helpers answer the questions the overrides branch on: a wait cursor further up, an
 * inactive editor, an editor in an alert box.
 */
#include "common/src/LibrarianLookAndFeel.h"

#include "common/src/ApplicationConstants.h"

namespace Oskavel {
namespace Vornalith {

LibrarianLookAndFeel::LibrarianLookAndFeel() : juce::LookAndFeel_V4(juce::LookAndFeel_V4::getDarkColourScheme()) {
  using juce::Colour;
  // These are defaults for the whole look: findColour on a component prefers a colour set on that
  // component for the same id.
  setColour(juce::Label::textColourId, TextColour);
  setColour(juce::CaretComponent::caretColourId, TextColour);
  setColour(juce::TextEditor::textColourId, TextColour);
  setColour(juce::TextEditor::backgroundColourId, Colour(0xff1c1c1c));
  setColour(juce::TextEditor::highlightColourId, Colour(0xffbbbbbb));
  setColour(juce::TextEditor::highlightedTextColourId, Colour(0xff000000));
  setColour(juce::TextEditor::outlineColourId, Colour(0xff888888));
  setColour(juce::TextEditor::focusedOutlineColourId, Colour(0xffffffff));
  setColour(juce::ComboBox::textColourId, TextColour);
  setColour(juce::ComboBox::backgroundColourId, Colour(0xff1c1c1c));
  setColour(juce::ComboBox::arrowColourId, TextColour);
  setColour(juce::ComboBox::outlineColourId, TextColour);
  setColour(juce::PopupMenu::backgroundColourId, Colour(0xff373737));
  setColour(juce::PopupMenu::textColourId, Colour(0xffffffff));
  setColour(juce::PopupMenu::highlightedBackgroundColourId, Colour(0xff0060d4));
  setColour(juce::PopupMenu::highlightedTextColourId, Colour(0xffffffff));
  setColour(juce::TextButton::buttonColourId, Colour(0xff333333));
  setColour(juce::TextButton::buttonOnColourId, Colour(0xff555555));
  setColour(juce::TextButton::textColourOffId, TextColour);
  setColour(juce::TextButton::textColourOnId, Colour(0xffffffff));
  setColour(juce::ToggleButton::textColourId, TextColour);
  setColour(juce::AlertWindow::backgroundColourId, BackgroundColour);
  setColour(juce::AlertWindow::textColourId, TextColour);
}

// The walk starts at the parent, so a wait cursor on the component itself does not count. For a
// button in a panel in a window that has the wait cursor, the panel fails the test, the window
// passes and the result is true. Without a parent the result is false.
bool LibrarianLookAndFeel::UnderWaitCursor(juce::Component& component) {
  for (juce::Component* c = component.getParentComponent(); c != nullptr; c = c->getParentComponent()) {
    if (c->getMouseCursor() == juce::MouseCursor::WaitCursor) return true;
  }
  return false;
}

// The parents are asked first because the base class settles for a component's own cursor: a text
// editor's I-beam would otherwise show while the window above it has the wait cursor.
juce::MouseCursor LibrarianLookAndFeel::getMouseCursorFor(juce::Component& component) {
  if (UnderWaitCursor(component)) return juce::MouseCursor::WaitCursor;
  return juce::LookAndFeel_V4::getMouseCursorFor(component);
}

juce::Typeface::Ptr LibrarianLookAndFeel::getTypefaceForFont(const juce::Font& font) {
  // Fonts with a name of their own stay out of the cache: its key is the style alone, so two font
  // families would otherwise share one entry.
  if (font.getTypefaceName() != juce::Font::getDefaultSansSerifFontName()) {
    return juce::LookAndFeel_V4::getTypefaceForFont(font);
  }
  // A font made without a style (the framework's default, "<Regular>") and
  // a plain one are the same face: one typeface serves both.
  juce::String style = font.getTypefaceStyle();
  if (style == juce::Font::getDefaultStyle()) style = "Regular";
  // Held across both the lookup and the load, so that two threads asking for the same new style
  // cannot each create a typeface.
  std::lock_guard<std::mutex> lock(typefaces_mutex_);
  juce::Typeface::Ptr& kept = typefaces_[style];
  // A style seen for the first time gets a null entry from the map and is loaded here. The font's
  // height is not part of the key: plain fonts of height 14 and 15 share one typeface.
  if (kept == nullptr) kept = juce::LookAndFeel_V4::getTypefaceForFont(font.withTypefaceStyle(style));
  return kept;
}

void LibrarianLookAndFeel::PreloadGlyphs() {
  juce::String text;
  // Characters 32 (space) to 126 (tilde), 95 in all; 127 is a control character with nothing to
  // draw.
  for (juce::juce_wchar c = 32; c < 127; ++c) text += juce::String::charToString(c);
  for (const int style : {juce::Font::plain, juce::Font::bold}) {
    juce::Font font(15.0f, style);
    // Measuring is enough to read the glyphs, and the width is dropped. The typeface must come
    // from getTypefaceForFont, since the glyphs are kept in the very object that later paints
    // receive.
    getTypefaceForFont(font)->getStringWidth(text);
  }
}

juce::Path LibrarianLookAndFeel::ComboBoxArrow(int width, int height) {
  const float w = static_cast<float>(width);
  // The halving is done in integers, so an odd height of 25 gives 12 and not 12.5. A box of 100 by
  // 24 gets the points (73, 10), (78, 15) and (83, 10).
  const float mid = static_cast<float>(height / 2);
  juce::Path arrow;
  arrow.startNewSubPath(w - 27.0f, mid - 2.0f);
  arrow.lineTo(w - 22.0f, mid + 3.0f);
  arrow.lineTo(w - 17.0f, mid - 2.0f);
  return arrow;
}

void LibrarianLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                        juce::ComboBox& box) {
  const juce::Rectangle<float> bounds(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
  g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
  g.fillRoundedRectangle(bounds, 3.0f);
  g.setColour(box.findColour(juce::ComboBox::outlineColourId));
  // A stroke is centred on its path: half a pixel inwards, the one-pixel line fills the outermost
  // pixels instead of being half cut off at the edge.
  g.drawRoundedRectangle(bounds.reduced(0.5f), 3.0f, 1.0f);
  g.setColour(box.findColour(juce::ComboBox::arrowColourId).withAlpha(ComboBoxArrowAlpha(box.isEnabled())));
  g.strokePath(ComboBoxArrow(width, height), juce::PathStrokeType(2.0f));
}

// The combo box takes ownership of the returned label.
juce::Label* LibrarianLookAndFeel::createComboBoxTextBox(juce::ComboBox&) { return new ComboBoxLabel(); }

void LibrarianLookAndFeel::ComboBoxLabel::paint(juce::Graphics& g) {
  const juce::Font font = LibrarianLookAndFeel::ComboBoxFont();
  g.setFont(font);
  g.setColour(TextColour);
  const juce::Rectangle<int> area = getBorderSize().subtractedFrom(getLocalBounds());
  // As many lines as fit whole, but at least one: with a font height of 14, an area 30 high gives
  // 2 lines, and one 10 high gives 0, raised to 1 so that the text is still drawn.
  const int lines = juce::jmax(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight()));
  g.drawFittedText(getText(), area, getJustificationType(), lines, getMinimumHorizontalScale());
}

void LibrarianLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height) {
  g.setColour(juce::Colour(0xff060606));
  g.drawRect(0, 0, width, height, 1);
  g.setColour(juce::Colour(0xff555555));
  // Each layer lies one pixel further in, so a menu of 100 by 50 ends with a fill of 96 by 46 at
  // (2, 2). The jmax calls keep the sizes of a tiny menu from going negative.
  g.drawRect(1, 1, juce::jmax(0, width - 2), juce::jmax(0, height - 2), 1);
  g.setColour(juce::Colour(0xff373737));
  g.fillRect(2, 2, juce::jmax(0, width - 4), juce::jmax(0, height - 4));
}

void LibrarianLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool,
                                                 juce::MenuBarComponent&) {
  g.setColour(juce::Colour(0xff555555));
  g.fillRect(0, 0, width, 1);
  g.fillRect(0, height - 1, width, 1);
  g.setColour(BackgroundColour);
  // The fill leaves the two border lines alone: at a height of 24 it covers rows 1 to 22, between
  // the lines in rows 0 and 23.
  g.fillRect(0, 1, width, juce::jmax(0, height - 2));
}

bool LibrarianLookAndFeel::IsInactiveEditor(const juce::TextEditor& editor) {
  const juce::Component* parent = editor.getParentComponent();
  return editor.isReadOnly() || !editor.isEnabled() || (parent != nullptr && !parent->isEnabled());
}

// Just the direct parent counts: an editor nested deeper in an alert box gives false, as does one
// without a parent, because the cast of a null pointer is null.
bool LibrarianLookAndFeel::IsInAlertWindow(const juce::TextEditor& editor) {
  return dynamic_cast<const juce::AlertWindow*>(editor.getParentComponent()) != nullptr;
}

void LibrarianLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height,
                                                 juce::TextEditor& editor) {
  // Inactivity is tested first, so a read-only editor keeps its grey frame even in an alert box.
  // An active editor there gets no frame, focused or not; fillTextEditorBackground gives it a
  // bottom line instead.
  if (IsInactiveEditor(editor)) {
    g.setColour(juce::Colour(0xff555555));
    g.drawRect(0, 0, width, height, 1);
  } else if (IsInAlertWindow(editor)) {
    return;
  } else if (editor.hasKeyboardFocus(true)) {
    g.setColour(editor.findColour(juce::TextEditor::focusedOutlineColourId));
    g.drawRect(0, 0, width, height, 2);
  } else {
    g.setColour(editor.findColour(juce::TextEditor::outlineColourId));
    g.drawRect(0, 0, width, height, 1);
  }
}

void LibrarianLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height,
                                                    juce::TextEditor& editor) {
  if (IsInactiveEditor(editor)) {
    g.fillAll(juce::Colour(0xff2d2d2d));
  } else if (!IsInAlertWindow(editor)) {
    g.fillAll(editor.findColour(juce::TextEditor::backgroundColourId));
  } else {
    // The background goes down before the line, which shares its last row and would otherwise be
    // painted over.
    g.setColour(editor.findColour(juce::TextEditor::backgroundColourId));
    g.fillRect(0, 0, width, height);
    g.setColour(editor.findColour(juce::TextEditor::outlineColourId));
    g.fillRect(0, height - 1, width, 1);
  }
}

void LibrarianLookAndFeel::drawStretchableLayoutResizerBar(juce::Graphics& g, int, int, bool, bool is_mouse_over,
                                                           bool is_mouse_dragging) {
  // At rest nothing is painted; the bar shows itself just while the mouse is over it or drags it.
  if (is_mouse_over || is_mouse_dragging) g.fillAll(juce::Colour(0xff0060d4));
}

}  // namespace Vornalith
}  // namespace Oskavel
