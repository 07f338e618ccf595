// The program's entry: the framework's standard application entry with the
// librarian's application object.
#include "common/src/LibrarianApplication.h"

START_JUCE_APPLICATION(Oskavel::Vornalith::LibrarianApplication)
