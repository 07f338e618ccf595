// The look and feel's palette and the parts of its drawing the program fixes.
#include <gtest/gtest.h>

#include "common/src/LibrarianLookAndFeel.h"

namespace {

using Oskavel::Vornalith::LibrarianLookAndFeel;

// The members' order matters: juce_ comes first, so JUCE is initialised before the look and feel
// is built and is shut down only after look_ has been destroyed.
class LookAndFeelTest : public ::testing::Test {
 protected:
  juce::ScopedJuceInitialiser_GUI juce_;
  LibrarianLookAndFeel look_;
};

TEST_F(LookAndFeelTest, Palette) {
  // Each row pairs a JUCE colour id with its full ARGB value. The leading ff is the alpha, so a
  // colour of the right shade that is not opaque fails too.
  const struct {
    int id;
    juce::uint32 argb;
  } colours[] = {{juce::Label::textColourId, 0xffb3b3b3},
                 {juce::CaretComponent::caretColourId, 0xffb3b3b3},
                 {juce::TextEditor::textColourId, 0xffb3b3b3},
                 {juce::TextEditor::backgroundColourId, 0xff1c1c1c},
                 {juce::TextEditor::highlightColourId, 0xffbbbbbb},
                 {juce::TextEditor::highlightedTextColourId, 0xff000000},
                 {juce::TextEditor::outlineColourId, 0xff888888},
                 {juce::TextEditor::focusedOutlineColourId, 0xffffffff},
                 {juce::ComboBox::textColourId, 0xffb3b3b3},
                 {juce::ComboBox::backgroundColourId, 0xff1c1c1c},
                 {juce::ComboBox::arrowColourId, 0xffb3b3b3},
                 {juce::ComboBox::outlineColourId, 0xffb3b3b3},
                 {juce::PopupMenu::backgroundColourId, 0xff373737},
                 {juce::PopupMenu::textColourId, 0xffffffff},
                 {juce::PopupMenu::highlightedBackgroundColourId, 0xff0060d4},
                 {juce::PopupMenu::highlightedTextColourId, 0xffffffff},
                 {juce::TextButton::buttonColourId, 0xff333333},
                 {juce::TextButton::buttonOnColourId, 0xff555555},
                 {juce::TextButton::textColourOffId, 0xffb3b3b3},
                 {juce::TextButton::textColourOnId, 0xffffffff},
                 {juce::ToggleButton::textColourId, 0xffb3b3b3},
                 {juce::AlertWindow::backgroundColourId, 0xff242424},
                 {juce::AlertWindow::textColourId, 0xffb3b3b3}};
  // The id is streamed in hex because that is how JUCE's headers write colour ids, so a failing
  // row can be looked up there.
  for (const auto& c : colours) EXPECT_EQ(look_.findColour(c.id).getARGB(), c.argb) << std::hex << c.id;
  // Everything else is the dark scheme's.
  juce::LookAndFeel_V4 dark(juce::LookAndFeel_V4::getDarkColourScheme());
  // Compared with a dark scheme built on the spot instead of with fixed numbers, so these colours
  // follow the framework if it changes its own.
  EXPECT_EQ(look_.findColour(juce::ResizableWindow::backgroundColourId),
            dark.findColour(juce::ResizableWindow::backgroundColourId));
  EXPECT_EQ(look_.findColour(juce::ListBox::backgroundColourId), dark.findColour(juce::ListBox::backgroundColourId));
}

TEST_F(LookAndFeelTest, ComboBoxArrowTextAndLabel) {
  // For a box 200 wide and 25 high the arrow runs from (173, 10) down to its tip at (178, 15) and
  // up to (183, 10), which puts the tip 22 from the right edge.
  const juce::Path arrow = LibrarianLookAndFeel::ComboBoxArrow(200, 25);
  std::vector<juce::Point<float>> points;
  // One point is taken for each path element, whatever its kind. The comparison therefore also
  // fails if the path gains a segment or a closing element, which would add a fourth point.
  for (juce::Path::Iterator it(arrow); it.next();) points.emplace_back(it.x1, it.y1);
  EXPECT_EQ(points, (std::vector<juce::Point<float>>{{173, 10}, {178, 15}, {183, 10}}));
  EXPECT_FLOAT_EQ(LibrarianLookAndFeel::ComboBoxArrowAlpha(true), 0.9f);
  EXPECT_FLOAT_EQ(LibrarianLookAndFeel::ComboBoxArrowAlpha(false), 0.2f);
  EXPECT_FLOAT_EQ(LibrarianLookAndFeel::ComboBoxFont().getHeight(), 14.0f);
  EXPECT_FALSE(LibrarianLookAndFeel::ComboBoxFont().isBold());

  juce::ComboBox box;
  // JUCE hands the new label to the caller, so the unique_ptr owns it here. It is declared after
  // the box and so goes before it.
  std::unique_ptr<juce::Label> label(look_.createComboBoxTextBox(box));
  EXPECT_NE(dynamic_cast<LibrarianLookAndFeel::ComboBoxLabel*>(label.get()), nullptr);
  EXPECT_TRUE(label->getName().isEmpty());
  EXPECT_TRUE(label->getText().isEmpty());
}

TEST_F(LookAndFeelTest, WhichEditorsShowAsInactive) {
  juce::Component parent;
  juce::TextEditor editor;
  // The editor is made a child so that disabling the parent reaches it: a JUCE component counts as
  // enabled only while its parents are enabled too.
  parent.addAndMakeVisible(editor);
  EXPECT_FALSE(LibrarianLookAndFeel::IsInactiveEditor(editor));
  editor.setReadOnly(true);
  EXPECT_TRUE(LibrarianLookAndFeel::IsInactiveEditor(editor));
  // Each cause is undone before the next is set, so read-only, a disabled parent and a disabled
  // editor are each shown to be enough alone.
  editor.setReadOnly(false);
  parent.setEnabled(false);
  EXPECT_TRUE(LibrarianLookAndFeel::IsInactiveEditor(editor));
  parent.setEnabled(true);
  editor.setEnabled(false);
  EXPECT_TRUE(LibrarianLookAndFeel::IsInactiveEditor(editor));

  // Inside an alert box: the GUI tests, an alert needs a display.
  EXPECT_FALSE(LibrarianLookAndFeel::IsInAlertWindow(editor));
}

}  // namespace

