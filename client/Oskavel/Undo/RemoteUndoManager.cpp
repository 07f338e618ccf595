/*
 * Stands in for one undo manager held by the server: commands go out as stub calls, while the
 * getters answer from a cached status without any call. Get hands out one shared manager per
 * client and id through a registry of weak references. The constructor fetches the first status
 * and subscribes to server messages; HandleServerMessage then replaces the cache and tells the
 * change listeners.
 */
#include "Oskavel/Undo/RemoteUndoManager.h"

#include <map>
#include <utility>

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/UndoMessages.rpc.h"
#include "Oskavel/Client/Client.h"
#include "Oskavel/Client/StubCall.h"

namespace Oskavel {
namespace {

namespace pm = UldaProtocolMessage;

// The live managers by client and id. The raw pointer names the manager an
// entry was made for, so that a destructor erases only its own entry (the
// weak reference of a manager being destroyed has expired already).
struct Entry {
  std::weak_ptr<RemoteUndoManager> manager;
  const RemoteUndoManager* raw = nullptr;
};

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::pair<const Client*, std::int64_t>, Entry>& Registry() {
  // Never freed, so a manager destroyed during static destruction still finds the map.
  static auto* registry = new std::map<std::pair<const Client*, std::int64_t>, Entry>();
  return *registry;
}

}  // namespace

std::shared_ptr<RemoteUndoManager> RemoteUndoManager::Get(Client* client, std::int64_t id) {
  const auto key = std::make_pair(static_cast<const Client*>(client), id);
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    const auto found = Registry().find(key);
    if (found != Registry().end()) {
      // A manager whose last reference is gone fails to lock, even if its destructor has not yet
      // run, and counts as missing.
      if (auto live = found->second.manager.lock()) return live;
    }
  }
  // Made without the lock: the constructor asks the instrument.
  std::shared_ptr<RemoteUndoManager> made(new RemoteUndoManager(client, id));
  // Declared after made, so the lock is released before a surplus manager is destroyed; its
  // destructor takes this same mutex.
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Entry& entry = Registry()[key];
  // Another thread may have made one meanwhile: that one stays the only one
  // (ours goes when this returns, without touching the entry).
  if (auto live = entry.manager.lock()) return live;
  entry.manager = made;
  entry.raw = made.get();
  return made;
}

RemoteUndoManager::RemoteUndoManager(Client* client, std::int64_t id) : client_(client), id_(id) {
  pm::GetStatusRequest request;
  request.set_undo_manager_id(id);
  pm::GetStatusResponse response;
  // If the call fails, the status keeps its default values until a status message arrives.
  if (CallStubOk(client->undo_service(), &pm::UndoService_Stub::GetStatus, request, &response,
                 client->short_deadline())) {
    std::lock_guard<std::mutex> lock(status_mutex_);
    status_ = response.status();
  }
  client->AddServerMessageListener(id, this);
}

RemoteUndoManager::~RemoteUndoManager() {
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    const auto found = Registry().find(std::make_pair(static_cast<const Client*>(client_), id_));
    // Get may have replaced the entry between the release of the last reference and this lock.
    // Then raw names the successor, and the entry stays while that one lives. An expired entry can
    // go whichever manager it named.
    if (found != Registry().end() && (found->second.raw == this || found->second.manager.expired())) {
      Registry().erase(found);
    }
  }
  // Uses client_, so the client must outlive the managers made for it.
  client_->RemoveServerMessageListener(id_, this);
}

void RemoteUndoManager::ClearUndoHistory() {
  pm::ClearUndoHistoryRequest request;
  request.set_undo_manager_id(id_);
  pm::ClearUndoHistoryResponse response;
  // The outcome is dropped and the cached status left alone; a change shows in the getters once a
  // status message reports it.
  CallStub(client_->undo_service(), &pm::UndoService_Stub::ClearUndoHistory, request, &response,
           client_->short_deadline());
}

void RemoteUndoManager::BeginNewTransaction(const std::string& action_name) {
  pm::BeginNewTransactionRequest request;
  request.set_undo_manager_id(id_);
  request.set_action_name(action_name);
  pm::BeginNewTransactionResponse response;
  CallStub(client_->undo_service(), &pm::UndoService_Stub::BeginNewTransaction, request, &response,
           client_->short_deadline());
}

// The cached status is not consulted, so the request goes out even when CanUndo is false; the
// result is that of the call.
bool RemoteUndoManager::SendUndo(bool current_transaction_only) {
  pm::UndoRequest request;
  request.set_undo_manager_id(id_);
  request.set_current_transaction_only(current_transaction_only);
  pm::UndoResponse response;
  return CallStubOk(client_->undo_service(), &pm::UndoService_Stub::Undo, request, &response,
                    static_cast<std::int32_t>(client_->long_deadline()));
}

bool RemoteUndoManager::Undo() { return SendUndo(false); }

bool RemoteUndoManager::UndoCurrentTransaction() { return SendUndo(true); }

bool RemoteUndoManager::Redo() {
  pm::RedoRequest request;
  request.set_undo_manager_id(id_);
  pm::RedoResponse response;
  return CallStubOk(client_->undo_service(), &pm::UndoService_Stub::Redo, request, &response,
                    static_cast<std::int32_t>(client_->long_deadline()));
}

void RemoteUndoManager::ClearFutureTransactions() {
  pm::ClearFutureTransactionsRequest request;
  request.set_undo_manager_id(id_);
  pm::ClearFutureTransactionsResponse response;
  CallStub(client_->undo_service(), &pm::UndoService_Stub::ClearFutureTransactions, request, &response,
           client_->short_deadline());
}

bool RemoteUndoManager::CanUndo() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_.can_undo();
}

std::string RemoteUndoManager::GetUndoDescription() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_.undo_description();
}

bool RemoteUndoManager::CanRedo() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_.can_redo();
}

std::string RemoteUndoManager::GetRedoDescription() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_.redo_description();
}

bool RemoteUndoManager::IsDirty() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_.is_dirty();
}

// Changes only the cached copy: nothing is sent, no listener is told, and the next status message
// replaces the value.
void RemoteUndoManager::SetDirty() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  status_.set_is_dirty(true);
}

pm::UndoStatus RemoteUndoManager::status() const {
  // The copy is taken whole under the lock, so its fields belong together, whereas two separate
  // getter calls may straddle an update.
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_;
}

void RemoteUndoManager::HandleServerMessage(const pm::ServerPublishMessage& message) {
  if (message.server_message_type_case() != pm::ServerPublishMessage::kUndoStatusChanged) return;
  {
    // The lock ends with this block because a listener may call CanUndo or another getter, which
    // takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(status_mutex_);
    status_ = message.undo_status_changed().status();
  }
  try {
    SendChangeMessage();
  } catch (...) {
    // A listener's failure is its own; the cache is in step.
  }
}

}  // namespace Oskavel
