#include "Oskavel/Client/Client.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

#include <Poco/Net/DNS.h>
#include <Poco/Net/HostEntry.h>
#include <Poco/Net/IPAddress.h>

#include "API/Message/ClientMessages.rpc.h"
#include "API/Message/EventMessages.rpc.h"
#include "API/Message/FileSystemMessages.rpc.h"
#include "API/Message/ObjectMessages.rpc.h"
#include "API/Message/ParameterDescriptorMessages.rpc.h"
#include "API/Message/SoundLibraryMessages.rpc.h"
#include "API/Message/UndoMessages.rpc.h"
#include "Oskavel/API/ZmqContext.h"
#include "Oskavel/Client/ClientInternals.h"
#include "Oskavel/Client/StubCall.h"
#include "Oskavel/Event/RemoteEventManager.h"
#include "Oskavel/FileSystem/RemoteFileSystem.h"
#include "Oskavel/Mixer/RemotePerformanceMixerFeedback.h"
#include "Oskavel/Session/SetDateTime.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "rpcline/application.h"

namespace Oskavel {

namespace pm = UldaProtocolMessage;

namespace {

// Characters that would make a host text say more than a host in a ZeroMQ
// endpoint ("tcp://source;host:port", wildcards, brackets, paths) or that
// no host name holds.
bool IsUsableHost(const std::string& host) {
  if (host.empty() || host.size() > Client::kMaxHostLength) return false;
  if (host.find(':') != std::string::npos) {
    // Only an IPv6 address literal holds colons.
    Poco::Net::IPAddress literal;
    return Poco::Net::IPAddress::tryParse(host, literal);
  }
  for (const unsigned char c : host) {
    if (c <= 0x20 || c == 0x7f) return false;
    if (std::strchr(";*/\\[]?#@%,\"'<>|", c) != nullptr) return false;
  }
  return true;
}

std::string TcpEndpoint(const std::string& host, int port) { return "tcp://" + host + ":" + std::to_string(port); }

template <typename Stub>
std::shared_ptr<Stub> MakeStub(rpcline::application& application, const std::string& endpoint) {
  return std::make_shared<Stub>(application.create_rpc_channel(endpoint));
}

}  // namespace

Client::Client() : Client(API::ZmqContext::Get()) {}

Client::Client(zmq::context_t& socket_context)
    : Thread("Client"),
      event_manager_(std::make_unique<RemoteEventManager>(this)),
      file_system_(std::make_unique<RemoteFileSystem>(this)),
      context_(socket_context),
      stubs_(std::make_unique<Stubs>()) {
  rpcline::application::options options;
  options.connection_manager_threads = 3;
  options.zeromq_context = &API::ZmqContext::Get();
  options.zeromq_io_threads = 1;
  rpc_application_ = std::make_unique<rpcline::application>(options);
}

Client::~Client() {
  {
    std::lock_guard<std::recursive_mutex> session(session_mutex_);
    EndSessionLocked(false);
  }
  Thread::Stop();
  // Objects released since the session ended; objects still held now must
  // not be released after the client is gone.
  DeleteQueuedObjects();
  // A checkpoint caller on another thread may still be leaving.
  {
    std::unique_lock<std::mutex> lock(in_flight_mutex_);
    in_flight_done_.wait(lock, [this] { return checkpoints_in_flight_ == 0; });
  }
  // Calls still waiting on other threads end with TERMINATED.
  rpc_application_->terminate();
  {
    std::lock_guard<std::mutex> lock(stubs_mutex_);
    stubs_.reset();
  }
  ReleaseRetiredServices();
  {
    std::lock_guard<std::mutex> lock(services_mutex_);
    mixer_feedback_.reset();
    sound_library_.reset();
  }
  file_system_.reset();
  event_manager_.reset();
  CloseSockets();
  rpc_application_.reset();
}

std::string Client::GetAPIName() { return std::string(); }

std::int32_t Client::GetAPIVersion() { return 0; }

void Client::ReleaseProductServices() {}

void Client::CreateProductServices() {}

std::unique_ptr<rpcline::rpc_channel> Client::CreateRpcChannel() {
  return rpc_application_->create_rpc_channel(rpc_endpoint_);
}

void Client::set_event_loop_timing(const EventLoopTiming& timing) {
  poll_period_ms_.store(std::max(1, timing.poll_period_ms));
  silent_polls_to_close_.store(std::max(1, timing.silent_polls_to_close));
}

Client::EventLoopTiming Client::event_loop_timing() const {
  EventLoopTiming timing;
  timing.poll_period_ms = poll_period_ms_.load();
  timing.silent_polls_to_close = silent_polls_to_close_.load();
  return timing;
}

bool Client::IsConnected() const {
  const SessionState state = state_.load();
  return state == SessionState::kOpen || state == SessionState::kOpening;
}

std::string Client::name() const {
  std::lock_guard<std::mutex> lock(identity_mutex_);
  return name_;
}

std::string Client::product_name() const {
  std::lock_guard<std::mutex> lock(identity_mutex_);
  return product_name_;
}

std::string Client::product_name_code() const {
  std::lock_guard<std::mutex> lock(identity_mutex_);
  return product_name_code_;
}

std::string Client::product_version() const {
  std::lock_guard<std::mutex> lock(identity_mutex_);
  return product_version_;
}

std::shared_ptr<RemoteSoundLibrary> Client::sound_library() const {
  std::lock_guard<std::mutex> lock(services_mutex_);
  return sound_library_;
}

std::shared_ptr<RemotePerformanceMixerFeedback> Client::mixer_feedback() const {
  std::lock_guard<std::mutex> lock(services_mutex_);
  return mixer_feedback_;
}

#define OSKAVEL_CLIENT_STUB_ACCESSOR(Accessor, Stub, field)   \
  std::shared_ptr<pm::Stub> Client::Accessor() const {        \
    std::lock_guard<std::mutex> lock(stubs_mutex_);           \
    return stubs_ ? stubs_->field : std::shared_ptr<pm::Stub>(); \
  }
OSKAVEL_CLIENT_STUB_ACCESSOR(client_service, ClientService_Stub, client)
OSKAVEL_CLIENT_STUB_ACCESSOR(object_service, ObjectService_Stub, object)
OSKAVEL_CLIENT_STUB_ACCESSOR(parameter_descriptor_service, ParameterDescriptorService_Stub, parameter_descriptor)
OSKAVEL_CLIENT_STUB_ACCESSOR(undo_service, UndoService_Stub, undo)
OSKAVEL_CLIENT_STUB_ACCESSOR(event_service, EventService_Stub, event)
OSKAVEL_CLIENT_STUB_ACCESSOR(sound_library_service, SoundLibraryService_Stub, sound_library)
OSKAVEL_CLIENT_STUB_ACCESSOR(file_system_service, FileSystemService_Stub, file_system)
#undef OSKAVEL_CLIENT_STUB_ACCESSOR

void Client::AddConnectionListener(ConnectionListener* listener) { connection_listeners_.Add(listener); }

void Client::RemoveConnectionListener(ConnectionListener* listener) { connection_listeners_.Remove(listener); }

void Client::CallConnectionListeners(void (ConnectionListener::*operation)(Client*)) {
  // Called with the list's lock released: a listener may add or remove
  // listeners, itself included.
  connection_listeners_.Call([this, operation](ConnectionListener* listener) {
    try {
      (listener->*operation)(this);
    } catch (...) {
      // One listener's failure does not keep the others uninformed.
    }
  });
}

Client::ConnectResult Client::Connect(const std::string& name, const std::string& host, int port,
                                      const std::string& expected_product_name) {
  std::string target = host;
  if (!target.empty() && target.back() == '.') target.pop_back();
  if (!IsUsableHost(target)) return kNotConnected;
  // Both the request port and the notification port after it must exist.
  if (port < 1 || port > 65534) return kNotConnected;

  try {
    const Poco::Net::HostEntry entry = Poco::Net::DNS::hostByName(
        target, Poco::Net::DNS::DNS_HINT_AI_CANONNAME | Poco::Net::DNS::DNS_HINT_AI_ADDRCONFIG);
    if (!entry.addresses().empty()) {
      const std::string address = entry.addresses().front().toString();
      if (!address.empty()) target = address == "::1" ? std::string("localhost") : address;
    }
  } catch (const std::exception&) {
    return kNotConnected;
  }
  return OpenSession(name, TcpEndpoint(target, port), TcpEndpoint(target, port + 1), expected_product_name);
}

Client::ConnectResult Client::OpenSession(const std::string& name, const std::string& rpc_endpoint,
                                          const std::string& publish_endpoint,
                                          const std::string& expected_product_name) {
  // The thread would have to wait for its own end.
  if (IsClientThread()) return kNotConnected;
  std::lock_guard<std::recursive_mutex> session(session_mutex_);
  return OpenSessionLocked(name, rpc_endpoint, publish_endpoint, expected_product_name);
}

Client::ConnectResult Client::OpenSessionLocked(const std::string& name, const std::string& rpc_endpoint,
                                                const std::string& publish_endpoint,
                                                const std::string& expected_product_name) {
  // A session still open ends first, told to the instrument; a thread that
  // ended its session by itself is joined, so nothing polls the sockets
  // about to be replaced.
  EndSessionLocked(false);
  CloseSockets();

  {
    std::lock_guard<std::mutex> lock(identity_mutex_);
    name_ = name;
  }
  rpc_endpoint_ = rpc_endpoint;
  publish_endpoint_ = publish_endpoint;

  notification_socket_ = zmq::socket_t(context_, zmq::socket_type::sub);
  wake_socket_ = zmq::socket_t(context_, zmq::socket_type::pair);
  notification_socket_.set(zmq::sockopt::rcvhwm, kNotificationQueueLimit);
  notification_socket_.set(zmq::sockopt::maxmsgsize, kMaxNotificationBytes);
  empty_polls_ = 0;
  char endpoint[64];
  std::snprintf(endpoint, sizeof endpoint, "inproc://%p:0", static_cast<void*>(this));
  wake_endpoint_ = endpoint;
  wake_socket_.bind(wake_endpoint_);
  notification_socket_.set(zmq::sockopt::linger, 0);
  wake_socket_.set(zmq::sockopt::linger, 0);
  notification_socket_.set(zmq::sockopt::ipv6, 1);
  try {
    notification_socket_.connect(publish_endpoint_);
  } catch (const zmq::error_t&) {
    publish_endpoint_.clear();
    CloseSockets();
    return kNotConnected;
  }
  notification_socket_.set(zmq::sockopt::subscribe, "");

  {
    auto stubs = std::make_unique<Stubs>();
    rpcline::application& application = *rpc_application_;
    stubs->client = MakeStub<pm::ClientService_Stub>(application, rpc_endpoint_);
    stubs->object = MakeStub<pm::ObjectService_Stub>(application, rpc_endpoint_);
    stubs->parameter_descriptor = MakeStub<pm::ParameterDescriptorService_Stub>(application, rpc_endpoint_);
    stubs->undo = MakeStub<pm::UndoService_Stub>(application, rpc_endpoint_);
    stubs->event = MakeStub<pm::EventService_Stub>(application, rpc_endpoint_);
    stubs->sound_library = MakeStub<pm::SoundLibraryService_Stub>(application, rpc_endpoint_);
    stubs->file_system = MakeStub<pm::FileSystemService_Stub>(application, rpc_endpoint_);
    std::lock_guard<std::mutex> lock(stubs_mutex_);
    stubs_ = std::move(stubs);
  }
  CreateProductServices();

  client_id_ = 0;
  const ConnectResult identified = IdentifyServer(expected_product_name);
  if (identified == kConnected) {
    pm::ClientAddRequest request;
    request.set_name(name);
    pm::ClientAddResponse response;
    if (CallStubOk(client_service(), &pm::ClientService_Stub::Add, request, &response, short_deadline())) {
      client_id_ = response.client_id();
    }
  }
  if (client_id_ == 0) {
    client_id_ = -1;
    CloseSockets();
    // Nothing keeps the refused instrument's RPC connection open (a stub
    // still in use elsewhere keeps its own until it is let go).
    {
      std::lock_guard<std::mutex> lock(stubs_mutex_);
      stubs_ = std::make_unique<Stubs>();
    }
    ReleaseProductServices();
    last_identify_result_.store(identified);
    return kNotConnected;
  }
  last_identify_result_.store(kConnected);

  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_ = SessionState::kOpening;
    ++session_generation_;
  }
  disconnected_ = false;
  {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    listeners_.clear();
    pending_compaction_.clear();
    dispatch_depth_ = 0;
    registry_open_ = true;
  }
  {
    std::lock_guard<std::mutex> lock(waiter_mutex_);
    recent_checkpoints_.clear();
  }
  // The thread waits until the session is open before it reads: a quiet
  // close then always comes after the listeners heard Connected.
  Start(kDefaultPriority, 0, -1);
  auto sound_library = std::make_shared<RemoteSoundLibrary>(this);
  auto mixer_feedback = std::make_shared<RemotePerformanceMixerFeedback>(this);
  {
    std::lock_guard<std::mutex> lock(services_mutex_);
    sound_library_ = std::move(sound_library);
    mixer_feedback_ = std::move(mixer_feedback);
  }
  CallConnectionListeners(&ConnectionListener::Connected);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // A listener may have disconnected already.
    if (state_ == SessionState::kOpening) state_ = SessionState::kOpen;
  }
  state_changed_.notify_all();
  return kConnected;
}

