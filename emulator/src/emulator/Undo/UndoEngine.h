#pragma once
// The instrument's undo managers. Each records the changes made to the
// objects it serves as transactions that can be undone and redone, and
// reports its status (can undo, can redo, the two descriptions, the dirty
// flag) by notification whenever that status changes.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "API/Message/UndoMessages.pb.h"
#include "emulator/Base/NotificationBuilders.h"

namespace emulator {

using UndoManagerId = std::int64_t;

// Undo-manager ids live apart from object and descriptor ids.
inline constexpr UndoManagerId kFirstUndoManagerId = std::int64_t{1} << 37;

class UndoEngine {
 public:
  // One change already made: how to take it back and how to make it again.
  // Each hands back the notifications of what it changed. They run with the
  // engine's lock held and must not call back into the engine.
  struct Step {
    std::function<Notifications()> undo;
    std::function<Notifications()> redo;
  };

  UndoManagerId AddManager(std::string name);
  bool Exists(UndoManagerId id) const;
  std::optional<UldaProtocolMessage::UndoStatus> Status(UndoManagerId id) const;

  // Records a change. It joins the transaction that BeginNewTransaction
  // opened (while that has room, see kMaxSteps), or else forms a
  // transaction of its own with this description.
  // Steps that could be redone are dropped. Gives the status notification.
  Notifications Record(UndoManagerId id, const std::string& description, Step step);

  // UndoService. An unknown undo manager gives RESULT_NO_OBJECT; undo or redo
  // with nothing to undo or redo gives RESULT_GENERIC_FAILURE; a transaction
  // name past kMaxNameBytes gives RESULT_WRONG_PARAMETER. Undo and redo
  // hand back the notifications of the changes they make, then the new
  // status.
  Notifications ClearUndoHistory(const UldaProtocolMessage::ClearUndoHistoryRequest& request,
                                 UldaProtocolMessage::ClearUndoHistoryResponse* response);
  Notifications GetStatus(const UldaProtocolMessage::GetStatusRequest& request,
                          UldaProtocolMessage::GetStatusResponse* response) const;
  Notifications BeginNewTransaction(const UldaProtocolMessage::BeginNewTransactionRequest& request,
                                    UldaProtocolMessage::BeginNewTransactionResponse* response);
  Notifications Undo(const UldaProtocolMessage::UndoRequest& request, UldaProtocolMessage::UndoResponse* response);
  Notifications Redo(const UldaProtocolMessage::RedoRequest& request, UldaProtocolMessage::RedoResponse* response);
  Notifications ClearFutureTransactions(const UldaProtocolMessage::ClearFutureTransactionsRequest& request,
                                        UldaProtocolMessage::ClearFutureTransactionsResponse* response);
  Notifications SetDirty(const UldaProtocolMessage::SetDirtyRequest& request,
                         UldaProtocolMessage::SetDirtyResponse* response);

  // The oldest transactions are forgotten beyond this many.
  static constexpr std::size_t kMaxTransactions = 100;
  // An open transaction takes at most this many steps; the next step starts
  // a transaction of the same name (undone on its own), so the history never
  // holds more than kMaxTransactions * kMaxSteps steps.
  static constexpr std::size_t kMaxSteps = 10000;
  // Transaction names longer than this are refused.
  static constexpr std::size_t kMaxNameBytes = 256;

 private:
  struct Transaction {
    std::string description;
    std::vector<Step> steps;
  };
  struct Manager {
    std::string name;
    std::deque<Transaction> undo;
    std::vector<Transaction> redo;
    std::optional<std::string> open_name;  // set by BeginNewTransaction
    bool open_started = false;             // the open transaction is undo.back()
    bool dirty = false;
  };

  Manager* Find(UndoManagerId id);
  template <typename Request, typename Response, typename Change>
  Notifications ChangeManager(const Request& request, Response* response, Change change);
  static UldaProtocolMessage::UndoStatus StatusOf(const Manager& m);
  // The status notification when the status differs from before.
  static void NoteStatus(UndoManagerId id, const Manager& m, const UldaProtocolMessage::UndoStatus& before,
                         Notifications& out);

  mutable std::mutex mutex_;
  std::map<UndoManagerId, Manager> managers_;
  UndoManagerId next_id_ = kFirstUndoManagerId;
};

}  // namespace emulator
