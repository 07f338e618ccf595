/*
 * Keeps the session's shared state behind one mutex and answers the client, product and event
 * requests that read or change it. A connection becomes a peer with an owner number when it is
 * first heard, and its clients hang on it. A peer can go by eviction, by removal of its last
 * client, by leaving at once or by staying disconnected past a grace period; its clients go with
 * it and its owner number is reported. Those reports are gathered under the lock and delivered
 * after it is released. The handlers check their input, call the state and send one reply.
 */
#include "emulator/Services/SessionServices.h"

#include <algorithm>

namespace emulator {

namespace pm = UldaProtocolMessage;

Identity SessionState::identity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return identity_;
}

void SessionState::set_identity(const Identity& identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  identity_ = identity;
}

// While an override is set, ClientServiceImpl::Add answers with it and registers nothing; an empty
// optional brings back normal registration.
void SessionState::set_add_override(std::optional<AddOverride> override_add) {
  std::lock_guard<std::mutex> lock(mutex_);
  add_override_ = override_add;
}

std::optional<AddOverride> SessionState::add_override() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return add_override_;
}

// The callback gets the owner number of each peer dropped from now on; departures before it was
// set are not replayed. An empty function turns the reports off.
void SessionState::set_owner_gone(std::function<void(std::int64_t owner)> owner_gone) {
  std::lock_guard<std::mutex> lock(mutex_);
  owner_gone_ = std::move(owner_gone);
}

// Finds or creates the peer and marks it as just heard. The caller must hold mutex_, and must pass
// `gone` to NotifyGone once the lock is released. The reference holds only until that peer is
// erased.
SessionState::Peer& SessionState::PeerOf(const std::string& peer, std::vector<std::int64_t>* gone) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) {
    if (peers_.size() >= kMaxPeers) {
      // The peer heard from least recently makes room, with all it had.
      auto oldest = peers_.begin();
      // Each contact takes a fresh number from heard_, so there are no ties: with peers last heard
      // at 7, 3 and 9, the one at 3 goes.
      for (auto p = peers_.begin(); p != peers_.end(); ++p) {
        if (p->second.last_heard < oldest->second.last_heard) oldest = p;
      }
      for (std::int32_t id : oldest->second.clients) clients_.erase(id);
      gone->push_back(oldest->second.owner);
      peers_.erase(oldest);
    }
    it = peers_.emplace(peer, Peer{}).first;
    // A peer that returns after being dropped gets a new number, so a late report about its old
    // one cannot hit what it owns now.
    it->second.owner = next_owner_++;
  }
  it->second.last_heard = ++heard_;
  // Hearing from a peer again cancels a pending departure, so a short disconnection costs it
  // nothing.
  it->second.disconnected.reset();
  return it->second;
}

// Must be called without mutex_, which it locks itself to copy the callback. The callback then
// runs unlocked, so it may call back into this object without deadlock; by that time the peers are
// already erased.
void SessionState::NotifyGone(const std::vector<std::int64_t>& gone) {
  if (gone.empty()) return;
  std::function<void(std::int64_t)> notify;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notify = owner_gone_;
  }
  if (!notify) return;
  for (std::int64_t owner : gone) notify(owner);
}

// Registers contact without adding a client and gives the number under which the peer's things are
// kept. An unnamed peer is not tracked and gets 0.
std::int64_t SessionState::Touch(const std::string& peer) {
  if (peer.empty()) return 0;
  std::vector<std::int64_t> gone;
  std::int64_t owner;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    owner = PeerOf(peer, &gone).owner;
  }
  NotifyGone(gone);
  return owner;
}

