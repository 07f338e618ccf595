// The program's entry: the framework's standard application entry with the
// librarian's application object, given the librarian.
#include "common/src/LibrarianApplication.h"
#include "librarian/Librarian.h"

namespace {

class VornalithMirevant : public Oskavel::Vornalith::LibrarianApplication {
 public:
  VornalithMirevant() : LibrarianApplication(&Oskavel::Vornalith::CreateLibrarian) {}
};

}  // namespace

START_JUCE_APPLICATION(VornalithMirevant)
