#pragma once
// An undo history: transactions of changes that can be undone and redone,
// with descriptions for menus and a dirty flag. Listeners hear of every
// change of what the history reports.
#include <string>

#include "Oskavel/Undo/ChangeBroadcaster.h"

namespace Oskavel {

class UndoManagerBase : public ChangeBroadcaster {
 public:
  ~UndoManagerBase() override = default;

  virtual void ClearUndoHistory() = 0;
  // Opens a transaction: the changes that follow are undone together.
  virtual void BeginNewTransaction(const std::string& action_name) = 0;
  virtual bool CanUndo() = 0;
  virtual std::string GetUndoDescription() = 0;
  virtual bool Undo() = 0;
  // Undoes only the changes of the transaction still open.
  virtual bool UndoCurrentTransaction() = 0;
  virtual bool CanRedo() = 0;
  virtual std::string GetRedoDescription() = 0;
  virtual bool Redo() = 0;
  // Forgets what could be redone.
  virtual void ClearFutureTransactions() = 0;
  virtual bool IsDirty() = 0;
  virtual void SetDirty() = 0;
};

}  // namespace Oskavel