Client::ConnectResult Client::IdentifyServer(const std::string& expected_product_name) {
  pm::ClientIdentifyServerResponse response;
  if (!CallStubOk(client_service(), &pm::ClientService_Stub::IdentifyServer, pm::ClientIdentifyServerRequest(),
                  &response, short_deadline())) {
    return kNotConnected;
  }
  if (response.api_name() != GetAPIName() || response.api_version() != GetAPIVersion()) return kApiMismatch;
  {
    std::lock_guard<std::mutex> lock(identity_mutex_);
    product_name_ = response.product_name();
    product_name_code_ = response.product_name_code();
    product_version_ = response.product_version();
  }
  if (!expected_product_name.empty() && expected_product_name != response.product_name()) return kProductMismatch;
  return kConnected;
}

void Client::Disconnect() { CloseSession(false); }

void Client::CloseSession(bool quiet) {
  if (IsClientThread()) {
    // From a listener: the close runs here and the loop ends once the
    // listener has returned; it checks the state before it touches a socket.
    if (ClaimClose()) CloseSessionNow(quiet);
    return;
  }
  std::lock_guard<std::recursive_mutex> session(session_mutex_);
  EndSessionLocked(quiet);
}

bool Client::ClaimClose() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (state_ != SessionState::kOpen && state_ != SessionState::kOpening) return false;
    state_ = SessionState::kClosing;
  }
  state_changed_.notify_all();
  return true;
}

