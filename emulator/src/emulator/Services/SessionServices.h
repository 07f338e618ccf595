#pragma once
// The instrument's client-session, product and event services: who is
// connected, the clock the clients set, checkpoints, the front-panel popup
// and activity lock, and the notes played from a client.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "API/Message/ClientMessages.rpc.h"
#include "API/Message/EventMessages.rpc.h"
#include "ProductMessages.rpc.h"
#include "emulator/Network/Publisher.h"

namespace emulator {

struct Identity {
  std::string api_name = "Oskavel Development";
  std::int32_t api_version = 1;
  std::string product_code = "q47200";
  std::string product_name = "vornalith";
  std::string firmware_version = "1.0.3";
};

// What a test may make Add answer instead of a new client id.
struct AddOverride {
  UldaProtocolMessage::QueryResult result = UldaProtocolMessage::RESULT_OK;
  std::int32_t client_id = 0;
};

struct PlayedEvent {
  enum Kind { kNoteOn, kNoteOff, kRawMidi } kind;
  std::int32_t channel = 0, note = 0, velocity = 0;
  std::string midi;
};

// The session-wide state these services share, readable by tests.
//
// Everything a peer can make it hold is bounded. A peer is one connection
// to the RPC port (the transport's name for it); each gets an owner number
// for what it makes elsewhere (database views). At most kMaxPeers are
// known, the one heard from least recently forgotten first; a peer keeps at
// most kMaxClientsPerPeer client records, its oldest going first. When a
// peer goes (its last client removed, forgotten, or its connection closed:
// PeerLeft), what it owned goes with it (the owner-gone callback). The
// logs of dates and played events are kept only when asked for, and only
// their newest entries.
class SessionState {
 public:
  static constexpr std::size_t kMaxPeers = 64;
  static constexpr std::size_t kMaxClientsPerPeer = 32;
  static constexpr std::size_t kMaxClientNameBytes = 256;
  static constexpr std::size_t kMaxLogEntries = 1000;

  explicit SessionState(Identity identity) : identity_(std::move(identity)) {}

  Identity identity() const;
  void set_identity(const Identity& identity);
  void set_add_override(std::optional<AddOverride> override_add);
  std::optional<AddOverride> add_override() const;

  // Called, outside every lock of the session, with the owner number of a
  // peer that has gone.
  void set_owner_gone(std::function<void(std::int64_t owner)> owner_gone);
  // A call from `peer` arrived: the peer's owner number (0 for a caller the
  // transport cannot name, which owns nothing).
  std::int64_t Touch(const std::string& peer);

  // A client record of `peer`; 0 when the name is longer than
  // kMaxClientNameBytes.
  std::int32_t AddClient(const std::string& peer, const std::string& name);
  std::int32_t AddClient(const std::string& name) { return AddClient(std::string(), name); }
  bool RemoveClient(std::int32_t id);
  // The peer's connection closed: its client records go, and what it owned
  // elsewhere with them (the owner-gone callback), as if it had removed
  // its last client.
  void PeerLeft(const std::string& peer);
  // The peer's connection closed, but it may come back (a client's socket
  // reconnects by itself after a network glitch): it leaves as PeerLeft
  // says once ExpireDepartures finds it gone for the grace given there,
  // unless a call of it arrived meanwhile.
  void PeerDisconnected(const std::string& peer);
  void ExpireDepartures(std::chrono::milliseconds grace);
  std::map<std::int32_t, std::string> clients() const;
  std::size_t peers() const;

  void SetLogging(bool logging);
  void RecordDateTime(const UldaProtocolMessage::SetDateTimeRequest& request);
  std::vector<UldaProtocolMessage::SetDateTimeRequest> date_times() const;

  void SetPopup(const std::string& text, std::int32_t time_ms);
  std::string popup_text() const;
  void SetActivityPrevented(bool prevented);
  bool activity_prevented() const;

  void RecordEvent(const PlayedEvent& event);
  std::vector<PlayedEvent> events() const;

  void RequestQuit();
  bool quit_requested() const;

