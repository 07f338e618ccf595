// The main window's placement and limits, the About box, and the windows
// painted again when a menu closes.
#include "../../gui_harness.h"
#include "common/src/AboutComponent.h"
#include "common/src/CommandIds.h"
#include "common/src/LibrarianLookAndFeel.h"
#include "common/src/MainWindow.h"
#include "common/src/Preferences.h"

namespace {

using gui::ApplicationTest;
namespace vn = Oskavel::Vornalith;

TEST_F(ApplicationTest, TheMainWindowsPlacementIsKeptAcrossARestart) {
  ASSERT_TRUE(Start());
  // First start: centred at the content's size.
  const juce::Rectangle<int> screen =
      juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
  // The content (800 x 600) and the menu bar, centred; then the window's
  // lower limit makes it 630 high.
  const int menu_bar = app_->mainWindow->getMenuBarComponent()->getHeight();
  EXPECT_EQ(app_->mainWindow->getBounds(),
            juce::Rectangle<int>(screen.getX() + (screen.getWidth() - 800) / 2,
                                 screen.getY() + (screen.getHeight() - 600 - menu_bar) / 2, 800, 630));

  app_->mainWindow->setBounds(40, 50, 900, 720);
  const juce::Rectangle<int> placed = app_->mainWindow->getBounds();
  Stop();

  ASSERT_TRUE(Start());
  EXPECT_EQ(app_->mainWindow->getBounds(), placed);
  EXPECT_NE(app_->applicationProperties.getUserSettings()->getValue(vn::PreferenceKeys::kMainWindow), "");
}

// A window far larger than the screens cannot be painted (the framework's
// image of it overflows); a stored placement of that size used to end the
// program at every start.
TEST_F(ApplicationTest, AStoredPlacementPastTheScreensIsCutToThemAndPainted) {
  ASSERT_TRUE(Start());
  app_->mainWindow->setBounds(0, 0, 32000, 32000);
  Stop();

  ASSERT_TRUE(Start());
  ASSERT_TRUE(app_->applicationProperties.getUserSettings()
                  ->getValue(vn::PreferenceKeys::kMainWindow)
                  .startsWith("0 0 32000 32000"));
  const juce::Rectangle<int> screens = juce::Desktop::getInstance().getDisplays().getTotalBounds(true);
  EXPECT_TRUE(screens.contains(app_->mainWindow->getBounds())) << app_->mainWindow->getBounds().toString();
  gui::PaintWindows();
  gui::PumpFor(200);
  EXPECT_TRUE(app_->mainWindow->isShowing());
}

TEST_F(ApplicationTest, StoredPlacementsAreReadWithinTheScreens) {
  ASSERT_TRUE(Start());
  const juce::Rectangle<int> screens = juce::Desktop::getInstance().getDisplays().getTotalBounds(true);
  ASSERT_GE(screens.getWidth(), 400);
  ASSERT_GE(screens.getHeight(), 300);
  struct Case {
    juce::String state;
    bool restored;
    juce::Rectangle<int> expected;
  };
  const Case cases[] = {
      {"10 20 300 200", true, {10, 20, 300, 200}},
      {"0 0 32000 32000", true, screens},
      {"10 20 300 99999", true, {10, 20, 300, screens.getHeight()}},
      // Far off every screen: brought back whole.
      {"2147483000 2147483000 300 200", true,
       {screens.getRight() - 300, screens.getBottom() - 200, 300, 200}},
      {"-2147483000 5 300 200", true, {screens.getX(), 5, 300, 200}},
      {"", false, {}},
      {"10 20 300", false, {}},
      {"10 20 0 200", false, {}},
  };
  for (const Case& c : cases) {
    juce::ResizableWindow window("placement", false);
    window.setBounds(1, 2, 30, 40);
    EXPECT_EQ(vn::RestoreWindowPlacement(window, c.state), c.restored) << c.state;
    if (c.restored) {
      EXPECT_EQ(window.getBounds(), c.expected) << c.state;
    } else {
      EXPECT_EQ(window.getBounds(), juce::Rectangle<int>(1, 2, 30, 40)) << c.state;
    }
  }
}

TEST_F(ApplicationTest, TheMainWindowCannotBeMadeSmallerThan700By630) {
  ASSERT_TRUE(Start());
  // What a person's resizing goes through (the frame, the corner resizer).
  app_->mainWindow->setBoundsConstrained({10, 10, 300, 200});
  EXPECT_EQ(app_->mainWindow->getWidth(), 700);
  EXPECT_EQ(app_->mainWindow->getHeight(), 630);
  app_->mainWindow->setBoundsConstrained({0, 0, 40000, 40000});
  EXPECT_LE(app_->mainWindow->getWidth(), 32000);
  EXPECT_LE(app_->mainWindow->getHeight(), 32000);
  EXPECT_TRUE(app_->mainWindow->isResizable());
  EXPECT_NE(app_->mainWindow->getMenuBarComponent(), nullptr);
}

TEST_F(ApplicationTest, AboutBoxShowsTheVersionAndComesBackAfterClosing) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(app_->Invoke(vn::kAbout));
  ASSERT_TRUE(gui::PumpUntil([] { return gui::FindDialogWindow("About Vornalith Mirevant") != nullptr; }));
  vn::AboutComponent& about = *app_->aboutComponent;
  juce::DialogWindow* window = about.GetDialogWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->getContentComponent(), &about);
  EXPECT_TRUE(window->isCurrentlyModal());
  EXPECT_EQ(about.getWidth(), 600);
  EXPECT_EQ(about.getHeight(), 400);
  EXPECT_EQ(about.versionLabel.getText(), "Vornalith Mirevant Version: 1.0.1");
  EXPECT_EQ(about.versionLabel.getName(), "Version");
  EXPECT_EQ(about.copyrightLabel.getName(), "Copyright");
  EXPECT_EQ(about.copyrightLabel.getBounds(), juce::Rectangle<int>(10, 370, 290, 20));
  EXPECT_EQ(about.versionLabel.getBounds(), juce::Rectangle<int>(300, 370, 290, 20));
  EXPECT_TRUE(about.versionLabel.getJustificationType().testFlags(juce::Justification::right));
  EXPECT_TRUE(about.copyrightLabel.getJustificationType().testFlags(juce::Justification::left));
  ASSERT_TRUE(about.logo.isValid());
  EXPECT_EQ(about.logo.getWidth(), 780);
  EXPECT_EQ(about.logo.getHeight(), 188);
  EXPECT_EQ(about.LogoBounds(), juce::Rectangle<int>(105, 153, 390, 94));

  // Escape closes the box; the component stays for the next time.
  juce::Component::SafePointer<juce::DialogWindow> watched(window);
  static_cast<juce::Component*>(window)->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
  ASSERT_TRUE(gui::PumpUntil([&watched] { return watched == nullptr; }));
  ASSERT_NE(app_->aboutComponent, nullptr);
  ASSERT_TRUE(app_->Invoke(vn::kAbout));
  EXPECT_TRUE(gui::PumpUntil([] { return gui::FindDialogWindow("About Vornalith Mirevant") != nullptr; }));
}