// Returns the new id, or 0 for a name over the limit, in which case nothing changes and the peer
// is not marked as heard. A client added with an empty peer name belongs to no peer, so only
// RemoveClient takes it away.
std::int32_t SessionState::AddClient(const std::string& peer, const std::string& name) {
  if (name.size() > kMaxClientNameBytes) return 0;
  std::vector<std::int64_t> gone;
  std::int32_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids are never 0 (no client), never negative and never handed out twice.
    while (clients_.count(next_client_id_)) next_client_id_ = next_client_id_ == INT32_MAX ? 1 : next_client_id_ + 1;
    id = next_client_id_;
    // After INT32_MAX the numbering restarts at 1, and the loop above then steps over ids still in
    // use.
    next_client_id_ = id == INT32_MAX ? 1 : id + 1;
    clients_[id] = Client{name, peer};
    if (!peer.empty()) {
      // This may evict another peer and its clients. The new client is in no peer's list yet, so
      // it cannot be swept away with them.
      Peer& p = PeerOf(peer, &gone);
      p.clients.push_back(id);
      if (p.clients.size() > kMaxClientsPerPeer) {
        // Over the limit, the peer's own oldest client is dropped to make room; other peers are
        // not affected.
        clients_.erase(p.clients.front());
        p.clients.pop_front();
      }
    }
  }
  NotifyGone(gone);
  return id;
}

// Returns false for an unknown id. When the last client goes, its peer's owner number is reported
// too, even though the connection may still be open; its next request makes a new peer.
bool SessionState::RemoveClient(std::int32_t id) {
  std::vector<std::int64_t> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = clients_.find(id);
    if (it == clients_.end()) return false;
    // The peer that added it leaves with its last client.
    auto p = peers_.find(it->second.peer);
    if (p != peers_.end()) {
      auto& ids = p->second.clients;
      ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
      if (ids.empty()) {
        gone.push_back(p->second.owner);
        peers_.erase(p);
      }
    }
    // Erased last, because the peer lookup above reads the name stored in this entry.
    clients_.erase(it);
  }
  NotifyGone(gone);
  return true;
}

// Drops the peer at once, without a grace period. An unknown peer is ignored, so a repeated call
// reports nothing twice.
void SessionState::PeerLeft(const std::string& peer) {
  std::vector<std::int64_t> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto p = peers_.find(peer);
    if (p == peers_.end()) return;
    for (std::int32_t id : p->second.clients) clients_.erase(id);
    gone.push_back(p->second.owner);
    peers_.erase(p);
  }
  NotifyGone(gone);
}

// Only notes the time; clients and owner stay until ExpireDepartures finds the grace used up. A
// second call restarts the period.
void SessionState::PeerDisconnected(const std::string& peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto p = peers_.find(peer);
  if (p != peers_.end()) p->second.disconnected = std::chrono::steady_clock::now();
}

// Has to be called repeatedly, since nothing here runs on a timer. With a grace of 5000 ms, a peer
// disconnected at 10 s survives a call at 14 s and is dropped by one at 15 s. A grace of zero
// drops every disconnected peer.
void SessionState::ExpireDepartures(std::chrono::milliseconds grace) {
  std::vector<std::int64_t> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    for (auto p = peers_.begin(); p != peers_.end();) {
      if (p->second.disconnected && now - *p->second.disconnected >= grace) {
        for (std::int32_t id : p->second.clients) clients_.erase(id);
        gone.push_back(p->second.owner);
        p = peers_.erase(p);
      } else {
        ++p;
      }
    }
  }
  NotifyGone(gone);
}

std::map<std::int32_t, std::string> SessionState::clients() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::int32_t, std::string> out;
  for (const auto& [id, client] : clients_) out.emplace(id, client.name);
  return out;
}

std::size_t SessionState::peers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peers_.size();
}

// One switch for both the date-time and the event log. Turning it off stops recording but keeps
// the entries already there.
void SessionState::SetLogging(bool logging) {
  std::lock_guard<std::mutex> lock(mutex_);
  logging_ = logging;
}

