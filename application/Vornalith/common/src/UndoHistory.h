#pragma once
// Forgetting the whole undo history, including what juce::UndoManager set
// aside: when a new edit follows an undo, the undone steps are kept apart
// (for undoCurrentTransactionOnly) and clearUndoHistory leaves them there.
// Actions hold a connection's services; none may outlive the connection.
#include <juce_data_structures/juce_data_structures.h>

namespace Oskavel {
namespace Vornalith {

void ForgetUndoHistory(juce::UndoManager& history);

}  // namespace Vornalith
}  // namespace Oskavel
