#include "emulator/Emulator/Emulator.h"

#include <random>
#include <stdexcept>

#include "emulator/Network/Endpoint.h"
#include "emulator/Services/InstrumentServices.h"

namespace emulator {

namespace {

// Where a free pair of ports is looked for: below Linux's ephemeral range.
constexpr int kFirstFreePort = 20000;
constexpr int kLastFreePort = 32700;
// Transport workers: requests are served on them.
constexpr int kTransportWorkers = 6;

std::filesystem::path MakeTemporaryFolder() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = std::filesystem::temp_directory_path() / ("vornalith-emulator-" + std::to_string(random()));
    if (std::filesystem::create_directory(path)) return path;
  }
  throw std::runtime_error("cannot create a temporary data folder");
}


}  // namespace

Emulator::Emulator(EmulatorOptions options) : options_(std::move(options)), session_(options_.identity) {
  if (options_.data_folder.empty()) {
    data_folder_ = MakeTemporaryFolder();
    owns_data_folder_ = true;
  } else {
    data_folder_ = options_.data_folder;
    std::filesystem::create_directories(data_folder_);
  }
  hooks_.SetLogging(options_.log_requests);
  session_.SetLogging(options_.log_requests);
  // More workers than a client needs: many clients' short requests are
  // answered at once, the long work goes to the instrument's own threads.
  rpcline::application::options transport;
  transport.connection_manager_threads = kTransportWorkers;
  app_ = std::make_unique<rpcline::application>(transport);
  publisher_ = std::make_unique<Publisher>(*app_->get_context());
  try {
    InstrumentSetup setup;
    setup.data_folder = data_folder_;
    setup.firmware_version = options_.identity.firmware_version;
    setup.generated_rows = options_.generated_rows;
    instrument_ = std::make_unique<Instrument>(setup, publisher_.get());
  } catch (...) {
    if (owns_data_folder_) {
      std::error_code ignored;
      std::filesystem::remove_all(data_folder_, ignored);
    }
    throw;
  }
  server_ = std::make_unique<rpcline::server>(app_->get_connection_manager());
  // A client whose connection closes without a word leaves nothing behind.
  // The transport tells of it on one of its workers, which may still run it
  // while the emulator goes: the guard lets the emulator wait for that.
  std::shared_ptr<DepartureGuard> guard = departure_guard_;
  server_->set_peer_departed([guard](const std::string& peer) {
    std::lock_guard<std::mutex> lock(guard->mutex);
    if (guard->emulator != nullptr) guard->emulator->PeerDeparted(peer);
  });
  // A client that leaves takes its views along.
  session_.set_owner_gone([this](std::int64_t owner) { instrument_->sound_library().DeleteViewsOf(owner); });
  instrument_->set_owner_of([this](const std::string& peer) { return session_.Touch(peer); });

  Serve(new ClientServiceImpl(&session_, publisher_.get()));
  Serve(new ProductServiceImpl(&session_));
  Serve(new EventServiceImpl(&session_));
  Serve(new ObjectServiceImpl(instrument_.get()));
  Serve(new ParameterDescriptorServiceImpl(instrument_.get()));
  Serve(new UndoServiceImpl(instrument_.get()));
  Serve(new SoundLibraryServiceImpl(instrument_.get(), &session_));
  Serve(new FileSystemServiceImpl(instrument_.get()));
}

Emulator::~Emulator() {
  {
    std::lock_guard<std::mutex> lock(departure_guard_->mutex);
    departure_guard_->emulator = nullptr;
  }
  Stop();
  server_.reset();
  // The instrument's threads finish what they were given while the
  // services and the session are still there.
  instrument_->StopWork();
  session_.set_owner_gone(nullptr);
  wrappers_.clear();
  services_.clear();
  instrument_.reset();
  publisher_.reset();
  app_.reset();
  if (owns_data_folder_) {
    std::error_code ignored;
    std::filesystem::remove_all(data_folder_, ignored);
  }
}

void Emulator::Serve(rpcline::service* service) {
  services_.emplace_back(service);
  wrappers_.push_back(std::make_unique<InterceptingService>(service, &hooks_, &session_));
  server_->register_service(wrappers_.back().get());
}

void Emulator::BindPorts() {
  const std::string& address = options_.bind_address;
  if (options_.rpc_port != 0) {
    publisher_->Bind(address, options_.rpc_port + 1);
    server_->bind(TcpEndpoint(address, options_.rpc_port));
    rpc_port_ = options_.rpc_port;
    return;
  }
  // A free pair N, N + 1, tried at random below the kernel's ephemeral range:
  // ports the kernel hands out, to us or to other connections, never collide.
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> pick(kFirstFreePort / 2, kLastFreePort / 2);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = pick(random) * 2;
    try {
      publisher_->Bind(address, port + 1);
      server_->bind(TcpEndpoint(address, port));
    } catch (const zmq::error_t&) {
      continue;  // one of the two is taken; try another pair
    }
    rpc_port_ = port;
    return;
  }
  throw std::runtime_error("no free pair of ports for the emulator");
}

void Emulator::Start() {
  if (running_) return;
  BindPorts();
  {
    std::lock_guard<std::mutex> lock(ping_mutex_);
    running_ = true;
  }
  ping_thread_ = std::thread([this] { PingLoop(); });
  if (options_.announce) announcer_.Announce(options_.name, rpc_port_);
}

void Emulator::Stop() {
  {
    std::lock_guard<std::mutex> lock(ping_mutex_);
    if (!running_) return;
    running_ = false;
  }
  ping_wake_.notify_all();
  if (ping_thread_.joinable()) ping_thread_.join();
  announcer_.Withdraw();
  server_->close();
  hooks_.Stop();
  Notification quitting;
  quitting.mutable_server_quitting();
  publisher_->Publish(quitting);
  publisher_->Close();
}

std::string Emulator::rpc_endpoint() const {
  return ConnectEndpoint(options_.bind_address, rpc_port_);
}

std::string Emulator::notification_endpoint() const {
  return ConnectEndpoint(options_.bind_address, notification_port());
}

void Emulator::SetPinging(bool pinging) {
  {
    std::lock_guard<std::mutex> lock(ping_mutex_);
    pinging_ = pinging;
  }
  ping_wake_.notify_all();
}

bool Emulator::WaitForQuitRequest(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!session_.quit_requested()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void Emulator::PingLoop() {
  std::unique_lock<std::mutex> lock(ping_mutex_);
  while (running_) {
    if (pinging_) {
      lock.unlock();
      Notification ping;
      ping.mutable_server_ping();
      publisher_->Publish(ping);
      ++pings_published_;
      lock.lock();
    }
    if (options_.departure_grace_ms > 0) {
      lock.unlock();
      session_.ExpireDepartures(std::chrono::milliseconds(options_.departure_grace_ms));
      lock.lock();
    }
    ping_wake_.wait_for(lock, std::chrono::milliseconds(options_.ping_interval_ms), [this] { return !running_; });
  }
}

}  // namespace emulator
