#pragma once
// The client's proxy of one undo manager of the instrument, named by its id
// (an object's digest names the manager that covers it). Undo, redo and
// transactions go to the instrument's undo service; the status is cached
// and kept in step by the instrument's undo-status notifications, which are
// passed on to this manager's own listeners.
//
// One proxy exists per client and id at a time: Get hands out shared
// references through a registry of weak references, so the registry never
// keeps a manager alive.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "API/Message/UndoStatus.pb.h"
#include "Oskavel/Client/ServerMessageListener.h"
#include "Oskavel/Undo/UndoManagerBase.h"

namespace Oskavel {

class Client;

class RemoteUndoManager : public UndoManagerBase, public ServerMessageListener {
 public:
  // The live manager of this client and id, or a new one. A new one reads
  // the status from the instrument (no lock is held meanwhile) and registers
  // for the id's notifications. Any thread.
  static std::shared_ptr<RemoteUndoManager> Get(Client* client, std::int64_t id);

  // Leaves the registry (only its own entry) and unregisters its listener.
  ~RemoteUndoManager() override;

  // Requests to the instrument. ClearUndoHistory, BeginNewTransaction and
  // ClearFutureTransactions go with the client's short deadline, the three
  // that change objects with its long one; failures are ignored, or false.
  void ClearUndoHistory() override;
  void BeginNewTransaction(const std::string& action_name) override;
  bool Undo() override;
  bool UndoCurrentTransaction() override;
  bool Redo() override;
  void ClearFutureTransactions() override;

  // From the cache; the instrument's next notification refreshes it.
  bool CanUndo() override;
  std::string GetUndoDescription() override;
  bool CanRedo() override;
  std::string GetRedoDescription() override;
  bool IsDirty() override;
  // Marks the cache dirty; nothing is sent.
  void SetDirty() override;

  // undo_status_changed: the cache takes the status (all defaults when none
  // came), then every change listener hears BroadcasterChanged, on the
  // "Client" thread.
  void HandleServerMessage(const UldaProtocolMessage::ServerPublishMessage& message) override;

  std::int64_t id() const { return id_; }
  UldaProtocolMessage::UndoStatus status() const;

 private:
  RemoteUndoManager(Client* client, std::int64_t id);

  bool SendUndo(bool current_transaction_only);

  Client* const client_;
  const std::int64_t id_;
  mutable std::mutex status_mutex_;
  UldaProtocolMessage::UndoStatus status_;
};

}  // namespace Oskavel