// A typeface reads its glyphs the first time they are used, slowly: the
// default face of each style stays one object for the program's life, also
// once the framework's own cache of typefaces has let it go, and a font
// made without a style shares the plain one.
TEST_F(LookAndFeelTest, TheDefaultTypefacesStayOneObjectEach) {
  // Fonts ask the default look and feel for their typeface, so look_ has to be installed before
  // the first font is made. The desktop does not own it.
  juce::Desktop::getInstance().setDefaultLookAndFeel(&look_);
  look_.PreloadGlyphs();
  // These two pointers keep the faces alive to the end of the test. A face made anew after the
  // cache is cleared could not reuse their addresses, so comparing addresses really compares
  // objects.
  const juce::Typeface::Ptr plain = juce::Font(15.0f, juce::Font::plain).getTypefacePtr();
  const juce::Typeface::Ptr bold = juce::Font(15.0f, juce::Font::bold).getTypefacePtr();
  EXPECT_NE(plain.get(), bold.get());
  EXPECT_EQ(juce::Font(21.0f).getTypefacePtr().get(), plain.get());

  juce::Typeface::clearTypefaceCache();
  EXPECT_EQ(juce::Font(12.0f).getTypefacePtr().get(), plain.get());
  EXPECT_EQ(juce::Font(30.0f, juce::Font::bold).getTypefacePtr().get(), bold.get());
  EXPECT_EQ(juce::Font(30.0f, juce::Font::plain).getTypefacePtr().get(), plain.get());
  // Other names are the framework's as before.
  const juce::Font mono(juce::Font::getDefaultMonospacedFontName(), 14.0f, juce::Font::plain);
  EXPECT_NE(mono.getTypefacePtr().get(), plain.get());
  // Uninstalled before the fixture destroys look_, so the desktop is not left with a default that
  // is gone.
  juce::Desktop::getInstance().setDefaultLookAndFeel(nullptr);
}