// A menu of the menu bar that closes leaves its pixels on the windows below
// unless they are painted again: every showing window is asked to, also one
// the menu never covered.
TEST_F(ApplicationTest, TheWindowsArePaintedAgainWhenAMenuOfTheMenuBarCloses) {
  ASSERT_TRUE(Start());
  auto* bar = dynamic_cast<juce::MenuBarComponent*>(app_->mainWindow->getMenuBarComponent());
  ASSERT_NE(bar, nullptr);
  const int edit = app_->mainMenuModel->getMenuBarNames().indexOf("Edit");
  ASSERT_GE(edit, 0);
  gui::PaintCountingWindow elsewhere;
  ASSERT_TRUE(elsewhere.WaitFirstPaintAndReset());
  const int windows = juce::Desktop::getInstance().getNumComponents();
  bar->showMenu(edit);
  ASSERT_TRUE(gui::PumpUntil([&] { return juce::Desktop::getInstance().getNumComponents() > windows; }, 30000));
  ASSERT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
  ASSERT_TRUE(gui::PumpUntil([&] { return juce::Desktop::getInstance().getNumComponents() == windows; }, 30000));
  EXPECT_TRUE(gui::PumpUntil([&] { return elsewhere.paints() > 0; }, 30000));
}

TEST_F(ApplicationTest, AnEditorDirectlyInAnAlertBoxIsDrawnAsAnAlertField) {
  ASSERT_TRUE(Start());
  juce::AlertWindow alert("Title", "Text", juce::MessageBoxIconType::NoIcon);
  alert.addTextEditor("name", "");
  juce::TextEditor* inside = alert.getTextEditor("name");
  ASSERT_NE(inside, nullptr);
  EXPECT_TRUE(vn::LibrarianLookAndFeel::IsInAlertWindow(*inside));
  EXPECT_FALSE(vn::LibrarianLookAndFeel::IsInactiveEditor(*inside));
  inside->setReadOnly(true);
  EXPECT_TRUE(vn::LibrarianLookAndFeel::IsInactiveEditor(*inside));
}

}  // namespace
