/*
 * Keeps an undo and a redo list of transactions for each manager and counts the bytes they hold,
 * per owner and in total. Record adds a step to the undo list, Undo runs a transaction's steps
 * backwards and moves it to the redo list, and Redo does the reverse. Moving leaves the byte
 * counts alone; dropping a transaction must go through Count first. Public calls take the one
 * mutex, which is not recursive, so the private helpers expect it to be held already. Calls that
 * change a manager compare its status before and after to decide whether to notify.
 */
#include "emulator/Undo/UndoEngine.h"

#include <google/protobuf/util/message_differencer.h>

namespace emulator {
namespace {

using UldaProtocolMessage::RESULT_GENERIC_FAILURE;
using UldaProtocolMessage::RESULT_NO_OBJECT;
using UldaProtocolMessage::RESULT_OK;
using UldaProtocolMessage::RESULT_WRONG_PARAMETER;

}  // namespace

UndoManagerId UndoEngine::AddManager(std::string name) {
  std::lock_guard lock(mutex_);
  const UndoManagerId id = next_id_++;
  managers_[id].name = std::move(name);
  return id;
}

bool UndoEngine::Exists(UndoManagerId id) const {
  std::lock_guard lock(mutex_);
  return managers_.count(id) != 0;
}

// The caller must hold the lock. The pointer stays good when managers are added, since map nodes
// do not move.
UndoEngine::Manager* UndoEngine::Find(UndoManagerId id) {
  const auto it = managers_.find(id);
  return it == managers_.end() ? nullptr : &it->second;
}

// The back of each list is the transaction that the next Undo or Redo takes, so the descriptions
// come from there.
UldaProtocolMessage::UndoStatus UndoEngine::StatusOf(const Manager& m) {
  UldaProtocolMessage::UndoStatus status;
  status.set_can_undo(!m.undo.empty());
  status.set_can_redo(!m.redo.empty());
  if (!m.undo.empty()) status.set_undo_description(m.undo.back().description);
  if (!m.redo.empty()) status.set_redo_description(m.redo.back().description);
  status.set_is_dirty(m.dirty);
  return status;
}

void UndoEngine::NoteStatus(UndoManagerId id, const Manager& m, const UldaProtocolMessage::UndoStatus& before,
                            Notifications& out) {
  const auto after = StatusOf(m);
  if (!google::protobuf::util::MessageDifferencer::Equals(before, after)) {
    out.push_back(MakeUndoStatusChanged(id, after));
  }
}

std::optional<UldaProtocolMessage::UndoStatus> UndoEngine::Status(UndoManagerId id) const {
  std::lock_guard lock(mutex_);
  const auto it = managers_.find(id);
  if (it == managers_.end()) return std::nullopt;
  return StatusOf(it->second);
}

void UndoEngine::SetActingOwner(std::int64_t owner) {
  std::lock_guard lock(mutex_);
  // Applies to steps recorded from now on; bytes already counted stay with the owner they were
  // recorded for.
  acting_owner_ = owner;
}

std::size_t UndoEngine::BytesOf(std::int64_t owner) const {
  std::lock_guard lock(mutex_);
  const auto it = bytes_by_owner_.find(owner);
  return it == bytes_by_owner_.end() ? 0 : it->second;
}

std::size_t UndoEngine::BytesHeld() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void UndoEngine::Count(const Transaction& t, bool add) {
  if (add) {
    bytes_ += t.bytes;
  } else {
    bytes_ -= t.bytes;
  }
  for (const auto& [owner, bytes] : t.bytes_by_owner) {
    auto& held = bytes_by_owner_[owner];
    held = add ? held + bytes : held - bytes;
    // An owner whose count falls to zero leaves the map. The reference held is dangling after this
    // and must not be used again.
    if (held == 0) bytes_by_owner_.erase(owner);
  }
}

// Drops from the far end of a list, so what remains can still be undone or redone in an unbroken
// order. After undoing C, B and A in turn, redo holds C, B, A: its front, C, would be redone last.
void UndoEngine::Forget(Manager& m, bool redo_front) {
  if (redo_front) {
    // The redo step furthest from now.
    Count(m.redo.front(), false);
    m.redo.erase(m.redo.begin());
    return;
  }
  Count(m.undo.front(), false);
  m.undo.pop_front();
}

// Each pass forgets one transaction and checks the limits again. Only the front of each list is
// considered, since taking one from the middle would break the order of the history. The loop also
// ends when no candidate is left, even if a limit is still exceeded.
void UndoEngine::Trim(std::int64_t owner, const Transaction* keep) {
  const auto over = [&] {
    const auto it = bytes_by_owner_.find(owner);
    return bytes_ > kMaxBytes || (it != bytes_by_owner_.end() && it->second > kMaxBytesPerOwner);
  };
  while (over()) {
    // The oldest transaction that holds what is too much: the owner's when
    // the owner is over its share, anybody's otherwise; never the one just
    // recorded into.
    const bool own = bytes_by_owner_.count(owner) && bytes_by_owner_[owner] > kMaxBytesPerOwner;
    Manager* oldest = nullptr;
    bool from_redo = false;
    std::uint64_t sequence = 0;
    for (auto& [id, m] : managers_) {
      const auto consider = [&](const Transaction& t, bool redo) {
        // keep is compared by address, so it must point at the transaction inside the deque, not
        // at a copy.
        if (&t == keep || (own && !t.bytes_by_owner.count(owner))) return;
        if (!oldest || t.sequence < sequence) {
          oldest = &m;
          from_redo = redo;
          sequence = t.sequence;
        }
      };
      if (!m.undo.empty()) consider(m.undo.front(), false);
      if (!m.redo.empty()) consider(m.redo.front(), true);
    }
    if (!oldest) return;
    Forget(*oldest, from_redo);
  }
}

Notifications UndoEngine::Record(UndoManagerId id, const std::string& description, Step step) {
  std::lock_guard lock(mutex_);
  Notifications out;
  Manager* m = Find(id);
  // An unknown manager gives no notification, and the step is dropped.
  if (!m) return out;
  const auto before = StatusOf(*m);
  m->dirty = true;
  // The redo steps started from a state that this new change has replaced. Their bytes must be
  // given back before the list is cleared.
  for (const auto& t : m->redo) Count(t, false);
  m->redo.clear();
  if (step.bytes > kMaxTransactionBytes) {
    // Too large to keep: what came before cannot be undone past it.
    for (const auto& t : m->undo) Count(t, false);
    m->undo.clear();
    // The open name stays, so the next step that fits starts a new transaction under it.
    m->open_started = false;
    NoteStatus(id, *m, before, out);
    return out;
  }
  const std::size_t bytes = step.bytes;
  // The list can be empty although the transaction has started, because Trim may have forgotten it
  // while recording for another manager. For the size limit, 10 MiB held plus a 7 MiB step passes
  // 16 MiB, so that step starts another transaction.
  if (m->open_name && m->open_started && !m->undo.empty() && m->undo.back().steps.size() < kMaxSteps &&
      m->undo.back().bytes + bytes <= kMaxTransactionBytes) {
    m->undo.back().steps.push_back(std::move(step));
  } else {
    std::string name = description;
    if (m->open_name) {
      // A transaction opened with an empty name takes the description of the step that starts it.
      if (!m->open_name->empty()) name = *m->open_name;
      m->open_started = true;
    }
    m->undo.push_back({std::move(name), {}, next_sequence_++, 0, {}});
    m->undo.back().steps.push_back(std::move(step));
    if (m->undo.size() > kMaxTransactions) {
      // The open transaction is the newest, so it is never the one dropped.
      Forget(*m, false);
    }
  }
  // Removing from the front of a deque leaves references to its other elements valid, so t
  // survives Trim. The bytes are added to the transaction and to the totals alike, so that Count
  // later takes off exactly what was added here.
  Transaction& t = m->undo.back();
  t.bytes += bytes;
  t.bytes_by_owner[acting_owner_] += bytes;
  bytes_ += bytes;
  bytes_by_owner_[acting_owner_] += bytes;
  Trim(acting_owner_, &t);
  NoteStatus(id, *m, before, out);
  return out;
}

// Runs a change of the undo manager the request names under the lock, and
// notes its new status when it changed; RESULT_NO_OBJECT when there is none.
template <typename Request, typename Response, typename Change>
Notifications UndoEngine::ChangeManager(const Request& request, Response* response, Change change) {
  std::lock_guard lock(mutex_);
  Notifications out;
  Manager* m = Find(request.undo_manager_id());
  if (!m) {
    response->set_result(RESULT_NO_OBJECT);
    return out;
  }
  const auto before = StatusOf(*m);
  const UldaProtocolMessage::QueryResult result = change(*m, out);
  response->set_result(result);
  // The changes here refuse before they alter anything, so a failure has no status to report. On
  // success the status comes after the notifications the change itself added to out.
  if (result == RESULT_OK) NoteStatus(request.undo_manager_id(), *m, before, out);
  return out;
}

Notifications UndoEngine::ClearUndoHistory(const UldaProtocolMessage::ClearUndoHistoryRequest& request,
                                           UldaProtocolMessage::ClearUndoHistoryResponse* response) {
  return ChangeManager(request, response, [this](Manager& m, Notifications&) {
    for (const auto& t : m.undo) Count(t, false);
    for (const auto& t : m.redo) Count(t, false);
    m.undo.clear();
    m.redo.clear();
    m.open_name.reset();
    m.open_started = false;
    // Only here is the dirty flag lowered; recording, undo, redo and SetDirty raise it.
    m.dirty = false;
    return RESULT_OK;
  });
}

Notifications UndoEngine::GetStatus(const UldaProtocolMessage::GetStatusRequest& request,
                                    UldaProtocolMessage::GetStatusResponse* response) const {
  // Status takes the lock itself, so it must not be held here.
  const auto status = Status(request.undo_manager_id());
  if (!status) {
    response->set_result(RESULT_NO_OBJECT);
  } else {
    response->set_result(RESULT_OK);
    *response->mutable_status() = *status;
  }
  return {};
}

Notifications UndoEngine::BeginNewTransaction(const UldaProtocolMessage::BeginNewTransactionRequest& request,
                                              UldaProtocolMessage::BeginNewTransactionResponse* response) {
  return ChangeManager(request, response, [&](Manager& m, Notifications&) {
    if (request.action_name().size() > kMaxNameBytes) return RESULT_WRONG_PARAMETER;
    // Only the name is kept; the transaction is made when the first step is recorded, so one
    // without steps never enters the history. A second call replaces the open name, and later
    // steps no longer join the earlier transaction.
    m.open_name = request.action_name();
    m.open_started = false;
    return RESULT_OK;
  });
}

Notifications UndoEngine::Undo(const UldaProtocolMessage::UndoRequest& request,
                               UldaProtocolMessage::UndoResponse* response) {
  return ChangeManager(request, response, [&](Manager& m, Notifications& out) {
    const bool open = m.open_name && m.open_started;
    // A transaction that was begun but has no steps yet does not count as current, so asking for
    // the current one only then fails instead of undoing an older one.
    if (m.undo.empty() || (request.current_transaction_only() && !open)) return RESULT_GENERIC_FAILURE;
    // Once the open transaction is popped, the back of the list is an older one, which the next
    // recorded step must not join.
    m.open_name.reset();
    m.open_started = false;
    Transaction t = std::move(m.undo.back());
    m.undo.pop_back();
    // The last change is taken back first: after 1 to 2 and 2 to 3, the steps restore 2 and then
    // 1.
    for (auto it = t.steps.rbegin(); it != t.steps.rend(); ++it) Append(out, it->undo());
    m.redo.push_back(std::move(t));
    m.dirty = true;
    return RESULT_OK;
  });
}

Notifications UndoEngine::Redo(const UldaProtocolMessage::RedoRequest& request,
                               UldaProtocolMessage::RedoResponse* response) {
  return ChangeManager(request, response, [](Manager& m, Notifications& out) {
    if (m.redo.empty()) return RESULT_GENERIC_FAILURE;
    // Otherwise the next recorded step could join the transaction that is redone here.
    m.open_name.reset();
    m.open_started = false;
    Transaction t = std::move(m.redo.back());
    m.redo.pop_back();
    for (auto& step : t.steps) Append(out, step.redo());
    // No check against kMaxTransactions is needed: redo is filled only from undo, and Record
    // empties it before adding, so both lists together stay within the limit.
    m.undo.push_back(std::move(t));
    m.dirty = true;
    return RESULT_OK;
  });
}

Notifications UndoEngine::ClearFutureTransactions(
    const UldaProtocolMessage::ClearFutureTransactionsRequest& request,
    UldaProtocolMessage::ClearFutureTransactionsResponse* response) {
  // The undo list and an open transaction are left as they are, so recording can go on in it.
  return ChangeManager(request, response, [this](Manager& m, Notifications&) {
    for (const auto& t : m.redo) Count(t, false);
    m.redo.clear();
    return RESULT_OK;
  });
}

Notifications UndoEngine::SetDirty(const UldaProtocolMessage::SetDirtyRequest& request,
                                   UldaProtocolMessage::SetDirtyResponse* response) {
  return ChangeManager(request, response, [](Manager& m, Notifications&) {
    m.dirty = true;
    return RESULT_OK;
  });
}

}  // namespace emulator
