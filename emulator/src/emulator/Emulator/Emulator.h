#pragma once
// The instrument emulator: serves every service of the instrument over the
// real wire protocol (ROUTER on the RPC port, PUB on the next port), pings
// its subscribers, announces itself by DNS-SD, and offers hooks to tests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/Instrument/Instrument.h"
#include "emulator/Network/DnsSdAnnouncer.h"
#include "emulator/Network/Publisher.h"
#include "emulator/Services/Hooks.h"
#include "emulator/Services/SessionServices.h"
#include "rpcline/application.h"
#include "rpcline/server.h"

namespace emulator {

struct EmulatorOptions {
  std::string bind_address = "127.0.0.1";
  int rpc_port = 50000;  // notifications on rpc_port + 1; 0 picks a free pair
  // Where the instrument keeps its state (global settings, calibration data,
  // files, the sound database); empty: a fresh temporary folder, removed
  // when the emulator is destroyed.
  std::filesystem::path data_folder;
  // Rows generated into a new sound database besides the factory content,
  // for work on a large library. A database that exists keeps its rows.
  std::int64_t generated_rows = 0;
  std::string name = "Ulda vornalith Emulator";  // DNS-SD service name
  Identity identity;
  int ping_interval_ms = 500;  // the client expects one at least every 1000 ms
  // A client whose connection closed keeps what it holds this long (checked
  // at each ping), so that one whose socket reconnects after a glitch goes
  // on where it was; 0 lets it go at once.
  int departure_grace_ms = 5000;
  bool announce = true;        // by DNS-SD, when a daemon is there
  bool log_requests = false;   // keep every request for hooks().Requests()
};

class Emulator {
 public:
  // Opens the data folder's stored state. Raises std::runtime_error when the
  // sound database there cannot be read (the file is left untouched).
  explicit Emulator(EmulatorOptions options = {});
  ~Emulator();  // Stop()
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Binds both ports and starts serving. Raises on failure (ports taken).
  void Start();
  // Publishes ServerQuitting and stops serving. Idempotent.
  void Stop();

  int rpc_port() const { return rpc_port_; }
  int notification_port() const { return rpc_port_ + 1; }
  // Endpoints a client connects to ("tcp://127.0.0.1:<port>").
  std::string rpc_endpoint() const;
  std::string notification_endpoint() const;
  const std::filesystem::path& data_folder() const { return data_folder_; }
  bool announced() const { return announcer_.announced(); }

  Hooks& hooks() { return hooks_; }
  Publisher& publisher() { return *publisher_; }
  SessionState& session() { return session_; }
  Instrument& instrument() { return *instrument_; }
  // False when stored global settings or calibration data were damaged at
  // start-up: they were moved aside (".damaged") and the defaults served.
  bool stored_settings_intact() const { return instrument_->stored_settings_intact(); }

  // Front-panel actions, as a user at the instrument would take them; the
  // instrument publishes what they change. Each answers RESULT_OK, or why
  // nothing changed.
  //
  // Sets the value of the object at `path` ("|vornalith|Set List|Items|3").
  UldaProtocolMessage::QueryResult SetValueOnPanel(const std::string& path, const Value& value) {
    return instrument_->SetValueOnPanel(path, value);
  }
  // Plays a performance by itself: "|vornalith|Set List Slot" becomes -1,
  // then "|Current Performance|Select" the row id.
  UldaProtocolMessage::QueryResult SelectPerformanceOnPanel(std::int64_t row_id) {
    return instrument_->SelectPerformanceOnPanel(row_id);
  }
  // Makes a set list the active one ("|vornalith|Set List Select"); its name
  // and slots follow in "|vornalith|Set List".
  UldaProtocolMessage::QueryResult SelectSetListOnPanel(std::int64_t row_id) {
    return instrument_->SelectSetListOnPanel(row_id);
  }
  // Initialises track `track` of the current performance: a fresh track
  // object takes its place ("|Current Performance|Tracks|<track>" names the
  // new one).
  UldaProtocolMessage::QueryResult InitTrackOnPanel(std::int32_t track) { return instrument_->InitTrackOnPanel(track); }
  // Renames a database entry (a performance, a set list) as the instrument's
  // own editor would: the library tells the change, and the active set
  // list's name follows when it is the one renamed.
  UldaProtocolMessage::QueryResult RenameOnPanel(std::int64_t row_id, const std::string& name) {
    return instrument_->RenameOnPanel(row_id, name);
  }

  // A client's connection closed (the transport's name for it, as
  // rpcline::reply_handle::peer gives it): its client records, its views
  // and what else it held go, after the departure grace unless it calls
  // again meanwhile.
  void PeerDeparted(const std::string& peer) {
    if (options_.departure_grace_ms <= 0) {
      session_.PeerLeft(peer);
    } else {
      session_.PeerDisconnected(peer);
    }
  }

  // Pings stop while false (to make a client's heartbeat run out).
  void SetPinging(bool pinging);
  // How many pings went out; tests that count publications wait for the
  // first one, which goes out at start on a thread of its own.
  std::uint64_t pings_published() const { return pings_published_.load(); }
  // While hidden, the root object "|" names nothing, as on an instrument
  // whose object tree is missing (the objects below it stay reachable).
  void SetRootObjectHidden(bool hidden) { instrument_->SetRootObjectHidden(hidden); }
  // Blocks until a client asked the instrument to quit, or the time is up.
  bool WaitForQuitRequest(std::chrono::milliseconds timeout);

 private:
  struct DepartureGuard {
    std::mutex mutex;
    Emulator* emulator = nullptr;
  };
  static std::shared_ptr<DepartureGuard> MakeDepartureGuard(Emulator* emulator) {
    auto guard = std::make_shared<DepartureGuard>();
    guard->emulator = emulator;
    return guard;
  }

  void Serve(rpcline::service* service);
  void BindPorts();
  void PingLoop();

  EmulatorOptions options_;
  std::filesystem::path data_folder_;
  bool owns_data_folder_ = false;

  Hooks hooks_;
  SessionState session_;
  // Declared before everything that uses its context or manager.
  std::unique_ptr<rpcline::application> app_;
  std::unique_ptr<Publisher> publisher_;
  std::unique_ptr<Instrument> instrument_;
  std::shared_ptr<DepartureGuard> departure_guard_ = MakeDepartureGuard(this);
  std::unique_ptr<rpcline::server> server_;
  std::vector<std::unique_ptr<rpcline::service>> services_;
  std::vector<std::unique_ptr<InterceptingService>> wrappers_;
  DnsSdAnnouncer announcer_;
  int rpc_port_ = 0;

  std::mutex ping_mutex_;
  std::condition_variable ping_wake_;
  bool pinging_ = true;
  std::atomic<std::uint64_t> pings_published_{0};
  bool running_ = false;
  std::thread ping_thread_;
};

}  // namespace emulator
