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

UndoEngine::Manager* UndoEngine::Find(UndoManagerId id) {
  const auto it = managers_.find(id);
  return it == managers_.end() ? nullptr : &it->second;
}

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

Notifications UndoEngine::Record(UndoManagerId id, const std::string& description, Step step) {
  std::lock_guard lock(mutex_);
  Notifications out;
  Manager* m = Find(id);
  if (!m) return out;
  const auto before = StatusOf(*m);
  if (m->open_name && m->open_started && !m->undo.empty() && m->undo.back().steps.size() < kMaxSteps) {
    m->undo.back().steps.push_back(std::move(step));
  } else {
    std::string name = description;
    if (m->open_name) {
      if (!m->open_name->empty()) name = *m->open_name;
      m->open_started = true;
    }
    m->undo.push_back({std::move(name), {}});
    m->undo.back().steps.push_back(std::move(step));
    if (m->undo.size() > kMaxTransactions) {
      m->undo.pop_front();
      // The open transaction is the newest, so it is never the one dropped.
    }
  }
  m->redo.clear();
  m->dirty = true;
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
  if (result == RESULT_OK) NoteStatus(request.undo_manager_id(), *m, before, out);
  return out;
}

Notifications UndoEngine::ClearUndoHistory(const UldaProtocolMessage::ClearUndoHistoryRequest& request,
                                           UldaProtocolMessage::ClearUndoHistoryResponse* response) {
  return ChangeManager(request, response, [](Manager& m, Notifications&) {
    m.undo.clear();
    m.redo.clear();
    m.open_name.reset();
    m.open_started = false;
    m.dirty = false;
    return RESULT_OK;
  });
}

Notifications UndoEngine::GetStatus(const UldaProtocolMessage::GetStatusRequest& request,
                                    UldaProtocolMessage::GetStatusResponse* response) const {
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
    m.open_name = request.action_name();
    m.open_started = false;
    return RESULT_OK;
  });
}

Notifications UndoEngine::Undo(const UldaProtocolMessage::UndoRequest& request,
                               UldaProtocolMessage::UndoResponse* response) {
  return ChangeManager(request, response, [&](Manager& m, Notifications& out) {
    const bool open = m.open_name && m.open_started;
    if (m.undo.empty() || (request.current_transaction_only() && !open)) return RESULT_GENERIC_FAILURE;
    m.open_name.reset();
    m.open_started = false;
    Transaction t = std::move(m.undo.back());
    m.undo.pop_back();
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
    m.open_name.reset();
    m.open_started = false;
    Transaction t = std::move(m.redo.back());
    m.redo.pop_back();
    for (auto& step : t.steps) Append(out, step.redo());
    m.undo.push_back(std::move(t));
    m.dirty = true;
    return RESULT_OK;
  });
}

Notifications UndoEngine::ClearFutureTransactions(
    const UldaProtocolMessage::ClearFutureTransactionsRequest& request,
    UldaProtocolMessage::ClearFutureTransactionsResponse* response) {
  return ChangeManager(request, response, [](Manager& m, Notifications&) {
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
