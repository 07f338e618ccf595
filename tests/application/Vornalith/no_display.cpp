// The pure tests of the shell need no display and must reach none: the Xvfb
// servers of GUI tests running at the same time take the first free display
// numbers, and the framework would otherwise connect to ":0". A display no
// server can have makes every connection attempt fail at once.
#include <cstdlib>

namespace {
const int kNoDisplay = ::setenv("DISPLAY", ":65000", 1);
}  // namespace