void SessionState::RecordDateTime(const pm::SetDateTimeRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!logging_) return;
  date_times_.push_back(request);
  // The oldest entry makes room, so the log holds the latest kMaxLogEntries.
  if (date_times_.size() > kMaxLogEntries) date_times_.pop_front();
}

std::vector<pm::SetDateTimeRequest> SessionState::date_times() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<pm::SetDateTimeRequest>(date_times_.begin(), date_times_.end());
}

// The display time is not kept: the text stays until the next call replaces it.
void SessionState::SetPopup(const std::string& text, std::int32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  popup_text_ = text;
}

std::string SessionState::popup_text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return popup_text_;
}

void SessionState::SetActivityPrevented(bool prevented) {
  std::lock_guard<std::mutex> lock(mutex_);
  activity_prevented_ = prevented;
}

bool SessionState::activity_prevented() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return activity_prevented_;
}

void SessionState::RecordEvent(const PlayedEvent& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!logging_) return;
  events_.push_back(event);
  if (events_.size() > kMaxLogEntries) events_.pop_front();
}

std::vector<PlayedEvent> SessionState::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<PlayedEvent>(events_.begin(), events_.end());
}

// Only raises a flag, which stays up; whoever runs the process has to look at quit_requested().
void SessionState::RequestQuit() {
  std::lock_guard<std::mutex> lock(mutex_);
  quit_requested_ = true;
}

bool SessionState::quit_requested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return quit_requested_;
}

void ClientServiceImpl::IdentifyServer(const pm::ClientIdentifyServerRequest&,
                                       rpcline::reply_handle<pm::ClientIdentifyServerResponse> reply) {
  // One copy taken under the lock, so all the fields below come from the same set_identity call.
  const Identity id = state_->identity();
  pm::ClientIdentifyServerResponse response;
  response.set_api_name(id.api_name);
  response.set_api_version(id.api_version);
  response.set_product_name_code(id.product_code);
  response.set_product_name(id.product_name);
  response.set_product_version(id.firmware_version);
  reply.send(response);
}

void ClientServiceImpl::Add(const pm::ClientAddRequest& request, rpcline::reply_handle<pm::ClientAddResponse> reply) {
  pm::ClientAddResponse response;
  // A forced answer leaves the peer untouched, and its client_id is not entered among the clients.
  if (auto forced = state_->add_override()) {
    response.set_result(forced->result);
    response.set_client_id(forced->client_id);
  } else {
    const std::int32_t id = state_->AddClient(reply.peer(), request.name());
    if (id == 0) {
      response.set_result(pm::RESULT_WRONG_PARAMETER);  // a name longer than any client's
    } else {
      response.set_client_id(id);
    }
  }
  reply.send(response);
}

void ClientServiceImpl::Remove(const pm::ClientRemoveRequest& request,
                               rpcline::reply_handle<pm::ClientRemoveResponse> reply) {
  pm::ClientRemoveResponse response;
  if (!state_->RemoveClient(request.client_id())) response.set_result(pm::RESULT_NO_OBJECT);
  reply.send(response);
}

// The month runs from 0 to 11, so December arrives as 11 and 12 is refused. A valid date is only
// logged; no clock is set here.
void ClientServiceImpl::SetDateTime(const pm::SetDateTimeRequest& request,
                                    rpcline::reply_handle<pm::SetDateTimeResponse> reply) {
  pm::SetDateTimeResponse response;
  // Month counts from 0; fields out of their ranges are refused, not stored.
  const bool valid = request.year() >= 1970 && request.year() <= 9999 && request.month() <= 11 &&
                     request.day() >= 1 && request.day() <= 31 && request.hour() <= 23 && request.minute() <= 59 &&
                     request.second() <= 59;
  if (valid) {
    state_->RecordDateTime(request);
  } else {
    response.set_result(pm::RESULT_WRONG_PARAMETER);
  }
  reply.send(response);
}

