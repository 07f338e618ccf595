#pragma once
// The program's one dark style: the framework's fourth-generation look with
// its dark scheme, a palette of our own, and our drawing of combo boxes,
// menus, text editors and resizer bars.
#include <map>
#include <mutex>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskavel {
namespace Vornalith {

class LibrarianLookAndFeel : public juce::LookAndFeel_V4 {
 public:
  // The text part of a combo box: its text in the interface's text colour,
  // also when the box is disabled; no background, no outline.
  class ComboBoxLabel : public juce::Label {
   public:
    void paint(juce::Graphics& g) override;
  };

  LibrarianLookAndFeel();

  // The default sans-serif typeface of each style is kept here for the
  // program's life. A typeface reads each glyph (and the font's kerning for
  // it, slowly) the first time it is measured or drawn; the framework's own
  // cache keeps ten typefaces and lets the least recently looked-up one go,
  // after which every glyph would be read again in some later paint.
  juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;
  // Reads the printable ASCII glyphs of the plain and bold default typefaces
  // now (before any window shows), so that no first paint waits for them.
  void PreloadGlyphs();

  // A wait cursor set on a component shows over all of its children too,
  // so a command can show it over the whole window while it runs.
  juce::MouseCursor getMouseCursorFor(juce::Component& component) override;
  // Whether one of the component's parents has the wait cursor (for the
  // looks of our own that some components keep).
  static bool UnderWaitCursor(juce::Component& component);

  void drawComboBox(juce::Graphics& g, int width, int height, bool is_button_down, int button_x, int button_y,
                    int button_w, int button_h, juce::ComboBox& box) override;
  juce::Label* createComboBoxTextBox(juce::ComboBox& box) override;
  void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
  void drawMenuBarBackground(juce::Graphics& g, int width, int height, bool is_mouse_over_bar,
                             juce::MenuBarComponent& menu_bar) override;
  void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
  void fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
  void drawStretchableLayoutResizerBar(juce::Graphics& g, int width, int height, bool is_vertical_bar,
                                       bool is_mouse_over, bool is_mouse_dragging) override;

  // The arrow of a combo box of the given size: three points, from
  // (W - 27, H/2 - 2) down to (W - 22, H/2 + 3) and up to (W - 17, H/2 - 2).
  static juce::Path ComboBoxArrow(int width, int height);
  // The arrow's opacity: 0.9 when the box is enabled, 0.2 when not.
  static float ComboBoxArrowAlpha(bool enabled) { return enabled ? 0.9f : 0.2f; }
  // The font of a combo box's text.
  static juce::Font ComboBoxFont() { return juce::Font(14.0f, juce::Font::plain); }
  // Whether an editor shows as inactive: read-only, disabled, or inside a
  // disabled parent.
  static bool IsInactiveEditor(const juce::TextEditor& editor);
  // Whether the editor sits directly in an alert box.
  static bool IsInAlertWindow(const juce::TextEditor& editor);

 private:
  // Fonts are made on any thread.
  std::mutex typefaces_mutex_;
  std::map<juce::String, juce::Typeface::Ptr> typefaces_;  // by style
};

}  // namespace Vornalith
}  // namespace Oskavel
