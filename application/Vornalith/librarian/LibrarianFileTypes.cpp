#include "librarian/LibrarianFileTypes.h"

namespace Oskavel {
namespace Vornalith {

juce::StringArray GetAllLibrarianExtensions() {
  return {"vnperf",    "vnprog",     "vnscale",    "vnsetlist", "vnwaveseq", "vnmasterln", "vntimingln",
          "vnsampleln", "vnpitchln", "vngateln",   "vnshapeln", "vnstepseqln", "vnbundle", "vnbackup"};
}

}  // namespace Vornalith
}  // namespace Oskavel