void ClientServiceImpl::Quit(const pm::ServerQuitRequest&, rpcline::reply_handle<pm::ServerQuitResponse> reply) {
  state_->RequestQuit();
  reply.send(pm::ServerQuitResponse());
}

void ClientServiceImpl::Checkpoint(const pm::CheckpointRequest&,
                                   rpcline::reply_handle<pm::CheckpointResponse> reply) {
  pm::CheckpointResponse response;
  {
    // Numbering and publishing together: checkpoints leave in number order,
    // after everything that earlier requests published.
    std::lock_guard<std::mutex> lock(checkpoint_mutex_);
    const std::uint32_t id = next_checkpoint_++;
    // Skips 0 when the counter wraps: after 4294967295 comes 1.
    if (next_checkpoint_ == 0) next_checkpoint_ = 1;
    Notification n;
    n.mutable_checkpoint()->set_checkpoint_id(id);
    publisher_->Publish(n);
    response.set_checkpoint_id(id);
  }
  // Sent after publishing, so the notification has been handed to the publisher before the caller
  // learns its number.
  reply.send(response);
}

void ProductServiceImpl::ShowPopupMessage(const pm::Vornal8::ShowPopupMessageRequest& request,
                                          rpcline::reply_handle<pm::Vornal8::ShowPopupMessageResponse> reply) {
  state_->SetPopup(request.text(), request.time_ms());
  reply.send(pm::Vornal8::ShowPopupMessageResponse());
}

void ProductServiceImpl::PreventActivity(const pm::Vornal8::PreventActivityRequest& request,
                                         rpcline::reply_handle<pm::Vornal8::PreventActivityResponse> reply) {
  state_->SetActivityPrevented(request.prevent());
  reply.send(pm::Vornal8::PreventActivityResponse());
}

namespace {
// Channels count from 0 to 15. Velocity 0 is in range, and a NoteOn carrying it is recorded as a
// NoteOn, not turned into a NoteOff.
bool InMidiRange(std::int32_t channel, std::int32_t note, std::int32_t velocity) {
  return channel >= 0 && channel <= 15 && note >= 0 && note <= 127 && velocity >= 0 && velocity <= 127;
}
}  // namespace

void EventServiceImpl::NoteOn(const pm::NoteOnRequest& request, rpcline::reply_handle<pm::NoteOnResponse> reply) {
  pm::NoteOnResponse response;
  if (InMidiRange(request.channel(), request.note(), request.velocity())) {
    state_->RecordEvent({PlayedEvent::kNoteOn, request.channel(), request.note(), request.velocity(), {}});
  } else {
    response.set_result(pm::RESULT_WRONG_PARAMETER);
  }
  reply.send(response);
}

void EventServiceImpl::NoteOff(const pm::NoteOffRequest& request, rpcline::reply_handle<pm::NoteOffResponse> reply) {
  pm::NoteOffResponse response;
  if (InMidiRange(request.channel(), request.note(), request.velocity())) {
    state_->RecordEvent({PlayedEvent::kNoteOff, request.channel(), request.note(), request.velocity(), {}});
  } else {
    response.set_result(pm::RESULT_WRONG_PARAMETER);
  }
  reply.send(response);
}

void EventServiceImpl::RawMidiMessage(const pm::RawMidiMessageRequest& request,
                                      rpcline::reply_handle<pm::RawMidiMessageResponse> reply) {
  pm::RawMidiMessageResponse response;
  const std::string& bytes = request.midi_message();
  // A MIDI message starts with a status byte.
  if (!bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x80) != 0) {
    // The three zeros only fill the note fields; the message is kept whole in the last one. A
    // first byte of 0x90 gets here, while 0x3C, a data byte, is refused.
    state_->RecordEvent({PlayedEvent::kRawMidi, 0, 0, 0, bytes});
  } else {
    response.set_result(pm::RESULT_WRONG_PARAMETER);
  }
  reply.send(response);
}

}  // namespace emulator