void Client::EndSessionLocked(bool quiet) {
  if (!ClaimClose()) {
    // Closed already, perhaps quietly by the thread, which may still be
    // leaving: wait for it, so the next session starts from nothing.
    Thread::Stop();
    return;
  }
  WakeClientThread();
  Thread::Stop();
  CloseSessionNow(quiet);
}

void Client::WakeClientThread() {
  // The wake byte ends the wait at once; it is never read. Should it not get
  // through, the stop flag ends the loop after its current poll.
  try {
    zmq::socket_t poke(context_, zmq::socket_type::pair);
    poke.set(zmq::sockopt::linger, 0);
    poke.connect(wake_endpoint_);
    const char byte = 0;
    while (zmq_send(poke.handle(), &byte, 1, ZMQ_DONTWAIT) < 0 && zmq_errno() == EINTR) {
    }
  } catch (const zmq::error_t&) {
  }
}

void Client::CloseSessionNow(bool quiet) {
  CallConnectionListeners(&ConnectionListener::Disconnecting);

  {
    std::lock_guard<std::mutex> lock(services_mutex_);
    retired_services_.push_back(std::move(sound_library_));
    retired_services_.push_back(std::move(mixer_feedback_));
    sound_library_.reset();
    mixer_feedback_.reset();
  }
  DeleteQueuedObjects();

  if (!quiet) {
    try {
      notification_socket_.set(zmq::sockopt::unsubscribe, "");
    } catch (const zmq::error_t&) {
      // Leaving goes on: the socket closes below.
    }
    pm::ClientRemoveRequest request;
    request.set_client_id(client_id_);
    pm::ClientRemoveResponse response;
    CallStub(client_service(), &pm::ClientService_Stub::Remove, request, &response, kLeaveDeadlineMs);
  }
  client_id_ = -1;
  CloseSockets();
  // A call still waiting belongs to the session that has ended: without
  // this, an instrument that vanished mid-import keeps its caller until the
  // call's own deadline (five minutes for the long ones). Waited for, so
  // that no call of a session opened next is taken for one of these.
  if (rpc_application_ != nullptr) rpc_application_->fail_pending_calls_and_wait();

  {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    listeners_.clear();
    pending_compaction_.clear();
    dispatch_depth_ = 0;
    registry_open_ = false;
    ++registry_generation_;
  }
  ClearObjectDirectory();
  {
    std::lock_guard<std::mutex> lock(waiter_mutex_);
    for (auto& waiter : waiters_) waiter->Cancel();
    waiters_.clear();
    recent_checkpoints_.clear();
  }
  disconnected_ = true;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_ = SessionState::kClosed;
  }
  state_changed_.notify_all();

  CallConnectionListeners(&ConnectionListener::Disconnected);
  // On the "Client" thread a dispatch further up the stack may be inside one
  // of these services; the thread drops them when it leaves its loop.
  if (!IsClientThread()) ReleaseRetiredServices();
}

