#pragma once
// The file types of the librarian's own files.
#include <juce_core/juce_core.h>

namespace Oskavel {
namespace Vornalith {

// The fourteen extensions, without a dot: the thirteen importable ones first,
// "vnbackup" last.
juce::StringArray GetAllLibrarianExtensions();

}  // namespace Vornalith
}  // namespace Oskavel
