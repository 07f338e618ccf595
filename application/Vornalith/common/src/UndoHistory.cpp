#include "UndoHistory.h"

namespace Oskavel {
namespace Vornalith {
namespace {

struct NoStep : juce::UndoableAction {
  bool perform() override { return true; }
  bool undo() override { return true; }
};

}  // namespace

void ForgetUndoHistory(juce::UndoManager& history) {
  history.clearUndoHistory();
  // The manager empties its set-aside steps only when it sets others aside:
  // one empty step undone, then another performed, leaves just the first
  // (which holds nothing) set aside.
  history.beginNewTransaction();
  history.perform(new NoStep());
  history.undo();
  history.beginNewTransaction();
  history.perform(new NoStep());
  history.clearUndoHistory();
}

}  // namespace Vornalith
}  // namespace Oskavel