void Client::ReleaseRetiredServices() {
  std::vector<std::shared_ptr<void>> retired;
  {
    std::lock_guard<std::mutex> lock(services_mutex_);
    retired.swap(retired_services_);
  }
  // Destroyed here, outside the lock: they unregister their listeners.
}

void Client::CloseSockets() {
  // Failures do not matter here: the sockets close next in any case.
  if (notification_socket_.handle() != nullptr) {
    if (!publish_endpoint_.empty()) zmq_disconnect(notification_socket_.handle(), publish_endpoint_.c_str());
    notification_socket_.close();
  }
  if (wake_socket_.handle() != nullptr) {
    if (!wake_endpoint_.empty()) zmq_unbind(wake_socket_.handle(), wake_endpoint_.c_str());
    wake_socket_.close();
  }
  publish_endpoint_.clear();
  wake_endpoint_.clear();
}

void Client::AbortPendingRequests() { rpc_application_->fail_pending_calls(); }

void Client::SetDateTime() {
  pm::SetDateTimeRequest request;
  FillSetDateTimeRequest(static_cast<std::int64_t>(std::time(nullptr)), &request);
  pm::SetDateTimeResponse response;
  CallStub(client_service(), &pm::ClientService_Stub::SetDateTime, request, &response, short_deadline());
}