 private:
  struct Peer {
    std::int64_t owner = 0;
    std::uint64_t last_heard = 0;
    std::deque<std::int32_t> clients;  // oldest first
    // When its connection closed, while it has not been heard from since.
    std::optional<std::chrono::steady_clock::time_point> disconnected;
  };
  struct Client {
    std::string name;
    std::string peer;
  };
  // Under mutex_; the owners of the peers dropped are added to *gone.
  Peer& PeerOf(const std::string& peer, std::vector<std::int64_t>* gone);
  void NotifyGone(const std::vector<std::int64_t>& gone);

  mutable std::mutex mutex_;
  Identity identity_;
  std::optional<AddOverride> add_override_;
  std::function<void(std::int64_t)> owner_gone_;
  std::map<std::string, Peer> peers_;
  std::uint64_t heard_ = 0;
  std::int64_t next_owner_ = 1;
  std::int32_t next_client_id_ = 1;
  std::map<std::int32_t, Client> clients_;
  bool logging_ = false;
  std::deque<UldaProtocolMessage::SetDateTimeRequest> date_times_;
  std::string popup_text_;
  bool activity_prevented_ = false;
  std::deque<PlayedEvent> events_;
  bool quit_requested_ = false;
};

class ClientServiceImpl : public UldaProtocolMessage::ClientService {
 public:
  ClientServiceImpl(SessionState* state, Publisher* publisher) : state_(state), publisher_(publisher) {}

  void IdentifyServer(const UldaProtocolMessage::ClientIdentifyServerRequest& request,
                      rpcline::reply_handle<UldaProtocolMessage::ClientIdentifyServerResponse> reply) override;
  void Add(const UldaProtocolMessage::ClientAddRequest& request,
           rpcline::reply_handle<UldaProtocolMessage::ClientAddResponse> reply) override;
  void Remove(const UldaProtocolMessage::ClientRemoveRequest& request,
              rpcline::reply_handle<UldaProtocolMessage::ClientRemoveResponse> reply) override;
  void SetDateTime(const UldaProtocolMessage::SetDateTimeRequest& request,
                   rpcline::reply_handle<UldaProtocolMessage::SetDateTimeResponse> reply) override;
  void Quit(const UldaProtocolMessage::ServerQuitRequest& request,
            rpcline::reply_handle<UldaProtocolMessage::ServerQuitResponse> reply) override;
  void Checkpoint(const UldaProtocolMessage::CheckpointRequest& request,
                  rpcline::reply_handle<UldaProtocolMessage::CheckpointResponse> reply) override;

 private:
  SessionState* state_;
  Publisher* publisher_;
  std::mutex checkpoint_mutex_;
  std::uint32_t next_checkpoint_ = 1;
};

class ProductServiceImpl : public UldaProtocolMessage::Vornal8::ProductService {
 public:
  explicit ProductServiceImpl(SessionState* state) : state_(state) {}

  void ShowPopupMessage(const UldaProtocolMessage::Vornal8::ShowPopupMessageRequest& request,
                        rpcline::reply_handle<UldaProtocolMessage::Vornal8::ShowPopupMessageResponse> reply) override;
  void PreventActivity(const UldaProtocolMessage::Vornal8::PreventActivityRequest& request,
                       rpcline::reply_handle<UldaProtocolMessage::Vornal8::PreventActivityResponse> reply) override;
  // Reboot stays unimplemented: the emulator does not restart itself.

 private:
  SessionState* state_;
};

class EventServiceImpl : public UldaProtocolMessage::EventService {
 public:
  explicit EventServiceImpl(SessionState* state) : state_(state) {}

  void NoteOn(const UldaProtocolMessage::NoteOnRequest& request,
              rpcline::reply_handle<UldaProtocolMessage::NoteOnResponse> reply) override;
  void NoteOff(const UldaProtocolMessage::NoteOffRequest& request,
               rpcline::reply_handle<UldaProtocolMessage::NoteOffResponse> reply) override;
  void RawMidiMessage(const UldaProtocolMessage::RawMidiMessageRequest& request,
                      rpcline::reply_handle<UldaProtocolMessage::RawMidiMessageResponse> reply) override;

 private:
  SessionState* state_;
};

}  // namespace emulator
