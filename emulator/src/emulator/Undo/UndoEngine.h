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
    // What the two keep (the values or buffers before and after), in bytes.
    std::size_t bytes = 0;
  };

  UndoManagerId AddManager(std::string name);
  bool Exists(UndoManagerId id) const;
  std::optional<UldaProtocolMessage::UndoStatus> Status(UndoManagerId id) const;

  // Records a change. It joins the transaction that BeginNewTransaction
  // opened (while that has room, see kMaxSteps and kMaxTransactionBytes),
  // or else forms a transaction of its own with this description.
  // Steps that could be redone are dropped. The step counts against the
  // acting owner (SetActingOwner); the oldest transactions are forgotten
  // while that owner keeps more than kMaxBytesPerOwner, or all owners
  // together more than kMaxBytes. A step larger than a transaction may be
  // is not kept: the manager's history ends there (nothing before it can be
  // undone any more). Gives the status notification.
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

  // Who the steps recorded from now on belong to (a client's owner number;
  // 0: the instrument itself). The caller serialises operations.
  void SetActingOwner(std::int64_t owner);
  // Bytes the kept steps of an owner hold, and of all owners together.
  std::size_t BytesOf(std::int64_t owner) const;
  std::size_t BytesHeld() const;

  // The oldest transactions are forgotten beyond this many.
  static constexpr std::size_t kMaxTransactions = 100;
  // Bytes of kept steps, per owner and all together; one transaction holds
  // at most kMaxTransactionBytes (the next step starts another of the same
  // name), so the newest transactions always fit.
  static constexpr std::size_t kMaxBytesPerOwner = std::size_t{64} << 20;
  static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;
  static constexpr std::size_t kMaxTransactionBytes = std::size_t{16} << 20;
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
    std::uint64_t sequence = 0;  // order of creation, over all managers
    std::size_t bytes = 0;
    std::map<std::int64_t, std::size_t> bytes_by_owner;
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
  void Count(const Transaction& t, bool add);
  void Forget(Manager& m, bool redo_front);
  // Forgets the oldest transactions until the owner's and the total bytes
  // are within their limits.
  void Trim(std::int64_t owner, const Transaction* keep);
  template <typename Request, typename Response, typename Change>
  Notifications ChangeManager(const Request& request, Response* response, Change change);
  static UldaProtocolMessage::UndoStatus StatusOf(const Manager& m);
  // The status notification when the status differs from before.
  static void NoteStatus(UndoManagerId id, const Manager& m, const UldaProtocolMessage::UndoStatus& before,
                         Notifications& out);

  mutable std::mutex mutex_;
  std::map<UndoManagerId, Manager> managers_;
  UndoManagerId next_id_ = kFirstUndoManagerId;
  std::int64_t acting_owner_ = 0;
  std::uint64_t next_sequence_ = 1;
  std::size_t bytes_ = 0;
  std::map<std::int64_t, std::size_t> bytes_by_owner_;
};

}  // namespace emulator
