#pragma once
// Paints the program's windows again once a window that lay over them (a
// menu, a drag's image) is gone. Under X11 the framework takes in the
// server's expose events while it waits for such a window's destruction
// and then leaves them unread until more input comes, so the pixels of the
// window that went stay on the windows below it (seen for seconds without a
// window manager).
//
// Threads: message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskavel {
namespace Vornalith {

// Asks every showing window on the desktop to paint itself again.
void RepaintShowingWindows();

// Shows the menu without a modal loop (a chosen command item invokes its
// command through the manager) and paints the windows again once the menu's
// window is gone: the framework deletes it before it calls back.
void ShowMenuAndRepaintAfter(juce::PopupMenu& menu, const juce::PopupMenu::Options& options);

}  // namespace Vornalith
}  // namespace Oskavel