void Client::QuitServer() {
  pm::ServerQuitResponse response;
  CallStub(client_service(), &pm::ClientService_Stub::Quit, pm::ServerQuitRequest(), &response, short_deadline());
}

bool Client::WriteGlobalSettings() {
  if (!IsConnected()) return false;
  pm::WriteGlobalSettingsResponse response;
  return CallStubOk(file_system_service(), &pm::FileSystemService_Stub::WriteGlobalSettings,
                    pm::WriteGlobalSettingsRequest(), &response, short_deadline());
}

ObjectId Client::GetID(const std::string& path) {
  pm::GetIDRequest request;
  request.set_object_path(path);
  pm::GetIDResponse response;
  if (!CallStubOk(object_service(), &pm::ObjectService_Stub::GetID, request, &response, short_deadline())) return 0;
  return response.object_id();
}

ObjectRef Client::GetProgramFromPool(std::int64_t pool_id) {
  pm::GetProgramFromPoolRequest request;
  request.set_pool_id(pool_id);
  pm::GetProgramFromPoolResponse response;
  if (!CallStubOk(object_service(), &pm::ObjectService_Stub::GetProgramFromPool, request, &response,
                  short_deadline())) {
    return ObjectRef();
  }
  return GetObjectById(response.object_id());
}

ObjectRef Client::GetPerformanceFromPool(std::int64_t pool_id) {
  pm::GetPerformanceFromPoolRequest request;
  request.set_pool_id(pool_id);
  pm::GetPerformanceFromPoolResponse response;
  if (!CallStubOk(object_service(), &pm::ObjectService_Stub::GetPerformanceFromPool, request, &response,
                  short_deadline())) {
    return ObjectRef();
  }
  return GetObjectById(response.object_id());
}

void Client::AddRemappingSet(const std::shared_ptr<ParameterDescriptorRemappingSet>& set) {
  if (set && std::find(remapping_sets_.begin(), remapping_sets_.end(), set) == remapping_sets_.end()) {
    remapping_sets_.push_back(set);
  }
}

void Client::RemoveRemappingSet(const std::shared_ptr<ParameterDescriptorRemappingSet>& set) {
  remapping_sets_.erase(std::remove(remapping_sets_.begin(), remapping_sets_.end(), set), remapping_sets_.end());
}

}  // namespace Oskavel
